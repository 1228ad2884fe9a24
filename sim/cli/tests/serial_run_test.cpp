// s3c2410-sim's serial line end to end with the project's echo and drivers images: input
// from the command line (at the start, at times, from a file), a pseudo-terminal and a TCP
// client of the test's own, and the interactive keys on a terminal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "sim_process.h"

namespace {

using namespace sim::cli::test;

const std::string kEcho = FW_IMAGES "/echo.elf";
const std::string kDrivers = FW_IMAGES "/drivers.elf";

// Command-line input waits for the firmware's receiver (on at about 1.8 ms) and for room in
// it: none is lost, in command-line order, the timed ones at their time.
TEST_F(CliTest, CommandLineInputReachesTheFirmware) {
  std::ofstream(dir_ / "input") << "file\n";
  const Result r = Run({kEcho, "--for", "60ms", "--input", "abc\\n", "--input-at", "50ms:late\\r", "--input-file",
                        (dir_ / "input").string(), "--input-at", "59.9ms:x", "--input-at", "70ms:never"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "echo ready\r\nabc\r\nfile\r\nlate\r\n") << "x is still on the wire at the end";
  EXPECT_NE(r.err.find("warning: no input at 0.07 s: the run ends at 0.06 s"), std::string::npos) << r.err;

  const Result early = Run({kEcho, "--for", "49ms", "--input-at", "50ms:late"});
  EXPECT_EQ(early.out, "echo ready\r\n");

  // The drivers image reads two bytes only after its transcript of about 30 ms.
  const Result drivers = Run({kDrivers, "--input", "Z\\n", "--for", "300ms"});
  EXPECT_EQ(drivers.code, 0) << drivers.err;
  EXPECT_TRUE(drivers.out.ends_with("<no heap><Z\r\n>")) << drivers.out;
}

// Steps wait for what the firmware prints, then send: the echo comes back, and the run ends
// after the last step, long before --for. A text that does not come names its step, the
// times it waited and the output so far (exit 2); so does --for ending the run first.
TEST_F(CliTest, ExpectAndSendStepsOnTheEchoImage) {
  const std::vector<std::string> login = {kEcho,    "--for",   "10s",      "--expect",  "echo ready\\r\\n",
                                          "--send", "root\\r", "--expect", "root\\r\\n"};
  const Result r = Run(login);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "echo ready\r\nroot\r\n");

  struct Case {
    std::vector<std::string> more;
    std::string err;
  };
  const Case cases[] = {
      {{"--expect", "# ", "--expect-timeout", "20ms"},
       "s3c2410-sim: step 4: expect \"# \": not seen within 0.02 s (from 0.00"},
      {{"--expect", "# ", "--for", "30ms"},
       "s3c2410-sim: step 4: expect \"# \": the run ended at 0.03 s (--for) with the step in progress\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = login;
    args.insert(args.end(), c.more.begin(), c.more.end());
    const Result failed = Run(args);
    EXPECT_EQ(failed.code, 2);
    EXPECT_TRUE(failed.err.starts_with(c.err)) << failed.err;
    EXPECT_TRUE(failed.err.ends_with("s3c2410-sim: last output: \"echo ready\\r\\nroot\\r\\n\"\n")) << failed.err;
  }
}

// A script file: the drivers image's transcript, its LED, two bytes and their echo. A check
// that does not hold names the file's line and what the LEDs were (exit 5); a bad line is a
// usage error naming it (exit 1).
TEST_F(CliTest, ScriptFileOnTheDriversImage) {
  const fs::path script = dir_ / "drivers.script";
  const std::string steps =
      "# the transcript, then LED 1 alone\n"
      "expect \"<no heap>\"\n"
      "wait 1ms\n"
      "leds .*..\n"
      "send Z\\n\n"
      "expect <Z\\r\\n>\n";
  std::ofstream(script) << steps;
  const Result r = Run({kDrivers, "--script", script.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("<no heap><Z\r\n>")) << r.out;

  std::ofstream(script) << steps << "leds *...\n";
  const Result check = Run({kDrivers, "--script", script.string()});
  EXPECT_EQ(check.code, 5);
  EXPECT_TRUE(check.err.starts_with("s3c2410-sim: " + script.string() + ":7: leds *...: the LEDs are .*.. at 0."))
      << check.err;
  EXPECT_NE(check.err.find("\ns3c2410-sim: last output: \"...000"), std::string::npos) << check.err;
  EXPECT_TRUE(check.err.ends_with("000><no heap><Z\\r\\n>\"\n")) << check.err;

  std::ofstream(script) << "expect x\nwait soon\n";
  const Result bad = Run({kDrivers, "--script", script.string()});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err,
            "s3c2410-sim: " + script.string() + ":2: wait needs a duration above zero (e.g. 2s, 250ms), not 'soon'\n");
}

// Presses from a script: the button held for the steps between press and release, and the
// demonstration's report of the press, at once after which the run ends.
TEST_F(CliTest, PressAndReleaseStepsOnTheLatencyImage) {
  const fs::path script = dir_ / "press.script";
  std::ofstream(script) << "wait 1s\npress\nwait 2ms\nrelease\ntimeout 50ms\nexpect \"00000062,\\r\\n\"\nleds *...\n";
  const Result r = Run({FW_APP "/latency.elf", "--script", script.string(), "--leds"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("[   0.002386798 s] LEDs *...\n00000062,\r\n")) << r.out;
}

// Only a regular file is taken, and a bad one is one line naming it, exit 1. Before:
// `s3c2410-sim echo.elf --input-file /dev/zero` read until std::bad_alloc, a FIFO with a
// silent writer blocked start-up for ever, a directory gave "basic_filebuf::underflow error
// reading the file".
TEST_F(CliTest, InputFileThatCannotBeReadIsOneLine) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"/nonexistent/in", "cannot open file: No such file or directory"},
      {dir_.string(), "is a directory"},
      {fifo.string(), "is not a regular file"},
      {"/dev/zero", "is not a regular file"},
  };
  for (const auto& [file, what] : cases) {
    const Result r = Run({kEcho, "--input-file", file, "--for", "1ms"});
    EXPECT_EQ(r.code, 1) << file;
    EXPECT_EQ(r.err, "s3c2410-sim: --input-file " + file + ": " + what + "\n");
  }
}

// The simulator's peak memory, in KB, stays well below what holding the input would take;
// its own is about 15 MB.
constexpr long kPeakRssKb = 48 * 1024;

// The file is read as the line takes it, so its size costs nothing. Before, `--input-file`
// of 50 MB took 540 MB, of 200 MB 2.13 GB.
TEST_F(CliTest, InputFileIsStreamed) {
  const fs::path big = dir_ / "big";
  std::ofstream(big) << "head\r";
  fs::resize_file(big, 64 << 20);  // the rest reads as zeros (a sparse file: no disk)
  const fs::path out = dir_ / "out";
  auto sim =
      StartSimulator({kEcho, "--input-file", big.string(), "--for", "50ms", "--serial", out.string()}, dir_ / "err");
  EXPECT_EQ(sim.Wait(), 0) << ReadAll(dir_ / "err");
  EXPECT_LT(sim.PeakRssKb(), kPeakRssKb);
  const std::string got = ReadAll(out);
  ASSERT_TRUE(got.starts_with("echo ready\r\nhead\r\n")) << got;
  const std::string zeros = got.substr(18);
  EXPECT_GT(zeros.size(), 100u) << "50 ms of the line, after the image's start";
  EXPECT_EQ(zeros, std::string(zeros.size(), '\0'));
}

// What a background simulator announces on standard error after `prefix` (empty when it
// does not within 10 s).
std::string Announced(const fs::path& err, const std::string& prefix) {
  std::string where;
  Eventually([&] {
    const std::string e = ReadAll(err);
    const size_t at = e.find(prefix);
    const size_t end = at == std::string::npos ? at : e.find('\n', at);
    if (end != std::string::npos) where = e.substr(at + prefix.size(), end - at - prefix.size());
    return !where.empty();
  });
  return where;
}

// Reads from a non-blocking `fd` until `text` has come (true) or 10 s have passed.
bool ReadUntil(int fd, const std::string& text, std::string& got) {
  return Eventually([&] {
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    return got.find(text) != std::string::npos;
  });
}

TEST_F(CliTest, SerialOnAPseudoTerminal) {
  const fs::path err = dir_ / "err";
  auto sim = StartSimulator({kEcho, "--serial", "pty"}, err);
  const std::string path = Announced(err, "serial line on ");
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << ReadAll(err);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0) << path;
  std::string got;
  EXPECT_TRUE(ReadUntil(fd, "echo ready\r\n", got)) << got;
  ASSERT_EQ(::write(fd, "hi\r", 3), 3);
  EXPECT_TRUE(ReadUntil(fd, "echo ready\r\nhi\r\n", got)) << got;
  ::close(fd);
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 130) << ReadAll(err);
}

// picocom as a user runs it (here in `script`'s terminal) shows what the board printed before
// it opened the line, though it flushes the line as it sets it up (tcsetattr TCSAFLUSH; screen
// does tcflush); then the line works both ways. It showed a blank screen.
TEST_F(CliTest, PicocomShowsWhatCameBeforeItAndTalks) {
  if (std::string(PICOCOM).empty()) GTEST_SKIP() << "no picocom";
  const fs::path err = dir_ / "err";
  auto sim = StartSimulator({kEcho, "--serial", "pty"}, err);
  const std::string path = Announced(err, "serial line on ");
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << ReadAll(err);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // "echo ready" printed, no one there
  // Typed once picocom has set its terminal up (which flushes what was typed before); it ends
  // a second after the echo.
  const std::string picocom = std::string(PICOCOM) + " -q -x 1000 " + path;
  const auto r =
      test_support::RunProcess({"sh", "-c", "(sleep 1; printf 'hi\\r') | script -qc '" + picocom + "' /dev/null"},
                               {.limit = std::chrono::seconds(20)});
  EXPECT_NE(r.out.find("echo ready\r\nhi\r\n"), std::string::npos) << r.out << r.err;
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 130) << ReadAll(err);
}

// A non-blocking client; the test fails when it cannot connect.
int Connect(unsigned port) {
  const int fd = test_support::ConnectLoopback(port, true);
  EXPECT_GE(fd, 0) << "no connection to 127.0.0.1:" << port;
  return fd;
}

// A TCP client on 127.0.0.1, then another after the first has gone; bytes arrive as they
// come, so a burst longer than the echo image's FIFO overruns it, as on the chip.
TEST_F(CliTest, SerialOnTcpServesClientAfterClient) {
  const fs::path err = dir_ / "err";
  auto sim = StartSimulator({kEcho, "--serial", "tcp:0"}, err);
  const std::string where = Announced(err, "serial line on 127.0.0.1:");
  ASSERT_FALSE(where.empty()) << ReadAll(err);
  const unsigned port = std::stoul(where);

  int fd = Connect(port);
  std::string got;
  EXPECT_TRUE(ReadUntil(fd, "echo ready\r\n", got)) << got;
  ASSERT_EQ(::send(fd, "ab\r", 3, 0), 3);
  EXPECT_TRUE(ReadUntil(fd, "ab\r\n", got)) << got;
  ::close(fd);

  fd = Connect(port);
  got.clear();
  ASSERT_EQ(::send(fd, "x", 1, 0), 1);
  EXPECT_TRUE(ReadUntil(fd, "x", got)) << got;
  const std::string burst(64, '.');
  ASSERT_EQ(::send(fd, burst.data(), burst.size(), 0), static_cast<ssize_t>(burst.size()));
  EXPECT_TRUE(ReadUntil(fd, "[overrun]", got)) << got;
  ::close(fd);

  // The port is taken while the simulator runs.
  const Result busy = Run({kEcho, "--serial", "tcp:" + where, "--for", "1ms"});
  EXPECT_EQ(busy.code, 1);
  EXPECT_EQ(busy.err, "s3c2410-sim: --serial tcp: cannot listen on 127.0.0.1:" + where + ": Address already in use\n");
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 130) << ReadAll(err);
}

// A burst the firmware cannot keep up with is one note on standard error with the time and
// the count of bytes lost, and shows on the timeline: the received bytes on their own track,
// those that overran marked, and the note as an instant.
TEST_F(CliTest, OverrunBurstIsOneNoteAndOnTheTimeline) {
  const fs::path err = dir_ / "err", timeline = dir_ / "t.json";
  auto sim = StartSimulator({kEcho, "--serial", "tcp:0", "--timeline", timeline.string()}, err);
  const std::string where = Announced(err, "serial line on 127.0.0.1:");
  ASSERT_FALSE(where.empty()) << ReadAll(err);
  const int fd = Connect(std::stoul(where));
  std::string got;
  EXPECT_TRUE(ReadUntil(fd, "echo ready\r\n", got)) << got;
  const std::string burst(64, '.');
  ASSERT_EQ(::send(fd, burst.data(), burst.size(), 0), static_cast<ssize_t>(burst.size()));
  EXPECT_TRUE(ReadUntil(fd, "[overrun]", got)) << got;
  EXPECT_TRUE(Eventually([&] { return ReadAll(err).find("overrun") != std::string::npos; })) << ReadAll(err);
  ::close(fd);
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 130);

  const std::string e = ReadAll(err);
  const std::regex note(
      R"(s3c2410-sim: note: UART0 overrun: (\d+) received bytes lost from (\d+\.\d{9}) s to \d+\.\d{9} s )");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(e, m, note)) << e;
  const unsigned lost = std::stoul(m[1]);
  EXPECT_GT(lost, 1u);
  EXPECT_LT(lost, burst.size());
  EXPECT_EQ(e.find("overrun", m.position() + m.length()), std::string::npos) << "one note for the burst: " << e;

  const nlohmann::json t = nlohmann::json::parse(ReadAll(timeline));
  unsigned received = 0, overruns = 0, marks = 0;
  for (const nlohmann::json& ev : t.at("traceEvents")) {
    if (ev["ph"] == "M" && ev["name"] == "thread_name" && ev["args"]["name"] == "UART0 RX") {
      EXPECT_EQ(ev["tid"], 3);
    }
    if (ev["ph"] == "i" && ev.value("tid", 0) == 3) {
      ++received;
      overruns += ev["args"].value("overrun", false);
    }
    if (ev["ph"] == "i" && ev.value("s", "") == "g" && ev["name"].get<std::string>().starts_with("UART0 overrun")) {
      ++marks;
      EXPECT_NEAR(ev["ts"].get<double>(), std::stod(m[2]) * 1e6, 2e-3);  // ns cut, or rounded as printed
    }
  }
  EXPECT_EQ(received, burst.size());
  EXPECT_EQ(overruns, lost);
  EXPECT_EQ(marks, 1u);
}

// Sends `bytes` over and over, `total` at most, on a non-blocking socket or terminal `fd`
// for at most 3 s, waiting for room when the other end is behind; how much it took.
size_t Flood(int fd, const std::string& bytes, size_t total, bool socket = true) {
  size_t sent = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (sent < total && std::chrono::steady_clock::now() < until) {
    const ssize_t n =
        socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN) {
      break;
    } else {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }
  return sent;
}

// The line takes input no faster than 115200 baud carries it: the rest waits in the
// sockets' buffers (a few MB) and then holds up the sender, and the simulator's memory
// stays flat. Before, 64 MB sent to `s3c2410-sim echo.elf --serial tcp:5555` in 0.6 s took
// it to 563 MB (and the next client got stale `[overrun]A...` echoes); 15 MB written to
// `--serial pty` to 145 MB.
TEST_F(CliTest, SerialFloodIsHeldUpNotStored) {
  const std::string block(64 << 10, 'A');
  const size_t total = 64 << 20;
  {
    auto sim = StartSimulator({kEcho, "--serial", "tcp:0"}, dir_ / "err");
    const std::string where = Announced(dir_ / "err", "serial line on 127.0.0.1:");
    ASSERT_FALSE(where.empty()) << ReadAll(dir_ / "err");
    const int fd = Connect(std::stoul(where));
    EXPECT_LT(Flood(fd, block, total), total / 2);
    ::close(fd);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 130) << ReadAll(dir_ / "err");
    EXPECT_LT(sim.PeakRssKb(), kPeakRssKb) << "tcp";
  }
  {
    auto sim = StartSimulator({kEcho, "--serial", "pty"}, dir_ / "pty-err");
    const std::string path = Announced(dir_ / "pty-err", "serial line on ");
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << path;
    EXPECT_LT(Flood(fd, block, 16 << 20, false), size_t{8 << 20});
    ::close(fd);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 130) << ReadAll(dir_ / "pty-err");
    EXPECT_LT(sim.PeakRssKb(), kPeakRssKb) << "pty";
  }
}

// A client that shuts down its sending side still gets its echo. Before,
// `printf 'hi\r' | nc -N 127.0.0.1 5555` got nothing: the client was dropped at the end of
// its input, and the echo went to the next client.
TEST_F(CliTest, SerialOnTcpHalfClosedClientGetsItsEcho) {
  auto sim = StartSimulator({kEcho, "--serial", "tcp:0"}, dir_ / "err");
  const std::string where = Announced(dir_ / "err", "serial line on 127.0.0.1:");
  ASSERT_FALSE(where.empty()) << ReadAll(dir_ / "err");
  const int fd = Connect(std::stoul(where));
  std::string got;
  EXPECT_TRUE(ReadUntil(fd, "echo ready\r\n", got)) << got;
  ASSERT_EQ(::send(fd, "hi\r", 3, 0), 3);
  ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
  EXPECT_TRUE(ReadUntil(fd, "echo ready\r\nhi\r\n", got)) << got;
  ::close(fd);
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 130) << ReadAll(dir_ / "err");
}

// A new client gets nothing the one before caused: its input still on the wire is dropped,
// and so is what the board sends before the next client is served (the echoes of the
// bytes already in the chip, the overrun reports).
TEST_F(CliTest, SerialOnTcpNewClientGetsNoStaleEcho) {
  auto sim = StartSimulator({kEcho, "--serial", "tcp:0"}, dir_ / "err");
  const std::string where = Announced(dir_ / "err", "serial line on 127.0.0.1:");
  ASSERT_FALSE(where.empty()) << ReadAll(dir_ / "err");
  const int first = Connect(std::stoul(where));
  std::string got;
  EXPECT_TRUE(ReadUntil(first, "echo ready\r\n", got)) << got;
  Flood(first, std::string(1 << 20, 'A'), 1 << 20);
  ::close(first);  // with its echoes unread: a reset

  const int second = Connect(std::stoul(where));
  got.clear();
  ASSERT_EQ(::send(second, "b\r", 2, 0), 2);
  EXPECT_TRUE(ReadUntil(second, "b\r\n", got)) << got;
  EXPECT_EQ(got, "b\r\n");
  ::close(second);
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 130) << ReadAll(dir_ / "err");
}

// Under the debugger the serial line works while the target runs.
TEST_F(CliTest, SerialOnTcpUnderTheDebugger) {
  const fs::path err = dir_ / "err";
  auto sim = StartSimulator({kEcho, "--gdb", "0", "--serial", "tcp:0"}, err);
  const std::string serial = Announced(err, "serial line on 127.0.0.1:");
  const std::string gdb = Announced(err, "waiting for GDB on 127.0.0.1:");
  ASSERT_FALSE(serial.empty() || gdb.empty()) << ReadAll(err);
  const int debugger = Connect(std::stoul(gdb));
  const int line = Connect(std::stoul(serial));
  ASSERT_EQ(::send(debugger, "$c#63", 5, 0), 5);  // continue
  std::string got;
  EXPECT_TRUE(ReadUntil(line, "echo ready\r\n", got)) << got;
  ASSERT_EQ(::send(line, "g\r", 2, 0), 2);
  EXPECT_TRUE(ReadUntil(line, "g\r\n", got)) << got;
  ASSERT_EQ(::send(debugger, "\x03", 1, 0), 1);  // interrupt, then detach
  std::string reply;
  EXPECT_TRUE(ReadUntil(debugger, "#", reply)) << reply;
  ASSERT_EQ(::send(debugger, "$D#44", 5, 0), 5);
  EXPECT_EQ(sim.Wait(), 0) << ReadAll(err);
  ::close(line);
  ::close(debugger);
}

// Every key reaches the firmware (q, b, space, Ctrl-C among them), the commands behind
// Ctrl-A do not, and CR LF from the firmware reaches the terminal as CR LF, not CR CR LF.
TEST_F(CliTest, InteractiveKeysGoToTheFirmwareAndCommandsFollowCtrlA) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto sim = pty.Start({kEcho, "--interactive"}, dir_ / "err");
  std::string out;
  ASSERT_TRUE(Eventually([&] { return (out += pty.Output()).find("echo ready\r\n") != std::string::npos; })) << out;
  for (const char k : std::string("q b \x03\r")) pty.Type(k);
  EXPECT_TRUE(Eventually([&] { return (out += pty.Output()).find("q b \x03\r\n") != std::string::npos; })) << out;
  const std::string ctrl_a = "\x01";
  for (const char k : ctrl_a + "b" + ctrl_a + "h" + ctrl_a + ctrl_a + "!") pty.Type(k);
  EXPECT_TRUE(Eventually([&] {
    out += pty.Output();
    return out.find("button pressed") != std::string::npos && out.find("Ctrl-A x  quit") != std::string::npos &&
           out.find("\x01!") != std::string::npos;
  })) << out;
  EXPECT_EQ(out.find("\r\r\n"), std::string::npos) << out;
  pty.Type('\x01');
  pty.Type('x');
  EXPECT_EQ(sim.Wait(), 0) << ReadAll(dir_ / "err");
  EXPECT_TRUE(pty.Restored());
}

}  // namespace
