#pragma once
// Command-line options of s3c2410-sim.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/script.h"

namespace sim::cli {

// Exit codes (also listed in --help).
enum ExitCode : int {
  kExitSuccess = 0,        // ran for the duration, found the --until text, or quit by key
  kExitUsage = 1,          // bad arguments, an unusable image or output file, a busy port
  kExitTimeout = 2,        // --until or an expect step's text not seen in time
  kExitFault = 3,          // the firmware faulted (register dump on standard error)
  kExitFailOn = 4,         // an event named by --fail-on happened
  kExitCheckFailed = 5,    // a script's check (leds) did not hold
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
  unsigned uart = 0;  // UART0, or 1 or 2 (--input1, --input2)

  bool operator==(const SerialInputAt&) const = default;
};

// Where UART1's or UART2's line goes (--serial1, --serial2): nowhere (the default), a file
// (output only), a pseudo-terminal or a TCP port (both directions), as --serial's choices
// for UART0 but standard output, which is UART0's.
struct SerialLine {
  std::optional<std::string> file;
  bool pty = false;
  std::optional<uint16_t> tcp_port;

  bool operator==(const SerialLine&) const = default;
};

// Events --fail-on can make end the run (kExitFailOn), for CI: what a board survives but a
// firmware should not do. A new one is an enumerator, its row in options.cpp (name, help),
// and a call where the run sees it happen.
enum class FailEvent : uint8_t { Reset, Watchdog, Fault, Hang, VectorWrite, Lost };
constexpr unsigned kFailEventCount = 6;
// "reset", "watchdog", ...
std::string_view FailEventName(FailEvent event);
// "reset,hang" as a set (bit n: FailEvent n); throws UsageError naming a word that is none.
uint32_t ParseFailEvents(std::string_view names);

// What --trace writes (--trace-filter): one bit each. Without the option, instructions,
// exceptions and peripheral accesses.
enum class TraceCategory : uint8_t { Instructions, Exceptions, Interrupts, Mmio, Mmu, Cache, Tasks, Calls };
constexpr uint32_t TraceBit(TraceCategory c) { return 1u << static_cast<unsigned>(c); }
constexpr uint32_t kDefaultTrace =
    TraceBit(TraceCategory::Instructions) | TraceBit(TraceCategory::Exceptions) | TraceBit(TraceCategory::Mmio);

// --trace-range: the addresses [start, end), or a symbol whose extent the image gives.
struct TraceRange {
  uint32_t start = 0;
  uint64_t end = 0;
  std::string symbol;

  bool operator==(const TraceRange&) const = default;
};

struct Options {
  std::string image;
  std::optional<uint32_t> raw_address;
  bool linux_boot = false;  // IMAGE is a Linux zImage
  std::optional<std::string> initrd_file;
  std::optional<std::string> kernel_cmdline;
  std::optional<uint64_t> duration_ns;
  std::optional<std::string> until;
  // --expect, --send and --script's steps, in command-line order; run one after the other.
  std::vector<ScriptStep> steps;
  uint64_t expect_timeout_ns = 10'000'000'000;  // for an expect step without its own
  std::vector<uint64_t> presses_ns;
  uint64_t hold_ns = 100'000'000;
  unsigned bounce_count = 0;
  uint64_t bounce_interval_ns = 0;
  std::optional<std::string> serial_file;
  bool serial_pty = false;                   // --serial pty
  std::optional<uint16_t> serial_tcp_port;   // --serial tcp:PORT
  std::vector<SerialInputAt> serial_inputs;  // in command-line order
  std::array<SerialLine, 2> serial_lines;    // UART1's and UART2's
  bool leds = false;
  bool stats = false;
  bool pace = false;
  bool interactive = false;
  bool stop_on_fault = false;
  bool stack_check = true;
  bool tasks = false;
  std::optional<std::string> trace_file;
  std::optional<uint32_t> trace_filter;  // TraceBit()s
  std::optional<TraceRange> trace_range;
  std::optional<std::string> timeline_file;
  std::optional<std::string> vcd_file;
  std::optional<uint16_t> gdb_port;
  std::optional<std::string> snapshot_load;
  std::optional<std::string> snapshot_save;
  std::optional<uint64_t> snapshot_at_ns;
  std::optional<uint16_t> web_port;
  bool gdb_nowait = false;  // --gdb-nowait: the board runs until a debugger stops it
  uint32_t fail_on = 0;     // bit n: FailEvent n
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
