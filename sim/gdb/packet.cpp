#include "gdb/packet.h"

namespace sim::gdb {
namespace {

constexpr char kEscape = '}';

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void PacketReader::Feed(std::string_view bytes) {
  for (const char c : bytes) {
    switch (state_) {
      case State::Idle:
        if (c == '$') {
          raw_.clear();
          payload_.clear();
          overflow_ = false;
          state_ = State::Payload;
        } else if (c == '+') {
          events_.push_back({Event::Kind::Ack, {}});
        } else if (c == '-') {
          events_.push_back({Event::Kind::Nack, {}});
        } else if (c == '\x03') {
          events_.push_back({Event::Kind::Interrupt, {}});
        }
        break;
      case State::Payload:
      case State::Escape:
        if (c == '$') {  // resynchronise on a new packet start
          raw_.clear();
          payload_.clear();
          overflow_ = false;
          state_ = State::Payload;
          break;
        }
        if (c == '#' && state_ == State::Payload) {
          state_ = State::Check1;
          break;
        }
        if (raw_.size() >= kMaxPayload) {
          overflow_ = true;  // keep consuming up to '#', then reject
        } else {
          raw_.push_back(c);
          if (state_ == State::Escape) {
            payload_.push_back(static_cast<char>(c ^ 0x20));
            state_ = State::Payload;
          } else if (c == kEscape) {
            state_ = State::Escape;
          } else {
            payload_.push_back(c);
          }
        }
        break;
      case State::Check1:
        check_hi_ = HexDigit(c);
        state_ = State::Check2;
        break;
      case State::Check2:
        check_lo_ = HexDigit(c);
        Finish();
        state_ = State::Idle;
        break;
    }
  }
}

void PacketReader::Finish() {
  uint8_t sum = 0;
  for (const char c : raw_) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  const bool ok = !overflow_ && check_hi_ >= 0 && check_lo_ >= 0 && sum == (check_hi_ << 4 | check_lo_);
  if (ok) {
    events_.push_back({Event::Kind::Packet, std::move(payload_)});
  } else {
    events_.push_back({Event::Kind::BadPacket, {}});
  }
  raw_.clear();
  payload_.clear();
}

std::optional<Event> PacketReader::Next() {
  if (events_.empty()) return std::nullopt;
  Event e = std::move(events_.front());
  events_.pop_front();
  return e;
}

std::string Frame(std::string_view payload) {
  std::string out = "$";
  uint8_t sum = 0;
  auto put = [&](char c) {
    out.push_back(c);
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  };
  for (const char c : payload) {
    if (c == '$' || c == '#' || c == kEscape || c == '*') {
      put(kEscape);
      put(static_cast<char>(c ^ 0x20));
    } else {
      put(c);
    }
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  out.push_back('#');
  out.push_back(kDigits[sum >> 4]);
  out.push_back(kDigits[sum & 0xF]);
  return out;
}

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::optional<std::string> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]);
    const int lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

std::optional<uint32_t> ParseHex32(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    const int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  return value;
}

}  // namespace sim::gdb
