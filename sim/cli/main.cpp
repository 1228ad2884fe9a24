// s3c2410-sim: runs a firmware image on the simulated board (see --help).
#include <cstdio>
#include <exception>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "cli/run.h"

// The argument views point into argv, which lasts as long as the program, so parsing needs no
// copies.
int main(int argc, char** argv) {
  using namespace sim::cli;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  try {
    const Options options = ParseOptions(args);
    if (options.help) {
      std::fputs(HelpText().c_str(), stdout);
      // Flushing here brings out a write error, such as a full disk, while the exit status can
      // still report it.
      if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::perror("s3c2410-sim: standard output: cannot write the help");
        return kExitUsage;
      }
      return kExitSuccess;
    }
    return Run(options, stdout, stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "s3c2410-sim: %s\n", e.what());
    return kExitUsage;
  }
}
