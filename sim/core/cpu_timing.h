#pragma once
// Cycle model of the core: deterministic, in core cycles (FCLK, or HCLK in fast bus mode).
//
// Every instruction costs its ARM9TDMI core cycles, as if memory answered in one cycle, plus
// the stall of each bus access it makes. Each region of the memory map has an access time in
// HCLK cycles (the SoC's map gives them), and an access stalls the core for access time x
// (core clock/HCLK) - 1 cycles. The SoC sets the ratio from its clock divider and the bus
// mode (Bus::SetHclkRatio; 1 in fast bus mode). The access times are our estimates; the memory controller's
// programmed timings are not read (SDRAM's 3 HCLK stands for an access to an open row).
//
// Caches (ARM920T TRM 4): with the caches off, as the firmware runs them, every instruction
// fetch pays its region's access time and every data access its stall. With the instruction
// cache on (CP15 I), a fetch that hits costs only the core's cycle, as on the ARM920T, where a
// hit takes no extra cycle; a miss fills the 8-word line: eight accesses at the region's
// access time (no burst, no critical word first), then the hit. The data cache (CP15 C, MMU
// on, the page's C bit) answers a hit with no stall; a read miss fills the line the same
// way, writing a dirty victim back first; writes do not allocate. A write that goes through
// the write buffer (the page's B bit, or write-through) costs the core nothing while the
// 16-word buffer has room, the buffer draining at the memory's access time; an unbuffered
// access, an uncached read and the drain operation wait for it to empty. With the MMU on, a
// TLB miss walks the table: each descriptor read costs its region's data access time and
// one cycle. Core cycles:
//   - data processing, MRS/MSR, LDR/STR/LDRH/..., condition failed: 1
//   - MSR that writes a CPSR field other than the flags: 3
//   - a shift by a register: +1
//   - writing the PC (B, BL, BX, data processing, LDR, LDM): +2 for the pipeline refill
//   - LDM/STM of n registers: max(n, 2)
//   - SWP: 2
//   - MUL: 1 + m, MLA: 2 + m, UMULL/SMULL: 2 + m, UMLAL/SMLAL: 3 + m, where m = 1..4 is the
//     number of significant bytes of Rs, 8 bits per cycle (UMULL/UMLAL count leading zero
//     bytes, the others leading bytes equal to the sign)
//   - MRC/MCR: 2
//   - exception entry (SWI, undefined, aborts, IRQ, FIQ): 3 (the vector fetch pays its stall)
// A Thumb instruction costs what the ARM instruction it stands for costs (a shift by a
// register or MUL as above, B<cond> taken, B, the second half of BL, BX, a PC write and POP
// of the PC with the refill); the first half of BL is 1. Each Thumb fetch is one access to
// the region, as an ARM one is.
// Not modelled: load-use interlocks, sequential bursts, SDRAM row state and refresh.
#include <cstdint>

namespace sim::timing {

constexpr uint32_t kRegisterShift = 1;
constexpr uint32_t kPipelineRefill = 2;
constexpr uint32_t kSwapExtra = 1;
constexpr uint32_t kCoprocessorExtra = 1;
constexpr uint32_t kExceptionEntry = 3;

// Extra cycles (beyond the first) of an LDM/STM of `n` registers.
constexpr uint32_t BlockExtra(uint32_t n) { return (n < 2 ? 2 : n) - 1; }

// Multiplier early termination: bytes of the multiplier the array has to look at.
constexpr uint32_t MultiplierBytes(uint32_t rs, bool is_signed) {
  const uint32_t v = (is_signed && (rs >> 31)) ? ~rs : rs;
  if (is_signed) {
    if (v < 0x80u) return 1;
    if (v < 0x8000u) return 2;
    if (v < 0x800000u) return 3;
    return 4;
  }
  if (v < 0x100u) return 1;
  if (v < 0x10000u) return 2;
  if (v < 0x1000000u) return 3;
  return 4;
}

}  // namespace sim::timing
