#include "cli/disassembler.h"

#include <capstone/capstone.h>

#include <stdexcept>

#include "loader/format.h"

namespace sim::cli {

Disassembler::Disassembler() {
  csh h;
  if (cs_open(CS_ARCH_ARM, CS_MODE_ARM, &h) != CS_ERR_OK) throw std::runtime_error("cannot open the capstone disassembler");
  handle_ = h;
}

Disassembler::~Disassembler() {
  csh h = handle_;
  cs_close(&h);
}

namespace {

std::string DisassembleWord(size_t handle, uint32_t address, uint32_t word) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                            static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
  cs_insn* insn = nullptr;
  const size_t n = cs_disasm(handle, bytes, sizeof bytes, address, 1, &insn);
  std::string text = n == 1 ? std::string(insn->mnemonic) + (insn->op_str[0] ? " " : "") + insn->op_str
                            : StrPrintf(".word 0x%08x", word);
  if (n) cs_free(insn, n);
  return text;
}

}  // namespace

std::string Disassembler::Disassemble(uint32_t address, uint32_t word) {
  return DisassembleWord(handle_, address, word);
}

const std::string& Disassembler::Cached(uint32_t address, uint32_t word) {
  auto [it, fresh] = cache_.try_emplace(address);
  if (fresh || it->second.word != word) it->second = {word, Disassemble(address, word)};
  return it->second.text;
}

}  // namespace sim::cli
