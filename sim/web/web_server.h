#pragma once
// The board's page over HTTP on 127.0.0.1, on threads of its own: the page and its files
// (the terminal's from the build's npm install), the frames pages poll for, the buttons'
// commands, the typed bytes, and the run's Perfetto JSON so far.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "web/board_feed.h"

namespace httplib {
class Server;
}

namespace sim::web {

class WebServer {
 public:
  // Binds 127.0.0.1:`port` (0: a free one) and serves until destroyed. `timeline_path` is
  // the Perfetto JSON file the run writes (its complete part as the feed says). Throws
  // std::runtime_error when the page's files are missing or the port cannot be bound.
  WebServer(uint16_t port, BoardFeed& feed, BoardControls& controls, std::string timeline_path);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  uint16_t port() const { return port_; }

 private:
  void Route();

  BoardFeed& feed_;
  BoardControls& controls_;
  const std::string timeline_path_;
  std::unique_ptr<httplib::Server> server_;
  uint16_t port_ = 0;
  std::atomic<bool> listened_ = false;  // the server's thread has stopped listening
  std::thread thread_;
};

}  // namespace sim::web
