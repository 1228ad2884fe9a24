#pragma once
#include <cstdio>

#include "cli/options.h"

namespace sim::cli {

// Runs the simulator as the options say and returns the exit code. Serial output and LED
// lines go to `out` (unless --serial names a file), diagnostics to `err`. Throws
// sim::LoadError or std::runtime_error for a bad image or an unusable output file.
int Run(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace sim::cli
