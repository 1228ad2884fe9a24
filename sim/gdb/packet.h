#pragma once
// Framing of the GDB remote serial protocol, apart from what the packets mean:
// "$payload#xx" with a modulo-256 checksum, '}' escapes (byte XOR 0x20), '+'/'-'
// acknowledgements and the bare 0x03 interrupt byte.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace sim::gdb {

struct Event {
  enum class Kind : uint8_t {
    Packet,     // a well-formed packet; `payload` holds it with escapes undone
    BadPacket,  // checksum mismatch, bad checksum digits or an oversized packet: answer '-'
    Interrupt,  // 0x03 outside a packet (Ctrl-C)
    Ack,
    Nack,
  };
  Kind kind;
  std::string payload;
};

// Turns the byte stream from the debugger into events, however it is split across reads.
// Bytes outside packets other than '+', '-' and 0x03 are ignored; a '$' inside a packet
// starts the packet afresh (the debugger gave up on the previous one).
class PacketReader {
 public:
  static constexpr size_t kMaxPayload = 64 * 1024;

  void Feed(std::string_view bytes);
  std::optional<Event> Next();

 private:
  enum class State : uint8_t { Idle, Payload, Escape, Check1, Check2 };
  void Finish();

  State state_ = State::Idle;
  std::string raw_;      // payload as sent (checksum is over these bytes)
  std::string payload_;  // payload with escapes undone
  bool overflow_ = false;
  int check_hi_ = 0;
  int check_lo_ = 0;
  std::deque<Event> events_;
};

// "$payload#xx" with '$', '#', '}' and '*' escaped.
std::string Frame(std::string_view payload);

// Lower-case hex of bytes, and back (nullopt on an odd length or a non-hex digit).
std::string ToHex(std::string_view bytes);
std::optional<std::string> FromHex(std::string_view hex);
// A hex number of at most 8 digits (nullopt when empty, too long or not hex).
std::optional<uint32_t> ParseHex32(std::string_view text);

}  // namespace sim::gdb
