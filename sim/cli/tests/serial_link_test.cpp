// The serial line's host ends with real clients: a program opening the pseudo-terminal, a
// TCP client on 127.0.0.1.
#include "cli/serial_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "loopback.h"

namespace sim::cli {
namespace {

const std::string kBytes("A\r\nb\n\0\xff\x03 end", 12);  // no translation of any byte

// One end of the link as the run loop sees it, and a client's descriptor: Poll() until a
// condition holds (up to 5 s), reading what reaches the client meanwhile.
struct Exchange {
  SerialLink& link;
  int fd;
  size_t max_input = SIZE_MAX;
  std::string at_client{}, from_host{};
  int clients_left = 0;

  template <typename Done>
  bool Until(Done done) {
    for (int i = 0; i < 500; ++i) {
      const SerialLink::Polled polled = link.Poll(max_input);
      from_host += polled.from_host;
      clients_left += polled.client_left;
      char buf[256];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) at_client.append(buf, static_cast<size_t>(n));
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool UntilClientHas(size_t n) {
    return Until([&] { return at_client.size() >= n; });
  }
  bool UntilHostSent(size_t n) {
    return Until([&] { return from_host.size() >= n; });
  }
};

void Send(SerialLink& link, const std::string& bytes) {
  for (const char c : bytes) link.Send(static_cast<uint8_t>(c));
}

// Raw bytes both ways; the host's bytes are read only as far as the run asks, the rest
// waiting in the terminal.
TEST(SerialLink, PseudoTerminalCarriesRawBytesBothWays) {
  const auto link = OpenPtyLink();
  ASSERT_EQ(link->Where().rfind("/dev/pts/", 0), 0u) << link->Where();
  Send(*link, kBytes);
  link->Poll(0);  // before any program has the terminal open: the bytes wait in the link

  const int fd = ::open(link->Where().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, kBytes.data(), kBytes.size()), static_cast<ssize_t>(kBytes.size()));
  Exchange x{*link, fd, 5};
  EXPECT_TRUE(x.UntilHostSent(5));
  EXPECT_EQ(x.from_host, kBytes.substr(0, 5));
  x.max_input = SIZE_MAX;
  EXPECT_TRUE(x.Until([&] { return x.from_host.size() >= kBytes.size() && x.at_client.size() >= kBytes.size(); }));
  EXPECT_EQ(x.at_client, kBytes);
  EXPECT_EQ(x.from_host, kBytes);
  ::close(fd);
}

// A non-blocking client; the test fails when it cannot connect.
int Connect(unsigned port) {
  const int fd = test_support::ConnectLoopback(port, true);
  EXPECT_GE(fd, 0) << "no connection to 127.0.0.1:" << port;
  return fd;
}

uint16_t PortOf(const SerialLink& link) {
  const std::string where = link.Where();
  EXPECT_EQ(where.rfind("127.0.0.1:", 0), 0u) << where;
  return static_cast<uint16_t>(std::stoi(where.substr(10)));
}

// Port 0 picks a port; raw bytes both ways. Output before the first client is kept for it;
// after a client has gone, what was not delivered to it and what comes before the next
// client are not the next one's.
TEST(SerialLink, TcpServesOneClientAfterAnother) {
  const auto link = OpenTcpLink(0);
  const uint16_t port = PortOf(*link);
  ASSERT_NE(port, 0);
  Send(*link, kBytes);  // kept for the first client

  const int first = Connect(port);
  ASSERT_EQ(::send(first, "first\r", 6, 0), 6);
  Exchange x{*link, first};
  EXPECT_TRUE(x.Until([&] { return x.from_host.size() >= 6 && x.at_client.size() >= kBytes.size(); }));
  EXPECT_EQ(x.from_host, "first\r");
  EXPECT_EQ(x.at_client, kBytes);
  ::close(first);
  Send(*link, "reply to the first");  // into the closed socket, or dropped
  EXPECT_TRUE(x.Until([&] { return x.clients_left == 1; })) << "a send into the closed socket fails";
  Send(*link, "while no one is there");

  const int second = Connect(port);
  Exchange y{*link, second};
  ASSERT_EQ(::send(second, kBytes.data(), kBytes.size(), 0), static_cast<ssize_t>(kBytes.size()));
  EXPECT_TRUE(y.UntilHostSent(kBytes.size()));
  EXPECT_EQ(y.from_host, kBytes);
  Send(*link, "second");
  EXPECT_TRUE(y.UntilClientHas(6));
  EXPECT_EQ(y.at_client, "second");
  ::close(second);
}

// A client that shuts down its sending side (nc -N) still gets the replies, until another
// client comes.
TEST(SerialLink, TcpHalfClosedClientGetsItsReplies) {
  const auto link = OpenTcpLink(0);
  const int first = Connect(PortOf(*link));
  ASSERT_EQ(::send(first, "hi", 2, 0), 2);
  ASSERT_EQ(::shutdown(first, SHUT_WR), 0);
  Exchange x{*link, first};
  EXPECT_TRUE(x.UntilHostSent(2));
  for (int i = 0; i < 5; ++i) link->Poll(SIZE_MAX);  // sees the end of its input
  Send(*link, "hi");
  EXPECT_TRUE(x.UntilClientHas(2));
  EXPECT_EQ(x.at_client, "hi");
  EXPECT_EQ(x.clients_left, 0);

  const int second = Connect(PortOf(*link));
  EXPECT_TRUE(x.Until([&] { return x.clients_left == 1; }));
  char c;
  EXPECT_EQ(::fcntl(first, F_SETFL, 0), 0);  // blocking, 10 s at most
  EXPECT_EQ(::read(first, &c, 1), 0) << "the first is closed";
  Exchange y{*link, second};
  ASSERT_EQ(::send(second, "2", 1, 0), 1);
  EXPECT_TRUE(y.UntilHostSent(1));
  ::close(first);
  ::close(second);
}

TEST(SerialLink, BusyPortIsOneLine) {
  const auto first = OpenTcpLink(0);
  const std::string where = first->Where();
  const auto port = static_cast<uint16_t>(std::stoi(where.substr(10)));
  try {
    OpenTcpLink(port);
    ADD_FAILURE() << "a second listener on " << where;
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "--serial tcp: cannot listen on " + where + ": Address already in use");
  }
}

}  // namespace
}  // namespace sim::cli
