#include "board_run.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "core/arm_state.h"
#include "loader/load.h"

namespace fwtest {

BoardRun::BoardRun(const std::filesystem::path& image) : image_(sim::Image::ReadFile(image)) {
  sim::LoadImage(image_, machine_.bus());
  machine_.events().Subscribe(*this);
  machine_.SetStopOnFault(true);  // the firmware must never fault: stop where it does
  machine_.Reset();
}

BoardRun::~BoardRun() { machine_.events().Unsubscribe(*this); }

void BoardRun::OnLeds(sim::SimTime t, uint8_t lit) { leds_.push_back({sim::NsOf(t), lit}); }

void BoardRun::OnSerialByte(sim::SimTime, uint8_t byte) {
  serial_.push_back(static_cast<char>(byte));
}

const sim::Symbol& BoardRun::Named(const std::string& name) const {
  for (const sim::Symbol& s : image_.symbols()) {
    if (s.name == name) return s;
  }
  throw std::runtime_error("no symbol " + name + " in " + image_.origin());
}

uint32_t BoardRun::Symbol(const std::string& name) const { return Named(name).value; }
uint32_t BoardRun::SymbolSize(const std::string& name) const { return Named(name).size; }

uint32_t BoardRun::Word(uint32_t address) {
  std::array<uint8_t, 4> b{};
  if (!machine_.bus().DebugRead(address, b)) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "cannot read 0x%08X", address);
    throw std::runtime_error(msg);
  }
  return b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
}

uint8_t BoardRun::Byte(uint32_t address) { return Word(address & ~3u) >> (8 * (address & 3)); }

sim::RunOutcome BoardRun::Run(uint64_t ns) { return machine_.RunFor(ns); }

bool BoardRun::RunTo(const std::string& symbol, uint64_t limit_ns) {
  uint32_t address = Symbol(symbol) & ~1u;
  machine_.debug().AddBreakpoint(address);
  sim::RunOutcome outcome = machine_.RunFor(limit_ns);
  machine_.debug().RemoveBreakpoint(address);
  return outcome == sim::RunOutcome::Breakpoint && machine_.cpu().state().r[15] == address;
}

std::string BoardRun::FaultReport() {
  const auto& fault = machine_.cpu().fault();
  if (!fault) return {};
  std::string out = fault->what + "\n";
  const sim::ArmState& s = machine_.cpu().state();
  char line[64];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(line, sizeof line, "r%-2d = 0x%08X%s", i, s.r[i], i % 4 == 3 ? "\n" : "  ");
    out += line;
  }
  std::snprintf(line, sizeof line, "cpsr = 0x%08X\n", s.cpsr);
  out += line;
  if (auto hit = image_.SymbolAt(fault->pc)) {
    out += "in " + std::string(hit->symbol->name) + "+" + std::to_string(hit->offset) + "\n";
  }
  return out;
}

std::filesystem::path FirmwareBuild() {
  const char* build = std::getenv("FW_BUILD");
  if (!build || std::string_view(build) == "arm") return FW_ARM_DIR;
  if (std::string_view(build) == "thumb") return FW_THUMB_DIR;
  throw std::invalid_argument("FW_BUILD is '" + std::string(build) + "': 'arm' or 'thumb'");
}

std::filesystem::path LatencyImage() { return FirmwareBuild() / "App/latency.elf"; }
std::filesystem::path DriversImage() {
  return FirmwareBuild() / "tests/firmware/images/drivers.elf";
}
std::filesystem::path UserIsrImage() {
  return FirmwareBuild() / "tests/firmware/images/user_isr.elf";
}
std::filesystem::path TaskFaultsImage() {
  return FirmwareBuild() / "tests/firmware/images/task_faults.elf";
}
std::filesystem::path TasksImage() {
  return FirmwareBuild() / "tests/firmware/images/gdb_tasks.elf";
}
std::filesystem::path UnoptimisedImage(const std::string& relative) {
  return std::filesystem::path(FW_O0_DIR) / relative;
}
std::filesystem::path SimulatorPath() { return FW_SIMULATOR; }
std::filesystem::path StressImage(const std::string& variant) {
  return (variant == "O0" ? std::filesystem::path(FW_O0_DIR) : FirmwareBuild()) /
         "tests/firmware/images/stress.elf";
}

}  // namespace fwtest
