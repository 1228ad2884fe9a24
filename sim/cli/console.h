#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace sim::cli {

// Standard output shared by serial bytes and LED lines: an LED line starts on a line of
// its own even when the serial output is in mid-line. The firmware ends lines with CR LF,
// and an LED can change while the LF is still on the wire: the line break printed before
// the LED line then stands for that LF, which is dropped when it arrives.
class Console {
 public:
  explicit Console(std::FILE* out) : out_(out) {}

  void Serial(uint8_t byte) {
    const bool swallow = byte == '\n' && lf_printed_;
    lf_printed_ = false;
    if (swallow) return;
    std::fputc(byte, out_);
    mid_line_ = byte != '\n';
    after_cr_ = byte == '\r';
  }

  void Line(const std::string& line) {
    if (mid_line_) {
      std::fputc('\n', out_);
      lf_printed_ = after_cr_;
    }
    std::fputs(line.c_str(), out_);
    mid_line_ = false;
    after_cr_ = false;
  }

  // False once a write has failed (a full disk, /dev/full): the output is incomplete.
  bool Flush() { return std::fflush(out_) == 0 && !std::ferror(out_); }

 private:
  std::FILE* out_;
  bool mid_line_ = false;
  bool after_cr_ = false;
  bool lf_printed_ = false;
};

}  // namespace sim::cli
