#pragma once
// The board around the chip: four LEDs on GPF4-GPF7 (lit while the pin drives low), a
// push-button on GPF0 (pressed pulls the pin low; released, the board's pull-up holds it
// high), UART0 to the host (the transcript's last Machine::kSerialTail bytes), UART1 and
// UART2 to theirs, and bytes the host sends to each at given times. LED and button changes
// and each byte sent are events on the machine's stream (UART0's OnSerialByte, the others'
// OnUartByte).
//
// Each UART reaches its host end through its data pins on port H, as on the chip: TXDn and
// RXDn are GPH2/GPH3 (UART0), GPH4/GPH5 (UART1) and GPH6/GPH7 (UART2), each while GPHCON
// selects function 2 there (reset selects input). A byte sent while the TXD pin has another
// function is lost; from the host, a free byte (typed live) arriving while the RXD pin has
// another function is lost, as on a wire, and a flow-controlled one (given before the run)
// waits until it is selected. Each lost byte is an OnUartPinOff event.
//
// Button edges and timed host bytes are kept in simulated time (picoseconds) and turned into
// cycles at the present FCLK; Reschedule() converts again after a clock change. An edge and
// its bounce burst are one train that yields its edges one at a time as time reaches them,
// so thousands of presses with long bounce bursts cost a few dozen bytes each.
//
// Not modelled: LED brightness or anything on the other pins.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board/bounce.h"
#include "board/machine_events.h"
#include "soc/gpio.h"
#include "soc/scheduler.h"
#include "soc/time_base.h"
#include "soc/uart.h"

namespace sim {

// What `off` means for the user: which UART, which pin, and what GPHCON selects there.
std::string DescribeUartPinOff(const UartPinOff& off);

class Board {
 public:
  Board(Gpio& gpio, const std::array<Uart*, Uart::kCount>& uarts, Scheduler& scheduler, const TimeBase& time,
        const MachineEvents& events);

  // Queues the edge and its bounce burst at absolute time `at_ns`.
  void ScheduleButton(uint64_t at_ns, bool pressed, Bounce bounce);
  // Power-on: every edge and host byte still to come is dropped and the button released,
  // since their times belong to the run before.
  void DropTimedInputs();
  void Reschedule();
  // The edges and host bytes still to come (a streamed source read to its end), the button,
  // the LEDs and the transcript's tail.
  void Snap(SnapshotIo& io);
  bool button_pressed() const { return pressed_; }

  // Called by the GPIO model after writes; reports LED changes.
  void PinsChanged();
  uint8_t leds() const { return leds_; }

  // Hands `bytes` to UART `uart` at absolute time `at_ns` (a time already past: at once);
  // equal times keep call order.
  void ScheduleSerialInput(uint64_t at_ns, std::string_view bytes, HostFlow flow, unsigned uart);
  void ScheduleSerialInput(uint64_t at_ns, std::unique_ptr<SerialSource> source, HostFlow flow, unsigned uart);

  void FromUart(unsigned uart, uint8_t byte);
  std::string serial_tail() const;
  // Whether UART `uart`'s TXD (else RXD) pin has the UART's function now.
  bool Connected(unsigned uart, bool transmit) const;

 private:
  // A main edge at `start_ps` and its bounce burst: edge k (0 to `last`) at start + k *
  // interval, at the main edge's level when k is even.
  struct EdgeTrain {
    uint64_t start_ps;
    uint64_t interval_ps;
    uint64_t order;  // call order: trains with edges at the same time keep it
    uint64_t k;
    uint64_t last;
    bool pressed;

    uint64_t next_ps() const;
    bool next_pressed() const { return k % 2 == 0 ? pressed : !pressed; }
    void Snap(SnapshotIo& io) { io.Fields(start_ps, interval_ps, order, k, last, pressed); }
  };
  // Heap order: the train whose next edge comes last sorts first.
  static bool Later(const EdgeTrain& a, const EdgeTrain& b);
  struct HostBytes {
    std::string bytes;
    std::unique_ptr<SerialSource> source;  // instead of the bytes
    HostFlow flow;
    unsigned uart;
    uint64_t at_ps = 0;  // its time, while in a snapshot

    void Snap(SnapshotIo& io) { io.Fields(at_ps, bytes, flow, uart); }
  };

  // The GPH pin of UART `uart`'s TXD or RXD, and the loss of a byte there.
  static unsigned DataPin(unsigned uart, bool transmit) { return 2 + 2 * uart + (transmit ? 0 : 1); }
  void Lost(unsigned uart, bool transmit) const;
  void ApplyEdges(uint64_t due);
  void ApplySerialInput(uint64_t due);
  void SetButton(bool pressed);

  Gpio& gpio_;
  std::array<Uart*, Uart::kCount> uarts_;
  Scheduler& scheduler_;
  const TimeBase& time_;
  const MachineEvents& events_;
  Scheduler::EventId edge_event_, input_event_;
  std::vector<EdgeTrain> trains_;  // a heap by next edge (Later); the front is due first
  uint64_t trains_scheduled_ = 0;
  std::multimap<uint64_t, HostBytes> inputs_;  // time in ps -> bytes for a UART
  bool pressed_ = false;
  uint8_t leds_ = 0;
  std::string serial_;  // the tail, and at most as much again before it until trimmed
};

}  // namespace sim
