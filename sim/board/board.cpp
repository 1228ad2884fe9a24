#include "board/board.h"

#include <algorithm>

#include "board/machine.h"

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

Board::Board(Gpio& gpio, const std::array<Uart*, Uart::kCount>& uarts, Scheduler& scheduler, const TimeBase& time,
             const MachineEvents& events)
    : gpio_(gpio),
      uarts_(uarts),
      scheduler_(scheduler),
      time_(time),
      events_(events),
      edge_event_(scheduler.Register([this](uint64_t due) { ApplyEdges(due); })),
      input_event_(scheduler.Register([this](uint64_t due) { ApplySerialInput(due); })) {
  PinsChanged();
}

uint64_t Board::EdgeTrain::next_ps() const { return Add(start_ps, Mul(k, interval_ps)); }

bool Board::Later(const EdgeTrain& a, const EdgeTrain& b) {
  const uint64_t ta = a.next_ps(), tb = b.next_ps();
  return ta != tb ? ta > tb : a.order > b.order;
}

void Board::ScheduleButton(uint64_t at_ns, bool pressed, Bounce bounce) {
  trains_.push_back(
      {Mul(at_ns, 1000), Mul(bounce.interval_ns, 1000), trains_scheduled_++, 0, 2 * uint64_t{bounce.count}, pressed});
  std::push_heap(trains_.begin(), trains_.end(), Later);
  Reschedule();
}

void Board::ScheduleSerialInput(uint64_t at_ns, std::string_view bytes, HostFlow flow, unsigned uart) {
  inputs_.emplace(Mul(at_ns, 1000), HostBytes{std::string(bytes), nullptr, flow, uart});
  Reschedule();
}

void Board::ScheduleSerialInput(uint64_t at_ns, std::unique_ptr<SerialSource> source, HostFlow flow, unsigned uart) {
  inputs_.emplace(Mul(at_ns, 1000), HostBytes{{}, std::move(source), flow, uart});
  Reschedule();
}

void Board::Reschedule() {
  if (trains_.empty()) {
    scheduler_.Cancel(edge_event_);
  } else {
    scheduler_.Schedule(edge_event_, time_.CycleAt(trains_.front().next_ps()));
  }
  if (inputs_.empty()) {
    scheduler_.Cancel(input_event_);
  } else {
    scheduler_.Schedule(input_event_, time_.CycleAt(inputs_.begin()->first));
  }
}

void Board::Snap(SnapshotIo& io) {
  io.Section("board");
  std::vector<HostBytes> inputs;
  for (auto& [at_ps, input] : inputs_) {
    if (input.source) input.bytes = ReadToEnd(*std::exchange(input.source, nullptr));
    inputs.push_back({input.bytes, nullptr, input.flow, input.uart, at_ps});
  }
  io.Fields(trains_, trains_scheduled_, inputs, pressed_, leds_, serial_);
  if (!io.loading()) return;
  inputs_.clear();
  for (HostBytes& input : inputs) inputs_.emplace(input.at_ps, std::move(input));
}

void Board::ApplySerialInput(uint64_t due) {
  while (!inputs_.empty() && time_.CycleAt(inputs_.begin()->first) <= due) {
    HostBytes input = std::move(inputs_.extract(inputs_.begin()).mapped());
    Uart& uart = *uarts_.at(input.uart);
    if (input.source) {
      uart.FromHost(std::move(input.source), input.flow);
    } else {
      uart.FromHost(input.bytes, input.flow);
    }
  }
  Reschedule();
}

void Board::ApplyEdges(uint64_t due) {
  while (!trains_.empty() && time_.CycleAt(trains_.front().next_ps()) <= due) {
    std::pop_heap(trains_.begin(), trains_.end(), Later);
    EdgeTrain& train = trains_.back();
    SetButton(train.next_pressed());
    if (train.k == train.last) {
      trains_.pop_back();
    } else {
      ++train.k;
      std::push_heap(trains_.begin(), trains_.end(), Later);
    }
  }
  Reschedule();
}

void Board::DropTimedInputs() {
  trains_.clear();
  inputs_.clear();
  Reschedule();
  SetButton(false);
}

void Board::SetButton(bool pressed) {
  if (pressed != pressed_) events_.Publish([&](MachineListener& l) { l.OnButton(time_.NowPs(), pressed); });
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
  events_.Publish([&](MachineListener& l) { l.OnLeds(time_.NowPs(), lit); });
}

void Board::FromUart(unsigned uart, uint8_t byte) {
  if (uart != 0) {
    events_.Publish([&](MachineListener& l) { l.OnUartByte(time_.NowPs(), uart, byte); });
    return;
  }
  // Trimmed only once the tail is held twice over: one move per kSerialTail bytes.
  if (serial_.size() == 2 * Machine::kSerialTail) serial_.erase(0, Machine::kSerialTail);
  serial_.push_back(static_cast<char>(byte));
  events_.Publish([&](MachineListener& l) { l.OnSerialByte(time_.NowPs(), byte); });
}

std::string Board::serial_tail() const {
  const size_t kept = std::min(serial_.size(), Machine::kSerialTail);
  return serial_.substr(serial_.size() - kept);
}

}  // namespace sim
