// s3c2410-sim end to end: exit codes, serial output, button presses, LEDs, fault report,
// trace and determinism, on small ARM programs built with the cross toolchain.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kDemo = SIM_TEST_PROGRAMS "/demo.elf";
const std::string kFault = SIM_TEST_PROGRAMS "/fault.elf";

struct Result {
  int code;
  std::string out;
  std::string err;
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class CliTest : public ::testing::Test {
 protected:
  CliTest() {
    char tmpl[] = "/tmp/sim-cli-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~CliTest() override { fs::remove_all(dir_); }

  // Arguments are passed through the shell in single quotes; `input` feeds standard input.
  // `limit` is the timeout(1) prefix that bounds the run.
  Result Run(const std::vector<std::string>& args, const std::string& input = "",
             const std::string& limit = "timeout 60") {
    std::string cmd = limit + " '" SIM_BINARY "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    std::ofstream(dir_ / "in") << input;
    cmd += " <'" + (dir_ / "in").string() + "' >'" + (dir_ / "out").string() + "' 2>'" + (dir_ / "err").string() + "'";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(dir_ / "out"), ReadAll(dir_ / "err")};
  }
  fs::path dir_;
};

TEST_F(CliTest, UsageAndFileErrorsGiveOneLineAndExitOne) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "no image given"},
      {{kDemo, "--bogus"}, "unknown option --bogus"},
      {{kDemo, "--for", "ten"}, "not a duration"},
      {{"/nonexistent/fw.elf"}, "/nonexistent/fw.elf: cannot open file"},
      {{kDemo + ".c"}, "not an ELF file"},
      {{"--raw", "0x40000000", kDemo}, "do not fit in memory"},
      {{kDemo, "--for", "1ms", "--serial", "/nonexistent/dir/out"}, "cannot create serial output file"},
      {{kDemo, "--for", "1ms", "--trace", "/nonexistent/dir/t"}, "cannot create trace file"},
  };
  std::ofstream(dir_ / "not-elf") << "hello";
  for (Case c : cases) {
    if (c.args.size() == 1 && c.args[0] == kDemo + ".c") c.args[0] = (dir_ / "not-elf").string();
    SCOPED_TRACE(c.message);
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("s3c2410-sim: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

TEST_F(CliTest, HelpListsExitCodes) {
  const Result r = Run({"--help"});
  EXPECT_EQ(r.code, 0);
  for (const char* s : {"--for", "--until", "--press", "--leds", "--trace", "--gdb", "--interactive", "Exit status"})
    EXPECT_NE(r.out.find(s), std::string::npos) << s;
}

TEST_F(CliTest, RunsForDurationAndStopsOnText) {
  const Result run = Run({kDemo, "--for", "20ms"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "hello\n");

  const Result found = Run({kDemo, "--until", "llo\\n", "--for", "1s"});
  EXPECT_EQ(found.code, 0) << found.err;

  const Result timeout = Run({kDemo, "--until", "goodbye", "--for", "20ms"});
  EXPECT_EQ(timeout.code, 2);
  EXPECT_NE(timeout.err.find("time-out"), std::string::npos) << timeout.err;
}

TEST_F(CliTest, ButtonPressesLightTheLedAndAreDeterministic) {
  const std::vector<std::string> args = {kDemo, "--for", "200ms", "--press", "10ms,100ms", "--hold", "20ms", "--leds"};
  const Result r = Run(args);
  EXPECT_EQ(r.code, 0) << r.err;
  // LED 0 lit at each press, dark at each release; "press" printed once per press.
  size_t presses = 0;
  for (size_t at = 0; (at = r.out.find("press\n", at)) != std::string::npos; ++at) ++presses;
  EXPECT_EQ(presses, 2u) << r.out;
  EXPECT_NE(r.out.find("[   0.0100"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("s] LEDs *...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[   0.1200"), std::string::npos) << r.out;  // second release at 120 ms
  EXPECT_EQ(Run(args).out, r.out);  // same inputs, same output

  const Result bounced = Run({kDemo, "--for", "50ms", "--press", "10ms", "--bounce", "3,1ms", "--leds"});
  EXPECT_EQ(bounced.code, 0) << bounced.err;
  size_t bounce_presses = 0;
  for (size_t at = 0; (at = bounced.out.find("press\n", at)) != std::string::npos; ++at) ++bounce_presses;
  EXPECT_GT(bounce_presses, 1u) << bounced.out;  // every bounce reads as another press
}

TEST_F(CliTest, SerialToFile) {
  const fs::path serial = dir_ / "serial.txt";
  const Result r = Run({kDemo, "--for", "20ms", "--serial", serial.string(), "--leds"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadAll(serial), "hello\n");
  EXPECT_EQ(r.out.find("hello"), std::string::npos);
  EXPECT_NE(r.out.find("LEDs"), std::string::npos);
}

TEST_F(CliTest, FaultGivesRegisterDumpWithDisassembly) {
  const Result r = Run({kFault, "--for", "1s"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("firmware fault"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("0x00000010 <_start+0x10>: e16f0f10  clz r0, r0"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("r0  00001200"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cpsr 000000d3 [nzcv IF svc]"), std::string::npos) << r.err;
}

TEST_F(CliTest, TraceShowsInstructionsExceptionsAndPeripheralAccesses) {
  const fs::path trace = dir_ / "trace.txt";
  const Result r = Run({kDemo, "--for", "1ms", "--trace", trace.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string t = ReadAll(trace);
  // Watchdog off, the start-up SWI and its return, a UART status poll.
  EXPECT_NE(t.find("str r1, [r0]"), std::string::npos);
  EXPECT_NE(t.find("write word 0x53000000 <- 0x00000000"), std::string::npos);
  EXPECT_NE(t.find("exception software interrupt at 0x00000034: cpsr 000000d3 [nzcv IF svc], spsr 000000d3, lr 00000038"), std::string::npos);
  EXPECT_NE(t.find("movs pc, lr"), std::string::npos);
  EXPECT_NE(t.find("read  word 0x50000010 ->"), std::string::npos);
  EXPECT_EQ(Run({kDemo, "--for", "1ms", "--trace", trace.string()}).code, 0);
  EXPECT_EQ(ReadAll(trace), t);
}

TEST_F(CliTest, InteractiveQuitsOnKey) {
  const Result r = Run({kDemo, "--interactive"}, "q");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "hello\n");
}

TEST_F(CliTest, SigintEndsAnUnboundedRunWithOutputFlushed) {
  const Result r = Run({kDemo}, "", "timeout --preserve-status -s INT 0.5");
  EXPECT_EQ(r.code, 130);
  EXPECT_NE(r.err.find("interrupted at"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "hello\n");
}

}  // namespace
