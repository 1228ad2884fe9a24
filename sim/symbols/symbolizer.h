#pragma once
// Code addresses of an ELF image named for people: the function as its source spells it (C++
// names demangled, `Producer(void*)+0x58`) and the source file and line from the image's
// DWARF line table, read with elfutils' libdw. Fault dumps, notes and traces use it; an
// image without debug information still gets its symbols.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace sim {
class Image;
}

namespace sim::symbols {

struct SourceLine {
  std::string file;  // relative to the working directory when below it, else as compiled
  int line = 0;
};

struct Location {
  std::string function;  // demangled; empty when no function symbol covers the address
  uint32_t offset = 0;   // from the function's start
  std::optional<SourceLine> source;
};

class Symbolizer {
 public:
  // `image` (which must outlive the symbolizer) gives the symbols, the file at `path` the
  // debug information.
  Symbolizer(const Image& image, const std::filesystem::path& path);
  ~Symbolizer();
  Symbolizer(const Symbolizer&) = delete;
  Symbolizer& operator=(const Symbolizer&) = delete;

  Location Locate(uint32_t address) const;
  // "0x30000058 <Producer(void*)+0x58> at examples/tasks.cpp:24", with what is known.
  std::string Describe(uint32_t address) const;

  bool has_lines() const { return dwarf_ != nullptr; }

 private:
  class Dwarf;
  std::optional<SourceLine> Line(uint32_t address) const;

  const Image& image_;
  std::unique_ptr<Dwarf> dwarf_;  // null without debug information
  std::filesystem::path cwd_;
};

// `name` demangled when it is a mangled C++ name, else unchanged.
std::string Demangle(std::string_view name);

// The function a symbol names, as task lists and profiles show it: demangled, without its
// parameter list or "(anonymous namespace)::"; "Producer" for "_ZL8ProducerPv".
std::string FunctionName(std::string_view symbol);

}  // namespace sim::symbols
