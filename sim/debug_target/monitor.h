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

class ResetImage;

class BoardMonitor {
 public:
  // `reset` restores `image` into memory, so that the program restarts from its initial
  // data, not from what the previous run left there, then calls `power_on`. `kernel`, when
  // given, is what `tasks` lists.
  BoardMonitor(Machine& machine, ResetImage& image, std::function<void()> power_on,
               rtos::KernelAwareness* kernel = nullptr)
      : machine_(machine), image_(image), power_on_(std::move(power_on)), kernel_(kernel) {}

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

  Machine& machine_;
  ResetImage& image_;
  std::function<void()> power_on_;
  rtos::KernelAwareness* kernel_;
};

}  // namespace sim::gdb
