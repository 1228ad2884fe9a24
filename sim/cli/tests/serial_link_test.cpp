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
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "loopback.h"

namespace sim::cli {
namespace {

const std::string kBytes("A\r\nb\n\0\xff\x03 end", 12);  // no translation of any byte

// Polls `link` (as the run loop does) and reads `fd` until `fd` has given `size` bytes and
// the link has given `from_host` bytes, for up to 5 s.
void Exchange(SerialLink& link, int fd, size_t size, std::string& at_client, std::string& from_host,
              size_t from_host_size) {
  for (int i = 0; i < 500 && (at_client.size() < size || from_host.size() < from_host_size); ++i) {
    from_host += link.Poll();
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) at_client.append(buf, static_cast<size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(SerialLink, PseudoTerminalCarriesRawBytesBothWays) {
  const auto link = OpenPtyLink();
  ASSERT_EQ(link->Where().rfind("/dev/pts/", 0), 0u) << link->Where();
  for (const char c : kBytes) link->Send(static_cast<uint8_t>(c));
  link->Poll();  // before any program has the terminal open: the bytes wait in it

  const int fd = ::open(link->Where().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, kBytes.data(), kBytes.size()), static_cast<ssize_t>(kBytes.size()));
  std::string at_client, from_host;
  Exchange(*link, fd, kBytes.size(), at_client, from_host, kBytes.size());
  EXPECT_EQ(at_client, kBytes);
  EXPECT_EQ(from_host, kBytes);
  ::close(fd);
}

// A non-blocking client; the test fails when it cannot connect.
int Connect(unsigned port) {
  const int fd = test_support::ConnectLoopback(port, true);
  EXPECT_GE(fd, 0) << "no connection to 127.0.0.1:" << port;
  return fd;
}

// Port 0 picks a port; raw bytes both ways; after a client leaves the next one is served.
TEST(SerialLink, TcpServesOneClientAfterAnother) {
  const auto link = OpenTcpLink(0);
  const std::string where = link->Where();
  ASSERT_EQ(where.rfind("127.0.0.1:", 0), 0u) << where;
  const auto port = static_cast<uint16_t>(std::stoi(where.substr(10)));
  ASSERT_NE(port, 0);
  for (const char c : kBytes) link->Send(static_cast<uint8_t>(c));  // kept for the first client

  for (const std::string& said : {std::string("first\r"), kBytes}) {
    const int fd = Connect(port);
    ASSERT_EQ(::send(fd, said.data(), said.size(), 0), static_cast<ssize_t>(said.size()));
    std::string at_client, from_host;
    Exchange(*link, fd, kBytes.size(), at_client, from_host, said.size());
    EXPECT_EQ(from_host, said);
    EXPECT_EQ(at_client, kBytes);
    ::close(fd);
    for (const char c : kBytes) link->Send(static_cast<uint8_t>(c));  // for the next one
    for (int i = 0; i < 5; ++i) link->Poll();                         // sees the disconnect
  }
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
