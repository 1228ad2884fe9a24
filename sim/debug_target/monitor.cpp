#include "debug_target/monitor.h"

#include <charconv>

#include "base/str_printf.h"
#include "board/machine.h"
#include "core/arm_state.h"
#include "core/cpu.h"
#include "debug_target/history.h"
#include "rtos/kernel_awareness.h"

namespace sim::gdb {
namespace {

std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Serial bytes as console text: control bytes other than line ends and tabs, and bytes
// beyond ASCII, as \xHH so that they cannot upset the debugger's terminal.
std::string Printable(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 0x20 && b < 0x7F) || c == '\n' || c == '\r' || c == '\t') {
      out += c;
    } else {
      out += StrPrintf("\\x%02x", b);
    }
  }
  return out;
}

double Mhz(uint64_t hz) { return static_cast<double>(hz) / 1e6; }

}  // namespace

std::span<const BoardMonitor::Command> BoardMonitor::Commands() {
  static constexpr Command kCommands[] = {
      {"help", "help", "this list", false, &BoardMonitor::Help},
      {"reset", "reset", "power-on reset: image reloaded, time 0, core at 0 in supervisor mode", false,
       &BoardMonitor::Reset},
      {"time", "time", "simulated time, cycle count and clock frequencies", false, &BoardMonitor::Time},
      {"press", "press", "press the push-button now (held until 'release')", false, &BoardMonitor::Press},
      {"release", "release", "release the push-button now", false, &BoardMonitor::Release},
      {"leds", "leds", "LED states: LED 0 to 3 left to right, '*' lit, '.' dark", false, &BoardMonitor::Leds},
      {"serial", "serial [N]", "serial output so far, or its last N bytes", true, &BoardMonitor::Serial},
      {"tasks", "tasks", "the kernel's tasks: state, stack use, switches, share of the time", false,
       &BoardMonitor::Tasks},
      {"snapshot", "snapshot ...", "save NAME | load NAME | list: the whole board, kept in memory under NAME", true,
       &BoardMonitor::Snapshot},
      {"history", "history [S]", "what reverse execution reaches back to; S: keep the last S seconds", true,
       &BoardMonitor::HistoryCommand},
      {"faults", "faults [stop|enter]", "firmware faults stop the target, or are answered as the chip does", true,
       &BoardMonitor::Faults},
      {"stop-on", "stop-on [EVENTS|all|none]", "the events that stop the target (as --fail-on names them)", true,
       &BoardMonitor::StopOn},
  };
  return kCommands;
}

std::string BoardMonitor::Run(std::string_view line) {
  line = Trim(line);
  if (line.empty()) return Help({});
  const size_t space = line.find_first_of(" \t");
  const std::string_view name = line.substr(0, space);
  const std::string_view argument = space == std::string_view::npos ? std::string_view{} : Trim(line.substr(space));
  for (const Command& c : Commands()) {
    if (c.name != name) continue;
    if (!argument.empty() && !c.takes_argument) return StrPrintf("monitor %s takes no argument\n", c.usage.data());
    return (this->*c.run)(argument);
  }
  return "unknown monitor command '" + std::string(name) + "' (monitor help lists them)\n";
}

std::string BoardMonitor::Help(std::string_view) {
  std::string out = "monitor commands of the simulated board:\n";
  for (const Command& c : Commands())
    out += StrPrintf("  monitor %-11.*s %.*s\n", static_cast<int>(c.usage.size()), c.usage.data(),
                     static_cast<int>(c.help.size()), c.help.data());
  return out;
}

std::string BoardMonitor::Reset(std::string_view) {
  const double before = machine_.NowSeconds();
  const std::string image = power_on_();
  const ArmState& s = machine_.cpu().state();
  // The debugger keeps the registers it read before the reset until the target next stops.
  return StrPrintf(
      "power-on reset at %.9f s: %s, time 0, core at 0x%08x in %s mode\n"
      "(gdb shows the new registers after 'maintenance flush register-cache' or a step)\n",
      before, image.empty() ? "memory kept" : image.c_str(), s.r[15], ModeName(s.cpsr));
}

std::string BoardMonitor::Time(std::string_view) {
  const ClockFrequencies f = machine_.Clocks();
  return StrPrintf("%.9f s simulated, cycle %llu; FCLK %g MHz, HCLK %g MHz, PCLK %g MHz\n", machine_.NowSeconds(),
                   static_cast<unsigned long long>(machine_.Cycles()), Mhz(f.fclk_hz), Mhz(f.hclk_hz), Mhz(f.pclk_hz));
}

std::string BoardMonitor::Press(std::string_view) {
  machine_.PressButton(machine_.NowNs());
  return StrPrintf("button pressed at %.9f s\n", machine_.NowSeconds());
}

std::string BoardMonitor::Release(std::string_view) {
  machine_.ReleaseButton(machine_.NowNs());
  return StrPrintf("button released at %.9f s\n", machine_.NowSeconds());
}

std::string BoardMonitor::Leds(std::string_view) {
  return StrPrintf("LEDs %s at %.9f s\n", LedPattern(machine_.Leds()).c_str(), machine_.NowSeconds());
}

std::string BoardMonitor::Tasks(std::string_view) {
  return kernel_ ? kernel_->TaskTable() : "no kernel in this image (or no debug information to find its tasks)\n";
}

std::string BoardMonitor::Serial(std::string_view argument) {
  const std::string tail = machine_.SerialTail();  // the last 64 KB
  std::string_view text = tail;
  if (!argument.empty()) {
    size_t n = 0;
    const auto [end, ec] = std::from_chars(argument.data(), argument.data() + argument.size(), n);
    if (ec != std::errc{} || end != argument.data() + argument.size() || n == 0)
      return "monitor serial: '" + std::string(argument) + "' is not a byte count above zero\n";
    if (n < text.size()) text = text.substr(text.size() - n);
  }
  if (text.empty()) return "(no serial output yet)\n";
  std::string out = Printable(text);
  if (out.back() != '\n') out += '\n';  // the debugger's prompt on a line of its own
  return out;
}

std::string BoardMonitor::Snapshot(std::string_view argument) {
  const size_t space = argument.find_first_of(" \t");
  const std::string_view verb = argument.substr(0, space);
  const std::string_view name = space == std::string_view::npos ? std::string_view{} : Trim(argument.substr(space));
  if (verb == "list" && name.empty()) {
    if (snapshots_.empty()) return "no snapshots (monitor snapshot save NAME makes one)\n";
    std::string out;
    for (const auto& [n, s] : snapshots_)
      out += StrPrintf("  %-16s %.9f s, cycle %llu, %zu bytes\n", n.c_str(), s.seconds,
                       static_cast<unsigned long long>(s.cycle), s.state.size());
    return out;
  }
  if ((verb != "save" && verb != "load") || name.empty() || name.find_first_of(" \t") != std::string_view::npos)
    return "monitor snapshot: save NAME, load NAME or list\n";
  if (verb == "save") {
    snapshots_[std::string(name)] = {machine_.SaveState(), machine_.NowSeconds(), machine_.Cycles()};
    return StrPrintf("snapshot %.*s saved at %.9f s\n", static_cast<int>(name.size()), name.data(),
                     machine_.NowSeconds());
  }
  const auto found = snapshots_.find(name);
  if (found == snapshots_.end()) return "monitor snapshot: no snapshot named '" + std::string(name) + "'\n";
  try {
    machine_.LoadState(found->second.state);
  } catch (const SnapshotError& e) {
    return std::string("monitor snapshot: ") + e.what() + "\n";
  }
  if (history_) history_->Clear();  // the board starts a run of its own
  const ArmState& s = machine_.cpu().state();
  return StrPrintf(
      "snapshot %.*s loaded: %.9f s, core at 0x%08x in %s mode\n"
      "(gdb shows the new registers after 'maintenance flush register-cache' or a step)\n",
      static_cast<int>(name.size()), name.data(), machine_.NowSeconds(), s.r[15], ModeName(s.cpsr));
}

std::string BoardMonitor::HistoryCommand(std::string_view argument) {
  if (!history_) return "no reverse execution here\n";
  if (!argument.empty()) {
    double seconds = 0;
    const auto [end, ec] = std::from_chars(argument.data(), argument.data() + argument.size(), seconds);
    if (ec != std::errc{} || end != argument.data() + argument.size() || !(seconds > 0) || seconds > 3600)
      return "monitor history: '" + std::string(argument) + "' is not a number of seconds (above 0, at most 3600)\n";
    history_->SetWindow(static_cast<uint64_t>(seconds * 1e9));
  }
  return history_->Extent();
}

std::string BoardMonitor::Faults(std::string_view argument) {
  if (argument == "stop" || argument == "enter") {
    machine_.SetStopOnFault(argument == "stop");
  } else if (!argument.empty()) {
    return "monitor faults: '" + std::string(argument) + "' is neither 'stop' nor 'enter'\n";
  }
  return machine_.stop_on_fault()
             ? "firmware faults stop the target (SIGILL, SIGSEGV)\n"
             : "firmware faults are answered as the chip does: undefined instructions and aborts enter their "
               "exception, accesses outside the memory map complete (faults the chip has no answer for still stop)\n";
}

std::string BoardMonitor::StopOn(std::string_view argument) {
  return stop_on_ ? stop_on_(argument) : "monitor stop-on: no events can stop this target\n";
}

}  // namespace sim::gdb
