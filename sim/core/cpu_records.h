#pragma once
// What the core reports about itself: why a run stopped, the exceptions, the fault kinds and
// records, and the record of a jump to the reset vector.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/arm_state.h"

namespace sim {

// Stepped: Step() executed its instruction.
enum class StopReason : uint8_t { Deadline, Breakpoint, Fault, StopRequested, Stepped };
const char* StopReasonName(StopReason reason);

enum class Exception : uint8_t { Reset, Undefined, Swi, PrefetchAbort, DataAbort, Irq, Fiq };
const char* ExceptionName(Exception e);

enum class FaultKind : uint8_t {
  DataAbort,               // load/store outside the memory map, or misaligned with alignment checks on
  PrefetchAbort,           // fetch outside RAM
  UndefinedInstruction,    // undefined in ARMv4T, or a coprocessor that is not there
  UnsupportedInstruction,  // ARMv5 or later (BLX, CLZ, BKPT, LDRD, ...), NV condition, or
                           // unpredictable (LDM/STM with an empty list)
  InvalidMode,             // CPSR mode bits set to a mode the architecture lacks
  Imposed,                 // stopped by a layer above the core once the instruction had run
                           // (Cpu::StopWithFault; `what` says why: kernel awareness's stack check)
};
const char* FaultKindName(FaultKind kind);

// What stopped the core. The state is left as before the faulting instruction (R15 = pc),
// except for an imposed stop, which comes once the instruction has run.
struct Fault {
  FaultKind kind;
  uint32_t pc;           // address of the instruction
  uint32_t instruction;  // its encoding; 0 when its fetch failed
  uint32_t address;      // accessed address for aborts, else pc
  uint32_t cpsr;         // mode and flags when it happened
  std::string what;      // one line, e.g. "data abort: write of a word at 0x60000000 ..."
};

// A jump to the reset vector (address 0) made by an instruction writing the PC (a branch,
// BX, a load or a data-processing instruction), not by reset or an exception entry. The
// board restarts as a real one does; the record says from where, since an IRQ through an
// unfilled handler slot (RAM reads 0) or a null function pointer otherwise reboots the
// firmware without a word.
struct ResetVectorJump {
  uint32_t from;   // address of the jumping instruction
  uint32_t lr;     // R14 as the jump left it
  uint64_t cycle;  // clock cycle of the jump
};
struct ResetVectorJumps {
  uint64_t count = 0;
  ResetVectorJump first{};
  ResetVectorJump last{};
};

// An MCR to CP15: its register numbers and the value written.
struct Cp15Write {
  uint32_t crn, crm, op2, value;
};

class Cpu;

// A fault's full record with the registers at the faulting instruction (R15 its address).
struct FaultDetail {
  Fault fault;
  ArmState state;
};

// A firmware fault the chip has an answer for, told before anything changes (see
// CpuHooks::OnFault): `pc` is the faulting instruction, `entered` the exception the chip enters, or
// nothing for an access outside every memory and peripheral window, which the chip's bus
// does not abort (a read gives 0, a write is lost) and which the core completes. A fault in
// a loop comes by the million, so what it costs to describe (the text, the instruction, a
// copy of the registers) is paid only by a consumer that asks for Detail().
struct FaultNote {
  FaultKind kind;
  uint32_t pc;
  uint32_t address;  // accessed address for aborts, else pc
  std::optional<Exception> entered;
  const Cpu& cpu;
  const std::function<std::string()>& what;  // one line, e.g. "data abort: write of a word at ..."

  FaultDetail Detail() const;
};

}  // namespace sim
