#include "cli/live_input.h"

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <string_view>

#include "base/str_printf.h"

namespace sim::cli {
namespace {

// Live input waiting on the wire at most.
constexpr size_t kLiveInputWaiting = 4096;
// After a TCP client has gone, the line stays dead this long in simulated time before the
// next client is served, so that the board's replies to what the client had sent (echoes
// of the bytes already in the chip, an overrun report) reach no one.
constexpr uint64_t kHangUpNs = 100'000'000;

}  // namespace

void LiveLine::Poll() {
  for (unsigned uart = 0; uart < hung_up_until_ns_.size(); ++uart) {
    SerialLink* link = output_.link(uart);
    if (!link || machine_.NowNs() < hung_up_until_ns_[uart]) continue;
    const SerialLink::Polled polled = link->Poll(Room(uart));
    if (polled.client_left) {
      machine_.DropSerialFreeInput(uart);
      hung_up_until_ns_[uart] = machine_.NowNs() + kHangUpNs;
    } else {
      machine_.SerialInput(polled.from_host, HostFlow::Free, uart);
    }
  }
}

size_t LiveLine::Room(unsigned uart) const {
  return kLiveInputWaiting - std::min(kLiveInputWaiting, machine_.SerialFreeInputWaiting(uart));
}

InteractiveKeys::InteractiveKeys(const Options& o, Machine& machine, ConsoleOutput& output, const LiveLine& line,
                                 std::FILE* err)
    : o_(o), machine_(machine), output_(output), line_(line), terminal_(STDIN_FILENO) {
  std::fprintf(err,
               "s3c2410-sim: every key goes to the firmware; Ctrl-A b presses the button, Ctrl-A x quits,"
               " Ctrl-A h lists the keys\n");
}

InteractiveKeys::AfterKeys InteractiveKeys::Poll() {
  while (const auto key = terminal_.ReadKey())
    if (Handle(commands_.Feed(*key)) == AfterKeys::Quit) return AfterKeys::Quit;
  return AfterKeys::Continue;
}

InteractiveKeys::AfterKeys InteractiveKeys::Handle(const KeyCommands::Result& key) {
  using Action = KeyCommands::Action;
  Console& console = output_.console();
  switch (key.action) {
    case Action::None: return AfterKeys::Continue;
    case Action::Send:  // lost when the line is that far behind (a paste, the receiver off)
      if (line_.Room() > 0) machine_.SerialInput(std::string_view(&key.key, 1), HostFlow::Free);
      return AfterKeys::Continue;
    case Action::Quit: return AfterKeys::Quit;
    case Action::Press:
      machine_.PressButton(machine_.NowNs());
      machine_.ReleaseButton(machine_.NowNs() + o_.hold_ns);
      console.Line(StrPrintf("[%14.9f s] button pressed\n", machine_.NowSeconds()));
      break;
    case Action::Help: console.Line(KeyCommands::kHelp); break;
    case Action::Unknown: {
      const unsigned char c = static_cast<unsigned char>(key.key);
      console.Line(StrPrintf(std::isprint(c) ? "Ctrl-A %c: no such command (Ctrl-A h lists them)\n"
                                             : "Ctrl-A 0x%02x: no such command (Ctrl-A h lists them)\n",
                             c));
      break;
    }
  }
  console.Flush();
  return AfterKeys::Continue;
}

}  // namespace sim::cli
