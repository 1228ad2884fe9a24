#pragma once
// Where the board's serial output and the --leds lines go, as a listener on the machine's
// event stream: UART0's bytes to the serial line (--serial pty or tcp), to a file (--serial
// FILE) or to standard output, UART1's and UART2's to theirs (--serial1, --serial2) or
// nowhere, the LED lines to standard output, and the watch for the --until text (UART0's).
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "board/machine.h"
#include "cli/console.h"
#include "cli/options.h"
#include "cli/serial_link.h"

namespace sim::cli {

class ConsoleOutput final : public MachineListener {
 public:
  // Opens what the options name and subscribes; throws std::runtime_error when the serial
  // output file cannot be created or the line cannot be opened.
  ConsoleOutput(const Options& o, std::FILE* out, std::FILE* err, Machine& machine);
  ~ConsoleOutput() override;
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  Console& console() { return console_; }
  // UART `uart`'s link to the host (pty or tcp), if it has one.
  SerialLink* link(unsigned uart = 0) { return uart == 0 ? link_.get() : lines_.at(uart - 1).link.get(); }
  bool any_link() const { return link_ || lines_[0].link || lines_[1].link; }
  // The --until text has gone by.
  bool found() const { return watch_ && watch_->found; }
  // The run is ending at a fault or a --fail-on event: what the firmware wrote to UART0 and
  // the line has not carried yet (holding register, shifter) comes out before the report.
  void SendUnsentSerial();
  // A failed write of the serial output or the LED lines ends the run (std::runtime_error):
  // the output is incomplete, and a long run would go on failing.
  void Flush();
  // The end of the run: the last bytes, as far as the other end takes them.
  void Finish();

  void OnSerialByte(SimTime t, uint8_t byte) override;
  void OnUartByte(SimTime t, unsigned uart, uint8_t byte) override;
  void OnLeds(SimTime t, uint8_t lit) override;

 private:
  // Watches the serial output for the --until text.
  struct TextWatch {
    std::string text;
    std::string window;
    bool found = false;
  };
  void Send(uint8_t byte);

  const Options& o_;
  Machine& machine_;
  Console console_;
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, FileCloser> serial_file_;
  std::unique_ptr<SerialLink> link_;
  // UART1's and UART2's ends: a file or a link, or neither (Options::serial_lines names them).
  struct Line {
    std::unique_ptr<std::FILE, FileCloser> file;
    std::unique_ptr<SerialLink> link;
  };
  std::array<Line, 2> lines_;
  std::optional<TextWatch> watch_;
};

}  // namespace sim::cli
