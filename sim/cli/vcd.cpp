#include "cli/vcd.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace sim::cli {

Vcd::Vcd(const std::string& path, Machine& machine)
    : path_(path), machine_(machine), file_(std::fopen(path.c_str(), "w")), leds_(machine.Leds()) {
  const uint8_t leds_lit = leds_;
  if (!file_) throw std::runtime_error(path + ": cannot create VCD file: " + std::strerror(errno));
  std::fputs(
      "$comment s3c2410-sim: board pins $end\n$timescale 1ps $end\n$scope module board $end\n"
      "$var wire 1 b GPF0_button $end\n",
      file_);
  for (int i = 0; i < 4; ++i) std::fprintf(file_, "$var wire 1 %c GPF%d_LED%d $end\n", kLed0 + i, 4 + i, i);
  std::fputs("$var wire 1 t UART0_TX $end\n$var wire 1 i IRQ $end\n$upscope $end\n$enddefinitions $end\n", file_);
  // Pins at rest: released button and idle line high, LEDs low while lit, IRQ low.
  std::fputs("#0\n$dumpvars\n1b\n", file_);
  for (int i = 0; i < 4; ++i) std::fprintf(file_, "%d%c\n", (leds_lit >> i) & 1 ? 0 : 1, kLed0 + i);
  std::fputs("1t\n0i\n$end\n", file_);
  machine_.events().Subscribe(*this);
}

Vcd::~Vcd() {
  machine_.events().Unsubscribe(*this);
  if (file_) std::fclose(file_);
}

void Vcd::Change(uint64_t ps, char id, bool level) { pending_.emplace(ps, std::make_pair(id, level)); }

void Vcd::Flush(uint64_t ps) {
  auto it = pending_.begin();
  for (; it != pending_.end() && it->first <= ps; ++it) {
    // Changes never go back before what has been written (a frame longer than any before).
    const uint64_t t = std::max(it->first, written_ps_);
    if (t != written_ps_) std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(t));
    written_ps_ = t;
    std::fprintf(file_, "%d%c\n", it->second.second ? 1 : 0, it->second.first);
  }
  pending_.erase(pending_.begin(), it);
}

void Vcd::OnLeds(SimTime ps, uint8_t lit) {
  ps += offset_;
  for (int i = 0; i < 4; ++i)
    if (((lit ^ leds_) >> i) & 1) Change(ps, static_cast<char>(kLed0 + i), !((lit >> i) & 1));
  leds_ = lit;
  Flush(ps - std::min(ps, lookback_ps_));
}

void Vcd::OnButton(SimTime ps, bool pressed) {
  ps += offset_;
  Change(ps, kButton, !pressed);
  Flush(ps - std::min(ps, lookback_ps_));
}

void Vcd::OnIrqLine(SimTime ps, bool asserted) {
  ps += offset_;
  Change(ps, kIrq, asserted);
  Flush(ps - std::min(ps, lookback_ps_));
}

void Vcd::OnSerialByte(SimTime ps, uint8_t byte) {
  const Machine::SerialFrame frame = machine_.SerialFormat();
  ps += offset_;
  // Start bit, data LSB first, parity, stop bits: the line as it went, ending at `ps`.
  std::vector<bool> bits{false};
  unsigned ones = 0;
  for (unsigned i = 0; i < frame.data_bits; ++i) {
    bits.push_back((byte >> i) & 1);
    ones += (byte >> i) & 1;
  }
  switch (frame.parity) {
    case 4: bits.push_back(ones % 2 == 0); break;  // odd
    case 5: bits.push_back(ones % 2 == 1); break;  // even
    case 6: bits.push_back(true); break;
    case 7: bits.push_back(false); break;
    default: break;
  }
  bits.insert(bits.end(), frame.stop_bits, true);
  const auto frame_ps = static_cast<uint64_t>(std::llround(frame.bit_ns * 1000 * static_cast<double>(bits.size())));
  lookback_ps_ = std::max(lookback_ps_, frame_ps);
  const uint64_t start = ps - std::min(ps, frame_ps);
  bool level = true;
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == level) continue;
    level = bits[i];
    Change(start + static_cast<uint64_t>(std::llround(frame.bit_ns * 1000 * static_cast<double>(i))), kTx, level);
  }
  Flush(ps - std::min(ps, lookback_ps_));
}

void Vcd::OnPowerOn(SimTime ps) {
  offset_ += ps;
  Flush(offset_);
  std::fprintf(file_, "$comment power-on reset $end\n");
}

void Vcd::Finish() {
  if (!file_) return;
  machine_.events().Unsubscribe(*this);
  Flush(~0ull);
  const bool failed = std::ferror(file_) != 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (failed || !closed) throw std::runtime_error(path_ + ": cannot write VCD: " + std::strerror(errno));
}

}  // namespace sim::cli
