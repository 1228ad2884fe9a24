#pragma once
// What a logic analyser on the board would show, as an IEEE 1364 value-change dump for
// GTKWave: the push-button pin (GPF0, low while pressed), the four LED pins (GPF4-GPF7, low
// while lit), UART0's TX line bit by bit, and the core's IRQ input: a listener on the
// machine's event stream. Times in picoseconds, the simulator's own resolution.
// Changes are written in time order as they become final: a serial frame is known once its
// stop bit has gone, so changes wait at most one frame time before they are written.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "board/machine.h"

namespace sim::cli {

class Vcd final : public MachineListener {
 public:
  // Subscribes to the machine's events, the LEDs as they are now. Throws
  // std::runtime_error when the file cannot be created.
  Vcd(const std::string& path, Machine& machine);
  ~Vcd() override;
  Vcd(const Vcd&) = delete;
  Vcd& operator=(const Vcd&) = delete;

  // Writes what is pending, closes the file and listens no more; throws std::runtime_error
  // on a write error.
  void Finish();

  void OnLeds(SimTime ps, uint8_t lit) override;
  void OnButton(SimTime ps, bool pressed) override;
  void OnIrqLine(SimTime ps, bool asserted) override;
  // A byte whose stop bit ended at `ps`, in the frame UART0 is programmed for.
  void OnSerialByte(SimTime ps, uint8_t byte) override;
  // A power-on reset at `ps`: the board's time starts again at 0, the dump goes on from `ps`.
  void OnPowerOn(SimTime ps) override;

 private:
  enum Signal : char { kButton = 'b', kTx = 't', kIrq = 'i', kLed0 = '0' };
  void Change(uint64_t ps, char id, bool level);
  // Writes the changes up to `ps`.
  void Flush(uint64_t ps);

  std::string path_;
  Machine& machine_;
  std::FILE* file_;
  std::multimap<uint64_t, std::pair<char, bool>> pending_;  // by time, in arrival order
  uint64_t lookback_ps_ = 0;                                // the longest frame seen
  uint64_t written_ps_ = 0;
  uint8_t leds_ = 0;
  uint64_t offset_ = 0;  // the board's time before its last power-on reset
};

}  // namespace sim::cli
