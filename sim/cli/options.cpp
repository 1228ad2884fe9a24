#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <sstream>

#include "base/str_printf.h"
#include "cli/vcd.h"
#include "loader/image.h"

namespace sim::cli {
namespace {

std::optional<uint64_t> ParseUnsigned(std::string_view text, int base = 10) {
  uint64_t value = 0;
  if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
  if (text.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::optional<uint64_t> ParseDuration(std::string_view text) {
  struct Unit {
    std::string_view suffix;
    uint64_t ns;
  };
  // Longest suffixes first so "ms" is not read as "s".
  static constexpr Unit kUnits[] = {{"ms", 1'000'000}, {"us", 1'000}, {"ns", 1}, {"s", 1'000'000'000}};
  uint64_t scale = 1'000'000'000;
  for (const Unit& u : kUnits) {
    if (text.ends_with(u.suffix)) {
      scale = u.ns;
      text.remove_suffix(u.suffix.size());
      break;
    }
  }
  // Whole and fractional parts in integers, so "4.5s" is exactly 4500000000 ns.
  const size_t dot = text.find('.');
  const auto whole = ParseUnsigned(text.substr(0, dot));
  if (!whole) return std::nullopt;
  if (*whole > std::numeric_limits<uint64_t>::max() / scale) return std::nullopt;
  uint64_t ns = *whole * scale;
  if (dot != std::string_view::npos) {
    const std::string_view frac = text.substr(dot + 1);
    if (frac.empty() || frac.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    uint64_t unit = scale;
    for (const char c : frac) {
      if (unit < 10) {
        if (c != '0') return std::nullopt;  // finer than a nanosecond
        continue;
      }
      unit /= 10;
      const uint64_t part = static_cast<uint64_t>(c - '0') * unit;
      if (ns > std::numeric_limits<uint64_t>::max() - part) return std::nullopt;
      ns += part;
    }
  }
  return ns;
}

std::string FormatDuration(uint64_t ns) {
  std::string s = std::to_string(ns / 1'000'000'000);
  if (const uint64_t frac = ns % 1'000'000'000) {
    std::string digits = std::to_string(frac);
    digits.insert(0, 9 - digits.size(), '0');
    s += '.' + digits.substr(0, digits.find_last_not_of('0') + 1);
  }
  return s + " s";
}

std::optional<std::string> ParseEscapes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case '\\': out.push_back('\\'); break;
      case 'x': {
        const std::string_view hex = text.substr(i + 1, 2);
        const auto v = hex.size() == 2 ? ParseUnsigned(hex, 16) : std::nullopt;
        if (!v) return std::nullopt;
        out.push_back(static_cast<char>(*v));
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

namespace {

// The value an option was given, with the parsers its handlers share. Every failure is a
// UsageError naming the option.
class OptionArg {
 public:
  OptionArg(std::string_view name, std::string_view text) : name_(name), text_(text) {}

  std::string_view text() const { return text_; }

  [[noreturn]] void Fail(std::string_view message) const {
    throw UsageError(std::string(name_) + ": " + std::string(message));
  }
  [[noreturn]] void Bad(std::string_view value, const char* expected) const {
    Fail("'" + std::string(value) + "' is not " + expected);
  }
  uint64_t Duration() const {
    const auto d = ParseDuration(text_);
    if (!d) Bad(text_, "a duration (e.g. 10s, 4.5s, 250ms, 100us)");
    return *d;
  }
  // --serial's choices but standard output: pty, tcp:PORT or a file.
  SerialLine Line() const {
    SerialLine line;
    if (text_ == "pty") {
      line.pty = true;
    } else if (text_.starts_with("tcp:")) {
      line.tcp_port = Port(text_.substr(4), "tcp:PORT with a TCP port (0 to 65535; 0 picks a free one)");
    } else if (text_ != "none") {
      line.file = std::string(text_);
    }
    return line;
  }
  // A TCP port (0: the system picks a free one).
  uint16_t Port() const { return Port(text_, "a TCP port (0 to 65535; 0 picks a free one)"); }
  std::string Escaped() const {
    auto text = ParseEscapes(text_);
    if (!text) Bad(text_, "a text with valid escapes (\\n \\r \\t \\\\ \\xHH)");
    return *std::move(text);
  }

 private:
  // `text`, a part of the value, as a port; else `expected` is what the value is not.
  uint16_t Port(std::string_view text, const char* expected) const {
    const auto port = ParseUnsigned(text);
    if (!port || *port > 65535) Bad(text_, expected);
    return static_cast<uint16_t>(*port);
  }

  std::string_view name_;
  std::string_view text_;
};

// A step of the command line: --expect or --send with its text (named once all are known).
ScriptStep Step(ScriptStep::Kind kind, const OptionArg& arg) {
  ScriptStep step;
  step.kind = kind;
  step.text = arg.Escaped();
  if (step.text.empty()) arg.Fail("the text is empty");
  return step;
}

// The headings of --help, in order; an option is listed under its group.
enum class Group { Image, Run, Inputs, Outputs, Debugging };

// One option: its name, the argument it takes (empty for a flag), where --help lists it and
// what it says (one string, lines split at '\n'), and what it does with its value. A new
// option is a row in kOptions and its field in Options; checks across options go at the
// end of ParseOptions.
struct OptionSpec {
  std::string_view name;
  std::string_view argument;
  Group group;
  std::string_view help;
  void (*apply)(Options& o, const OptionArg& arg);
  // Further lines of help made from a table (the values an option takes), or none.
  std::string (*more_help)() = nullptr;
};

// A value an option takes by name, with its line of --help.
template <class Value>
struct NamedValue {
  Value value;
  std::string_view name;
  std::string_view help;  // for --help, one line
};

template <class Value, size_t N>
std::string HelpLines(const NamedValue<Value> (&table)[N]) {
  std::string text;
  for (const NamedValue<Value>& v : table)
    text += StrPrintf("                          %-14.*s%.*s\n", static_cast<int>(v.name.size()), v.name.data(),
                      static_cast<int>(v.help.size()), v.help.data());
  return text;
}

// The entry called `name`, or null.
template <class Value, size_t N>
const NamedValue<Value>* FindNamed(const NamedValue<Value> (&table)[N], std::string_view name) {
  const auto it = std::find_if(std::begin(table), std::end(table), [&](const auto& v) { return v.name == name; });
  return it == std::end(table) ? nullptr : it;
}

// "a, b, c": the names, for the message about one that is none of them.
template <class Value, size_t N>
std::string Names(const NamedValue<Value> (&table)[N]) {
  std::string names;
  for (const NamedValue<Value>& v : table) names += (names.empty() ? "" : ", ") + std::string(v.name);
  return names;
}

constexpr NamedValue<FailEvent> kFailEvents[] = {
    {FailEvent::Reset, "reset", "the firmware jumps to the reset vector (e.g. a null call)"},
    {FailEvent::Watchdog, "watchdog", "the watchdog resets the board"},
    {FailEvent::Fault, "fault", "an undefined instruction, an abort, an unmapped access"},
    {FailEvent::Hang, "hang", "the firmware spins at the reset vector (a branch to itself)"},
    {FailEvent::VectorWrite, "vector-write", "a write to the exception vectors once the kernel runs"},
    {FailEvent::Lost, "lost", "the firmware runs through thousands of addresses outside the memory map"},
};

static_assert(std::size(kFailEvents) == kFailEventCount);

std::string FailEventHelp() { return HelpLines(kFailEvents); }

constexpr NamedValue<TraceCategory> kTraceCategories[] = {
    {TraceCategory::Instructions, "instructions", "each instruction, disassembled (the bulk of a trace)"},
    {TraceCategory::Exceptions, "exceptions", "exception entries, jumps to the reset vector, faults"},
    {TraceCategory::Interrupts, "interrupts", "the IRQ line, and each interrupt routine (kernel)"},
    {TraceCategory::Mmio, "mmio", "peripheral register reads and writes"},
    {TraceCategory::Mmu, "mmu", "CP15 writes for the MMU: control, table base, domains, TLB"},
    {TraceCategory::Cache, "cache", "CP15 writes for the caches: control, maintenance, lockdown"},
    {TraceCategory::Tasks, "tasks", "the kernel's task switches"},
    {TraceCategory::Calls, "calls", "the kernel's service calls with their objects"},
};

std::string TraceCategoryHelp() { return HelpLines(kTraceCategories); }

constexpr OptionSpec kOptions[] = {
    // Not listed (no help text): --help is what shows the list.
    {"--help", "", Group::Run, "", [](Options& o, const OptionArg&) { o.help = true; }},
    {"--raw", "ADDRESS", Group::Image, "IMAGE is a raw binary to place at hexadecimal ADDRESS",
     [](Options& o, const OptionArg& arg) {
       const auto a = ParseUnsigned(arg.text(), 16);
       if (!a || *a > 0xFFFFFFFF) arg.Bad(arg.text(), "a hexadecimal address (e.g. 0x0)");
       o.raw_address = static_cast<uint32_t>(*a);
     }},
    {"--linux", "", Group::Image,
     "IMAGE is an ARM Linux zImage: the board's loader places it, the\n"
     "tag list and the --initrd file in SDRAM (again at each watchdog\n"
     "reset: a reboot boots again), and starts it as machine 193\n"
     "(SMDK2410) with the clocks, the bus mode, UART0 and the watchdog set up",
     [](Options& o, const OptionArg&) { o.linux_boot = true; }},
    {"--initrd", "FILE", Group::Image, "with --linux: an initial RAM disk for the kernel",
     [](Options& o, const OptionArg& arg) { o.initrd_file = std::string(arg.text()); }},
    {"--append", "CMDLINE", Group::Image, "with --linux: the kernel command line (default: the kernel's own)",
     [](Options& o, const OptionArg& arg) { o.kernel_cmdline = std::string(arg.text()); }},
    {"--for", "DURATION", Group::Run,
     "stop after DURATION of simulated time (e.g. 10s, 4.5s, 250ms, 100us;\n"
     "a bare number is seconds). Without it the run goes on until the\n"
     "--until text, a fault, Ctrl-A x (--interactive) or Ctrl-C",
     [](Options& o, const OptionArg& arg) {
       o.duration_ns = arg.Duration();
       if (*o.duration_ns == 0) arg.Fail("the duration must be above zero");
     }},
    {"--until", "TEXT", Group::Run,
     "stop with success once TEXT appears on the serial output\n"
     "(escapes: \\n \\r \\t \\\\ \\xHH)",
     [](Options& o, const OptionArg& arg) {
       o.until = arg.Escaped();
       if (o.until->empty()) arg.Fail("the text is empty");
     }},
    {"--expect", "TEXT", Group::Run,
     "a step: wait until TEXT appears on the serial output (after the\n"
     "previous step's text; escapes as --until). The steps (--expect,\n"
     "--send, --script's) run in command-line order; the run ends with\n"
     "success after the last. A text that does not come within\n"
     "--expect-timeout ends the run with exit 2, naming the step",
     [](Options& o, const OptionArg& arg) { o.steps.push_back(Step(ScriptStep::Kind::Expect, arg)); }},
    {"--send", "TEXT", Group::Run, "a step: send TEXT to the serial input now (escapes as --until)",
     [](Options& o, const OptionArg& arg) { o.steps.push_back(Step(ScriptStep::Kind::Send, arg)); }},
    {"--expect-timeout", "DURATION", Group::Run, "simulated time an expect step waits for its text (default 10s)",
     [](Options& o, const OptionArg& arg) {
       o.expect_timeout_ns = arg.Duration();
       if (o.expect_timeout_ns == 0) arg.Fail("the duration must be above zero");
     }},
    {"--script", "FILE", Group::Run,
     "the steps of FILE, one a line: expect TEXT, send TEXT, wait\n"
     "DURATION, press, release, leds PATTERN (e.g. *...: exit 5 when\n"
     "the LEDs differ), timeout DURATION (of the expect steps after it),\n"
     "fail-on EVENTS (as --fail-on); # begins a comment line",
     [](Options& o, const OptionArg& arg) {
       Script script;
       try {
         std::ifstream in = OpenRegularFile(std::string(arg.text()));
         std::ostringstream text;
         text << in.rdbuf();
         script = ParseScript(text.str(), arg.text());
       } catch (const LoadError& e) {
         arg.Fail(e.what());
       }
       o.steps.insert(o.steps.end(), script.steps.begin(), script.steps.end());
       o.fail_on |= script.fail_on;
     }},
    {"--fail-on", "EVENTS", Group::Run,
     "end the run with exit 4 at the first of these EVENTS (comma-\n"
     "separated), with one line on standard error saying what happened:",
     [](Options& o, const OptionArg& arg) {
       try {
         o.fail_on |= ParseFailEvents(arg.text());
       } catch (const UsageError& e) {
         arg.Fail(e.what());
       }
     },
     FailEventHelp},
    {"--pace", "", Group::Run, "run no faster than wall-clock time",
     [](Options& o, const OptionArg&) { o.pace = true; }},
    {"--interactive", "", Group::Run,
     "paced; every key goes to the serial input, as typed (Enter is CR),\n"
     "except Ctrl-A b: press the button, Ctrl-A x: quit, Ctrl-A h: help,\n"
     "Ctrl-A Ctrl-A: send Ctrl-A (standard input must be a terminal)",
     [](Options& o, const OptionArg&) { o.interactive = true; }},
    {"--web", "PORT", Group::Run,
     "serve the board's page on http://127.0.0.1:PORT/ (0 picks a free\n"
     "port, printed): the LEDs, the button (click to press for --hold,\n"
     "hold to hold; --bounce applies), the serial terminal, run, pause,\n"
     "step to the next report, reset, paced or as fast as it goes, the\n"
     "task table, the timeline of the last seconds and its Perfetto\n"
     "JSON, and the demonstration's reports. Paced from the start",
     [](Options& o, const OptionArg& arg) { o.web_port = arg.Port(); }},
    {"--stop-on-fault", "", Group::Run,
     "stop at a firmware fault with its register dump (exit 3) instead\n"
     "of answering it as the chip does: undefined instructions and\n"
     "aborts enter their exception, an access outside every memory and\n"
     "peripheral window reads 0 or is lost (each noted once on standard\n"
     "error, with a count at the end)",
     [](Options& o, const OptionArg&) { o.stop_on_fault = true; }},
    {"--no-stack-check", "", Group::Run,
     "with the kernel running, do not stop when a task's stack pointer\n"
     "goes below its stack (by default the first instruction that does\n"
     "so stops the run: a stack-overflow fault naming the task, exit 3)",
     [](Options& o, const OptionArg&) { o.stack_check = false; }},
    {"--snapshot-load", "FILE", Group::Run,
     "start from the snapshot in FILE instead of from reset: the whole\n"
     "board as it was, with the presses and serial input still to come\n"
     "then (IMAGE must be the image it was taken of); --press and\n"
     "--input... add to those, at their times (a time past: at once)",
     [](Options& o, const OptionArg& arg) { o.snapshot_load = std::string(arg.text()); }},
    {"--snapshot-save", "FILE", Group::Run, "save a snapshot of the whole board to FILE at the end of the run",
     [](Options& o, const OptionArg& arg) { o.snapshot_save = std::string(arg.text()); }},
    {"--snapshot-at", "TIME", Group::Run, "with --snapshot-save: save it at simulated time TIME instead",
     [](Options& o, const OptionArg& arg) { o.snapshot_at_ns = arg.Duration(); }},
    {"--press", "T1,T2,...", Group::Inputs, "press the button at these simulated times (e.g. 2s,4.5s)",
     [](Options& o, const OptionArg& arg) {
       for (const std::string_view t : Split(arg.text(), ',')) {
         const auto d = ParseDuration(t);
         if (!d) arg.Bad(t, "a time (e.g. 2s, 4.5s, 250ms)");
         o.presses_ns.push_back(*d);
       }
     }},
    {"--hold", "DURATION", Group::Inputs, "how long each press lasts (default 100ms)",
     [](Options& o, const OptionArg& arg) {
       o.hold_ns = arg.Duration();
       if (o.hold_ns == 0) arg.Fail("the duration must be above zero");
     }},
    {"--bounce", "N[,INTERVAL]", Group::Inputs,
     "contact bounce: N extra open/close pairs after each edge, one edge\n"
     "every INTERVAL (default 50us)",
     [](Options& o, const OptionArg& arg) {
       const auto parts = Split(arg.text(), ',');
       const auto count = ParseUnsigned(parts[0]);
       const auto interval = parts.size() == 2 ? ParseDuration(parts[1]) : std::optional<uint64_t>(50'000);
       if (parts.size() > 2 || !count || *count == 0 || *count > 1000 || !interval || *interval == 0)
         arg.Bad(arg.text(), "COUNT[,INTERVAL] with 1 <= COUNT <= 1000 (e.g. 5 or 5,20us)");
       o.bounce_count = static_cast<unsigned>(*count);
       o.bounce_interval_ns = *interval;
     }},
    {"--input", "TEXT", Group::Inputs,
     "bytes for the serial input (escapes as --until), sent once the\n"
     "firmware has enabled the receiver, each byte when it has room",
     [](Options& o, const OptionArg& arg) {
       o.serial_inputs.push_back({0, arg.Escaped(), std::nullopt});
     }},
    {"--input-at", "TIME:TEXT", Group::Inputs, "the same from simulated time TIME (repeatable; e.g. 1.5s:hello\\n)",
     [](Options& o, const OptionArg& arg) {
       // The time has no colon; the text may.
       const size_t colon = arg.text().find(':');
       const auto at = ParseDuration(arg.text().substr(0, colon));
       const auto text = colon == std::string_view::npos ? std::nullopt : ParseEscapes(arg.text().substr(colon + 1));
       if (!at || !text)
         arg.Bad(arg.text(), "TIME:TEXT with a time and a text with valid escapes (e.g. 1.5s:hello\\n)");
       o.serial_inputs.push_back({*at, *text, std::nullopt});
     }},
    {"--input-file", "FILE", Group::Inputs,
     "the bytes of FILE (a regular file, read as the line takes\nthem), as --input",
     [](Options& o, const OptionArg& arg) {
       o.serial_inputs.push_back({0, {}, std::string(arg.text())});
     }},
    {"--input1", "TEXT", Group::Inputs, "bytes for UART1's input, as --input (repeatable)",
     [](Options& o, const OptionArg& arg) {
       o.serial_inputs.push_back({0, arg.Escaped(), std::nullopt, 1});
     }},
    {"--input2", "TEXT", Group::Inputs, "the same for UART2",
     [](Options& o, const OptionArg& arg) {
       o.serial_inputs.push_back({0, arg.Escaped(), std::nullopt, 2});
     }},
    {"--serial", "TARGET", Group::Outputs,
     "where UART0's serial line goes: FILE takes the output (instead of\n"
     "standard output); pty: a new pseudo-terminal, both directions, raw\n"
     "(its path is printed on standard error); tcp:PORT: TCP port PORT\n"
     "of 127.0.0.1, both directions, raw, one client at a time (0 picks\n"
     "a free port, printed). pty and tcp pace the run",
     [](Options& o, const OptionArg& arg) {
       SerialLine line = arg.Line();
       if (arg.text() == "none") line.file = "none";  // for UART0 a file of that name, as ever
       o.serial_file = line.file;
       o.serial_pty = line.pty;
       o.serial_tcp_port = line.tcp_port;
     }},
    {"--serial1", "TARGET", Group::Outputs,
     "where UART1's line goes: none (the default), FILE, pty or tcp:PORT,\n"
     "as --serial (standard output is UART0's)",
     [](Options& o, const OptionArg& arg) { o.serial_lines[0] = arg.Line(); }},
    {"--serial2", "TARGET", Group::Outputs, "the same for UART2",
     [](Options& o, const OptionArg& arg) { o.serial_lines[1] = arg.Line(); }},
    {"--leds", "", Group::Outputs,
     "print each LED change with its simulated time on standard output\n"
     "(LED 0 to 3 left to right, '*' lit, '.' dark)",
     [](Options& o, const OptionArg&) { o.leds = true; }},
    {"--stats", "", Group::Outputs,
     "at the end, print on standard error the instructions and cycles run,\n"
     "the simulated and the wall time, and the simulator's speed in MIPS",
     [](Options& o, const OptionArg&) { o.stats = true; }},
    {"--tasks", "", Group::Outputs,
     "at the end of the run (and at a fault) print the kernel's tasks on\n"
     "standard error: priority, name, state and what it waits on, saved\n"
     "SP, stack, bytes used and high-water mark, switches, share of the\n"
     "time since reset and when it last ran (an image with the kernel)",
     [](Options& o, const OptionArg&) { o.tasks = true; }},
    {"--trace", "FILE", Group::Outputs,
     "execution trace to FILE: instructions (disassembled), exceptions,\n"
     "jumps to the reset vector and peripheral register accesses, with\n"
     "cycle and time stamps (see --trace-filter for other events)",
     [](Options& o, const OptionArg& arg) { o.trace_file = std::string(arg.text()); }},
    {"--trace-filter", "LIST", Group::Outputs,
     "with --trace: only these (comma-separated; default instructions,\n"
     "exceptions,mmio). Instructions slow the run most, calls some",
     [](Options& o, const OptionArg& arg) {
       uint32_t bits = 0;
       for (const std::string_view name : Split(arg.text(), ',')) {
         const auto* category = FindNamed(kTraceCategories, name);
         if (!category) arg.Bad(name, ("a trace category (" + Names(kTraceCategories) + ")").c_str());
         bits |= TraceBit(category->value);
       }
       o.trace_filter = bits;
     },
     TraceCategoryHelp},
    {"--trace-range", "RANGE", Group::Outputs,
     "with --trace: only the events with an address inside RANGE\n"
     "(instructions by PC, exceptions by where they came from,\n"
     "peripheral accesses by register), START-END in hexadecimal (END\n"
     "excluded, e.g. 0x30000000-0x30001000) or a symbol of the image\n"
     "(its extent, e.g. OSSemPost); events without one are all kept",
     [](Options& o, const OptionArg& arg) {
       const std::string_view text = arg.text();
       if (text.empty()) arg.Fail("the range is empty");
       const size_t dash = text.find('-');
       if (dash == std::string_view::npos || !text.starts_with("0x")) {
         o.trace_range = TraceRange{.symbol = std::string(text)};
         return;
       }
       const auto start = ParseUnsigned(text.substr(0, dash), 16);
       const auto end = ParseUnsigned(text.substr(dash + 1), 16);
       if (!start || !end || *start >= *end || *end > 0x100000000)
         arg.Bad(text, "START-END with hexadecimal addresses, START below END (e.g. 0x30000000-0x30001000)");
       o.trace_range = TraceRange{.start = static_cast<uint32_t>(*start), .end = *end, .symbol = {}};
     }},
    {"--timeline", "FILE", Group::Outputs,
     "timeline to FILE in the trace-event JSON format (ui.perfetto.dev,\n"
     "chrome://tracing): each task's running slices, each interrupt\n"
     "routine, the kernel's service calls, LEDs, button, serial bytes\n"
     "sent and received, faults and notes; times in microseconds",
     [](Options& o, const OptionArg& arg) { o.timeline_file = std::string(arg.text()); }},
    {"--vcd", "FILE", Group::Outputs,
     "value-change dump to FILE (1 ns steps): the button and LED pins\n"
     "(active low), UART0's TX and RX lines bit by bit, the core's IRQ\n"
     "input and the running task's name; beside it a GTKWave save file\n"
     "(FILE's extension replaced by .gtkw) with every signal in view",
     [](Options& o, const OptionArg& arg) { o.vcd_file = std::string(arg.text()); }},
    {"--gdb", "PORT", Group::Debugging,
     "serve the GDB remote protocol on 127.0.0.1:PORT (0 picks a free\n"
     "port) and let the debugger control the run, e.g.\n"
     "gdb-multiarch IMAGE -ex 'target remote 127.0.0.1:PORT'\n"
     "The simulator ends when the debugger detaches or kills; after\n"
     "a lost connection (or gdb's 'disconnect') it waits for the next.\n"
     "A firmware fault stops the target (SIGILL: undefined or\n"
     "unsupported instruction, SIGSEGV: abort); its register dump goes\n"
     "to the debugger's console and to standard error. 'monitor faults\n"
     "enter' lets the firmware take its exceptions instead. A write to\n"
     "the exception vectors once the kernel runs, and each --fail-on\n"
     "event, stops it too (SIGSEGV; a watchdog reset: SIGALRM), with its\n"
     "note on both ('monitor stop-on' chooses the events). --for and\n"
     "--until end the run as without the debugger, which is told the\n"
     "program exited with the run's exit code. gdb's reverse commands\n"
     "(reverse-stepi, reverse-continue, ...) go back through the last\n"
     "seconds of the run ('monitor history').",
     [](Options& o, const OptionArg& arg) { o.gdb_port = arg.Port(); }},
    {"--gdb-nowait", "", Group::Debugging,
     "with --gdb: run from reset at once instead of waiting for the\n"
     "debugger; one that connects stops the board where it is, and after\n"
     "it detaches (or goes) the board runs on, as before it came",
     [](Options& o, const OptionArg&) { o.gdb_nowait = true; }},
};

// Each group's heading, and text listed before (lead) or after (tail) its options.
struct GroupText {
  Group group;
  std::string_view heading;
  std::string_view lead;
  std::string_view tail;
};

constexpr GroupText kGroups[] = {
    {Group::Image, "Image:",
     "  IMAGE                 ELF32 little-endian ARM executable; each loadable segment is\n"
     "                        placed at its physical address\n",
     ""},
    {Group::Run, "Run:", "", ""},
    {Group::Inputs, "Inputs:", "", ""},
    {Group::Outputs, "Outputs:", "", ""},
    {Group::Debugging, "Debugging:", "",
     R"(  gdb 'monitor' commands (with --gdb):
    monitor help        list these commands
    monitor reset       power-on reset: the image reloaded (the one gdb loaded, if it
                        did), time and cycle count 0, the command line's presses and
                        serial input again at their times, the core at 0 in supervisor
                        mode, breakpoints kept (then 'maintenance flush register-cache'
                        or 'stepi' so that gdb reads the new registers)
    monitor time        simulated time, cycle count and clock frequencies
    monitor press       press the push-button now (it stays pressed until release)
    monitor release     release the push-button now
    monitor leds        LED states (LED 0 to 3 left to right, '*' lit, '.' dark)
    monitor serial [N]  the serial output's last 64 KB, or its last N bytes
    monitor tasks       the kernel's tasks (as --tasks), once the image has the kernel
    monitor snapshot save NAME
                        the whole board (core, caches, devices, memory, time, the
                        inputs still to come) kept in memory under NAME
    monitor snapshot load NAME
                        the board as it was saved (then 'maintenance flush
                        register-cache' or 'stepi'); 'monitor snapshot list' lists them
    monitor history [S] how far back reverse-stepi, reverse-continue and the other
                        reverse commands reach (by default the last 4 s of simulated
                        time); S: keep the last S seconds instead
    monitor faults [stop|enter]
                        whether a firmware fault stops the target (the default) or is
                        answered as the chip does (as without --stop-on-fault)
    monitor stop-on [EVENTS|all|none]
                        the events (as --fail-on names them) that stop the target, with
                        their note on the console: by default vector-write and the
                        --fail-on events
)"},
};

const OptionSpec* FindOption(std::string_view name) {
  for (const OptionSpec& spec : kOptions)
    if (spec.name == name) return &spec;
  return nullptr;
}

// A file the run reads or writes, and the option that names it.
struct NamedFile {
  std::string_view option;
  std::string_view path;
};

// Only a regular file (or one still to be made) is spoilt by a second writer: /dev/null or a
// terminal takes any number.
bool IsFileOrNew(std::string_view path) {
  std::error_code ec;
  const auto type = std::filesystem::status(path, ec).type();
  return type == std::filesystem::file_type::regular || type == std::filesystem::file_type::not_found;
}

// The same file if both exist (through symbolic or hard links), else the same path once
// ".", ".." and symbolic links are resolved as far as the path exists.
bool SameFile(std::string_view a, std::string_view b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec)) return true;
  const auto resolved = [](std::string_view path) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    if (!error) full = std::filesystem::weakly_canonical(full, error);
    return error ? std::filesystem::path(path).lexically_normal() : full;
  };
  return resolved(a) == resolved(b);
}

// Two outputs on one file would interleave; an output opened over an input truncates it
// before it is read.
void CheckFiles(const Options& o) {
  std::vector<NamedFile> outputs;
  std::vector<NamedFile> inputs;
  const auto add = [](std::vector<NamedFile>& files, std::string_view option, const std::optional<std::string>& path) {
    if (path && IsFileOrNew(*path)) files.push_back({option, *path});
  };
  add(outputs, "--serial", o.serial_file);
  add(outputs, "--serial1", o.serial_lines[0].file);
  add(outputs, "--serial2", o.serial_lines[1].file);
  add(outputs, "--trace", o.trace_file);
  add(outputs, "--timeline", o.timeline_file);
  add(outputs, "--vcd", o.vcd_file);
  const std::optional<std::string> save_file = o.vcd_file ? Vcd::SaveFilePath(*o.vcd_file) : std::nullopt;
  add(outputs, "--vcd's save file", save_file);  // kept here: the list holds views
  add(outputs, "--snapshot-save", o.snapshot_save);
  if (IsFileOrNew(o.image)) inputs.push_back({"the image", o.image});
  add(inputs, "--initrd", o.initrd_file);
  add(inputs, "--snapshot-load", o.snapshot_load);
  for (const SerialInputAt& input : o.serial_inputs) add(inputs, "--input-file", input.file);
  const auto refuse = [](const NamedFile& a, const NamedFile& b, std::string_view why) {
    throw UsageError(std::string(a.option) + " " + std::string(a.path) + " and " + std::string(b.option) + " " +
                     std::string(b.path) + " are the same file: " + std::string(why));
  };
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t j = i + 1; j < outputs.size(); ++j)
      if (SameFile(outputs[i].path, outputs[j].path)) refuse(outputs[i], outputs[j], "the outputs would interleave");
    for (const NamedFile& input : inputs)
      if (SameFile(outputs[i].path, input.path)) refuse(outputs[i], input, "the output would overwrite the input");
  }
}

}  // namespace

uint32_t ParseFailEvents(std::string_view names) {
  uint32_t events = 0;
  for (const std::string_view name : Split(names, ',')) {
    const auto* event = FindNamed(kFailEvents, name);
    if (!event) throw UsageError("'" + std::string(name) + "' is not an event (" + Names(kFailEvents) + ")");
    events |= 1u << static_cast<unsigned>(event->value);
  }
  return events;
}

std::string_view FailEventName(FailEvent event) {
  for (const NamedValue<FailEvent>& e : kFailEvents)
    if (e.value == event) return e.name;
  return "?";
}

Options ParseOptions(std::span<const std::string_view> args) {
  Options o;
  std::vector<std::string_view> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--") {
      positional.insert(positional.end(), args.begin() + i + 1, args.end());
      break;
    }
    if (arg == "-h") arg = "--help";
    if (!arg.starts_with("-") || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    if (!arg.starts_with("--")) throw UsageError("unknown option " + std::string(arg) + " (see --help)");
    // --name VALUE or --name=VALUE
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    const OptionSpec* spec = FindOption(name);
    if (!spec) throw UsageError("unknown option " + std::string(name) + " (see --help)");
    std::string_view value;
    if (spec->argument.empty()) {
      if (inline_value) throw UsageError(std::string(name) + " takes no value");
    } else if (inline_value) {
      value = *inline_value;
    } else {
      if (i + 1 >= args.size()) throw UsageError(std::string(name) + " needs a value");
      value = args[++i];
    }
    spec->apply(o, OptionArg(name, value));
  }
  if (o.help) return o;
  if (positional.empty()) throw UsageError("no image given (see --help)");
  if (positional.size() > 1) throw UsageError("more than one image given: " + std::string(positional[1]));
  o.image = std::string(positional[0]);
  if ((o.initrd_file || o.kernel_cmdline) && !o.linux_boot) throw UsageError("--initrd and --append need --linux");
  if (o.linux_boot && o.raw_address) throw UsageError("--linux cannot be combined with --raw");
  for (size_t n = 0; n < o.steps.size(); ++n)
    if (o.steps[n].where.empty()) o.steps[n].where = StrPrintf("step %zu", n + 1);
  if (!o.steps.empty() && o.until)
    throw UsageError("--until cannot be combined with script steps: end the steps with an expect instead");
  if (o.gdb_port && !o.steps.empty())
    throw UsageError("--gdb cannot be combined with script steps: the debugger controls the run");
  if (o.gdb_port && o.interactive) throw UsageError("--gdb cannot be combined with --interactive");
  if (o.gdb_nowait && !o.gdb_port) throw UsageError("--gdb-nowait needs --gdb");
  if ((o.trace_filter || o.trace_range) && !o.trace_file)
    throw UsageError(std::string(o.trace_filter ? "--trace-filter" : "--trace-range") + " needs --trace");
  if (o.snapshot_at_ns && !o.snapshot_save) throw UsageError("--snapshot-at needs --snapshot-save");
  if (o.snapshot_at_ns && o.gdb_port)
    throw UsageError(
        "--gdb cannot be combined with --snapshot-at: 'monitor snapshot save' saves where the debugger is");
  if (o.web_port && o.gdb_port) throw UsageError("--web cannot be combined with --gdb");
  if (o.web_port && o.interactive)
    throw UsageError("--web cannot be combined with --interactive: the page has the button and the terminal");
  if (o.web_port && (o.serial_pty || o.serial_tcp_port))
    throw UsageError("--web cannot be combined with --serial pty or tcp: the page is the serial line's other end");
  if (o.web_port && !o.steps.empty())
    throw UsageError("--web cannot be combined with script steps: the page drives the board");
  if (o.web_port && o.snapshot_at_ns) throw UsageError("--web cannot be combined with --snapshot-at");
  for (const uint64_t t : o.presses_ns)
    if (t > std::numeric_limits<uint64_t>::max() - o.hold_ns)
      throw UsageError("--press: a press ends beyond the time range");
  CheckFiles(o);
  return o;
}

std::string HelpText() {
  constexpr size_t kHelpColumn = 24;
  std::string text = R"(usage: s3c2410-sim [options] IMAGE

Runs a firmware image on a simulated S3C2410 board (ARM920T core, 12 MHz crystal, four
LEDs on GPF4-GPF7, a push-button on GPF0, UART0, UART1 and UART2 to the host) from reset.
)";
  for (const GroupText& g : kGroups) {
    text += "\n" + std::string(g.heading) + "\n" + std::string(g.lead);
    for (const OptionSpec& spec : kOptions) {
      if (spec.group != g.group || spec.help.empty()) continue;
      std::string left = "  " + std::string(spec.name);
      if (!spec.argument.empty()) left += " " + std::string(spec.argument);
      left.resize(std::max(left.size() + 1, kHelpColumn), ' ');
      const auto lines = Split(spec.help, '\n');
      for (size_t n = 0; n < lines.size(); ++n)
        text += (n == 0 ? left : std::string(kHelpColumn, ' ')) + std::string(lines[n]) + "\n";
      if (spec.more_help) text += spec.more_help();
    }
    text += g.tail;
  }
  text += R"(
Exit status:
  0    success: ran for the duration, found the --until text, or quit by key
  1    bad arguments, an image or --input-file that cannot be read, an image that does not
       fit the memory map, an output (standard output, --serial, --trace) that cannot be
       written, a busy --gdb, --web or --serial tcp port, no pseudo-terminal for --serial
       pty, or no page files for --web
  2    time-out: the --until text did not appear within --for, an expect step's text
       did not appear within its time-out, or --for ended the run before the last step
  3    firmware fault (register dump with the faulting instruction on standard error):
       with --stop-on-fault, or one the chip has no answer for (an undefined mode, an
       unpredictable instruction)
  4    an event named by --fail-on happened (one line on standard error says which)
  5    a script's check failed (leds: the LEDs were not as the step says)
  130  interrupted (SIGINT, SIGTERM, SIGHUP or SIGQUIT)
)";
  return text;
}

}  // namespace sim::cli
