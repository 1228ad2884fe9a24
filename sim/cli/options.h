#pragma once
// Command-line options of s3c2410-sim.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim::cli {

// Exit codes (also listed in --help).
enum ExitCode : int {
  kExitSuccess = 0,        // ran for the duration, found the --until text, or quit by key
  kExitUsage = 1,          // bad arguments, an unusable image or output file, a busy port
  kExitTimeout = 2,        // --until text not seen within --for
  kExitFault = 3,          // the firmware faulted (register dump on standard error)
  kExitFailOn = 4,         // an event named by --fail-on happened
  kExitInterrupted = 130,  // stopped by SIGINT, SIGTERM, SIGHUP or SIGQUIT
};

// A bad command line; what() is one line.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes for UART0 at a simulated time: a text, or the contents of a file (read at the start
// of the run).
struct SerialInputAt {
  uint64_t at_ns = 0;
  std::string text;
  std::optional<std::string> file;

  bool operator==(const SerialInputAt&) const = default;
};

// Events --fail-on can make end the run (kExitFailOn), for CI: what a board survives but a
// firmware should not do. A new one is an enumerator, its row in options.cpp (name, help),
// and a call where the run sees it happen.
enum class FailEvent : uint8_t { Reset, Watchdog, Fault, Hang, VectorWrite, Lost };
// "reset", "watchdog", ...
std::string_view FailEventName(FailEvent event);

struct Options {
  std::string image;
  std::optional<uint32_t> raw_address;
  bool linux_boot = false;  // IMAGE is a Linux zImage
  std::optional<std::string> initrd_file;
  std::optional<std::string> kernel_cmdline;
  std::optional<uint64_t> duration_ns;
  std::optional<std::string> until;
  std::vector<uint64_t> presses_ns;
  uint64_t hold_ns = 100'000'000;
  unsigned bounce_count = 0;
  uint64_t bounce_interval_ns = 0;
  std::optional<std::string> serial_file;
  bool serial_pty = false;                   // --serial pty
  std::optional<uint16_t> serial_tcp_port;   // --serial tcp:PORT
  std::vector<SerialInputAt> serial_inputs;  // in command-line order
  bool leds = false;
  bool stats = false;
  bool pace = false;
  bool interactive = false;
  bool stop_on_fault = false;
  bool stack_check = true;
  bool tasks = false;
  std::optional<std::string> trace_file;
  std::optional<std::string> timeline_file;
  std::optional<std::string> vcd_file;
  std::optional<uint16_t> gdb_port;
  std::optional<uint16_t> web_port;
  uint32_t fail_on = 0;  // bit n: FailEvent n
  bool FailsOn(FailEvent event) const { return fail_on >> static_cast<unsigned>(event) & 1; }
  bool help = false;
};

// Throws UsageError. `args` excludes the program name.
Options ParseOptions(std::span<const std::string_view> args);
std::string HelpText();

// "10s", "4.5s", "250ms", "100us", "20ns" (a bare number is seconds) to nanoseconds.
std::optional<uint64_t> ParseDuration(std::string_view text);
// Nanoseconds as seconds with no trailing zeros: "2 s", "4.5 s", "0.00025 s".
std::string FormatDuration(uint64_t ns);
// C-style escapes \n \r \t \\ \xHH in --until and --input texts.
std::optional<std::string> ParseEscapes(std::string_view text);

}  // namespace sim::cli
