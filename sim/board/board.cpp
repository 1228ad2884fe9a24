#include "board/board.h"

#include <algorithm>
#include <array>

#include "base/str_printf.h"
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

constexpr uint32_t kUartFunction = 2;
// GPH2-GPH7's functions 2 and 3 (0 input, 1 output); the chip reserves the 3 of GPH2-GPH5.
constexpr std::array<std::array<const char*, 2>, 6> kDataPinFunctions{{
    {"TXD0", nullptr},
    {"RXD0", nullptr},
    {"TXD1", nullptr},
    {"RXD1", nullptr},
    {"TXD2", "nRTS1"},
    {"RXD2", "nCTS1"},
}};

std::string FunctionName(unsigned pin, unsigned function) {
  switch (function) {
    case 0: return "an input";
    case 1: return "an output";
    default: {
      const char* name = kDataPinFunctions.at(pin - 2)[function - kUartFunction];
      return name ? name : "the reserved function 3";
    }
  }
}
}  // namespace

std::string DescribeUartPinOff(const UartPinOff& off) {
  const std::string wanted = FunctionName(off.pin, kUartFunction);
  const std::string lost = off.transmit ? StrPrintf("what UART%u sends is lost", off.uart)
                                        : StrPrintf("bytes typed for UART%u are lost", off.uart);
  return StrPrintf(
      "UART%u %s on GPH%u, which GPHCON sets to %s (bits %u-%u = %u), not %s (%u): %s until the firmware "
      "selects %s there%s",
      off.uart, off.transmit ? "sends" : "receives", off.pin, FunctionName(off.pin, off.function).c_str(),
      2 * off.pin + 1, 2 * off.pin, off.function, wanted.c_str(), kUartFunction, lost.c_str(), wanted.c_str(),
      off.transmit ? "" : " (--input waits for it)");
}

Board::Board(Gpio& gpio, const std::array<Uart*, Uart::kCount>& uarts, Scheduler& scheduler, const TimeBase& time,
             const MachineEvents& events)
    : gpio_(gpio),
      uarts_(uarts),
      scheduler_(scheduler),
      time_(time),
      events_(events),
      edge_event_(scheduler.Register([this](uint64_t due) { ApplyEdges(due); })),
      input_event_(scheduler.Register([this](uint64_t due) { ApplySerialInput(due); })) {
  for (unsigned i = 0; i < Uart::kCount; ++i)
    uarts_[i]->WireRxd({[this, i] { return Connected(i, false); }, [this, i](uint8_t) { Lost(i, false); }});
  PinsChanged();
}

bool Board::Connected(unsigned uart, bool transmit) const {
  return gpio_.Function(Gpio::Port::H, DataPin(uart, transmit)) == kUartFunction;
}

void Board::Lost(unsigned uart, bool transmit) const {
  const UartPinOff off{uart, transmit, DataPin(uart, transmit), gpio_.Function(Gpio::Port::H, DataPin(uart, transmit))};
  events_.Publish([&](MachineListener& l) { l.OnUartPinOff(time_.NowPs(), off); });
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
  for (Uart* uart : uarts_) uart->RxdChanged();
  uint8_t lit = 0;
  for (unsigned i = 0; i < kLeds; ++i) {
    if (gpio_.Output(Gpio::Port::F, kFirstLedPin + i) == false) lit |= 1u << i;
  }
  if (lit == leds_) return;
  leds_ = lit;
  events_.Publish([&](MachineListener& l) { l.OnLeds(time_.NowPs(), lit); });
}

void Board::FromUart(unsigned uart, uint8_t byte) {
  if (!Connected(uart, true)) return Lost(uart, true);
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
