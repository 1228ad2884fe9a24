#pragma once
// Internal to the core: the decode tables and the helpers the instruction handlers share.
// Each instruction class lives in its own file and contributes one decoder for its keys; the
// Thumb classes (thumb_*.cpp) share the shifter, the flag helpers and the memory accesses
// with the ARM ones.
#include <array>
#include <bit>
#include <cstdint>

#include "core/cpu.h"
#include "core/cpu_timing.h"

namespace sim {

// Bit n of a condition's entry says whether it holds when NZCV == n. One entry per
// condition, so each is checked on its own rather than through a hand-written switch.
constexpr std::array<uint16_t, 16> MakeConditionTable() {
  std::array<uint16_t, 16> t{};
  for (uint32_t cond = 0; cond < 16; ++cond) {
    for (uint32_t f = 0; f < 16; ++f) {
      const bool n = f & 8, z = f & 4, c = f & 2, v = f & 1;
      bool pass = false;
      switch (cond) {
        case 0x0: pass = z; break;             // EQ
        case 0x1: pass = !z; break;            // NE
        case 0x2: pass = c; break;             // CS
        case 0x3: pass = !c; break;            // CC
        case 0x4: pass = n; break;             // MI
        case 0x5: pass = !n; break;            // PL
        case 0x6: pass = v; break;             // VS
        case 0x7: pass = !v; break;            // VC
        case 0x8: pass = c && !z; break;       // HI
        case 0x9: pass = !c || z; break;       // LS
        case 0xA: pass = n == v; break;        // GE
        case 0xB: pass = n != v; break;        // LT
        case 0xC: pass = !z && n == v; break;  // GT
        case 0xD: pass = z || n != v; break;   // LE
        case 0xE: pass = true; break;          // AL
        default: pass = false; break;          // NV: not in ARMv4T, the caller faults
      }
      if (pass) t[cond] |= static_cast<uint16_t>(1u << f);
    }
  }
  return t;
}
inline constexpr std::array<uint16_t, 16> kConditionTable = MakeConditionTable();

struct Isa {
  using Handler = void (*)(Cpu&, uint32_t insn);
  using Table = std::array<Handler, 4096>;

  // Bits 27-20 and 7-4 of an instruction.
  static constexpr uint32_t Key(uint32_t insn) { return ((insn >> 16) & 0xFF0) | ((insn >> 4) & 0xF); }
  static const Table kDecodeTable;
  // Whether condition `cond` (0-14) holds for the flags in `cpsr`; 15 (NV) is false.
  static bool ConditionPasses(uint32_t cond, uint32_t cpsr) { return (kConditionTable[cond] >> (cpsr >> 28)) & 1; }

  // Per-class decoders; `key` is known to belong to the class.
  static Handler DecodeDataProcessing(uint32_t key);
  static Handler DecodeMultiply(uint32_t key);
  static Handler DecodeSingleTransfer(uint32_t key);
  static Handler DecodeHalfwordTransfer(uint32_t key);
  static Handler DecodeSwap(uint32_t key);
  static Handler DecodeBlockTransfer(uint32_t key);
  static Handler DecodeBranch(uint32_t key);
  static Handler DecodeMisc(uint32_t key);  // MRS, MSR, BX and the ARMv5 encodings beside them
  static Handler DecodeMsrImmediate(uint32_t key);
  static Handler DecodeCoprocessor(uint32_t key);  // LDC/STC, CDP, MRC/MCR, SWI
  static void Undefined(Cpu& c, uint32_t insn);
  static void BranchExchange(Cpu& c, uint32_t insn);

  // Thumb: one handler per value of bits 15-6 of the halfword.
  using ThumbTable = std::array<Handler, 1024>;
  static constexpr uint32_t ThumbKey(uint32_t insn) { return insn >> 6; }
  static const ThumbTable kThumbTable;
  static Handler DecodeThumbShiftAddSubtract(uint32_t key);  // formats 1-3
  static Handler DecodeThumbAlu(uint32_t key);               // format 4
  static Handler DecodeThumbHighRegister(uint32_t key);      // format 5: ADD/CMP/MOV high, BX
  static Handler DecodeThumbAddress(uint32_t key);           // formats 12-13: ADD to PC/SP, ADD SP
  static Handler DecodeThumbLoadStore(uint32_t key);         // formats 6-11
  static Handler DecodeThumbBlockTransfer(uint32_t key);     // formats 14-15: PUSH/POP, LDMIA/STMIA
  static Handler DecodeThumbBranch(uint32_t key);            // formats 16-19 and SWI
  static void ThumbUndefined(Cpu& c, uint32_t insn);

  // ---- state ----
  static ArmState& S(Cpu& c) { return c.state_; }
  static uint32_t& R(Cpu& c, uint32_t n) { return c.state_.r[n]; }
  static Bus& B(Cpu& c) { return c.bus_; }
  static Cp15& Cp(Cpu& c) { return c.cp15_; }
  static uint32_t Pc(Cpu& c) { return c.CurrentPc(); }
  static void Cp15Written(Cpu& c, const Cp15Write& write) {
    if (c.hooks_) c.hooks_->OnCp15Write(c.CurrentPc(), write);
  }
  static bool InThumb(const Cpu& c) { return c.state_.cpsr & psr::T; }
  static void Cycles(Cpu& c, uint32_t n) { c.clock_.now += n; }

  // R15 reads as the instruction's address + 8 while it executes. A handler that changes the
  // flow writes R15 and says so; otherwise the loop goes on at the next word.
  static void WritePc(Cpu& c, uint32_t target) {
    c.state_.r[15] = target & ~3u;
    c.pc_written_ = true;
    c.clock_.now += timing::kPipelineRefill;
  }
  static void WriteReg(Cpu& c, uint32_t n, uint32_t v) {
    if (n == 15)
      WritePc(c, v);
    else
      c.state_.r[n] = v;
  }
  // In Thumb state R15 reads as the instruction's address + 4 and bit 0 of a target is ignored.
  static void ThumbWritePc(Cpu& c, uint32_t target) {
    c.state_.r[15] = target & ~1u;
    c.pc_written_ = true;
    c.clock_.now += timing::kPipelineRefill;
  }
  // The branch at `at` has gone back to `head` by the length of a delay loop's body (see
  // Cpu::SkipDelayLoop).
  template <bool Thumb>
  static void BranchedBack(Cpu& c, uint32_t at, uint32_t head) {
    c.SkipDelayLoop<Thumb>(head, at);
  }
  // BX from either state: bit 0 of the target selects Thumb (ARM ARM A4.1, "BX").
  static void Exchange(Cpu& c, uint32_t target) {
    c.SetThumb(target & 1);
    if (target & 1)
      ThumbWritePc(c, target);
    else
      WritePc(c, target);
  }
  static bool Carry(const Cpu& c) { return (c.state_.cpsr >> 29) & 1; }
  static void SetNZ(Cpu& c, uint32_t result) {
    c.state_.cpsr = (c.state_.cpsr & ~(psr::N | psr::Z)) | (result & psr::N) | (result == 0 ? psr::Z : 0);
  }
  static void SetNZC(Cpu& c, uint32_t result, bool carry) {
    c.state_.cpsr = (c.state_.cpsr & ~(psr::N | psr::Z | psr::C)) | (result & psr::N) | (result == 0 ? psr::Z : 0) |
                    (carry ? psr::C : 0);
  }
  static void SetNZCV(Cpu& c, uint32_t result, bool carry, bool overflow) {
    c.state_.cpsr = (c.state_.cpsr & 0x0FFFFFFFu) | (result & psr::N) | (result == 0 ? psr::Z : 0) |
                    (carry ? psr::C : 0) | (overflow ? psr::V : 0);
  }

  // ---- exceptions and faults (callable from a handler) ----
  // SWI or another exception raised by the executing instruction.
  static void TakeException(Cpu& c, Exception e) { c.EnterException(e, c.CurrentPc()); }
  // Undefined in ARMv4T, or an ARMv5 encoding the core lacks: both the undefined exception.
  // `what` formats the description when someone reads it (a loop of them would otherwise
  // format millions nobody sees).
  static void RaiseUndefined(Cpu& c, const std::function<std::string()>& what) {
    c.UndefinedInstruction(FaultKind::UndefinedInstruction, what);
  }
  static void RaiseUnsupported(Cpu& c, const std::function<std::string()>& what) {
    c.UndefinedInstruction(FaultKind::UnsupportedInstruction, what);
  }
  // A fault the chip has no answer for: the core stops.
  static void Fault(Cpu& c, FaultKind kind, std::string what) { c.RaiseFault(kind, c.CurrentPc(), std::move(what)); }
  // A misaligned access with alignment checks on (fault status 0b0001).
  static void AlignmentFault(Cpu& c, uint32_t address, const char* access) {
    c.DataAbort(address, 0x1, access, "misaligned, alignment checks on");
  }
  // Data accesses through the MMU (when on) and the bus: false when the instruction must not
  // go on (an abort was taken or the core stopped). `user` checks permissions as User mode
  // does (the T forms). Outside every window the chip's bus reads 0 and drops writes.
  // With the MMU on the access goes through the data cache and the write buffer as the
  // page's C and B bits say.
  // One flag guards the slow path of both the MMU and the debug layer's checks, so that without
  // either an access costs what it always did.
  template <Width W>
  static bool Read(Cpu& c, uint32_t address, uint32_t& value, const char* access, bool user = false) {
    if (c.data_checks_) [[unlikely]]
      return CheckedRead<W>(c, address, value, access, user);
    return PlainRead<W>(c, address, value, access);
  }
  template <Width W>
  static bool Write(Cpu& c, uint32_t address, uint32_t value, const char* access, bool user = false) {
    if (c.data_checks_) [[unlikely]]
      return CheckedWrite<W>(c, address, value, access, user);
    return PlainWrite<W>(c, address, value, access);
  }
  template <Width W>
  static bool PlainRead(Cpu& c, uint32_t address, uint32_t& value, const char* access) {
    if (c.bus_.Read<W>(address, value)) [[likely]]
      return true;
    value = 0;
    return c.UnmappedAccess(address, access);
  }
  template <Width W>
  static bool PlainWrite(Cpu& c, uint32_t address, uint32_t value, const char* access) {
    if (c.bus_.Write<W>(address, value)) [[likely]]
      return true;
    return c.UnmappedAccess(address, access);
  }
  template <Width W>
  [[gnu::noinline]] static bool CheckedRead(Cpu& c, uint32_t address, uint32_t& value, const char* access, bool user) {
    if (c.data_access_check_) c.CheckDataAccess(address, static_cast<uint32_t>(W), false);
    return c.mmu_on_ ? MappedRead<W>(c, address, value, access, user) : PlainRead<W>(c, address, value, access);
  }
  template <Width W>
  [[gnu::noinline]] static bool CheckedWrite(Cpu& c, uint32_t address, uint32_t value, const char* access, bool user) {
    if (c.data_access_check_) c.CheckDataAccess(address, static_cast<uint32_t>(W), true);
    return c.mmu_on_ ? MappedWrite<W>(c, address, value, access, user) : PlainWrite<W>(c, address, value, access);
  }
  template <Width W>
  [[gnu::noinline]] static bool MappedRead(Cpu& c, uint32_t address, uint32_t& value, const char* access, bool user) {
    Translation t;
    if (!c.TranslateData(address, false, user, t, access)) return false;
    if (c.caches_.Read<W>(c.mmu_.Mva(address), t.pa, t.cacheable, value)) return true;
    value = 0;
    return c.UnmappedAccess(address, access);
  }
  template <Width W>
  [[gnu::noinline]] static bool MappedWrite(Cpu& c, uint32_t address, uint32_t value, const char* access, bool user) {
    Translation t;
    if (!c.TranslateData(address, true, user, t, access)) return false;
    if (c.caches_.Write<W>(c.mmu_.Mva(address), t.pa, t.cacheable, t.bufferable, value)) return true;
    return c.UnmappedAccess(address, access);
  }
  static bool AlignmentChecked(const Cpu& c) { return c.cp15_.control & 2u; }
  // The checks every block transfer (LDM/STM, Thumb LDMIA/STMIA/PUSH/POP) starts with: an
  // empty list is refused as a fault, a base that is not word-aligned aborts when alignment
  // checks are on. False when the instruction must not go on.
  template <bool L>
  static bool BlockTransferAllowed(Cpu& c, uint32_t insn, uint32_t list, uint32_t base, bool thumb) {
    if (list == 0) [[unlikely]] {
      EmptyBlockList(c, insn, thumb);
      return false;
    }
    if ((base & 3) && AlignmentChecked(c)) [[unlikely]] {
      AlignmentFault(c, base, L ? "read of a word (LDM)" : "write of a word (STM)");
      return false;
    }
    return true;
  }
  [[gnu::cold]] static void EmptyBlockList(Cpu& c, uint32_t insn, bool thumb);
  // A block load's words, from `address` up, into `loaded` by register number; false after an
  // abort, before any register changes.
  static bool ReadBlock(Cpu& c, uint32_t list, uint32_t address, std::array<uint32_t, 16>& loaded) {
    for (uint32_t r = 0; r < 16; ++r) {
      if (!(list & (1u << r))) continue;
      if (!Read<Width::Word>(c, address, loaded[r], "read of a word (LDM)")) return false;
      address += 4;
    }
    return true;
  }
  // CPSR write from MSR or an exception return; false after raising a fault.
  static bool WriteCpsr(Cpu& c, uint32_t value) { return c.WriteCpsrChecked(value); }
  // Exception return (S bit with PC as destination): CPSR = SPSR, if the mode has one
  // (User and System mode keep CPSR), then the PC in the state the SPSR names (T bit). Does
  // nothing after raising a fault for a bad SPSR.
  static void ReturnFromException(Cpu& c, uint32_t target) {
    const uint32_t* spsr = c.state_.CurrentSpsr();
    if (spsr && !c.WriteCpsrChecked(*spsr)) return;
    if (InThumb(c))
      ThumbWritePc(c, target);
    else
      WritePc(c, target);
    if (spsr && c.hooks_) c.hooks_->OnExceptionReturn();
  }
  static bool SpsrRestorable(Cpu& c) {
    const uint32_t* spsr = c.state_.CurrentSpsr();
    return !spsr || BankOf(*spsr);
  }
  // Raises the fault a bad SPSR gives (SpsrRestorable was false).
  static void RefuseSpsr(Cpu& c) { c.WriteCpsrChecked(*c.state_.CurrentSpsr()); }
  static void WriteControl(Cpu& c, uint32_t value) { c.WriteControl(value); }
  static void WaitForInterrupt(Cpu& c) { c.WaitForInterrupt(); }
  static Mmu& M(Cpu& c) { return c.mmu_; }
  static Caches& CachesOf(Cpu& c) { return c.caches_; }

  // ---- memory (ARM ARM A2.8: unaligned accesses on ARMv4, alignment checks with CP15 A) ----
  // A word load reads the aligned word and rotates it so the addressed byte comes first, a
  // word store ignores the low two bits, a halfword access the low bit. False after an abort
  // has been raised (the instruction then changes no register).
  static bool LoadWord(Cpu& c, uint32_t address, uint32_t& value, bool user = false) {
    constexpr const char* kAccess = "read of a word";
    if ((address & 3) && AlignmentChecked(c)) {
      AlignmentFault(c, address, kAccess);
      return false;
    }
    uint32_t raw;
    if (!Read<Width::Word>(c, address & ~3u, raw, kAccess, user)) return false;
    value = std::rotr(raw, static_cast<int>(8 * (address & 3)));
    return true;
  }
  static bool StoreWord(Cpu& c, uint32_t address, uint32_t value, bool user = false) {
    constexpr const char* kAccess = "write of a word";
    if ((address & 3) && AlignmentChecked(c)) {
      AlignmentFault(c, address, kAccess);
      return false;
    }
    return Write<Width::Word>(c, address & ~3u, value, kAccess, user);
  }
  static bool LoadByte(Cpu& c, uint32_t address, uint32_t& value, bool user = false) {
    return Read<Width::Byte>(c, address, value, "read of a byte", user);
  }
  static bool StoreByte(Cpu& c, uint32_t address, uint32_t value, bool user = false) {
    return Write<Width::Byte>(c, address, value & 0xFF, "write of a byte", user);
  }
  static bool LoadHalf(Cpu& c, uint32_t address, uint32_t& value) {
    constexpr const char* kAccess = "read of a halfword";
    if ((address & 1) && AlignmentChecked(c)) {
      AlignmentFault(c, address, kAccess);
      return false;
    }
    return Read<Width::Half>(c, address & ~1u, value, kAccess);
  }
  static bool StoreHalf(Cpu& c, uint32_t address, uint32_t value) {
    constexpr const char* kAccess = "write of a halfword";
    if ((address & 1) && AlignmentChecked(c)) {
      AlignmentFault(c, address, kAccess);
      return false;
    }
    return Write<Width::Half>(c, address & ~1u, value & 0xFFFF, kAccess);
  }
  static uint32_t SignExtendByte(uint32_t v) { return static_cast<uint32_t>(int32_t{static_cast<int8_t>(v)}); }
  static uint32_t SignExtendHalf(uint32_t v) { return static_cast<uint32_t>(int32_t{static_cast<int16_t>(v)}); }

  // ---- shifter ----
  // Shift by an immediate amount (0-31) as encoded, including LSR/ASR #32 and RRX.
  static uint32_t ShiftImmediate(uint32_t type, uint32_t value, uint32_t amount, bool carry_in, bool& carry_out) {
    switch (type) {
      case 0:  // LSL
        if (amount == 0) {
          carry_out = carry_in;
          return value;
        }
        carry_out = (value >> (32 - amount)) & 1;
        return value << amount;
      case 1:  // LSR, #0 means #32
        if (amount == 0) {
          carry_out = value >> 31;
          return 0;
        }
        carry_out = (value >> (amount - 1)) & 1;
        return value >> amount;
      case 2:  // ASR, #0 means #32
        if (amount == 0) {
          carry_out = value >> 31;
          return static_cast<uint32_t>(static_cast<int32_t>(value) >> 31);
        }
        carry_out = (value >> (amount - 1)) & 1;
        return static_cast<uint32_t>(static_cast<int32_t>(value) >> amount);
      default:  // ROR, #0 means RRX
        if (amount == 0) {
          carry_out = value & 1;
          return (carry_in ? 0x80000000u : 0) | (value >> 1);
        }
        carry_out = (value >> (amount - 1)) & 1;
        return std::rotr(value, static_cast<int>(amount));
    }
  }
  // Shift by the bottom byte of a register.
  static uint32_t ShiftRegister(uint32_t type, uint32_t value, uint32_t amount, bool carry_in, bool& carry_out) {
    amount &= 0xFF;
    if (amount == 0) {
      carry_out = carry_in;
      return value;
    }
    switch (type) {
      case 0:
        if (amount < 32) {
          carry_out = (value >> (32 - amount)) & 1;
          return value << amount;
        }
        carry_out = amount == 32 ? (value & 1) : false;
        return 0;
      case 1:
        if (amount < 32) {
          carry_out = (value >> (amount - 1)) & 1;
          return value >> amount;
        }
        carry_out = amount == 32 ? (value >> 31) : false;
        return 0;
      case 2:
        if (amount < 32) {
          carry_out = (value >> (amount - 1)) & 1;
          return static_cast<uint32_t>(static_cast<int32_t>(value) >> amount);
        }
        carry_out = value >> 31;
        return static_cast<uint32_t>(static_cast<int32_t>(value) >> 31);
      default: {
        const uint32_t r = amount & 31;
        if (r == 0) {
          carry_out = value >> 31;
          return value;
        }
        carry_out = (value >> (r - 1)) & 1;
        return std::rotr(value, static_cast<int>(r));
      }
    }
  }

  // a + b + carry_in with the carry and signed overflow of the addition.
  static uint32_t AddWithCarry(uint32_t a, uint32_t b, bool carry_in, bool& carry, bool& overflow) {
    const uint64_t wide = uint64_t{a} + b + (carry_in ? 1 : 0);
    const uint32_t r = static_cast<uint32_t>(wide);
    carry = wide >> 32;
    overflow = ((a ^ r) & (b ^ r)) >> 31;
    return r;
  }
};

}  // namespace sim
