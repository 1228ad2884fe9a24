#include "cli/vcd.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "base/str_printf.h"
#include "rtos/kernel_awareness.h"

namespace sim::cli {
namespace {

// The pins and lines as the dump names them, in the order the save file shows them.
struct SignalName {
  char id;
  const char* name;
};
constexpr SignalName kPins[] = {
    {'b', "GPF0_button_active_low"},
    {'0', "GPF4_LED0_active_low"},
    {'1', "GPF5_LED1_active_low"},
    {'2', "GPF6_LED2_active_low"},
    {'3', "GPF7_LED3_active_low"},
    {'t', "UART0_TX"},
    {'r', "UART0_RX"},
    {'i', "IRQ"},
};
constexpr const char* kTaskName = "running_task";

// To the nearest nanosecond, as --leds prints times.
uint64_t Ns(SimTime ps) { return (ps + 500) / 1000; }

// A VCD string value is one word; "-" while no task runs.
std::string Word(std::string text) {
  std::replace(text.begin(), text.end(), ' ', '_');
  return text.empty() ? "-" : text;
}

}  // namespace

std::optional<std::string> Vcd::SaveFilePath(const std::string& path) {
  std::error_code ec;
  const auto type = std::filesystem::status(path, ec).type();
  if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::not_found) return std::nullopt;
  return std::filesystem::path(path).replace_extension(".gtkw").string();
}

Vcd::Vcd(const std::string& path, Machine& machine, rtos::KernelAwareness* kernel)
    : path_(path), machine_(machine), kernel_(kernel), file_(std::fopen(path.c_str(), "w")), leds_(machine.Leds()) {
  if (!file_) throw std::runtime_error(path + ": cannot create VCD file: " + std::strerror(errno));
  std::fputs("$comment s3c2410-sim: board pins $end\n$timescale 1ns $end\n$scope module board $end\n", file_);
  for (const SignalName& s : kPins) std::fprintf(file_, "$var wire 1 %c %s $end\n", s.id, s.name);
  if (kernel_) std::fprintf(file_, "$var string 1 %c %s $end\n", kTask, kTaskName);
  std::fputs("$upscope $end\n$enddefinitions $end\n", file_);
  // Pins at rest: released button and idle lines high, LEDs low while lit, IRQ low; no task
  // runs before the kernel starts.
  std::fputs("#0\n$dumpvars\n1b\n", file_);
  for (int i = 0; i < 4; ++i) std::fprintf(file_, "%d%c\n", (leds_ >> i) & 1 ? 0 : 1, kLed0 + i);
  std::fputs("1t\n1r\n0i\n", file_);
  if (kernel_) std::fprintf(file_, "s- %c\n", kTask);
  std::fputs("$end\n", file_);
  machine_.events().Subscribe(*this);
}

Vcd::~Vcd() {
  machine_.events().Unsubscribe(*this);
  if (file_) std::fclose(file_);
}

void Vcd::Change(uint64_t ns, std::string line) { pending_.emplace(ns, std::move(line)); }

void Vcd::Flush(uint64_t ns) {
  auto it = pending_.begin();
  for (; it != pending_.end() && it->first <= ns; ++it) {
    // Changes never go back before what has been written (a frame longer than any before).
    const uint64_t t = std::max(it->first, written_ns_);
    if (t != written_ns_) std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(t));
    written_ns_ = t;
    std::fprintf(file_, "%s\n", it->second.c_str());
  }
  pending_.erase(pending_.begin(), it);
}

void Vcd::FlushBefore(SimTime ps) {
  const uint64_t ns = Ns(ps) + offset_;
  Flush(ns - std::min(ns, lookback_ns_));
}

void Vcd::OnLeds(SimTime ps, uint8_t lit) {
  for (int i = 0; i < 4; ++i)
    if (((lit ^ leds_) >> i) & 1) Level(Ns(ps) + offset_, static_cast<char>(kLed0 + i), !((lit >> i) & 1));
  leds_ = lit;
  FlushBefore(ps);
}

void Vcd::OnButton(SimTime ps, bool pressed) {
  Level(Ns(ps) + offset_, kButton, !pressed);
  FlushBefore(ps);
}

void Vcd::OnIrqLine(SimTime ps, bool asserted) {
  Level(Ns(ps) + offset_, kIrq, asserted);
  FlushBefore(ps);
}

void Vcd::OnTaskSwitch(SimTime ps, uint32_t, uint32_t to_tcb) {
  const std::string name = to_tcb ? Word(kernel_->view().NameOf(to_tcb)) : "-";
  Change(Ns(ps) + offset_, "s" + name + " " + static_cast<char>(kTask));
  FlushBefore(ps);
}

// Start bit, data LSB first, parity, stop bits: the line as it went, ending at `end_ns`.
void Vcd::Frame(uint64_t end_ns, char id, uint8_t byte) {
  const Machine::SerialFrame frame = machine_.SerialFormat();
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
  const auto frame_ns = static_cast<uint64_t>(std::llround(frame.bit_ns * static_cast<double>(bits.size())));
  lookback_ns_ = std::max(lookback_ns_, frame_ns);
  const uint64_t start = end_ns - std::min(end_ns, frame_ns);
  bool level = true;
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == level) continue;
    level = bits[i];
    Level(start + static_cast<uint64_t>(std::llround(frame.bit_ns * static_cast<double>(i))), id, level);
  }
}

void Vcd::OnSerialByte(SimTime ps, uint8_t byte) {
  Frame(Ns(ps) + offset_, kTx, byte);
  FlushBefore(ps);
}

void Vcd::OnSerialReceived(SimTime ps, uint8_t byte, bool) {
  Frame(Ns(ps) + offset_, kRx, byte);
  FlushBefore(ps);
}

void Vcd::OnPowerOn(SimTime ps) {
  offset_ += Ns(ps);
  Flush(offset_);
  std::fprintf(file_, "$comment power-on reset $end\n");
}

void Vcd::WriteSaveFile(uint64_t end_ns) const {
  const std::optional<std::string> path = SaveFilePath(path_);
  if (!path) return;
  const std::string& save = *path;
  std::FILE* f = std::fopen(save.c_str(), "w");
  if (!f) throw std::runtime_error(save + ": cannot create GTKWave save file: " + std::strerror(errno));
  // GTKWave shows 2^-zoom time units a pixel: the whole run in about 1000 pixels.
  const double zoom = -std::ceil(std::log2(static_cast<double>(std::max<uint64_t>(end_ns, 1000)) / 1000.0));
  std::fprintf(f,
               "[*] s3c2410-sim: every signal, the whole run in view\n[dumpfile] \"%s\"\n[timestart] 0\n"
               "[size] 1400 600\n[treeopen] board.\n*%.6f 0\n@28\n",
               std::filesystem::absolute(path_).string().c_str(), zoom);
  for (const SignalName& s : kPins) std::fprintf(f, "board.%s\n", s.name);
  if (kernel_) std::fprintf(f, "board.%s\n", kTaskName);
  const bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || failed)
    throw std::runtime_error(save + ": cannot write GTKWave save file: " + std::strerror(errno));
}

void Vcd::Finish(SimTime t) {
  if (!file_) return;
  machine_.events().Unsubscribe(*this);
  Flush(~0ull);
  const uint64_t end = std::max(Ns(t) + offset_, written_ns_);
  if (end != written_ns_) std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(end));
  const bool failed = std::ferror(file_) != 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (failed || !closed) throw std::runtime_error(path_ + ": cannot write VCD: " + std::strerror(errno));
  WriteSaveFile(end);
}

}  // namespace sim::cli
