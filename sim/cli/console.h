#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace sim::cli {

// Standard output shared by serial bytes and LED lines: an LED line starts on a line of
// its own even when the serial output is in mid-line. The firmware ends lines with CR LF,
// and an LED can change while the LF is still on the wire: the line break printed before
// the LED line then stands for that LF, which is dropped when it arrives.
//
// On a terminal that turns LF into CR LF itself (OPOST and ONLCR, as a terminal is by
// default), the firmware's CR LF would arrive as CR CR LF: there a CR is held back until the
// next byte shows whether it starts a CR LF, which then goes out as the LF alone.
class Console {
 public:
  explicit Console(std::FILE* out, bool terminal_adds_cr = false) : out_(out), terminal_adds_cr_(terminal_adds_cr) {}

  void Serial(uint8_t byte) {
    const bool swallow = byte == '\n' && lf_printed_;
    lf_printed_ = false;
    if (swallow) return;
    if (held_cr_) {
      held_cr_ = false;
      if (byte != '\n') Put('\r');
    }
    if (byte == '\r' && terminal_adds_cr_) {
      held_cr_ = true;
      after_cr_ = true;
      return;
    }
    Put(byte);
  }

  void Line(const std::string& line) {
    if (held_cr_) {
      held_cr_ = false;
      std::fputc('\n', out_);
      lf_printed_ = true;
    } else if (mid_line_) {
      std::fputc('\n', out_);
      lf_printed_ = after_cr_;
    }
    std::fputs(line.c_str(), out_);
    mid_line_ = false;
    after_cr_ = false;
  }

  // False once a write has failed (a full disk, /dev/full): the output is incomplete. A
  // held CR stays held: its LF may still be on the wire.
  bool Flush() { return std::fflush(out_) == 0 && !std::ferror(out_); }
  // The end of the output: a held CR goes out (Flush follows).
  void End() {
    if (held_cr_) std::fputc('\r', out_);
    held_cr_ = false;
  }

 private:
  void Put(uint8_t byte) {
    std::fputc(byte, out_);
    mid_line_ = byte != '\n';
    after_cr_ = byte == '\r';
  }

  std::FILE* out_;
  bool terminal_adds_cr_;
  bool mid_line_ = false;
  bool after_cr_ = false;
  bool lf_printed_ = false;
  bool held_cr_ = false;
};

}  // namespace sim::cli
