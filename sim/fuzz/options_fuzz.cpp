// The simulator's command line on arbitrary arguments (the input split at NUL bytes). A bad
// command line must be a UsageError; durations that parse must read back from their text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  for (size_t start = 0; start <= input.size();) {
    const size_t end = std::min(input.find('\0', start), input.size());
    args.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  try {
    sim::cli::ParseOptions(args);
  } catch (const sim::cli::UsageError&) {
  }
  for (const std::string_view arg : args) {
    const auto ns = sim::cli::ParseDuration(arg);
    if (!ns) continue;
    std::string text = sim::cli::FormatDuration(*ns);
    text.resize(text.size() - 2);  // " s"
    if (sim::cli::ParseDuration(text) != ns) std::abort();
  }
  return 0;
}
