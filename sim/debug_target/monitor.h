#pragma once
// The `monitor` commands of the GDB server on a simulated board: what a debugger cannot
// see or do through registers and memory (reset, time, the push-button, the LEDs, the
// serial transcript, whether firmware faults stop the target).
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace sim {
class Machine;
}  // namespace sim

namespace sim::rtos {
class KernelAwareness;
}

namespace sim::gdb {

class BoardMonitor {
 public:
  // `reset` calls `power_on`, which restores the image into memory (so that the program
  // restarts from its initial data, not from what the previous run left there), resets the
  // board and says which image it restored ("image app.elf reloaded"; empty: memory kept).
  // `kernel`, when given, is what `tasks` lists.
  // `stop_on`, when given, runs `stop-on` with its argument.
  BoardMonitor(Machine& machine, std::function<std::string()> power_on, rtos::KernelAwareness* kernel = nullptr,
               std::function<std::string(std::string_view)> stop_on = {})
      : machine_(machine), power_on_(std::move(power_on)), kernel_(kernel), stop_on_(std::move(stop_on)) {}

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

  Machine& machine_;
  std::function<std::string()> power_on_;
  rtos::KernelAwareness* kernel_;
  std::function<std::string(std::string_view)> stop_on_;
};

}  // namespace sim::gdb
