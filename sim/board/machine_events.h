#pragma once
// The machine's events as one stream: any number of listeners subscribe, each hears every
// event in the order the board makes them, stamped with one time type (SimTime, simulated
// picoseconds since power-on, the board's own resolution). The board's pins and lines, the
// core's notes and exceptions, and what kernel awareness publishes about the kernel's tasks
// all come this way, so a new output is one listener in a file of its own.
//
// The run loop pays nothing for an event nobody listens to: the costly kinds (every
// instruction, every peripheral access, the kernel's service calls, which need probes) are
// interests a listener asks for when it subscribes, and the core's hooks for them stay off
// while nobody has.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/arm_state.h"
#include "core/cpu_records.h"
#include "core/mmio.h"

namespace sim {

// Simulated time in picoseconds since the last power-on.
using SimTime = uint64_t;
constexpr uint64_t NsOf(SimTime t) { return t / 1000; }
constexpr double SecondsOf(SimTime t) { return static_cast<double>(t) * 1e-12; }

// A byte lost between a UART and its host end because the UART's data pin on port H does not
// have the UART's function: `pin` is GPH`pin`, `function` what GPHCON selects there (0-3).
struct UartPinOff {
  unsigned uart;
  bool transmit;  // the byte UART `uart` sent, else one the host sent it
  unsigned pin;
  unsigned function;
};

class MachineListener {
 public:
  virtual ~MachineListener() = default;

  // The board: UART0's bytes as their stop bit ends, the LEDs (bit i: LED i lit) and the
  // push-button at each change, the core's IRQ input at each change of level.
  virtual void OnSerialByte(SimTime, uint8_t /*byte*/) {}
  // A byte UART1 or UART2 has sent (`uart` 1 or 2); UART0's are OnSerialByte.
  virtual void OnUartByte(SimTime, unsigned /*uart*/, uint8_t /*byte*/) {}
  virtual void OnLeds(SimTime, uint8_t /*lit*/) {}
  virtual void OnButton(SimTime, bool /*pressed*/) {}
  virtual void OnIrqLine(SimTime, bool /*asserted*/) {}
  // A byte reached UART0's receiver; with `overrun` the receive queue was full, so a byte
  // was lost (the unread one in the holding register, the new one in FIFO mode).
  virtual void OnSerialReceived(SimTime, uint8_t /*byte*/, bool /*overrun*/) {}
  // Each byte lost since its pin is not set up for the UART.
  virtual void OnUartPinOff(SimTime, const UartPinOff&) {}
  // The watchdog has reset the board (time goes on).
  virtual void OnWatchdogReset(SimTime) {}
  // A power-on reset (Machine::Reset) at this time: the board's time starts again at 0.
  virtual void OnPowerOn(SimTime) {}

  // The core (see CpuHooks for what each means).
  virtual void OnException(SimTime, Exception, uint32_t /*from*/, const ArmState&) {}
  virtual void OnExceptionReturn(SimTime) {}
  virtual void OnFaultNote(SimTime, const FaultNote&) {}
  virtual void OnResetVectorJump(SimTime, const ResetVectorJump&) {}
  virtual void OnCp15Write(SimTime, uint32_t /*pc*/, const Cp15Write&) {}
  // For the layer that set the probes and the stack window on the core (kernel awareness).
  virtual void OnProbe(SimTime, uint32_t /*pc*/) {}
  virtual void OnStackWindowLeft(SimTime, uint32_t /*pc*/, bool /*bank_switched*/) {}
  // Only with kInstructions: before each instruction executes.
  virtual void OnInstruction(SimTime, uint32_t /*pc*/, uint32_t /*instruction*/, const ArmState&) {}
  // Only with kPeripheralAccesses: each core access to a peripheral window (reads with the
  // value the device returned).
  virtual void OnPeripheralAccess(SimTime, uint32_t /*address*/, uint32_t /*value*/, Width, bool /*write*/) {}

  // The kernel, as kernel awareness follows it. The running task changed (`from` 0 when
  // multitasking starts; `to` 0 on a reset).
  virtual void OnTaskSwitch(SimTime, uint32_t /*from_tcb*/, uint32_t /*to_tcb*/) {}
  // An interrupt service routine started (source from INTOFFSET, 32 for FIQ) or ended.
  virtual void OnInterruptEnter(SimTime, uint32_t /*source*/) {}
  virtual void OnInterruptExit(SimTime) {}
  // A write to the exception vectors once the kernel runs, described in one line.
  virtual void OnVectorWrite(SimTime, const std::string& /*what*/) {}
  // Only with kServiceCalls: a kernel service was entered: "OSSemPost", what it acts on
  // ("semaphore mysem").
  virtual void OnServiceCall(SimTime, const char* /*service*/, const std::string& /*object*/) {}

  // The union of all listeners' interests changed (for a listener that also produces
  // events: kernel awareness probes the services only while someone wants their calls).
  virtual void OnInterests(uint32_t /*all*/) {}
};

class MachineEvents {
 public:
  enum Interest : uint32_t {
    kInstructions = 1u << 0,
    kPeripheralAccesses = 1u << 1,
    kServiceCalls = 1u << 2,
    // Also while the machine replays what it has run before (reverse execution): a listener
    // whose state follows the machine's; the others (outputs) heard it the first time.
    kReplayed = 1u << 3,
  };

  // `interests_changed` (may be empty) is told the union of all listeners' interests after
  // each change, for the producers to turn their hooks on and off.
  explicit MachineEvents(std::function<void(uint32_t)> interests_changed = {})
      : interests_changed_(std::move(interests_changed)) {}

  // From now on `listener` hears every event, and those of `interests`; it must unsubscribe
  // before it goes. A second subscription of the same listener replaces its interests.
  void Subscribe(MachineListener& listener, uint32_t interests = 0);
  void Unsubscribe(MachineListener& listener);
  uint32_t interests() const { return interests_; }
  bool empty() const { return listeners_.empty(); }

  // Calls `tell(listener)` for each listener (with `interest`: each that asked for it).
  template <class F>
  void Publish(F&& tell) const {
    for (const Entry& e : listeners_)
      if (!replaying_ || (e.interests & kReplayed)) tell(*e.listener);
  }
  template <class F>
  void Publish(Interest interest, F&& tell) const {
    for (const Entry& e : listeners_)
      if ((e.interests & interest) && (!replaying_ || (e.interests & kReplayed))) tell(*e.listener);
  }
  // While set, only the kReplayed listeners hear.
  void SetReplaying(bool replaying) { replaying_ = replaying; }

 private:
  struct Entry {
    MachineListener* listener;
    uint32_t interests;
  };
  void Update();

  std::vector<Entry> listeners_;  // in subscription order, which is the order they hear
  uint32_t interests_ = 0;
  bool replaying_ = false;
  std::function<void(uint32_t)> interests_changed_;
};

}  // namespace sim
