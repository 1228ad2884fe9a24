#include "web/web_server.h"

#include <httplib.h>
#include <sys/socket.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace sim::web {
namespace {

// Long enough for any page's request, short enough that a page that stops reading holds a
// thread only briefly, and that the end of the run waits for none for long.
constexpr time_t kReadTimeoutS = 2;
constexpr time_t kWriteTimeoutS = 1;
constexpr time_t kKeepAliveS = 2;
// Threads for connections: a browser keeps six to a host, and several browsers may watch.
constexpr size_t kThreads = 32;

std::optional<Command::Kind> Kind(std::string_view name) {
  using K = Command::Kind;
  constexpr std::pair<std::string_view, K> kCommands[] = {
      {"press", K::Press}, {"release", K::Release}, {"run", K::Run},     {"pause", K::Pause},
      {"step", K::Step},   {"reset", K::Reset},     {"paced", K::Paced}, {"fast", K::Fast}};
  for (const auto& [n, k] : kCommands)
    if (n == name) return k;
  return std::nullopt;
}

uint64_t Param(const httplib::Request& req, const char* name) {
  if (!req.has_param(name)) return 0;
  try {
    return std::stoull(req.get_param_value(name));
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

WebServer::WebServer(uint16_t port, BoardFeed& feed, BoardControls& controls, std::string timeline_path)
    : feed_(feed), controls_(controls), timeline_path_(std::move(timeline_path)), server_(new httplib::Server) {
  for (const char* file : {SIM_WEB_PAGE_DIR "/index.html", SIM_WEB_XTERM_DIR "/lib/xterm.js"})
    if (!std::filesystem::exists(file))
      throw std::runtime_error(std::string("--web: ") + file + " is missing (the build installs the page's files)");
  server_->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  // The library's default shares the port with another listener (SO_REUSEPORT): a second
  // simulator on the same port would get half of the first one's pages. A port in use is
  // refused instead.
  server_->set_socket_options([](socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  server_->set_read_timeout(kReadTimeoutS);
  server_->set_write_timeout(kWriteTimeoutS);
  server_->set_keep_alive_timeout(kKeepAliveS);
  const int bound =
      port ? (server_->bind_to_port("127.0.0.1", port) ? port : -1) : server_->bind_to_any_port("127.0.0.1");
  if (bound <= 0) throw std::runtime_error("--web: cannot listen on 127.0.0.1:" + std::to_string(port) + " (in use?)");
  port_ = static_cast<uint16_t>(bound);
  Route();
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listened_ = true;
  });
  // stop() is lost on a server that has not started listening: a run that ends at once
  // would wait for ever.
  while (!server_->is_running() && !listened_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

WebServer::~WebServer() {
  server_->stop();
  thread_.join();
}

void WebServer::Route() {
  // Only this page: a request named for another host (a DNS name rebound to 127.0.0.1), or a
  // command from another site's page, is refused.
  const std::string port = std::to_string(port_);
  server_->set_pre_routing_handler([port](const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    const bool ours = host == "127.0.0.1:" + port || host == "localhost:" + port;
    const bool foreign =
        req.method != "GET" && req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host;
    if (ours && !foreign) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("this page is served for 127.0.0.1:" + port + " only\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  server_->set_mount_point("/", SIM_WEB_PAGE_DIR);
  server_->set_mount_point("/xterm", SIM_WEB_XTERM_DIR);

  server_->Get("/api/frame", [this](const httplib::Request& req, httplib::Response& res) {
    const Cursor cursor{Param(req, "gen"),     Param(req, "serial"), Param(req, "leds"),
                        Param(req, "reports"), Param(req, "slices"), Param(req, "tasks")};
    res.set_header("Cache-Control", "no-store");
    res.set_content(feed_.Frame(cursor).dump(), "application/json");
  });
  server_->Post("/api/input", [this](const httplib::Request& req, httplib::Response& res) {
    res.status = controls_.Type(req.body) ? 204 : 503;
  });
  server_->Post(R"(/api/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
    const auto kind = Kind(req.matches[1].str());
    if (!kind) {
      res.status = 404;
      return;
    }
    controls_.Post({*kind});
    res.status = 204;
  });
  // The complete events so far, closed as a whole file.
  server_->Get("/timeline.json", [this](const httplib::Request&, httplib::Response& res) {
    std::string json(feed_.timeline_bytes(), '\0');
    std::ifstream in(timeline_path_, std::ios::binary);
    in.read(json.data(), static_cast<std::streamsize>(json.size()));
    if (!in) {
      res.status = 500;
      res.set_content("cannot read " + timeline_path_ + "\n", "text/plain");
      return;
    }
    res.set_header("Content-Disposition", "attachment; filename=\"timeline.json\"");
    res.set_content(json + "\n]}\n", "application/json");
  });
}

}  // namespace sim::web
