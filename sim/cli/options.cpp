#include "cli/options.h"

#include <charconv>
#include <limits>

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
    auto flag = [&](bool& target) {
      if (inline_value) throw UsageError(std::string(name) + " takes no value");
      target = true;
    };
    auto value = [&]() -> std::string_view {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) throw UsageError(std::string(name) + " needs a value");
      return args[++i];
    };
    auto bad = [&](std::string_view v, const char* expected) -> UsageError {
      return UsageError(std::string(name) + ": '" + std::string(v) + "' is not " + expected);
    };
    auto duration = [&]() {
      const std::string_view v = value();
      const auto d = ParseDuration(v);
      if (!d) throw bad(v, "a duration (e.g. 10s, 4.5s, 250ms, 100us)");
      return *d;
    };

    if (name == "--help") {
      flag(o.help);
    } else if (name == "--for") {
      o.duration_ns = duration();
      if (*o.duration_ns == 0) throw UsageError("--for: the duration must be above zero");
    } else if (name == "--until") {
      const std::string_view v = value();
      o.until = ParseEscapes(v);
      if (!o.until) throw bad(v, "a text with valid escapes (\\n \\r \\t \\\\ \\xHH)");
      if (o.until->empty()) throw UsageError("--until: the text is empty");
    } else if (name == "--press") {
      const std::string_view v = value();
      for (const std::string_view t : Split(v, ',')) {
        const auto d = ParseDuration(t);
        if (!d) throw bad(t, "a time (e.g. 2s, 4.5s, 250ms)");
        o.presses_ns.push_back(*d);
      }
    } else if (name == "--hold") {
      o.hold_ns = duration();
      if (o.hold_ns == 0) throw UsageError("--hold: the duration must be above zero");
    } else if (name == "--bounce") {
      // COUNT or COUNT,INTERVAL
      const std::string_view v = value();
      const auto parts = Split(v, ',');
      const auto count = ParseUnsigned(parts[0]);
      const auto interval = parts.size() == 2 ? ParseDuration(parts[1]) : std::optional<uint64_t>(50'000);
      if (parts.size() > 2 || !count || *count == 0 || *count > 1000 || !interval || *interval == 0)
        throw bad(v, "COUNT[,INTERVAL] with 1 <= COUNT <= 1000 (e.g. 5 or 5,20us)");
      o.bounce_count = static_cast<unsigned>(*count);
      o.bounce_interval_ns = *interval;
    } else if (name == "--serial") {
      o.serial_file = std::string(value());
    } else if (name == "--input") {
      const std::string_view v = value();
      o.serial_input = ParseEscapes(v);
      if (!o.serial_input) throw bad(v, "a text with valid escapes (\\n \\r \\t \\\\ \\xHH)");
    } else if (name == "--raw") {
      const std::string_view v = value();
      const auto a = ParseUnsigned(v, 16);
      if (!a || *a > 0xFFFFFFFF) throw bad(v, "a hexadecimal address (e.g. 0x0)");
      o.raw_address = static_cast<uint32_t>(*a);
    } else if (name == "--leds") {
      flag(o.leds);
    } else if (name == "--pace") {
      flag(o.pace);
    } else if (name == "--interactive") {
      flag(o.interactive);
    } else if (name == "--trace") {
      o.trace_file = std::string(value());
    } else if (name == "--gdb") {
      const std::string_view v = value();
      const auto port = ParseUnsigned(v);
      if (!port || *port > 65535) throw bad(v, "a TCP port (0 to 65535; 0 picks a free one)");
      o.gdb_port = static_cast<uint16_t>(*port);
    } else {
      throw UsageError("unknown option " + std::string(name) + " (see --help)");
    }
  }
  if (o.help) return o;
  if (positional.empty()) throw UsageError("no image given (see --help)");
  if (positional.size() > 1) throw UsageError("more than one image given: " + std::string(positional[1]));
  o.image = std::string(positional[0]);
  if (o.gdb_port && (o.duration_ns || o.until))
    throw UsageError("--gdb cannot be combined with --for or --until: the debugger controls the run");
  if (o.gdb_port && o.interactive) throw UsageError("--gdb cannot be combined with --interactive");
  for (const uint64_t t : o.presses_ns)
    if (t > std::numeric_limits<uint64_t>::max() - o.hold_ns) throw UsageError("--press: a press ends beyond the time range");
  return o;
}

std::string HelpText() {
  return R"(usage: s3c2410-sim [options] IMAGE

Runs a firmware image on a simulated S3C2410 board (ARM920T core, 12 MHz crystal, four
LEDs on GPF4-GPF7, a push-button on GPF0, UART0 to the host) from reset.

Image:
  IMAGE                 ELF32 little-endian ARM executable; each loadable segment is
                        placed at its physical address
  --raw ADDRESS         IMAGE is a raw binary to place at hexadecimal ADDRESS

Run:
  --for DURATION        stop after DURATION of simulated time (e.g. 10s, 4.5s, 250ms, 100us;
                        a bare number is seconds). Without it the run goes on until the
                        --until text, a fault, 'q' (--interactive) or Ctrl-C
  --until TEXT          stop with success once TEXT appears on the serial output
                        (escapes: \n \r \t \\ \xHH)
  --pace                run no faster than wall-clock time
  --interactive         paced; keys: space or 'b' presses the button, 'q' quits, other
                        keys go to the serial input (standard input must be a terminal)

Inputs:
  --press T1,T2,...     press the button at these simulated times (e.g. 2s,4.5s)
  --hold DURATION       how long each press lasts (default 100ms)
  --bounce N[,INTERVAL] contact bounce: N extra open/close pairs after each edge, one edge
                        every INTERVAL (default 50us)
  --input TEXT          bytes for the serial input, sent once the receiver is on, each
                        when it has room (escapes as --until)

Outputs:
  --serial FILE         serial output to FILE instead of standard output
  --leds                print each LED change with its simulated time on standard output
                        (LED 0 to 3 left to right, '*' lit, '.' dark)
  --trace FILE          execution trace to FILE: instructions (disassembled), exceptions,
                        jumps to the reset vector and peripheral register accesses, with
                        cycle and time stamps

Debugging:
  --gdb PORT            serve the GDB remote protocol on 127.0.0.1:PORT (0 picks a free
                        port) and let the debugger control the run, e.g.
                        gdb-multiarch IMAGE -ex 'target remote 127.0.0.1:PORT'
                        The simulator ends when the debugger detaches or kills; after
                        a lost connection (or gdb's 'disconnect') it waits for the next.
                        A firmware fault stops the target (SIGILL: undefined or
                        unsupported instruction, SIGSEGV: abort); its register dump goes
                        to the debugger's console and to standard error.
  gdb 'monitor' commands (with --gdb):
    monitor help        list these commands
    monitor reset       power-on reset: the image reloaded, the core at 0 in supervisor
                        mode, breakpoints kept (then 'maintenance flush register-cache'
                        or 'stepi' so that gdb reads the new registers)
    monitor time        simulated time, cycle count and clock frequencies
    monitor press       press the push-button now (it stays pressed until release)
    monitor release     release the push-button now
    monitor leds        LED states (LED 0 to 3 left to right, '*' lit, '.' dark)
    monitor serial [N]  the serial output so far, or its last N bytes

Exit status:
  0    success: ran for the duration, found the --until text, or quit by key
  1    bad arguments, an image that cannot be read or does not fit the memory map, an
       output file (--serial, --trace) that cannot be written, or a busy --gdb port
  2    time-out: the --until text did not appear within --for
  3    firmware fault (register dump with the faulting instruction on standard error)
  130  interrupted (SIGINT, SIGTERM, SIGHUP or SIGQUIT)
)";
}

}  // namespace sim::cli
