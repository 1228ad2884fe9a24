#include "cli/inputs.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/str_printf.h"
#include "loader/image.h"
#include "loader/load.h"

namespace sim::cli {
namespace {

// --input-file's bytes, read as the line takes them: a file of any size costs a chunk of
// memory. Opened again at each power-on, so a `monitor reset` sends it from its start.
class InputFile final : public SerialSource {
 public:
  explicit InputFile(const std::string& path) : path_(path), in_(Open(path)) {}

  size_t Read(std::span<char> into) override {
    in_.read(into.data(), static_cast<std::streamsize>(into.size()));
    if (in_.bad()) throw std::runtime_error("--input-file " + path_ + ": cannot read file: " + std::strerror(errno));
    return static_cast<size_t>(in_.gcount());
  }

 private:
  static std::ifstream Open(const std::string& path) {
    try {
      return OpenRegularFile(path);
    } catch (const LoadError& e) {
      throw std::runtime_error(std::string("--input-file ") + e.what());
    }
  }

  std::string path_;
  std::ifstream in_;
};

// The times at or after `end`, for the warning about inputs the run does not reach: the
// first few ("1 s, 2.5 s, 3 s"), then how many more.
std::string TimesAtOrAfter(const std::vector<uint64_t>& times, uint64_t end) {
  constexpr size_t kShown = 3;
  std::string late;
  size_t count = 0;
  for (const uint64_t t : times) {
    if (t >= end && ++count <= kShown) late += (late.empty() ? "" : ", ") + FormatDuration(t);
  }
  if (count > kShown) late += StrPrintf(" and %zu more", count - kShown);
  return late;
}

}  // namespace

void ScriptedInputs::Schedule() {
  const Bounce bounce{o_.bounce_count, o_.bounce_interval_ns};
  for (const uint64_t t : o_.presses_ns) {
    machine_.PressButton(t, bounce);
    machine_.ReleaseButton(t + o_.hold_ns, bounce);
  }
  for (const SerialInputAt& input : o_.serial_inputs) {
    if (input.file) {
      machine_.SerialInputAt(input.at_ns, std::make_unique<InputFile>(*input.file), HostFlow::Controlled, input.uart);
    } else {
      machine_.SerialInputAt(input.at_ns, input.text, HostFlow::Controlled, input.uart);
    }
  }
}

void ScriptedInputs::WarnLate(std::FILE* err) const {
  if (!o_.duration_ns) return;
  std::vector<uint64_t> input_times;
  for (const SerialInputAt& input : o_.serial_inputs) input_times.push_back(input.at_ns);
  for (const auto& [what, times] :
       {std::pair{"press", &o_.presses_ns}, std::pair{"input", &std::as_const(input_times)}})
    if (const std::string late = TimesAtOrAfter(*times, *o_.duration_ns); !late.empty())
      std::fprintf(err, "s3c2410-sim: warning: no %s at %s: the run ends at %s (--for)\n", what, late.c_str(),
                   FormatDuration(*o_.duration_ns).c_str());
}

}  // namespace sim::cli
