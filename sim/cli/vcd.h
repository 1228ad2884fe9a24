#pragma once
// What a logic analyser on the board would show, as an IEEE 1364 value-change dump for
// GTKWave or sigrok: the push-button pin (GPF0) and the four LED pins (GPF4-GPF7), all low
// while active as the pins are, named so; UART0's TX and RX lines bit by bit; the core's IRQ
// input; and, with the kernel, the running task's name (a string signal, as GTKWave reads
// them; sigrok skips it, where a vector would stop its reader). A listener on the machine's
// event stream. Times in nanoseconds. Beside it, a GTKWave save file shows every signal with
// the whole run in view.
// Changes are written in time order as they become final: a serial frame is known once its
// stop bit has gone, so changes wait at most one frame time before they are written.
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "board/machine.h"

namespace sim::rtos {
class KernelAwareness;
}

namespace sim::cli {

class Vcd final : public MachineListener {
 public:
  // Subscribes to the machine's events, the LEDs as they are now; `kernel` may be null (no
  // task signals). Throws std::runtime_error when the file cannot be created.
  Vcd(const std::string& path, Machine& machine, rtos::KernelAwareness* kernel);
  ~Vcd() override;
  Vcd(const Vcd&) = delete;
  Vcd& operator=(const Vcd&) = delete;

  // The save file beside a dump at `path`: its extension replaced by .gtkw; none beside a
  // dump that is no regular file (/dev/null).
  static std::optional<std::string> SaveFilePath(const std::string& path);

  // Writes what is pending, the run's end at `t`, closes the file, writes the save file and
  // listens no more; throws std::runtime_error on a write error.
  void Finish(SimTime t);

  void OnLeds(SimTime ps, uint8_t lit) override;
  void OnButton(SimTime ps, bool pressed) override;
  void OnIrqLine(SimTime ps, bool asserted) override;
  // A byte whose stop bit ended at `ps`, in the frame UART0 is programmed for.
  void OnSerialByte(SimTime ps, uint8_t byte) override;
  void OnSerialReceived(SimTime ps, uint8_t byte, bool overrun) override;
  void OnTaskSwitch(SimTime ps, uint32_t from_tcb, uint32_t to_tcb) override;
  // A power-on reset at `ps`: the board's time starts again at 0, the dump goes on from `ps`.
  void OnPowerOn(SimTime ps) override;

 private:
  enum Signal : char { kButton = 'b', kTx = 't', kRx = 'r', kIrq = 'i', kTask = 'n', kLed0 = '0' };
  // A change at `ns` to the dump's value line (e.g. "1t", "b101 p").
  void Change(uint64_t ns, std::string line);
  void Level(uint64_t ns, char id, bool level) { Change(ns, std::string{level ? '1' : '0', id}); }
  void Frame(uint64_t end_ns, char id, uint8_t byte);
  // Writes the changes up to `ns`.
  void Flush(uint64_t ns);
  // Writes what can no longer change, given the present time `ps`.
  void FlushBefore(SimTime ps);
  void WriteSaveFile(uint64_t end_ns) const;

  std::string path_;
  Machine& machine_;
  rtos::KernelAwareness* kernel_;
  std::FILE* file_;
  std::multimap<uint64_t, std::string> pending_;  // by time, in arrival order
  uint64_t lookback_ns_ = 0;                      // the longest frame seen
  uint64_t written_ns_ = 0;
  uint8_t leds_ = 0;
  uint64_t offset_ = 0;  // the board's time before its last power-on reset, in ns
};

}  // namespace sim::cli
