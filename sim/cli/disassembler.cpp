/*
 * Turns instruction words into text with two capstone handles, one for ARM and one for Thumb
 * state, held from constructor to destructor. Cached goes through Disassemble, which words the
 * halves of a BL itself and leaves the rest to capstone.
 */
#include "cli/disassembler.h"

#include <capstone/capstone.h>

#include <stdexcept>

#include "base/str_printf.h"

namespace sim::cli {

namespace {

size_t Open(cs_mode mode) {
  csh h;
  if (cs_open(CS_ARCH_ARM, mode, &h) != CS_ERR_OK) throw std::runtime_error("cannot open the capstone disassembler");
  return h;
}

// Accepts 0 for a handle that was not opened. cs_close clears only the local copy, so a handle may
// be passed here only once.
void Close(size_t handle) {
  csh h = handle;
  if (h) cs_close(&h);
}

std::string DisassembleBytes(size_t handle, uint32_t address, uint32_t insn, size_t size) {
  // Low byte first, as capstone reads by default: 0xE5910004 becomes 04 00 91 E5. A Thumb call
  // uses just the first two bytes.
  const uint8_t bytes[4] = {static_cast<uint8_t>(insn), static_cast<uint8_t>(insn >> 8),
                            static_cast<uint8_t>(insn >> 16), static_cast<uint8_t>(insn >> 24)};
  cs_insn* out = nullptr;
  const size_t n = cs_disasm(handle, bytes, size, address, 1, &out);
  std::string text = n == 1      ? std::string(out->mnemonic) + (out->op_str[0] ? " " : "") + out->op_str
                     : size == 2 ? StrPrintf(".hword 0x%04x", insn)
                                 : StrPrintf(".word 0x%08x", insn);
  if (n) cs_free(out, n);
  return text;
}

}  // namespace

Disassembler::Disassembler() : arm_(Open(CS_MODE_ARM)) {
  try {
    thumb_ = Open(CS_MODE_THUMB);
  } catch (...) {
    // The destructor does not run after a throw here, so the ARM handle would leak.
    Close(arm_);
    throw;
  }
}

Disassembler::~Disassembler() {
  Close(arm_);
  Close(thumb_);
}

std::string Disassembler::Disassemble(uint32_t address, uint32_t insn, bool thumb) {
  if (!thumb) return DisassembleBytes(arm_, address, insn, 4);
  // The halves of BL are instructions of their own on ARMv4T; capstone knows only the pair.
  const uint32_t offset = insn & 0x7FF;
  if ((insn & 0xF800) == 0xF000) {
    // Moves bit 10 into the sign bit, then shifts back to leave the signed offset times 4096:
    // 0x7FF gives -0x1000, 1 gives 0x1000.
    const int32_t high = static_cast<int32_t>(offset << 21) >> 9;
    return StrPrintf("bl (first half: lr = pc %c 0x%x)", high < 0 ? '-' : '+', high < 0 ? -high : high);
  }
  if ((insn & 0xF800) == 0xF800) return StrPrintf("bl (second half: pc = lr + 0x%x)", offset << 1);
  return DisassembleBytes(thumb_, address, insn, 2);
}

const std::string& Disassembler::Cached(uint32_t address, uint32_t insn, bool thumb) {
  auto [it, fresh] = cache_.try_emplace(address);
  // Code at an address can be overwritten or run in the other state, so a differing entry is
  // replaced, which changes the text behind a reference returned earlier.
  if (fresh || it->second.insn != insn || it->second.thumb != thumb)
    it->second = {insn, thumb, Disassemble(address, insn, thumb)};
  return it->second.text;
}

}  // namespace sim::cli
