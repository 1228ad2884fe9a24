#pragma once
// gdb-multiarch in batch mode against a GDB server on 127.0.0.1, as a user would drive it.
#include <cstdio>
#include <string>
#include <vector>

namespace test_support {

// Runs gdb-multiarch without init files on `program`, connected to `port`, with each of
// `commands` (no single quotes) as an -ex in turn; its whole output, standard error
// included. Pagination and confirmations are off; a hung gdb is stopped after `timeout_s`.
inline std::string RunGdbBatch(unsigned port, const std::string& program,
                               const std::vector<std::string>& commands, int timeout_s = 120) {
  std::string cmd = "timeout " + std::to_string(timeout_s) +
                    " gdb-multiarch -nx -batch -ex 'set pagination off' -ex 'set confirm off'";
  cmd += " -ex 'target remote 127.0.0.1:" + std::to_string(port) + "'";
  for (const auto& c : commands) cmd += " -ex '" + c + "'";
  cmd += " " + program + " 2>&1";
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace test_support
