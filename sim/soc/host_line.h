#pragma once
// The host's side of UART0's receive line: the bytes the host has for the chip, in the order
// given, each free or flow-controlled (HostFlow). Bytes are either held or streamed from a
// SerialSource a chunk at a time, so a source of any size costs one chunk of memory.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "soc/machine.h"

namespace sim {

class HostLine {
 public:
  static constexpr size_t kChunk = 4096;

  struct Byte {
    uint8_t value;
    HostFlow flow;
  };

  void Append(std::string_view bytes, HostFlow flow);
  void Append(std::unique_ptr<SerialSource> source, HostFlow flow);
  // The next byte to go, reading a source's next chunk when one is used up; none when the
  // host has nothing more.
  std::optional<Byte> Front();
  // Removes the byte Front() returned.
  void Pop();
  // Free bytes held (the live input the run keeps bounded).
  size_t FreeWaiting() const { return free_waiting_; }
  // Drops every free byte, keeping the flow-controlled ones in their order.
  void DropFree();
  void Clear();

 private:
  struct Segment {
    HostFlow flow = HostFlow::Controlled;
    std::string bytes{};
    size_t next = 0;                         // the first byte not yet gone
    std::unique_ptr<SerialSource> source{};  // refills `bytes` once they have all gone
  };

  std::deque<Segment> segments_;
  size_t free_waiting_ = 0;
};

}  // namespace sim
