#include "cli/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace sim::cli {
namespace {

Options Parse(std::vector<std::string_view> args) { return ParseOptions(args); }

// Refused with a one-line message that contains `message`.
void ExpectRefused(const std::vector<std::string_view>& args, const std::string& message) {
  try {
    Parse(args);
    ADD_FAILURE() << "accepted: " << message;
  } catch (const UsageError& e) {
    EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
  }
}

TEST(ParseDuration, UnitsAndExactFractions) {
  const std::vector<std::pair<std::string_view, std::optional<uint64_t>>> cases = {
      {"10s", 10'000'000'000},
      {"4.5s", 4'500'000'000},
      {"2", 2'000'000'000},
      {"250ms", 250'000'000},
      {"0.1ms", 100'000},
      {"100us", 100'000},
      {"20ns", 20},
      {"1.000000001s", 1'000'000'001},
      // Zeros past the nanosecond change nothing; any other digit there is too fine.
      {"1.0000000000s", 1'000'000'000},
      {"2.50000000000000000000s", 2'500'000'000},
      {"7.0ns", 7},
      {"1.0000000001s", std::nullopt},
      {"", std::nullopt},
      {"s", std::nullopt},
      {"1.s", std::nullopt},
      {".5s", std::nullopt},
      {"-1s", std::nullopt},
      {"1.5ns", std::nullopt},  // below 1 ns
      {"3m", std::nullopt},
      {"1e3s", std::nullopt},
      {"99999999999999999999s", std::nullopt},
      {"18446744074s", std::nullopt},    // overflows 64-bit nanoseconds
      {"18446744073.9s", std::nullopt},  // the fraction overflows
  };
  for (const auto& [text, ns] : cases) EXPECT_EQ(ParseDuration(text), ns) << text;
}

TEST(FormatDuration, ExactSecondsWithoutTrailingZeros) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {2'000'000'000, "2 s"},
      {4'500'000'000, "4.5 s"},
      {250'000'000, "0.25 s"},
      {1, "0.000000001 s"},
      {0, "0 s"},
      {1'000'000'001, "1.000000001 s"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(FormatDuration(ns), text) << ns;
  // What ParseDuration reads back gives the same text.
  for (const auto& [ns, text] : cases) EXPECT_EQ(ParseDuration(text.substr(0, text.size() - 2)), ns) << text;
}

TEST(ParseEscapes, Sequences) {
  EXPECT_EQ(ParseEscapes("a\\r\\n\\t\\\\b"), "a\r\n\t\\b");
  EXPECT_EQ(ParseEscapes("\\x41\\x7e"), "A~");
  EXPECT_EQ(ParseEscapes("\\x4"), std::nullopt);
  EXPECT_EQ(ParseEscapes("\\xzz"), std::nullopt);
  EXPECT_EQ(ParseEscapes("\\q"), std::nullopt);
  EXPECT_EQ(ParseEscapes("end\\"), std::nullopt);
}

TEST(ParseOptions, FullCommandLine) {
  const Options o = Parse({"fw.elf", "--for", "10s", "--press=2s,4.5s", "--leds", "--until", "time:\\r\\n", "--bounce",
                           "3,20us", "--hold", "50ms", "--serial", "out.txt", "--trace", "t.txt"});
  EXPECT_EQ(o.image, "fw.elf");
  EXPECT_EQ(o.duration_ns, 10'000'000'000u);
  EXPECT_EQ(o.presses_ns, (std::vector<uint64_t>{2'000'000'000, 4'500'000'000}));
  EXPECT_TRUE(o.leds);
  EXPECT_EQ(o.until, "time:\r\n");
  EXPECT_EQ(o.bounce_count, 3u);
  EXPECT_EQ(o.bounce_interval_ns, 20'000u);
  EXPECT_EQ(o.hold_ns, 50'000'000u);
  EXPECT_EQ(o.serial_file, "out.txt");
  EXPECT_EQ(o.trace_file, "t.txt");
  EXPECT_FALSE(o.pace);

  const Options raw = Parse({"--raw", "0x30000000", "--gdb", "1234", "fw.bin"});
  EXPECT_EQ(raw.raw_address, 0x30000000u);
  EXPECT_EQ(raw.gdb_port, 1234);
  EXPECT_FALSE(raw.gdb_nowait);
  // The run's own ends and failures hold under the debugger too.
  const Options free = Parse(
      {"fw.elf", "--gdb", "0", "--gdb-nowait", "--for", "1s", "--until", "x", "--fail-on", "vector-write", "--tasks"});
  EXPECT_TRUE(free.gdb_nowait && free.duration_ns && free.until && free.FailsOn(FailEvent::VectorWrite));

  EXPECT_EQ(Parse({"fw.elf", "--web", "0", "--for", "2s", "--serial", "out.txt"}).web_port, 0);
  EXPECT_TRUE(Parse({"-h"}).help);
  // Events accumulate over lists and repeats.
  const Options fail = Parse({"fw.elf", "--fail-on", "watchdog,hang", "--fail-on=reset"});
  EXPECT_TRUE(fail.FailsOn(FailEvent::Reset) && fail.FailsOn(FailEvent::Watchdog) && fail.FailsOn(FailEvent::Hang));
  EXPECT_FALSE(fail.FailsOn(FailEvent::Fault));
  EXPECT_EQ(FailEventName(FailEvent::Watchdog), "watchdog");
  EXPECT_EQ(Parse({"--", "--odd-name.elf"}).image, "--odd-name.elf");
}

// Serial input in command-line order, timed or not; the last --serial wins.
TEST(ParseOptions, SerialInputsAndTargets) {
  const Options o = Parse({"fw.elf", "--input", "a\\n", "--input-at", "1.5s:b:c", "--input-file", "in.txt",
                           "--input-at", "0:", "--serial", "pty"});
  EXPECT_EQ(
      o.serial_inputs,
      (std::vector<SerialInputAt>{
          {0, "a\n", std::nullopt}, {1'500'000'000, "b:c", std::nullopt}, {0, "", "in.txt"}, {0, "", std::nullopt}}));
  EXPECT_TRUE(o.serial_pty);
  const Options tcp = Parse({"fw.elf", "--serial", "pty", "--serial", "tcp:0"});
  EXPECT_FALSE(tcp.serial_pty);
  EXPECT_EQ(tcp.serial_tcp_port, 0);
  const Options file = Parse({"fw.elf", "--serial", "tcp:5555", "--serial", "tcp.log"});
  EXPECT_EQ(file.serial_tcp_port, std::nullopt);
  EXPECT_EQ(file.serial_file, "tcp.log");
  // UART1 and UART2: none by default, each its own choice, their inputs tagged with the UART.
  EXPECT_EQ(o.serial_lines, (std::array<SerialLine, 2>{}));
  const Options more = Parse({"fw.elf", "--serial1", "tcp:0", "--serial2", "u2.log", "--input2", "x\\r", "--input1",
                              "y", "--serial2", "none"});
  EXPECT_EQ(more.serial_lines[0], (SerialLine{std::nullopt, false, 0}));
  EXPECT_EQ(more.serial_lines[1], SerialLine{});
  EXPECT_EQ(more.serial_inputs, (std::vector<SerialInputAt>{{0, "x\r", std::nullopt, 2}, {0, "y", std::nullopt, 1}}));
  EXPECT_TRUE(Parse({"fw.elf", "--serial1", "pty"}).serial_lines[0].pty);
}

TEST(ParseOptions, ErrorsAreOneLine) {
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
      {{}, "no image given"},
      {{"a.elf", "b.elf"}, "more than one image"},
      {{"a.elf", "--frob"}, "unknown option --frob"},
      {{"a.elf", "-x"}, "unknown option -x"},
      {{"a.elf", "--press", "18446744073s", "--hold", "1s"}, "beyond the time range"},
      {{"a.elf", "--for"}, "--for needs a value"},
      {{"a.elf", "--for", "soon"}, "--for: 'soon' is not a duration"},
      {{"a.elf", "--for", "0s"}, "above zero"},
      {{"a.elf", "--press", "1s,,2s"}, "--press: '' is not a time"},
      {{"a.elf", "--leds=yes"}, "--leds takes no value"},
      {{"a.elf", "--gdb", "65536"}, "not a TCP port"},
      {{"a.elf", "--raw", "zz"}, "not a hexadecimal address"},
      {{"a.elf", "--raw", "0x100000000"}, "not a hexadecimal address"},
      {{"a.elf", "--bounce", "0"}, "COUNT[,INTERVAL]"},
      {{"a.elf", "--until", ""}, "the text is empty"},
      {{"a.elf", "--gdb-nowait"}, "--gdb-nowait needs --gdb"},
      {{"a.elf", "--gdb", "0", "--interactive"}, "cannot be combined"},
      {{"a.elf", "--initrd", "rd"}, "--initrd and --append need --linux"},
      {{"a.elf", "--append", "quiet"}, "--initrd and --append need --linux"},
      {{"zImage", "--linux", "--raw", "0"}, "--linux cannot be combined with --raw"},
      {{"a.elf", "--input-at", "5s"}, "--input-at: '5s' is not TIME:TEXT"},
      {{"a.elf", "--input-at", "soon:x"}, "--input-at: 'soon:x' is not TIME:TEXT"},
      {{"a.elf", "--input-at", "1s:\\q"}, "--input-at: '1s:\\q' is not TIME:TEXT"},
      {{"a.elf", "--serial", "tcp:65536"}, "--serial: 'tcp:65536' is not tcp:PORT"},
      {{"a.elf", "--serial", "tcp:"}, "--serial: 'tcp:' is not tcp:PORT"},
      {{"a.elf", "--fail-on", "reset,reboot"},
       "--fail-on: 'reboot' is not an event (reset, watchdog, fault, hang, vector-write, lost)"},
      {{"a.elf", "--fail-on", ""}, "--fail-on: '' is not an event"},
      {{"a.elf", "--expect", "x", "--until", "y"}, "--until cannot be combined with script steps"},
      {{"a.elf", "--gdb", "0", "--send", "x"}, "--gdb cannot be combined with script steps"},
      {{"a.elf", "--script", "/nonexistent/s"}, "--script: /nonexistent/s: cannot open file"},
      {{"a.elf", "--expect-timeout", "0s"}, "above zero"},
      {{"a.elf", "--snapshot-at", "1s"}, "--snapshot-at needs --snapshot-save"},
      {{"a.elf", "--gdb", "0", "--snapshot-save", "s", "--snapshot-at", "1s"},
       "--gdb cannot be combined with --snapshot-at"},
      {{"a.elf", "--web", "http"}, "--web: 'http' is not a TCP port"},
      {{"a.elf", "--web", "0", "--gdb", "0"}, "--web cannot be combined with --gdb"},
      {{"a.elf", "--web", "0", "--interactive"}, "--web cannot be combined with --interactive"},
      {{"a.elf", "--web", "0", "--serial", "tcp:0"}, "--web cannot be combined with --serial pty or tcp"},
      {{"a.elf", "--web", "0", "--expect", "x"}, "--web cannot be combined with script steps"},
  };
  for (const auto& [args, message] : cases) ExpectRefused(args, message);
}

// The command line's steps and a script file's, in command-line order; the command line's
// named by their place, the file's by their line.
TEST(ParseOptions, StepsInCommandLineOrder) {
  const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) / "options_test.script";
  std::ofstream(file) << "fail-on hang\nexpect b\n";
  const Options o = Parse({"a.elf", "--expect", "a\\n", "--script", file.c_str(), "--send", "c", "--fail-on", "reset"});
  ASSERT_EQ(o.steps.size(), 3u);
  EXPECT_EQ(o.steps[0].text, "a\n");
  EXPECT_EQ(o.steps[0].where, "step 1");
  EXPECT_EQ(o.steps[1].where, file.string() + ":2");
  EXPECT_EQ(o.steps[2].kind, ScriptStep::Kind::Send);
  EXPECT_EQ(o.steps[2].where, "step 3");
  EXPECT_EQ(o.fail_on, ParseFailEvents("hang,reset"));
  std::filesystem::remove(file);
}

// Each output on a file of its own and on none the run reads, however the paths are spelt:
// two outputs on one file would interleave, an output over an input would truncate it.
TEST(ParseOptions, OutputsOnFilesOfTheirOwn) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(testing::TempDir()) / "options_test_files";
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  const std::string image = (dir / "fw.elf").string();
  std::ofstream(image) << "image";
  const std::string link = (dir / "link.elf").string();
  const std::string hard = (dir / "hard.elf").string();
  fs::create_symlink(image, link);
  fs::create_hard_link(image, hard);
  const std::string out = (dir / "out").string();  // not there yet: the run makes it
  const std::string dotted = (dir / "." / "out").string();
  const std::string up = (dir / "sub" / ".." / "out").string();

  const std::string interleave = " are the same file: the outputs would interleave";
  const std::string overwrite = " are the same file: the output would overwrite the input";
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
      {{"a.elf", "--vcd", "./new.vcd", "--timeline", "new.vcd"}, "--timeline new.vcd and --vcd ./new.vcd" + interleave},
      {{image, "--trace", dotted, "--serial", out}, "--serial " + out + " and --trace " + dotted + interleave},
      {{image, "--timeline", out, "--vcd", up}, "--timeline " + out + " and --vcd " + up + interleave},
      {{"a.elf", "--serial1", "new.log", "--serial2", "./new.log"},
       "--serial1 new.log and --serial2 ./new.log" + interleave},
      {{"a.elf", "--vcd", "run.vcd", "--trace", "run.gtkw"},
       "--trace run.gtkw and --vcd's save file run.gtkw" + interleave},
      {{"a.elf", "--vcd", "run.gtkw"}, "--vcd run.gtkw and --vcd's save file run.gtkw" + interleave},
      {{image, "--trace", link}, "--trace " + link + " and the image " + image + overwrite},
      {{link, "--vcd", hard}, "--vcd " + hard + " and the image " + link + overwrite},
      {{"a.elf", "--input-file", "in.txt", "--serial", "./in.txt"},
       "--serial ./in.txt and --input-file in.txt" + overwrite},
      {{"zImage", "--linux", "--initrd", image, "--timeline", link},
       "--timeline " + link + " and --initrd " + image + overwrite},
  };
  for (const auto& [args, message] : cases) ExpectRefused(args, message);

  // A device takes any number of outputs, and an input may be read twice.
  const Options o = Parse({image, "--trace", "/dev/null", "--vcd", "/dev/null", "--serial", out, "--input-file", link});
  EXPECT_EQ(o.vcd_file, "/dev/null");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sim::cli
