#pragma once
#include <cstdio>

#include "cli/options.h"
#include "loader/image.h"

namespace sim::cli {

// The image the options name: an ELF file, a raw binary (--raw) or a Linux boot (--linux,
// --initrd, --append). Throws sim::LoadError.
Image ReadImage(const Options& o);

// Runs the simulator as the options say and returns the exit code. Serial output and LED
// lines go to `out` (unless --serial names a file), diagnostics to `err`. Throws
// sim::LoadError or std::runtime_error for a bad image or an unusable output file.
int Run(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace sim::cli
