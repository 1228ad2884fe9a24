#pragma once
// gdb-multiarch in batch mode against a GDB server on 127.0.0.1, as a user would drive it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "process.h"

namespace test_support {

// Runs gdb-multiarch without init files on `program`, connected to `port`, with each of
// `commands` as an -ex in turn; its whole output, standard error included. Pagination and
// confirmations are off; a hung gdb is stopped after `timeout_s`.
inline std::string RunGdbBatch(unsigned port, const std::string& program,
                               const std::vector<std::string>& commands, int timeout_s = 120) {
  std::vector<std::string> argv = {"gdb-multiarch",
                                   "-nx",
                                   "-batch",
                                   "-ex",
                                   "set pagination off",
                                   "-ex",
                                   "set confirm off",
                                   "-ex",
                                   "target remote 127.0.0.1:" + std::to_string(port)};
  for (const auto& c : commands) argv.insert(argv.end(), {"-ex", c});
  argv.push_back(program);
  RunOptions options;
  options.err = Stream::ToStdout();
  options.limit = std::chrono::seconds(timeout_s);
  return RunProcess(argv, options).out;
}

// Each of `texts` must appear in `out`, each at or after where the one before it was found.
template <typename Texts>
void ExpectInOrder(const std::string& out, const Texts& texts) {
  size_t at = 0;
  for (const std::string_view e : texts) {
    const size_t found = out.find(e, at);
    EXPECT_NE(found, std::string::npos) << "missing, in order: " << e;
    if (found != std::string::npos) at = found;
  }
}

}  // namespace test_support
