#include "gdb/packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace sim::gdb {
namespace {

using Kind = Event::Kind;

std::vector<Event> Drain(PacketReader& r) {
  std::vector<Event> out;
  while (auto e = r.Next()) out.push_back(std::move(*e));
  return out;
}

TEST(PacketReader, DecodesFramingCases) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::pair<Kind, std::string>> expected;
  };
  const std::vector<Case> cases = {
      {"simple", "$g#67", {{Kind::Packet, "g"}}},
      {"empty payload", "$#00", {{Kind::Packet, ""}}},
      {"upper-case checksum", "$qSupported#37", {{Kind::Packet, "qSupported"}}},
      {"bad checksum", "$g#68", {{Kind::BadPacket, ""}}},
      {"non-hex checksum", "$g#6z", {{Kind::BadPacket, ""}}},
      {"acks and interrupt", "+-\x03", {{Kind::Ack, ""}, {Kind::Nack, ""}, {Kind::Interrupt, ""}}},
      {"junk between packets ignored", "xx$g#67\r\n$?#3f", {{Kind::Packet, "g"}, {Kind::Packet, "?"}}},
      // '}' escapes the next byte (XOR 0x20); the checksum covers the escaped form.
      {"escaped bytes", std::string("$X0,3:}\x03}\x04}]#") + "fc", {{Kind::Packet, "X0,3:#$}"}}},
      {"restart on dollar", "$g$m0,4#fd", {{Kind::Packet, "m0,4"}}},
      {"interrupt byte inside a packet is data", "$a\x03#64", {{Kind::Packet, "a\x03"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketReader r;
    r.Feed(c.input);
    const auto events = Drain(r);
    ASSERT_EQ(events.size(), c.expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, c.expected[i].first);
      EXPECT_EQ(events[i].payload, c.expected[i].second);
    }
  }
}

TEST(PacketReader, PacketSplitOverReadsAndSeveralInOneRead) {
  const std::string stream = "+$m30000000,4#50$c#63\x03";
  // Every split point, including one byte per read, yields the same events.
  for (size_t chunk = 1; chunk <= stream.size(); ++chunk) {
    SCOPED_TRACE(chunk);
    PacketReader r;
    std::vector<Event> events;
    for (size_t i = 0; i < stream.size(); i += chunk) {
      r.Feed(std::string_view(stream).substr(i, chunk));
      for (auto& e : Drain(r)) events.push_back(std::move(e));
    }
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, Kind::Ack);
    EXPECT_EQ(events[1].payload, "m30000000,4");
    EXPECT_EQ(events[2].payload, "c");
    EXPECT_EQ(events[3].kind, Kind::Interrupt);
  }
}

TEST(PacketReader, OversizedPacketIsRejectedAndReaderRecovers) {
  PacketReader r;
  r.Feed("$" + std::string(PacketReader::kMaxPayload + 10, 'a') + "#00$g#67");
  const auto events = Drain(r);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Kind::BadPacket);
  EXPECT_EQ(events[1].payload, "g");
}

TEST(Frame, ChecksumAndEscapesRoundTrip) {
  EXPECT_EQ(Frame("OK"), "$OK#9a");
  EXPECT_EQ(Frame(""), "$#00");
  // '*' must be escaped too, or the debugger reads it as run-length encoding.
  const std::string payload = std::string("a$b#c}d*e\0f", 11);
  const std::string framed = Frame(payload);
  EXPECT_EQ(framed.find('*'), std::string::npos);
  EXPECT_EQ(framed.find('$', 1), std::string::npos);
  PacketReader r;
  r.Feed(framed);
  const auto e = r.Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, Kind::Packet);
  EXPECT_EQ(e->payload, payload);
}

TEST(Hex, EncodeDecodeAndRejectBadDigits) {
  EXPECT_EQ(ToHex(std::string("\x00\x7f\xff", 3)), "007fff");
  EXPECT_EQ(FromHex("007FfF"), std::string("\x00\x7f\xff", 3));
  EXPECT_EQ(FromHex("abc"), std::nullopt);
  EXPECT_EQ(FromHex("zz"), std::nullopt);
  EXPECT_EQ(ParseHex32("30000000"), 0x30000000u);
  EXPECT_EQ(ParseHex32("ffffffff"), 0xFFFFFFFFu);
  EXPECT_EQ(ParseHex32("100000000"), std::nullopt);  // would overflow
  EXPECT_EQ(ParseHex32(""), std::nullopt);
  EXPECT_EQ(ParseHex32("-1"), std::nullopt);
}

}  // namespace
}  // namespace sim::gdb
