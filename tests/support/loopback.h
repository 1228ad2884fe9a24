#pragma once
// A test's TCP client of a server on 127.0.0.1 (the GDB server, the serial line).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace test_support {

// A connection to 127.0.0.1:`port`, or -1 when none can be made. A receive waits at most
// 10 s, so that a broken server fails a test instead of hanging it; `nonblocking` makes
// every read return at once.
inline int ConnectLoopback(unsigned port, bool nonblocking = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (nonblocking) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

}  // namespace test_support
