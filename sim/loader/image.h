#pragma once
// Firmware images: ELF32 little-endian ARM executables and raw binaries, parsed and fully
// validated before anything is written to simulated memory.
//
// An image keeps the file's bytes and its segments and symbol names point into them: a
// hostile file whose headers all name the same bytes costs no more memory than the file.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Any reason an image cannot be loaded; what() is one line naming the file and the fault.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A regular file opened for reading. LoadError names the file when it is a directory, not a
// regular file (opening a FIFO would block until a writer comes, and a device has no end)
// or cannot be opened.
std::ifstream OpenRegularFile(const std::filesystem::path& path);

// One piece of memory to initialise: `data` (in the image's file bytes) at `address`, then
// `zero_fill` zero bytes.
struct Segment {
  uint32_t address = 0;
  std::span<const uint8_t> data;
  uint32_t zero_fill = 0;

  uint64_t size() const { return data.size() + uint64_t{zero_fill}; }
};

struct Symbol {
  std::string_view name;  // in the image's file bytes
  uint32_t value = 0;     // as in the ELF file: a Thumb function's has bit 0 set
  uint32_t size = 0;      // 0 for a label (assembly symbols often have no size)
  bool thumb = false;     // a Thumb function

  // Where it starts in memory.
  uint32_t address() const { return thumb ? value & ~1u : value; }
};

// A symbol and how far into it an address lies, for "<name+0x10>" style annotations.
struct SymbolHit {
  const Symbol* symbol;
  uint32_t offset;
};

// A region of simulated memory an image may be placed in.
struct MemoryRegion {
  uint32_t base = 0;
  uint32_t size = 0;
  std::string_view name;
};

class Image {
 public:
  // ELF: every PT_LOAD segment is placed at its physical address (p_paddr); p_memsz beyond
  // p_filesz is zero-filled. Every program header is checked (inside the file, inside the
  // address space, no two overlapping) before the image is made. Symbols come from .symtab
  // when present.
  static Image FromElf(std::vector<uint8_t> file, std::string_view origin);
  // Raw binary: the whole file at `address`; it has no symbols.
  static Image FromRaw(std::vector<uint8_t> file, uint32_t address, std::string_view origin);
  // Pieces of memory put together by a boot module (e.g. the Linux boot loader), each its
  // bytes at its address; it has no symbols.
  struct Piece {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
  };
  static Image FromPieces(std::string_view origin, std::vector<Piece> pieces, uint32_t entry);
  // The whole of a regular file; LoadError names the file when it cannot be read.
  static std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
  // Reads `path` and parses it as ELF, or as a raw binary when `raw_address` is given.
  static Image ReadFile(const std::filesystem::path& path, std::optional<uint32_t> raw_address = std::nullopt);

  const std::string& origin() const { return origin_; }
  const std::vector<Segment>& segments() const { return segments_; }
  uint32_t entry() const { return entry_; }
  // A hash of what loading places (each segment's address, bytes and zero fill) and the
  // entry: a snapshot belongs to the image with its identity.
  uint64_t Identity() const;
  const std::vector<Symbol>& symbols() const { return symbols_; }

  std::optional<uint32_t> FindSymbol(std::string_view name) const;
  // The function or object whose extent contains `address`, else the nearest label (a
  // symbol of size 0) at or below it in the same segment.
  std::optional<SymbolHit> SymbolAt(uint32_t address) const;

  // Throws LoadError unless every segment lies wholly inside one of `regions`.
  void CheckFits(std::span<const MemoryRegion> regions) const;

 private:
  std::string origin_;
  // Shared, so that a copy of the image keeps its segments and names valid.
  std::shared_ptr<const std::vector<uint8_t>> file_;
  std::vector<Segment> segments_;
  uint32_t entry_ = 0;
  std::vector<Symbol> symbols_;  // sorted by value
};

}  // namespace sim
