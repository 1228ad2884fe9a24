#pragma once
// The board around the chip: four LEDs on GPF4-GPF7 (lit while the pin drives low), a
// push-button on GPF0 (pressed pulls the pin low; released, the board's pull-up holds it
// high), UART0 to the host (a transcript and a per-byte callback).
//
// Button edges are kept in simulated time (picoseconds) and turned into cycles at the
// present FCLK; Reschedule() converts again after a clock change.
//
// Not modelled: LED brightness or anything on the other pins.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "soc/gpio.h"
#include "soc/bounce.h"
#include "soc/scheduler.h"
#include "soc/time_base.h"

namespace sim {

class Board {
 public:
  Board(Gpio& gpio, Scheduler& scheduler, const TimeBase& time);

  // Queues the edge and its bounce burst at absolute time `at_ns`.
  void ScheduleButton(uint64_t at_ns, bool pressed, Bounce bounce);
  void Reschedule();
  bool button_pressed() const { return pressed_; }

  // Called by the GPIO model after writes; reports LED changes.
  void PinsChanged();
  uint8_t leds() const { return leds_; }
  void SetLedCallback(std::function<void(uint8_t)> callback) { led_callback_ = std::move(callback); }

  void FromUart(uint8_t byte);
  const std::string& serial_output() const { return serial_; }
  void SetSerialCallback(std::function<void(uint8_t)> callback) { serial_callback_ = std::move(callback); }

 private:
  void ApplyEdges(uint64_t due);
  void SetButton(bool pressed);

  Gpio& gpio_;
  Scheduler& scheduler_;
  const TimeBase& time_;
  Scheduler::EventId edge_event_;
  std::multimap<uint64_t, bool> edges_;  // time in ps -> pressed; equal times keep call order
  bool pressed_ = false;
  uint8_t leds_ = 0;
  std::function<void(uint8_t)> led_callback_;
  std::string serial_;
  std::function<void(uint8_t)> serial_callback_;
};

}  // namespace sim
