// The symbolizer against the real images, with binutils' addr2line as the reference: the
// same function, demangled, and the same source file and line for every function's start
// and for addresses inside functions.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "board_run.h"
#include "loader/image.h"
#include "process.h"
#include "symbols/symbolizer.h"

namespace fwtest {
namespace {

// addr2line's two lines for `address`: the function, then file:line.
std::pair<std::string, std::string> Addr2Line(const std::filesystem::path& image,
                                              uint32_t address) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", address);
  const std::string out =
      test_support::RunProcess({"arm-none-eabi-addr2line", "-f", "-C", "-e", image.string(), hex})
          .out;
  const size_t nl = out.find('\n');
  std::string where = out.substr(nl + 1);
  if (!where.empty() && where.back() == '\n') where.pop_back();
  if (const size_t space = where.find(" ("); space != std::string::npos)
    where.resize(space);  // "(discriminator N)"
  return {out.substr(0, nl), where};
}

TEST(Symbolizer, AgreesWithAddr2Line) {
  for (const auto& path : {LatencyImage(), TasksImage()}) {
    SCOPED_TRACE(path);
    const sim::Image image = sim::Image::ReadFile(path);
    const sim::symbols::Symbolizer symbolizer(image, path);
    ASSERT_TRUE(symbolizer.has_lines());
    int compared = 0;
    for (const sim::Symbol& s : image.symbols()) {
      if (s.size < 8 || s.value < 0x30000000 || s.value >= 0x31000000)
        continue;  // functions in SDRAM
      for (uint32_t address : {s.value, s.value + ((s.size / 2) & ~3u)}) {
        SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(address));
        const auto [function, where] = Addr2Line(path, address);
        const sim::symbols::Location at = symbolizer.Locate(address);
        EXPECT_EQ(at.function, sim::symbols::Demangle(s.name));
        EXPECT_EQ(at.offset, address - s.value);
        if (where.rfind("??", 0) == 0) {
          EXPECT_FALSE(at.source);
          continue;
        }
        ASSERT_TRUE(at.source);
        const std::string ours = at.source->file + ":" + std::to_string(at.source->line);
        EXPECT_TRUE(where.size() >= ours.size() &&
                    where.compare(where.size() - ours.size(), ours.size(), ours) == 0)
            << "ours " << ours << ", addr2line " << where;
        ++compared;
      }
    }
    EXPECT_GT(compared, 40);
  }
}

TEST(Symbolizer, DescribesWithDemangledNameAndLine) {
  const sim::Image image = sim::Image::ReadFile(TasksImage());
  const sim::symbols::Symbolizer symbolizer(image, TasksImage());
  const sim::Symbol* producer = nullptr;
  for (const sim::Symbol& s : image.symbols())
    if (s.name == "_ZL8ProducerPv") producer = &s;
  ASSERT_NE(producer, nullptr);
  const std::string text = symbolizer.Describe(producer->value + 4);
  EXPECT_NE(text.find(" <Producer(void*)+0x4> at "), std::string::npos) << text;
  EXPECT_NE(text.find("gdb_tasks.cpp:"), std::string::npos) << text;
  EXPECT_EQ(symbolizer.Describe(0x2F000000 - 4), "0x2efffffc");  // nothing there

  EXPECT_EQ(sim::symbols::Demangle("_ZL8ProducerPv"), "Producer(void*)");
  EXPECT_EQ(sim::symbols::Demangle("Task1"), "Task1");
}

TEST(Symbolizer, FunctionNameDropsParametersAndAnonymousNamespace) {
  const std::pair<const char*, const char*> cases[] = {
      {"_ZL8ProducerPv", "Producer"},
      {"Task1", "Task1"},
      {"_ZN12_GLOBAL__N_110WaiterTaskEPv", "WaiterTask"},
      {"_ZL12OS_EventPendP8os_eventtPhj.isra.0", "OS_EventPend"},
      {"_ZN3app12_GLOBAL__N_14PollEv", "app::Poll"},
  };
  for (const auto& [symbol, name] : cases)
    EXPECT_EQ(sim::symbols::FunctionName(symbol), name) << symbol;
}

}  // namespace
}  // namespace fwtest
