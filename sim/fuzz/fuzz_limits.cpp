// Limits every fuzz target runs under unless its command line says otherwise: an input that
// allocates without bound or hangs is a failure with its input saved, not a slow run. Placed
// before the command line's own flags, so that those win.
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static const char* const kDefaults[] = {
      "-malloc_limit_mb=256",  // one allocation above this fails (the board's SDRAM is 64 MB)
      "-rss_limit_mb=1536",    // the whole process, sanitizer shadow included
      "-timeout=10",           // seconds per input
  };
  static std::vector<char*> args;
  args.assign(*argv, *argv + 1);
  for (const char* flag : kDefaults) args.push_back(const_cast<char*>(flag));
  args.insert(args.end(), *argv + 1, *argv + *argc);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size() - 1);
  *argv = args.data();
  return 0;
}
