// The GDB server on a real simulated board, fed arbitrary debugger traffic (in lines, see
// gdb_fuzz.h): the packet reader, the session's commands, the board target (registers,
// memory, breakpoints, stepping, running, monitor commands) on a program of four
// instructions. gdb_threads_fuzz.cpp does the same on the kernel's tasks.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "board/machine.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "debug/cpu_debug.h"
#include "debug_target/machine_target.h"
#include "gdb_fuzz.h"

namespace {

constexpr uint32_t kCounter = 0x31000000;  // where the program stores its count

// Puts the board back as every input starts: the program in place, no breakpoints, the core
// at reset. (Code the debugger wrote and ran may have stored elsewhere: the one difference
// an input can leave to the next.)
void PrepareBoard(sim::Machine& machine) {
  sim::Bus& bus = machine.bus();
  const auto put = [&](uint32_t address, std::initializer_list<uint32_t> words) {
    for (const uint32_t w : words) {
      const uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
      bus.DebugWrite(address, b);
      address += 4;
    }
  };
  put(kCounter, {0});
  put(0x00000000, {0xE3A0F203});  // mov pc, #0x30000000
  put(0x30000000, {0xE3A01431,    // mov r1, #0x31000000 (kCounter)
                   0xE2800001,    // add r0, r0, #1
                   0xE5810000,    // str r0, [r1]
                   0xEAFFFFFC});  // b the add
  machine.debug().ClearBreakpoints();
  machine.ReleaseButton(machine.NowNs());
  machine.Reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One board for every input: a new one per input spends most of the time on its 64 MB.
  // The target is new each time, so that no setting (`monitor faults`, a load a reset
  // restores) outlives its input.
  static sim::Machine machine({.log = [](std::string_view) {}});
  PrepareBoard(machine);
  sim::gdb::MachineTarget board(machine, {.slice_ns = 20'000});
  fuzz::WriteRecorder target(board);
  fuzz::FuzzChannel channel(std::string_view(reinterpret_cast<const char*>(data), size));
  sim::gdb::ServeDebugger(channel, target);
  target.ClearWritten(machine.bus());
  return 0;
}
