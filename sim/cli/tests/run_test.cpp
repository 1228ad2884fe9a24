// s3c2410-sim end to end: exit codes, serial output, button presses, LEDs, fault report,
// trace and determinism, on small ARM programs built with the cross toolchain.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gdb/packet.h"
#include "loopback.h"
#include "sim_process.h"

namespace {

using namespace sim::cli::test;

const std::string kDemo = SIM_TEST_PROGRAMS "/demo.elf";
const std::string kFault = SIM_TEST_PROGRAMS "/fault.elf";
// Enters Thumb state and stops on an undefined Thumb instruction at 0x10.
const std::string kThumbFault = SIM_CLI_PROGRAMS "/thumb_fault.elf";
// Sends "start\n" and meets an undefined instruction with the last two bytes unsent.
const std::string kPrintFault = SIM_CLI_PROGRAMS "/print_fault.elf";
const std::string kUartEcho = SIM_CLI_PROGRAMS "/uart_echo.elf";
// Writes CP15 for the caches and the MMU in `setup` (0x0-0x20), then spins at 0x20.
const std::string kCp15 = SIM_CLI_PROGRAMS "/cp15_setup.elf";
// Jump to the reset vector from 0x20 (lr 0x24) once or three times.
const std::string kResetJump1 = SIM_CLI_PROGRAMS "/reset_jump_1.elf";
const std::string kResetJump3 = SIM_CLI_PROGRAMS "/reset_jump_3.elf";

TEST_F(CliTest, UsageAndFileErrorsGiveOneLineAndExitOne) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string not_elf = (dir_ / "not-elf").string();
  std::ofstream(not_elf) << "hello";
  const std::vector<Case> cases = {
      {{}, "no image given"},
      {{kDemo, "--bogus"}, "unknown option --bogus"},
      {{kDemo, "--for", "ten"}, "not a duration"},
      {{"/nonexistent/fw.elf"}, "/nonexistent/fw.elf: cannot open file"},
      {{not_elf}, "not an ELF file"},
      {{"--raw", "0x40000000", not_elf}, "do not fit in memory"},
      // Taken as raw bytes, the ELF header would run as code.
      {{"--raw", "0x30000000", kDemo}, "demo.elf: is an ELF file: load it without --raw"},
      {{kDemo, "--for", "1ms", "--serial", "/nonexistent/dir/out"}, "cannot create serial output file"},
      {{kDemo, "--for", "1ms", "--trace", "/nonexistent/dir/t"}, "cannot create trace file"},
      {{kDemo, "--trace-filter", "exceptions"}, "--trace-filter needs --trace"},
      {{kDemo, "--trace", "/dev/null", "--trace-filter", "exceptions,irq"}, "'irq' is not a trace category"},
      {{kDemo, "--trace", "/dev/null", "--trace-range", "0x2000-0x1000"}, "--trace-range: '0x2000-0x1000' is not"},
      {{kDemo, "--trace", "/dev/null", "--trace-range", "nosuch"}, "--trace-range: no symbol 'nosuch' in"},
      {{kCp15, "--trace", "/dev/null", "--trace-range", "spin"}, "--trace-range: symbol 'spin' has no size"},
      // A failed trace write ends the run then, not after a long run of failing writes.
      {{kDemo, "--for", "1000s", "--trace", "/dev/full"}, "/dev/full: cannot write trace file"},
      // Keys from a file would run out and leave the run going for ever.
      {{kDemo, "--interactive"}, "--interactive needs a terminal on standard input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("s3c2410-sim: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

// Output that cannot be written is an error (exit 1, one line), not a silent loss.
TEST_F(CliTest, StandardOutputWriteErrorsEndTheRun) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string serial = (dir_ / "serial").string();
  const Case cases[] = {
      {{kDemo, "--for", "10s"}, "standard output: cannot write the serial output: No space left on device"},
      {{kDemo, "--for", "10s", "--press", "10ms", "--leds"},
       "standard output: cannot write the serial output and LED lines: No space left on device"},
      {{kDemo, "--for", "10s", "--press", "10ms", "--leds", "--serial", serial},
       "standard output: cannot write the LED lines: No space left on device"},
      {{"--help"}, "standard output: cannot write the help: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> argv = {SIM_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    test_support::RunOptions options;
    options.out = test_support::Stream::File("/dev/full");
    const test_support::RunResult r = test_support::RunProcess(argv, options);
    ASSERT_NE(r.code, -1) << "did not exit normally";
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "s3c2410-sim: " + c.message + "\n");
  }
}

TEST_F(CliTest, HelpListsOptionsMonitorCommandsAndExitCodes) {
  const Result r = Run({"--help"});
  EXPECT_EQ(r.code, 0);
  for (const char* s : {"--for", "--until", "--press", "--leds", "--trace", "--gdb", "--interactive", "--input-at",
                        "--input-file", "--serial TARGET", "Ctrl-A x", "monitor help", "monitor reset", "monitor time",
                        "monitor press", "monitor release", "monitor leds", "monitor serial [N]", "Exit status"})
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
  // The duration asked for, not the cycle the run happened to stop at.
  EXPECT_EQ(timeout.err, "s3c2410-sim: time-out: the text did not appear on the serial output within 0.02 s\n");
}

TEST_F(CliTest, StatsGiveInstructionsCyclesTimesAndSpeed) {
  const Result r = Run({kDemo, "--for", "20ms", "--stats"});
  EXPECT_EQ(r.code, 0) << r.err;
  double minstr = 0, mcycles = 0, simulated = 0, wall = 0, mips = 0;
  ASSERT_EQ(std::sscanf(r.err.c_str(),
                        "s3c2410-sim: %lf M instructions, %lf M cycles, %lf s simulated in %lf s wall = %lf MIPS",
                        &minstr, &mcycles, &simulated, &wall, &mips),
            5)
      << r.err;
  EXPECT_GT(minstr, 0);
  EXPECT_GE(mcycles, minstr);
  EXPECT_DOUBLE_EQ(simulated, 0.02);
}

TEST_F(CliTest, WarnsOfPressesAtOrAfterTheEnd) {
  const Result late = Run({kDemo, "--for", "20ms", "--press", "10ms,20ms,3s"});
  EXPECT_EQ(late.code, 0) << late.err;
  EXPECT_EQ(late.err, "s3c2410-sim: warning: no press at 0.02 s, 3 s: the run ends at 0.02 s (--for)\n");
  const Result in_time = Run({kDemo, "--for", "20ms", "--press", "10ms,19ms"});
  EXPECT_EQ(in_time.err, "");
}

// Exit code and peak resident memory (KB) of one run, output discarded.
std::pair<int, long> RunForMemory(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {SIM_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  test_support::RunOptions options;
  options.out = options.err = test_support::Stream::Null();
  options.limit = test_support::kForever;
  const test_support::RunResult r = test_support::RunProcess(argv, options);
  return {r.code, r.peak_rss_kb};
}

// 8,000 presses with 1,000 bounces each (4 million edges) cost a few dozen bytes a press:
// the edges are made as time reaches them, not stored up front (that took 2 GB). The
// warning names three of the presses the run does not reach, then counts the rest.
TEST_F(CliTest, ManyBouncingPressesCostLittleMemoryAndOneShortWarning) {
  std::string times = "100us";
  for (int i = 1; i < 8000; ++i) times += "," + std::to_string(1000 + i) + "us";
  const std::vector<std::string> many = {kDemo, "--for", "1ms", "--press", times, "--bounce", "1000,1ns"};
  const auto [code, rss_kb] = RunForMemory(many);
  const auto [one_code, one_rss_kb] = RunForMemory({kDemo, "--for", "1ms", "--press", "100us", "--bounce", "1000,1ns"});
  ASSERT_EQ(code, 0);
  ASSERT_EQ(one_code, 0);
  EXPECT_LT(rss_kb - one_rss_kb, 8000 * 256 / 1024) << "KB for 7,999 more presses";

  const Result r = Run(many);
  EXPECT_EQ(r.err,
            "s3c2410-sim: warning: no press at 0.001001 s, 0.001002 s, 0.001003 s and 7996 more: "
            "the run ends at 0.001 s (--for)\n");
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
  EXPECT_EQ(Run(args).out, r.out);                                  // same inputs, same output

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

// UART1's and UART2's lines go where --serial1 and --serial2 say and take --input1's and
// --input2's bytes; without a target a UART's output goes nowhere, never to standard output.
TEST_F(CliTest, Uart1AndUart2HaveLinesOfTheirOwn) {
  const fs::path one = dir_ / "uart1.txt", two = dir_ / "uart2.txt";
  const Result r = Run({kUartEcho, "--for", "5ms", "--serial1", one.string(), "--input1", "one", "--serial2",
                        two.string(), "--input2", "two\\n"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadAll(one), "one");
  EXPECT_EQ(ReadAll(two), "two\n");
  const Result none = Run({kUartEcho, "--for", "5ms", "--input1", "one", "--serial2", two.string(), "--input2", "2"});
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(ReadAll(two), "2");
}

TEST_F(CliTest, FaultGivesRegisterDumpWithDisassembly) {
  const Result r = Run({kFault, "--for", "1s", "--stop-on-fault"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("firmware fault"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("/fault.S:10: e16f0f10  clz r0, r0"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("instruction 0x00000010 <_start+0x10> at "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("r0  00001200"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cpsr 000000d3 [nzcv IF svc]"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("spsr 00000000 [no mode]"), std::string::npos) << r.err;  // no exception yet
}

TEST_F(CliTest, ThumbCodeIsDisassembledAsThumbInTheReportAndTheTrace) {
  const fs::path trace = dir_ / "trace.txt";
  const Result r = Run({kThumbFault, "--for", "1s", "--trace", trace.string(), "--stop-on-fault"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("undefined instruction 0xde00 (Thumb) at pc 0x00000012"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("0x00000012 <routine+0x2>: de00  "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("lr   0x00000011 <routine+0x1>"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[nzcv IFT svc]"), std::string::npos) << r.err;
  const std::string t = ReadAll(trace);
  EXPECT_NE(t.find("00000004  e12fff10  bx r0\n"), std::string::npos) << t;
  EXPECT_NE(t.find("00000008      2101  movs r1, #1\n"), std::string::npos) << t;
  EXPECT_NE(t.find("0000000c      f000  bl (first half: lr = pc + 0x0)\n"), std::string::npos) << t;
  EXPECT_NE(t.find("0000000e      f800  bl (second half: pc = lr + 0x0)\n"), std::string::npos) << t;
}

// Without --stop-on-fault the chip's answers: CLZ enters the undefined vector at 4, whose
// code runs on into a store outside the map at 0x1200 and back to CLZ; each is noted once
// with the register dump, and the counts come at the end.
TEST_F(CliTest, FaultsAnsweredAsTheChipAreNotedOnceThenCounted) {
  const Result r = Run({kFault, "--for", "2ms"});
  EXPECT_EQ(r.code, 0) << r.err;
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = 0; (at = r.err.find(text, at)) != std::string::npos; at += text.size()) ++n;
    return n;
  };
  EXPECT_EQ(count("s3c2410-sim: note: undefined instruction exception taken: unsupported instruction 0xe16f0f10 "
                  "(CLZ: ARMv5 or later) at pc 0x00000010 in svc mode"),
            1u)
      << r.err;
  EXPECT_EQ(count("/fault.S:10: e16f0f10  clz r0, r0"), 1u) << r.err;
  EXPECT_EQ(count("s3c2410-sim: note: no abort, as on the chip (a read gives 0, a write is lost): write of a word at "
                  "0x00001200 outside every memory and peripheral window at pc 0x00000008 in und mode"),
            1u)
      << r.err;
  EXPECT_NE(r.err.find("s3c2410-sim: note: faults answered as the chip does: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" data accesses outside every window, "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" undefined instruction exceptions); 2 shown above\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("firmware fault"), std::string::npos) << r.err;
}

// Raw images of a few instructions, for firmware that runs off the memory map.
void WriteWords(const fs::path& path, std::initializer_list<uint32_t> insns) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(std::data(insns)), static_cast<std::streamsize>(4 * insns.size()));
}
constexpr uint32_t kBranchToItself = 0xeafffffe;  // b .

// Firmware that runs off the memory map reads zeros (andeq r0, r0, r0) that execute on, and
// each fetch costs the bus cycles the chip spends, so the run ends at --for. One note for the
// run of fetches, one when it is long enough to be firmware lost, and the count at the end.
// Once, `s3c2410-sim --raw 30000000 loop.bin --for 1ms` (nothing at address 0: the core runs
// through the on-chip RAM's zeros into the hole after it) never ended: simulated time stood
// still at cycle 1024 and SIGTERM was ignored.
TEST_F(CliTest, RunningOffTheMapMovesTimeOnAndIsOneNote) {
  struct Case {
    std::string name;
    std::string address;  // where the instruction is loaded
    uint32_t insn;
    std::string from;  // the first fetch outside the map
  };
  const Case cases[] = {
      {"nothing at 0", "0x30000000", kBranchToItself, "0x00001000"},
      {"jump into the peripheral windows", "0", 0xe3a0f312, "0x48000000"},  // mov pc, #0x48000000
      {"jump into a hole", "0", 0xe3a0f206, "0x60000000"},                  // mov pc, #0x60000000
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path image = dir_ / "image.bin";
    WriteWords(image, {c.insn});
    const Result r = Run({"--raw", c.address, image.string(), "--for", "2ms"}, "", std::chrono::seconds(20));
    EXPECT_EQ(r.code, 0) << r.err;
    size_t notes = 0;
    for (size_t at = 0; (at = r.err.find("s3c2410-sim: note: no abort", at)) != std::string::npos; ++at) ++notes;
    EXPECT_EQ(notes, 1u) << r.err;
    EXPECT_NE(r.err.find("(the fetch reads 0: andeq r0, r0, r0): fetch at " + c.from + " outside RAM"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("s3c2410-sim: note: the firmware is lost: 4096 fetches in a row outside the memory map, "
                         "from " +
                         c.from + ", at 0.000"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("fetches outside RAM); 1 shown above\n"), std::string::npos) << r.err;

    const Result lost =
        Run({"--raw", c.address, image.string(), "--for", "1s", "--fail-on", "lost"}, "", std::chrono::seconds(20));
    EXPECT_EQ(lost.code, 4) << lost.err;
    EXPECT_NE(lost.err.find("s3c2410-sim: failed on lost (--fail-on): the firmware is lost: 4096 fetches"),
              std::string::npos)
        << lost.err;
  }
}

// Firmware that sends on UART1 and UART2 without setting their TXD pins (GPH4, GPH6) loses
// the bytes, and the user hears once per UART which pin is set to what.
TEST_F(CliTest, BytesLostToAPinNotSetUpAreOneNotePerUart) {
  const fs::path image = dir_ / "no_pins.bin";
  WriteWords(image, {
                        0xe3a00205,  // mov r0, #0x50000000
                        0xe3800901,  // orr r0, r0, #0x4000: UART1
                        0xe3a01005,  // mov r1, #5
                        0xe5801004,  // str r1, [r0, #4]: UCON, transmitter on
                        0xe3a01078,  // mov r1, #'x'
                        0xe5801020,  // str r1, [r0, #0x20]: UTXH, twice
                        0xe5801020,  //
                        0xe2800901,  // add r0, r0, #0x4000: UART2
                        0xe3a01005,  // mov r1, #5
                        0xe5801004,  // str r1, [r0, #4]
                        0xe3a01078,  // mov r1, #'x'
                        0xe5801020,  // str r1, [r0, #0x20]
                        0xe5801020,  //
                        kBranchToItself,
                    });
  const fs::path one = dir_ / "uart1.txt", two = dir_ / "uart2.txt";
  const Result r =
      Run({"--raw", "0", image.string(), "--for", "2ms", "--serial1", one.string(), "--serial2", two.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadAll(one) + ReadAll(two), "");
  EXPECT_EQ(r.err,
            "s3c2410-sim: note: UART1 sends on GPH4, which GPHCON sets to an input (bits 9-8 = 0), not TXD1 (2): what "
            "UART1 sends is lost until the firmware selects TXD1 there\n"
            "s3c2410-sim: note: UART2 sends on GPH6, which GPHCON sets to an input (bits 13-12 = 0), not TXD2 (2): "
            "what UART2 sends is lost until the firmware selects TXD2 there\n");
}

// The board restarts as a real one would, and the user is told once, with a count at the
// end when there were more; the trace shows each jump.
TEST_F(CliTest, JumpsToTheResetVectorAreNoted) {
  struct Case {
    std::string image;
    std::string count_line;  // empty: none expected
  };
  const Case cases[] = {
      {kResetJump1, ""},
      {kResetJump3,
       "s3c2410-sim: note: the firmware jumped to the reset vector 3 times, the last from 0x00000020 "
       "<_start+0x20> (lr 0x00000024 <done>) at 0.0000"},
  };
  const std::string first =
      "s3c2410-sim: note: the firmware jumped to the reset vector from 0x00000020 <_start+0x20> (lr 0x00000024 <done>) "
      "at 0.0000";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const fs::path trace = dir_ / "trace.txt";
    const Result r = Run({c.image, "--for", "1ms", "--trace", trace.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.rfind(first, 0), 0u) << r.err;
    size_t notes = 0;
    for (size_t at = 0; (at = r.err.find("note:", at)) != std::string::npos; ++at) ++notes;
    EXPECT_EQ(notes, c.count_line.empty() ? 1u : 2u) << r.err;
    if (!c.count_line.empty()) {
      EXPECT_NE(r.err.find(c.count_line), std::string::npos) << r.err;
    }
    const std::string t = ReadAll(trace);
    size_t jumps = 0;
    for (size_t at = 0;
         (at = t.find("jump to the reset vector from 0x00000020, lr 00000024\n", at)) != std::string::npos; ++at)
      ++jumps;
    EXPECT_EQ(jumps, c.count_line.empty() ? 1u : 3u) << t.substr(0, 2000);
  }
  // A run that never jumps there says nothing of it.
  EXPECT_EQ(Run({kDemo, "--for", "20ms"}).err, "");
}

// `b .` as the reset vector: the core spins at 0. A hang, told once, not a restart per turn.
TEST_F(CliTest, ABranchToItselfAtTheResetVectorIsOneHang) {
  const std::string spin = (dir_ / "spin.bin").string();
  std::ofstream(spin, std::ios::binary) << "\xfe\xff\xff\xea";  // b .
  const Result r = Run({"--raw", "0x0", spin, "--for", "10ms"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "s3c2410-sim: note: the firmware hangs at the reset vector (the instruction at 0x00000000 "
            "branches to itself) from 0.000000025 s\n");
}

// Each event --fail-on names ends the run at its first occurrence with exit 4 and one line
// that says what happened (instead of the note a run without it gives); a run without the
// event is not affected. The bytes still in UART0's transmitter come out first.
TEST_F(CliTest, FailOnEndsTheRunAtTheFirstNamedEvent) {
  const std::string spin = (dir_ / "spin.bin").string();
  std::ofstream(spin, std::ios::binary) << "\xfe\xff\xff\xea";  // b . at 0, watchdog on
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err_start;  // standard error begins with this
    std::string out;
  };
  const Case cases[] = {
      {{kResetJump3, "--for", "1s", "--fail-on", "reset"},
       4,
       "s3c2410-sim: failed on reset (--fail-on): the firmware jumped to the reset vector from 0x00000020 "
       "<_start+0x20> (lr 0x00000024 <done>) at 0.0000",
       ""},
      // The reset jumps are noted, the watchdog (never stopped) ends the run.
      {{kResetJump1, "--for", "1s", "--fail-on", "fault,watchdog"},
       4,
       "s3c2410-sim: note: the firmware jumped to the reset vector from 0x00000020 <_start+0x20> (lr 0x00000024 "
       "<done>) at 0.0000",
       ""},
      {{kResetJump1, "--for", "0.5s", "--fail-on", "watchdog"},
       0,
       "s3c2410-sim: note: the firmware jumped to the reset vector",
       ""},
      {{"--raw", "0", spin, "--for", "1s", "--fail-on", "hang,reset"},
       4,
       "s3c2410-sim: failed on hang (--fail-on): the firmware hangs at the reset vector (the instruction at "
       "0x00000000 branches to itself) from 0.000000025 s\n",
       ""},
      {{kPrintFault, "--for", "1s", "--fail-on", "fault"},
       4,
       "s3c2410-sim: failed on fault (--fail-on): firmware fault: undefined instruction 0xe7f000f0 at pc ",
       "start\n"},
      // Stopped at the fault, the run keeps its own code.
      {{kPrintFault, "--for", "1s", "--fail-on", "fault", "--stop-on-fault"},
       3,
       "s3c2410-sim: firmware fault: ",
       "start\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  const Result watchdog = Run({kResetJump1, "--for", "1s", "--fail-on", "watchdog"});
  EXPECT_NE(watchdog.err.find("\ns3c2410-sim: failed on watchdog (--fail-on): the watchdog reset the board at 0.56"),
            std::string::npos)
      << watchdog.err;
}

TEST_F(CliTest, TraceShowsInstructionsExceptionsAndPeripheralAccesses) {
  const fs::path trace = dir_ / "trace.txt";
  const Result r = Run({kDemo, "--for", "1ms", "--trace", trace.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string t = ReadAll(trace);
  // Watchdog off, the start-up SWI and its return, a UART status poll.
  EXPECT_NE(t.find("str r1, [r0]"), std::string::npos);
  EXPECT_NE(t.find("write word 0x53000000 <- 0x00000000"), std::string::npos);
  EXPECT_NE(
      t.find("exception software interrupt at 0x00000034: cpsr 000000d3 [nzcv IF svc], spsr 000000d3, lr 00000038"),
      std::string::npos);
  EXPECT_NE(t.find("movs pc, lr"), std::string::npos);
  EXPECT_NE(t.find("read  word 0x50000010 ->"), std::string::npos);
  EXPECT_EQ(Run({kDemo, "--for", "1ms", "--trace", trace.string()}).code, 0);
  EXPECT_EQ(ReadAll(trace), t);
}

// Each category alone, and a range: what they let through, and what they keep out.
TEST_F(CliTest, TraceFilterKeepsItsCategoriesInsideTheRange) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> present, absent;  // regular expressions, one line each
    std::string err = {};                      // on standard error
  };
  const std::string instruction = R"(^ +\d+ +\d+\.\d{9}  [0-9a-f]{8}  [0-9a-f]{8}  )";
  const std::vector<Case> cases = {
      {{kDemo},
       {instruction, "exception software interrupt at 0x00000034",
        R"(write word 0x53000000 <- 0x00000000  \(watchdog\))"},
       {}},
      {{kDemo, "--trace-filter", "exceptions"},
       {"exception software interrupt at 0x00000034: cpsr 000000d3"},
       {instruction, "read |write "}},
      {{kDemo, "--trace-filter", "mmio", "--trace-range", "0x53000000-0x53000004"},
       {R"(write word 0x53000000 <- 0x00000000  \(watchdog\)$)"},
       {instruction, "exception", R"(\(UART0\))"}},
      {{kCp15, "--trace-filter", "mmu"},
       {R"(cp15 c1, c0, 0 <- 0x0000107\d at 0x00000008 \(control: MMU off, D-cache off, I-cache on\)$)",
        R"(cp15 c8, c7, 0 <- 0x00000000 at 0x00000014 \(TLB operation\)$)",
        R"(cp15 c2, c0, 0 <- 0x30000000 at 0x0000001c \(translation table base\)$)"},
       {instruction, "cache operation"}},
      {{kCp15, "--trace-filter", "cache"},
       {"cp15 c1, c0, 0 <- .*control", R"(cp15 c7, c7, 0 <- 0x00000000 at 0x00000010 \(cache operation\)$)"},
       {"TLB operation", "translation table base"}},
      // Without the kernel, what needs it is not there, and the user is told so.
      {{kDemo, "--trace-filter", "tasks,calls"},
       {},
       {"task switch", "call "},
       "s3c2410-sim: warning: --trace-filter: the image does not define OSRunning"},
      {{kCp15, "--trace-filter", "instructions", "--trace-range", "setup"},
       {"00000008  ee010f10  mcr p15, #0, r0, c1, c0, #0$"},
       {"00000020  eafffffe", "cp15 "}},
  };
  const fs::path trace = dir_ / "trace.txt";
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--for", "1ms", "--trace", trace.string()});
    const Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    if (c.err.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    const std::string t = ReadAll(trace);
    const auto has = [&](const std::string& re) { return std::regex_search(t, std::regex(re, std::regex::multiline)); };
    for (const std::string& re : c.present)
      EXPECT_TRUE(has(re)) << c.args.back() << ": no " << re << "\n" << t.substr(0, 2000);
    for (const std::string& re : c.absent)
      EXPECT_FALSE(has(re)) << c.args.back() << ": " << re << "\n" << t.substr(0, 2000);
  }
}

// A fault, a note or the --fail-on event is an instant across the whole timeline.
TEST_F(CliTest, TimelineMarksFaultsNotesAndTheFailOnEvent) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string heading;
  };
  const std::vector<Case> cases = {
      {{kResetJump1}, 0, "the firmware jumped to the reset vector from 0x00000020"},
      {{kResetJump1, "--fail-on", "reset"}, 4, "failed on reset"},
      {{kFault, "--stop-on-fault"}, 3, "firmware fault"},
  };
  const fs::path timeline = dir_ / "t.json";
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--for", "1ms", "--timeline", timeline.string()});
    const Result r = Run(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    const nlohmann::json t = nlohmann::json::parse(ReadAll(timeline));
    const auto& events = t.at("traceEvents");
    const auto mark = std::find_if(events.begin(), events.end(), [&](const nlohmann::json& e) {
      return e["ph"] == "i" && e.value("s", "") == "g" && e["name"].get<std::string>().starts_with(c.heading);
    });
    ASSERT_NE(mark, events.end()) << c.heading << "\n" << t.dump(1);
    EXPECT_NE(r.err.find((*mark)["args"]["what"].get<std::string>().substr(0, 40)), std::string::npos)
        << "the mark says what standard error says: " << r.err;
  }
}

TEST_F(CliTest, SigintEndsAnUnboundedRunWithOutputFlushed) {
  const Result r = Run({kDemo}, "", std::chrono::milliseconds(500), SIGINT);
  EXPECT_EQ(r.code, 130);
  EXPECT_NE(r.err.find("interrupted at"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "hello\n");
}

TEST_F(CliTest, InteractiveQuitsOnKey) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto sim = pty.Start({kDemo, "--interactive"}, dir_ / "err");
  pty.Type('\x01');  // Ctrl-A x
  pty.Type('x');
  EXPECT_EQ(sim.Wait(), 0) << ReadAll(dir_ / "err");
  EXPECT_TRUE(pty.Restored());
  EXPECT_NE(pty.Output().find("hello"), std::string::npos);
}

// --interactive on a real terminal: every way of being told to stop (Ctrl-C, Ctrl-\, a
// hang-up, kill) leaves the terminal as it found it.
TEST_F(CliTest, InteractiveRestoresTheTerminalOnSignals) {
  for (const int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
    SCOPED_TRACE(sig);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    auto sim = pty.Start({kDemo, "--interactive"}, dir_ / "err");
    sim.Signal(sig);
    EXPECT_EQ(sim.Wait(), 130) << ReadAll(dir_ / "err");
    EXPECT_TRUE(pty.Restored());
  }
}

// The port a --gdb 0 simulator announces on standard error (0 when it does not in 10 s).
unsigned GdbPort(const fs::path& err) {
  unsigned port = 0;
  Eventually([&] {
    const std::string e = ReadAll(err);
    const size_t at = e.find("127.0.0.1:");
    return at != std::string::npos && std::sscanf(e.c_str() + at, "127.0.0.1:%u", &port) == 1;
  });
  return port;
}

// What the debugger connection `fd` receives, appended to `got` until it ends with `end`
// (or the connection does).
void ReceiveUntil(int fd, std::string_view end, std::string& got) {
  char c;
  while (!got.ends_with(end) && ::recv(fd, &c, 1, 0) == 1) got.push_back(c);
}

TEST_F(CliTest, SignalsEndADebuggerRunWaitingOrServing) {
  for (const bool serving : {false, true}) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(std::string(serving ? "serving, " : "waiting, ") + strsignal(sig));
      const std::string name = std::string(serving ? "serving-" : "waiting-") + std::to_string(sig);
      const fs::path err = dir_ / (name + ".err"), serial = dir_ / (name + ".txt");
      auto sim = StartSimulator({kDemo, "--gdb", "0", "--serial", serial.string()}, err);
      const unsigned port = GdbPort(err);
      ASSERT_NE(port, 0u) << ReadAll(err);
      int fd = -1;
      if (serving) {
        fd = test_support::ConnectLoopback(port);
        ASSERT_GE(fd, 0);
        ::send(fd, "$c#63", 5, 0);  // the board runs: the demo prints, then idles
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      sim.Signal(sig);
      EXPECT_EQ(sim.Wait(), 130) << ReadAll(err);
      EXPECT_NE(ReadAll(err).find("interrupted at"), std::string::npos) << ReadAll(err);
      if (serving) {
        EXPECT_EQ(ReadAll(serial), "hello\n");
      }
      if (fd >= 0) ::close(fd);
    }
  }
}

// A signal ends the run at once, however long the core would take to finish its slice of
// simulated time: spinning outside the memory map, or tracing every instruction of a loop.
// Once, `jump_io.elf --for 100ms` ignored SIGTERM for 23 minutes.
TEST_F(CliTest, SignalsEndARunAtOnceWhateverTheCoreDoes) {
  const fs::path outside = dir_ / "outside.bin", loop = dir_ / "loop.bin";
  WriteWords(outside, {0xe3a0f206});  // mov pc, #0x60000000
  WriteWords(loop, {kBranchToItself});
  const std::vector<std::string> cases[] = {
      {"--raw", "0", outside.string()},
      {"--raw", "0", loop.string(), "--trace", "/dev/null"},
      {"--raw", "0", outside.string(), "--gdb", "0"},  // continued by the debugger
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    const fs::path err = dir_ / "err.txt";
    auto sim = StartSimulator(args, err);
    int fd = -1;
    if (args.back() == "0") {
      const unsigned port = GdbPort(err);
      ASSERT_NE(port, 0u) << ReadAll(err);
      fd = test_support::ConnectLoopback(port);
      ASSERT_GE(fd, 0);
      ::send(fd, "$c#63", 5, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto signalled = std::chrono::steady_clock::now();
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 130) << ReadAll(err);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(1));
    EXPECT_NE(ReadAll(err).find("interrupted at"), std::string::npos) << ReadAll(err);
    if (fd >= 0) ::close(fd);
  }
}

// The GDB server outlives a dropped connection (the board waits, stopped) and ends on detach.
TEST_F(CliTest, GdbReconnectsAfterALostConnection) {
  const fs::path err = dir_ / "err";
  auto sim = StartSimulator({kDemo, "--gdb", "0"}, err);
  const unsigned port = GdbPort(err);
  ASSERT_NE(port, 0u) << ReadAll(err);
  auto exchange = [&](const std::string& send, size_t reply_size) {
    const int fd = test_support::ConnectLoopback(port);
    std::string got;
    if (fd >= 0) {
      ::send(fd, send.data(), send.size(), 0);
      char c;
      while (got.size() < reply_size && ::recv(fd, &c, 1, 0) == 1) got.push_back(c);
      ::close(fd);
    }
    return got;
  };
  EXPECT_EQ(exchange("$s#73", 8), "+$S05#b8");  // one step, then the connection drops
  // The next debuggers find the board one instruction on from reset, and not running.
  const std::string pc = exchange("$p0f#06", 13);
  EXPECT_EQ(pc.size(), 13u) << pc;
  EXPECT_NE(pc, "+$00000000#80");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(exchange("$p0f#06", 13), pc);
  EXPECT_EQ(exchange("$D#44", 8), "+$OK#9a");
  EXPECT_EQ(sim.Wait(), 0) << ReadAll(err);
  const std::string e = ReadAll(err);
  EXPECT_NE(e.find("debugger disconnected"), std::string::npos) << e;
  EXPECT_NE(e.find("debugger detached"), std::string::npos) << e;
}

// Under the debugger the serial output reaches its file, or a pipe on standard output, as
// the target runs, not only when the debugger leaves: stopped with Ctrl-C, the reader has
// what the program sent.
TEST_F(CliTest, GdbSerialOutputReachesTheReaderWhileStopped) {
  for (const bool to_file : {true, false}) {
    SCOPED_TRACE(to_file ? "--serial FILE" : "standard output, a pipe");
    const fs::path err = dir_ / (to_file ? "err-file" : "err-pipe"), serial = dir_ / "serial";
    std::vector<std::string> args{kDemo, "--gdb", "0"};
    if (to_file) args.insert(args.end(), {"--serial", serial.string()});
    test_support::Streams streams;
    streams.out = test_support::Stream::Pipe();
    auto sim = StartSimulator(args, err, streams);
    const int out = sim.out();
    const unsigned port = GdbPort(err);
    ASSERT_NE(port, 0u) << ReadAll(err);
    const int fd = test_support::ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    ::send(fd, "$c#63", 5, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::send(fd, "\x03", 1, 0);
    std::string got;
    ReceiveUntil(fd, "#b5", got);
    ASSERT_TRUE(got.ends_with("$S02#b5")) << got;
    std::string piped;
    char c;
    pollfd ready{out, POLLIN, 0};
    while (!to_file && piped.find("hello") == std::string::npos && ::poll(&ready, 1, 2000) == 1 &&
           ::read(out, &c, 1) == 1)
      piped.push_back(c);
    const std::string text = to_file ? ReadAll(serial) : piped;
    EXPECT_NE(text.find("hello"), std::string::npos) << text;
    ::send(fd, "+$D#44", 6, 0);
    ::close(fd);
    EXPECT_EQ(sim.Wait(), 0) << ReadAll(err);
  }
}

// A line with someone at the other end keeps the run to wall-clock time while the debugger
// lets the target run too: half a second of continuing is about half a second simulated.
// It ran at the simulator's speed (21 s simulated in 5 s).
TEST_F(CliTest, GdbContinuePacedByAPseudoTerminal) {
  const fs::path err = dir_ / "err";
  auto sim = StartSimulator({kDemo, "--gdb", "0", "--serial", "pty"}, err);
  const unsigned port = GdbPort(err);
  ASSERT_NE(port, 0u) << ReadAll(err);
  const int fd = test_support::ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  ::send(fd, "$c#63", 5, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::send(fd, "\x03", 1, 0);
  std::string got;
  ReceiveUntil(fd, "$S02#b5", got);
  const std::string time = "+" + sim::gdb::Frame("qRcmd," + sim::gdb::ToHex("time"));
  ::send(fd, time.data(), time.size(), 0);
  ReceiveUntil(fd, "$OK#9a", got);
  const size_t at = got.find("$O");
  ASSERT_NE(at, std::string::npos) << got;
  const std::string said = sim::gdb::FromHex(got.substr(at + 2, got.find('#', at) - at - 2)).value_or("");
  EXPECT_LT(std::stod(said), 1.0) << said;
  ::send(fd, "+$D#44", 6, 0);
  ::close(fd);
  EXPECT_EQ(sim.Wait(), 0) << ReadAll(err);
}

// A fault under the debugger: the same register dump as without it, on standard error and
// in console packets ahead of the stop reply.
TEST_F(CliTest, GdbFaultStopCarriesTheRegisterDump) {
  const fs::path err = dir_ / "err";
  auto sim = StartSimulator({kFault, "--gdb", "0"}, err);
  const unsigned port = GdbPort(err);
  ASSERT_NE(port, 0u) << ReadAll(err);
  const int fd = test_support::ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  ::send(fd, "$c#63", 5, 0);
  std::string got;
  ReceiveUntil(fd, "$S04#b7", got);
  ASSERT_TRUE(got.ends_with("$S04#b7")) << got;
  std::string console;
  for (size_t at = 0; (at = got.find("$O", at)) != std::string::npos; ++at)
    console += sim::gdb::FromHex(got.substr(at + 2, got.find('#', at) - at - 2)).value_or("<bad hex>");
  ::send(fd, "+$D#44", 6, 0);
  ::close(fd);
  EXPECT_EQ(sim.Wait(), 0) << ReadAll(err);
  const std::string e = ReadAll(err);
  for (const std::string& where : {console, e}) {
    EXPECT_NE(where.find("firmware fault: unsupported instruction"), std::string::npos) << where;
    EXPECT_NE(where.find("/fault.S:10: e16f0f10  clz r0, r0"), std::string::npos) << where;
    EXPECT_NE(where.find("cpsr 000000d3 [nzcv IF svc]"), std::string::npos) << where;
  }
  EXPECT_NE(e.find("s3c2410-sim: firmware fault"), std::string::npos) << e;
}

}  // namespace
