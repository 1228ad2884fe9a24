/*
 * Names a code address from two independent sources: the image's symbol table gives the function
 * and offset, libdw the file and line. Locate combines the two and Describe formats its result as
 * text. A lookup that finds nothing leaves its part out instead of failing the call.
 */
#include "symbols/symbolizer.h"

#include <cxxabi.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "loader/image.h"

namespace sim::symbols {

// The image's DWARF, open for as long as the symbolizer lives.
class Symbolizer::Dwarf {
 public:
  static std::unique_ptr<Dwarf> Open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    ::Dwarf* dwarf = dwarf_begin(fd, DWARF_C_READ);
    // libdw does not take over the descriptor, so it is closed here on failure and in the
    // destructor otherwise.
    if (!dwarf) {
      ::close(fd);
      return nullptr;
    }
    return std::unique_ptr<Dwarf>(new Dwarf(fd, dwarf));
  }
  ~Dwarf() {
    // The session ends before the descriptor it reads from is closed.
    dwarf_end(dwarf_);
    ::close(fd_);
  }
  Dwarf(const Dwarf&) = delete;
  Dwarf& operator=(const Dwarf&) = delete;

  // The line-table row that covers `address`: file and line, or nothing.
  std::optional<std::pair<std::string, int>> Line(uint32_t address) const {
    Dwarf_Die cu;
    if (!dwarf_addrdie(dwarf_, address, &cu)) return std::nullopt;
    Dwarf_Line* line = dwarf_getsrc_die(&cu, address);
    if (!line) return std::nullopt;
    int number = 0;
    const char* file = dwarf_linesrc(line, nullptr, nullptr);
    if (dwarf_lineno(line, &number) != 0 || number <= 0 || !file) return std::nullopt;
    return std::pair<std::string, int>{file, number};
  }

 private:
  Dwarf(int fd, ::Dwarf* dwarf) : fd_(fd), dwarf_(dwarf) {}

  int fd_;
  ::Dwarf* dwarf_;
};

std::string Demangle(std::string_view name) {
  // A string_view need not end in a null character, which __cxa_demangle relies on; hence the
  // copy.
  const std::string mangled(name);
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !plain) return mangled;
  std::string out = plain;
  // __cxa_demangle allocates its result with malloc, so the caller frees it, once copied.
  std::free(plain);
  return out;
}

std::string FunctionName(std::string_view symbol) {
  // The namespace goes first: its parentheses would otherwise be taken for the parameters'.
  constexpr std::string_view kAnonymous = "(anonymous namespace)::";
  std::string name = Demangle(symbol);
  for (size_t at; (at = name.find(kAnonymous)) != std::string::npos;) name.erase(at, kAnonymous.size());
  // Without a '(' find gives npos, and substr keeps the whole name.
  return name.substr(0, name.find('('));
}

Symbolizer::Symbolizer(const Image& image, const std::filesystem::path& path)
    : image_(image), dwarf_(Dwarf::Open(path)) {
  std::error_code ec;
  // The error_code overload does not throw; on failure cwd_ is empty and Line keeps paths as
  // compiled.
  cwd_ = std::filesystem::current_path(ec);
}

// Defined here because unique_ptr needs the complete Dwarf type to delete it.
Symbolizer::~Symbolizer() = default;

std::optional<SourceLine> Symbolizer::Line(uint32_t address) const {
  if (!dwarf_) return std::nullopt;
  auto found = dwarf_->Line(address);
  if (!found) return std::nullopt;
  std::filesystem::path file = found->first;
  if (!cwd_.empty() && file.is_absolute()) {
    // Works on the path text alone. With /work as cwd_, /work/src/a.cpp becomes src/a.cpp, while
    // /usr/a.cpp would become ../usr/a.cpp and so stays absolute.
    const std::filesystem::path relative = file.lexically_relative(cwd_);
    if (!relative.empty() && *relative.begin() != "..") file = relative;
  }
  return SourceLine{file.string(), found->second};
}

Location Symbolizer::Locate(uint32_t address) const {
  Location where;
  if (const auto hit = image_.SymbolAt(address)) {
    where.function = Demangle(hit->symbol->name);
    where.offset = hit->offset;
  }
  where.source = Line(address);
  return where;
}

std::string Symbolizer::Describe(uint32_t address) const {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08x", address);
  std::string s = text;
  const Location where = Locate(address);
  if (!where.function.empty()) {
    s += " <" + where.function;
    if (where.offset) {
      std::snprintf(text, sizeof text, "+0x%x", where.offset);
      s += text;
    }
    s += '>';
  }
  if (where.source) s += " at " + where.source->file + ":" + std::to_string(where.source->line);
  return s;
}

}  // namespace sim::symbols
