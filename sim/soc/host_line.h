#pragma once
// The host's side of a UART's receive line: the bytes the host has for the chip, in the order
// given, each free or flow-controlled (HostFlow). Bytes are either held or streamed from a
// SerialSource a chunk at a time, so a source of any size costs one chunk of memory.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/snapshot.h"

namespace sim {

// How the host paces a byte it sends to a UART: free, as soon as the line is (the firmware
// must read in time or lose bytes to overruns, as with a person at a terminal), or
// flow-controlled, each byte's start bit waiting until the receive queue has room (as from a
// host that watches CTS: never an overrun).
enum class HostFlow { Free, Controlled };

// Bytes the host streams to a UART (a file of any size), read a chunk at a time as the line
// takes them.
class SerialSource {
 public:
  virtual ~SerialSource() = default;
  // Fills the front of `into` and says how much; 0 at the end. A read error throws
  // std::runtime_error, which ends the run.
  virtual size_t Read(std::span<char> into) = 0;
};

// The bytes left in `source` (a snapshot holds them instead of the source).
std::string ReadToEnd(SerialSource& source);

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
  // A streamed source is read to its end on save and held as bytes from then on.
  void Snap(SnapshotIo& io);

 private:
  struct Segment {
    HostFlow flow = HostFlow::Controlled;
    std::string bytes{};
    size_t next = 0;                         // the first byte not yet gone
    std::unique_ptr<SerialSource> source{};  // refills `bytes` once they have all gone

    void Snap(SnapshotIo& io) { io.Fields(flow, bytes, next); }
  };

  std::deque<Segment> segments_;
  size_t free_waiting_ = 0;
};

}  // namespace sim
