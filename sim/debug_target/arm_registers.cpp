#include "debug_target/arm_registers.h"

#include <array>
#include <string>

namespace sim::gdb {
namespace {

constexpr std::array<BankedRegister, reg::kCount - reg::kSpsr - 1> kBanked{{
    {"r8_fiq", Bank::Fiq, 8},          {"r9_fiq", Bank::Fiq, 9},          {"r10_fiq", Bank::Fiq, 10},
    {"r11_fiq", Bank::Fiq, 11},        {"r12_fiq", Bank::Fiq, 12},        {"r13_fiq", Bank::Fiq, 13},
    {"r14_fiq", Bank::Fiq, 14},        {"r13_irq", Bank::Irq, 13},        {"r14_irq", Bank::Irq, 14},
    {"r13_svc", Bank::Supervisor, 13}, {"r14_svc", Bank::Supervisor, 14}, {"r13_abt", Bank::Abort, 13},
    {"r14_abt", Bank::Abort, 14},      {"r13_und", Bank::Undefined, 13},  {"r14_und", Bank::Undefined, 14},
    {"spsr_fiq", Bank::Fiq, -1},       {"spsr_irq", Bank::Irq, -1},       {"spsr_svc", Bank::Supervisor, -1},
    {"spsr_abt", Bank::Abort, -1},     {"spsr_und", Bank::Undefined, -1},
}};

std::string Description() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n<architecture>arm</architecture>\n"
      "<feature name=\"org.gnu.gdb.arm.core\">\n"
      "<flags id=\"psr_flags\" size=\"4\">"
      "<field name=\"M\" start=\"0\" end=\"4\"/><field name=\"T\" start=\"5\" end=\"5\"/>"
      "<field name=\"F\" start=\"6\" end=\"6\"/><field name=\"I\" start=\"7\" end=\"7\"/>"
      "<field name=\"V\" start=\"28\" end=\"28\"/><field name=\"C\" start=\"29\" end=\"29\"/>"
      "<field name=\"Z\" start=\"30\" end=\"30\"/><field name=\"N\" start=\"31\" end=\"31\"/>"
      "</flags>\n";
  for (int i = 0; i <= 12; ++i) xml += "<reg name=\"r" + std::to_string(i) + "\" bitsize=\"32\" type=\"uint32\"/>\n";
  xml +=
      "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
      "<reg name=\"lr\" bitsize=\"32\"/>\n"
      "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
      "<reg name=\"cpsr\" bitsize=\"32\" regnum=\"16\" type=\"psr_flags\"/>\n"
      "</feature>\n<feature name=\"org.s3c2410.sim.banked\">\n";
  const auto system = [&xml](const char* name) {
    xml += std::string("<reg name=\"") + name + "\" bitsize=\"32\" type=\"uint32\" group=\"system\"/>\n";
  };
  system("spsr");
  for (const BankedRegister& b : kBanked) system(b.name);
  xml += "</feature>\n</target>\n";
  return xml;
}

}  // namespace

const BankedRegister& BankedRegisterOf(int n) { return kBanked[static_cast<size_t>(n - reg::kSpsr - 1)]; }

const RegisterLayout& ArmRegisterLayout() {
  static const RegisterLayout layout{Description(), reg::kCount, reg::kPc, reg::kCpsr};
  return layout;
}

}  // namespace sim::gdb
