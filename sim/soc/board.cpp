#include "soc/board.h"

namespace sim {
namespace {
constexpr unsigned kButtonPin = 0;
constexpr unsigned kFirstLedPin = 4;
constexpr unsigned kLeds = 4;

// Saturating, so that an edge absurdly far ahead stays far ahead instead of wrapping round
// to an early time.
constexpr uint64_t kMaxPs = ~uint64_t{0};
uint64_t Add(uint64_t a, uint64_t b) { return a > kMaxPs - b ? kMaxPs : a + b; }
uint64_t Mul(uint64_t a, uint64_t b) { return b != 0 && a > kMaxPs / b ? kMaxPs : a * b; }
}  // namespace

Board::Board(Gpio& gpio, Scheduler& scheduler, const TimeBase& time)
    : gpio_(gpio),
      scheduler_(scheduler),
      time_(time),
      edge_event_(scheduler.Register([this](uint64_t due) { ApplyEdges(due); })) {
  PinsChanged();
}

void Board::ScheduleButton(uint64_t at_ns, bool pressed, Bounce bounce) {
  const uint64_t at_ps = Mul(at_ns, 1000);
  edges_.emplace(at_ps, pressed);
  const uint64_t interval_ps = Mul(bounce.interval_ns, 1000);
  for (uint64_t k = 1; k <= bounce.count; ++k) {
    edges_.emplace(Add(at_ps, Mul(2 * k - 1, interval_ps)), !pressed);
    edges_.emplace(Add(at_ps, Mul(2 * k, interval_ps)), pressed);
  }
  Reschedule();
}

void Board::Reschedule() {
  if (edges_.empty()) {
    scheduler_.Cancel(edge_event_);
  } else {
    scheduler_.Schedule(edge_event_, time_.CycleAt(edges_.begin()->first));
  }
}

void Board::ApplyEdges(uint64_t due) {
  while (!edges_.empty() && time_.CycleAt(edges_.begin()->first) <= due) {
    SetButton(edges_.begin()->second);
    edges_.erase(edges_.begin());
  }
  Reschedule();
}

void Board::SetButton(bool pressed) {
  pressed_ = pressed;
  gpio_.Drive(Gpio::Port::F, kButtonPin, pressed ? std::optional<bool>(false) : std::nullopt);
}

void Board::PinsChanged() {
  uint8_t lit = 0;
  for (unsigned i = 0; i < kLeds; ++i) {
    if (gpio_.Output(Gpio::Port::F, kFirstLedPin + i) == false) lit |= 1u << i;
  }
  if (lit == leds_) return;
  leds_ = lit;
  if (led_callback_) led_callback_(leds_);
}

void Board::FromUart(uint8_t byte) {
  serial_.push_back(static_cast<char>(byte));
  if (serial_callback_) serial_callback_(byte);
}

}  // namespace sim
