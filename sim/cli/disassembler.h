#pragma once
// ARM-state disassembly through capstone, for fault reports and traces.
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

  // "ldr r0, [r1, #4]"; a word that is no instruction reads ".word 0x...".
  std::string Disassemble(uint32_t address, uint32_t word);
  // As Disassemble, remembering results per address (traces revisit the same code).
  const std::string& Cached(uint32_t address, uint32_t word);

 private:
  struct Entry {
    uint32_t word;
    std::string text;
  };
  size_t handle_ = 0;
  std::unordered_map<uint32_t, Entry> cache_;
};

}  // namespace sim::cli
