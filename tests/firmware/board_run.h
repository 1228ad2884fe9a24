// A firmware image booted on the simulated board, with what the tests look at: symbols,
// memory and chip registers read without side effects, breakpoints, LED history, faults.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "board/machine.h"
#include "core/cpu.h"
#include "debug/cpu_debug.h"
#include "loader/image.h"

namespace fwtest {

constexpr uint64_t kMs = 1'000'000;  // nanoseconds
constexpr uint64_t kSecond = 1'000 * kMs;

struct LedChange {
  uint64_t at_ns;
  uint8_t lit;
};

class BoardRun : private sim::MachineListener {
 public:
  // Loads `image` into a new machine and resets it; the core starts at address 0. Firmware
  // faults stop the core.
  explicit BoardRun(const std::filesystem::path& image);
  ~BoardRun() override;
  BoardRun(const BoardRun&) = delete;
  BoardRun& operator=(const BoardRun&) = delete;

  sim::Machine& machine() { return machine_; }
  const sim::Image& image() const { return image_; }

  uint32_t Symbol(const std::string& name) const;
  uint32_t SymbolSize(const std::string& name) const;
  uint32_t Word(uint32_t address);  // memory or a peripheral register, no side effects
  uint8_t Byte(uint32_t address);
  uint32_t WordAt(const std::string& symbol, uint32_t offset = 0) {
    return Word(Symbol(symbol) + offset);
  }

  // Runs for `ns` of simulated time; a fault or breakpoint ends the run early.
  sim::RunOutcome Run(uint64_t ns);
  // Runs until the core reaches `symbol` (a breakpoint, removed again); false when
  // `limit_ns` passes first or the core stops for another reason.
  bool RunTo(const std::string& symbol, uint64_t limit_ns);

  // Describes the fault the core stopped on, with the registers; empty if none.
  std::string FaultReport();

  // The whole serial transcript of the run (the machine keeps only a tail).
  const std::string& Serial() const { return serial_; }
  const std::vector<LedChange>& LedHistory() const { return leds_; }

 private:
  void OnLeds(sim::SimTime t, uint8_t lit) override;
  void OnSerialByte(sim::SimTime t, uint8_t byte) override;
  const sim::Symbol& Named(const std::string& name) const;  // throws if there is none

  sim::Image image_;
  sim::Machine machine_;
  std::vector<LedChange> leds_;
  std::string serial_;
};

// Firmware image paths, set by the build: from <build>/firmware, or from
// <build>/firmware-thumb (C and C++ compiled as Thumb code) when the environment has
// FW_BUILD=thumb; the O0 stress image always from <build>/firmware-O0.
std::filesystem::path FirmwareBuild();
std::filesystem::path LatencyImage();
std::filesystem::path DriversImage();
std::filesystem::path UserIsrImage();
std::filesystem::path TaskFaultsImage();
std::filesystem::path StressImage(const std::string& variant);  // "Os" or "O0"
std::filesystem::path TasksImage();
// An image of the unoptimised build, e.g. "examples/tasks.elf".
std::filesystem::path UnoptimisedImage(const std::string& relative);
std::filesystem::path SimulatorPath();  // the s3c2410-sim command

}  // namespace fwtest
