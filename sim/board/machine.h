#pragma once
// The simulated board: ARM920T core, bus, S3C2410 peripherals and the board's wiring (four
// LEDs on GPF4-GPF7, a push-button on GPF0, UART0, UART1 and UART2 to the host), run on one
// cycle clock.
//
// Time: the core counts its own cycles; simulated time in nanoseconds follows from the cycles
// and the core clock the firmware has programmed (12 MHz crystal, MPLLCON, CLKDIVN, CLKSLOW
// give FCLK; the core runs from it in asynchronous or synchronous bus mode and from HCLK in
// fast bus mode, CP15's bits 31-30), segment by segment when the firmware changes the
// clock. Same image + same inputs give the same run, bit for bit.
//
// Loading: a loader places bytes through bus(); Reset() then starts the core at address 0.
// Reset() keeps memory contents (the image stays in place), as the watchdog reset does, and
// starts time again at 0.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/snapshot.h"
#include "board/bounce.h"
#include "board/machine_events.h"
#include "soc/clock_power.h"
#include "soc/host_line.h"

namespace sim {

class Bus;
class Cpu;
class CpuDebug;
struct SimClock;

// Why a Machine run returned (the core's own StopReason is finer-grained).
enum class RunOutcome {
  TimeReached,    // the requested duration or cycle was reached
  Fault,          // firmware fault: see Cpu's fault record
  Breakpoint,     // the core reached a breakpoint
  StopRequested,  // RequestStop() was called
};

const char* RunOutcomeName(RunOutcome outcome);

// Machine::Leds() as text: LED 0 to 3 left to right, '*' lit, '.' dark.
std::string LedPattern(uint8_t lit);

struct MachineOptions {
  uint64_t crystal_hz = 12'000'000;
  // Diagnostics (unmodelled registers, each logged once); default: standard error.
  std::function<void(std::string_view)> log;
};

class Machine {
 public:
  Machine();
  explicit Machine(MachineOptions options);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Power-on reset of core and devices: time and the cycle count start again at 0, the
  // button edges and host bytes still to come are dropped (the button is released); memory
  // is kept. The watchdog's reset keeps time and the inputs, as on the board.
  void Reset();

  // The layout of the machine's state: a snapshot loads only into the layout that saved it.
  // Changed whenever a part's state changes.
  static constexpr std::string_view kSnapshotLayout = "s3c2410-sim state 1";

  // The whole machine: the core, every device, the event queue, memory, the time base and
  // cycle count, the inputs still to come, and the parts added below. The listeners are
  // their owners' and stay subscribed.
  std::vector<uint8_t> SaveState();
  // What SaveState returned, all or nothing: on a payload that does not fit, the machine is
  // left as it was and SnapshotError says why.
  void LoadState(std::span<const uint8_t> payload);
  // The same as a checked file (SealSnapshot) of the image with identity `image`.
  std::vector<uint8_t> SaveSnapshot(uint64_t image);
  void LoadSnapshot(std::span<const uint8_t> file, uint64_t image);
  // A layer's own state, saved after the machine's in the order added; `part` stays
  // registered until removed.
  void AddStatePart(StatePart& part);
  void RemoveStatePart(StatePart& part);

  // Runs until simulated time has advanced by `ns`, or to the absolute cycle `cycle`,
  // unless the core stops first.
  RunOutcome RunFor(uint64_t ns);
  RunOutcome RunUntil(uint64_t cycle);
  // Executes one instruction (and the events that fall due while it runs). A core waiting
  // for an interrupt is moved to the next event first; when that does not end the wait,
  // the step returns TimeReached with nothing executed.
  RunOutcome Step();
  // Makes the current run return StopRequested after the instruction in progress (or the
  // next run at its start, when none is in progress or the current one ends first).
  // Callable from any thread and from the callbacks.
  void RequestStop();

  Cpu& cpu();
  // Breakpoints, watchpoints and probes on the core.
  CpuDebug& debug();
  // Whether a firmware fault stops the core with a fault record (tests, CI, the debugger)
  // or is answered as the chip does (the default: an exception entered, an access outside
  // the memory map completed; the listeners hear of it as OnFaultNote). See
  // CpuHooks::OnFault.
  void SetStopOnFault(bool stop);
  bool stop_on_fault() const;
  Bus& bus();
  const SimClock& clock() const;

  uint64_t Cycles() const;
  uint64_t NowNs() const;
  uint64_t NowPs() const;
  double NowSeconds() const;
  ClockFrequencies Clocks() const;
  // Watchdog resets since construction (each also an event: the board restarted).
  unsigned WatchdogResets() const;

  // The stream of the machine's events, for listeners to subscribe to and for the layers
  // above (kernel awareness) to publish theirs on.
  MachineEvents& events();

  // Push-button edges at absolute simulated times (a time already past takes effect at
  // once). Edges are applied in time order; equal times in call order.
  void PressButton(uint64_t at_ns, Bounce bounce = {});
  void ReleaseButton(uint64_t at_ns, Bounce bounce = {});
  bool ButtonPressed() const;
  // How many times the host has given the board input (presses, releases, serial bytes)
  // since construction: what a record of the run must keep to replay it.
  uint64_t InputsGiven() const;

  // The last bytes UART0 has sent (at most kSerialTail, so that a long run's output costs
  // no memory); a consumer that wants more listens to OnSerialByte.
  static constexpr size_t kSerialTail = 64 * 1024;
  std::string SerialTail() const;
  // The serial lines take a UART number (0 to 2; UART0 when none is given).
  // Bytes the firmware has written to the UART that are not out yet (shifter, then queue);
  // none while its TXD pin is not selected, since they would not reach the host.
  std::string SerialUnsent(unsigned uart = 0) const;
  // Bytes from the host, queued behind any still waiting and sent back to back at the
  // programmed baud rate while the UART's receiver is enabled (they wait while it is not).
  // Flow-controlled bytes also wait for room in the receive queue; free ones can overrun.
  void SerialInput(std::string_view bytes, HostFlow flow = HostFlow::Controlled, unsigned uart = 0);
  // The same at absolute simulated time `at_ns` (a time already past: at once); equal times
  // keep call order.
  void SerialInputAt(uint64_t at_ns, std::string_view bytes, HostFlow flow = HostFlow::Controlled, unsigned uart = 0);
  void SerialInputAt(uint64_t at_ns, std::unique_ptr<SerialSource> source, HostFlow flow = HostFlow::Controlled,
                     unsigned uart = 0);
  // Free bytes given and not yet arrived at the receiver: what a host sending live input
  // keeps bounded by reading no more until the line has carried them.
  size_t SerialFreeInputWaiting(unsigned uart = 0) const;
  // Drops those (the input of a host end that has gone).
  void DropSerialFreeInput(unsigned uart = 0);

  // Bit i set while LED i (GPF4+i) is lit.
  uint8_t Leds() const;

  // UART0's frame as programmed now: bit time, data bits, parity (ULCON bits 5-3: 0-3 none,
  // 4 odd, 5 even, 6 forced 1, 7 forced 0) and stop bits.
  struct SerialFrame {
    double bit_ns;
    unsigned data_bits;
    unsigned parity;
    unsigned stop_bits;
  };
  SerialFrame SerialFormat() const;

 private:
  struct Devices;
  std::unique_ptr<Devices> devices_;
};

}  // namespace sim
