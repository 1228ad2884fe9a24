#pragma once
// ARM- and Thumb-state disassembly through capstone, for fault reports and traces.
#include <cstdint>
#include <string>
#include <unordered_map>

namespace sim::cli {

class Disassembler {
 public:
  Disassembler();  // throws std::runtime_error when capstone cannot be opened
  ~Disassembler();
  Disassembler(const Disassembler&) = delete;
  Disassembler& operator=(const Disassembler&) = delete;

  // "ldr r0, [r1, #4]"; a word that is no instruction reads ".word 0x...". In Thumb state
  // `insn` is a halfword (".hword 0x..." if none); each half of a BL is described alone.
  std::string Disassemble(uint32_t address, uint32_t insn, bool thumb = false);
  // As Disassemble, remembering results per address (traces revisit the same code).
  const std::string& Cached(uint32_t address, uint32_t insn, bool thumb = false);

 private:
  struct Entry {
    uint32_t insn;
    bool thumb;
    std::string text;
  };
  size_t arm_ = 0;
  size_t thumb_ = 0;
  std::unordered_map<uint32_t, Entry> cache_;
};

}  // namespace sim::cli
