#pragma once
// The `monitor` commands of the GDB server on a simulated board: what a debugger cannot
// see or do through registers and memory (reset, time, the push-button, the LEDs, the
// serial transcript, whether firmware faults stop the target).
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {
class Machine;
}  // namespace sim

namespace sim::rtos {
class KernelAwareness;
}

namespace sim::gdb {

class History;

class BoardMonitor {
 public:
  // `reset` calls `power_on`, which restores the image into memory (so that the program
  // restarts from its initial data, not from what the previous run left there), resets the
  // board and says which image it restored ("image app.elf reloaded"; empty: memory kept).
  // `kernel`, when given, is what `tasks` lists.
  // `stop_on`, when given, runs `stop-on` with its argument; `history`, when given, is the
  // record reverse execution uses ('monitor history').
  BoardMonitor(Machine& machine, std::function<std::string()> power_on, rtos::KernelAwareness* kernel = nullptr,
               std::function<std::string(std::string_view)> stop_on = {}, History* history = nullptr)
      : machine_(machine),
        power_on_(std::move(power_on)),
        kernel_(kernel),
        stop_on_(std::move(stop_on)),
        history_(history) {}

  // Runs one command line and returns its output; an unknown command or a bad argument
  // gives a message saying so.
  std::string Run(std::string_view line);

 private:
  struct Command {
    std::string_view name;
    std::string_view usage;  // the name with its argument, for the help list
    std::string_view help;
    bool takes_argument;
    std::string (BoardMonitor::*run)(std::string_view argument);
  };
  static std::span<const Command> Commands();

  std::string Help(std::string_view);
  std::string Reset(std::string_view);
  std::string Time(std::string_view);
  std::string Press(std::string_view);
  std::string Release(std::string_view);
  std::string Leds(std::string_view);
  std::string Serial(std::string_view argument);
  std::string Faults(std::string_view argument);
  std::string Tasks(std::string_view);
  std::string StopOn(std::string_view argument);
  std::string Snapshot(std::string_view argument);
  std::string HistoryCommand(std::string_view argument);

  // `snapshot save NAME`: the whole board, kept in memory for this run.
  struct Saved {
    std::vector<uint8_t> state;
    double seconds;
    uint64_t cycle;
  };

  Machine& machine_;
  std::function<std::string()> power_on_;
  rtos::KernelAwareness* kernel_;
  std::function<std::string(std::string_view)> stop_on_;
  History* history_;
  std::map<std::string, Saved, std::less<>> snapshots_;
};

}  // namespace sim::gdb
