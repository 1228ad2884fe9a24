/*
 * Carries the bytes and LED changes from the machine's event stream to a host link, a file or
 * standard output. The constructor opens the destinations and then subscribes; from there on the
 * callbacks write while the machine runs. UART0's bytes also pass the text watch, which asks the
 * machine to stop. The callbacks do not look at write errors on files and standard output: the
 * streams keep them until Flush throws.
 */
#include "cli/console_output.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/str_printf.h"
#include "cli/terminal.h"

namespace sim::cli {
namespace {

// A serial output file's bytes out; a failed write ends the run (see ConsoleOutput::Flush).
void FlushFile(std::FILE* file, const std::string& path) {
  // The error flag is checked too: a failed write in an earlier fputc stays marked there even when
  // this flush succeeds.
  if (std::fflush(file) != 0 || std::ferror(file))
    throw std::runtime_error(path + ": cannot write serial output: " + std::strerror(errno));
}

}  // namespace

ConsoleOutput::ConsoleOutput(const Options& o, std::FILE* out, std::FILE* err, Machine& machine)
    : o_(o), machine_(machine), console_(out, TerminalAddsCr(out)) {
  if (o.serial_file) {
    serial_file_.reset(std::fopen(o.serial_file->c_str(), "wb"));
    if (!serial_file_)
      throw std::runtime_error(*o.serial_file + ": cannot create serial output file: " + std::strerror(errno));
  }
  if (o.serial_pty) link_ = OpenPtyLink();
  if (o.serial_tcp_port) link_ = OpenTcpLink(*o.serial_tcp_port);
  if (link_) std::fprintf(err, "s3c2410-sim: serial line on %s\n", link_->Where().c_str());
  for (size_t i = 0; i < lines_.size(); ++i) {
    const SerialLine& want = o.serial_lines[i];
    Line& line = lines_[i];
    if (want.file) {
      line.file.reset(std::fopen(want.file->c_str(), "wb"));
      if (!line.file)
        throw std::runtime_error(*want.file + ": cannot create UART" + std::to_string(i + 1) +
                                 " output file: " + std::strerror(errno));
    }
    if (want.pty) line.link = OpenPtyLink();
    if (want.tcp_port) line.link = OpenTcpLink(*want.tcp_port);
    if (line.link) std::fprintf(err, "s3c2410-sim: UART%zu's line on %s\n", i + 1, line.link->Where().c_str());
  }
  std::fflush(err);
  if (o.until) watch_.emplace(TextWatch{*o.until, {}, false});
  // Subscribed last: the destructor does not run when the constructor throws, so an earlier
  // subscription would outlive the object.
  machine_.events().Subscribe(*this);
}

ConsoleOutput::~ConsoleOutput() { machine_.events().Unsubscribe(*this); }

void ConsoleOutput::OnSerialByte(SimTime, uint8_t byte) { Send(byte); }

void ConsoleOutput::OnUartByte(SimTime, unsigned uart, uint8_t byte) {
  // UARTs count from 1 here: UART1 is lines_[0], and 0 would wrap round to an index that at()
  // refuses by throwing.
  Line& line = lines_.at(uart - 1);
  if (line.link) line.link->Send(byte);
  if (line.file) std::fputc(byte, line.file.get());
}

void ConsoleOutput::OnLeds(SimTime t, uint8_t lit) {
  if (o_.leds) console_.Line(StrPrintf("[%14.9f s] LEDs %s\n", SecondsOf(t), LedPattern(lit).c_str()));
}

void ConsoleOutput::Send(uint8_t byte) {
  // UART0 has one destination, the link before the file before the console; OnUartByte serves both
  // a link and a file.
  if (link_) {
    link_->Send(byte);
  } else if (serial_file_) {
    std::fputc(byte, serial_file_.get());
  } else {
    console_.Serial(byte);
  }
  if (!watch_) return;
  if (!watch_->found) {
    // The window keeps the last text.size() bytes: for the text "ok>", the stream "xok>" grows it
    // to four, drops the x and matches.
    watch_->window.push_back(static_cast<char>(byte));
    if (watch_->window.size() > watch_->text.size())
      watch_->window.erase(0, watch_->window.size() - watch_->text.size());
    watch_->found = watch_->window == watch_->text;
  }
  if (watch_->found) machine_.RequestStop();  // from the text on, every byte ends the slice
}

void ConsoleOutput::SendUnsentSerial() {
  // They go through Send, so they can still complete the --until text.
  for (const char byte : machine_.SerialUnsent()) Send(static_cast<uint8_t>(byte));
  console_.Flush();
}

void ConsoleOutput::Flush() {
  if (serial_file_) FlushFile(serial_file_.get(), *o_.serial_file);
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].file) FlushFile(lines_[i].file.get(), *o_.serial_lines[i].file);
  if (!console_.Flush())
    throw std::runtime_error(std::string("standard output: cannot write ") +
                             (serial_file_ ? "the LED lines: "
                              : o_.leds    ? "the serial output and LED lines: "
                                           : "the serial output: ") +
                             std::strerror(errno));
}

void ConsoleOutput::Finish() {
  // Comes before Flush, which then also writes out and checks the held CR.
  console_.End();
  // The last bytes, as far as the other end takes them.
  if (link_) link_->Poll(0);
  for (const Line& line : lines_)
    if (line.link) line.link->Poll(0);
  Flush();
}

}  // namespace sim::cli
