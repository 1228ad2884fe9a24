#include "loader/image.h"

#include <cinttypes>
#include "base/snapshot.h"
#include "base/str_printf.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <numeric>

namespace sim {
namespace {

// ELF32 constants used here (from the ELF and ARM ELF ABI documents).
constexpr uint32_t kEhdrSize = 52;
constexpr uint32_t kPhdrSize = 32;
constexpr uint32_t kShdrSize = 40;
constexpr uint32_t kSymSize = 16;
constexpr uint16_t kEtExec = 2;
constexpr uint16_t kEmArm = 40;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtNobits = 8;
constexpr uint16_t kPnXnum = 0xFFFF;
constexpr uint16_t kShnUndef = 0;
constexpr uint16_t kShnLoReserve = 0xFF00;
constexpr uint8_t kSttObject = 1;
constexpr uint8_t kSttFunc = 2;
// Bigger than anything that fits the memory map plus generous debug information.
constexpr uintmax_t kMaxFileSize = uintmax_t{512} << 20;

[[noreturn]] void Fail(std::string_view origin, std::string_view what) {
  throw LoadError(std::string(origin) + ": " + std::string(what));
}

// Bounds-checked little-endian reader over the file; every offset is 64-bit so that
// offset + size never wraps.
class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, std::string_view origin) : bytes_(bytes), origin_(origin) {}

  bool Contains(uint64_t offset, uint64_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  uint8_t U8(uint64_t off) const { return bytes_[Check(off, 1)]; }
  uint16_t U16(uint64_t off) const {
    const size_t o = Check(off, 2);
    return static_cast<uint16_t>(bytes_[o] | bytes_[o + 1] << 8);
  }
  uint32_t U32(uint64_t off) const {
    const size_t o = Check(off, 4);
    return uint32_t{bytes_[o]} | uint32_t{bytes_[o + 1]} << 8 | uint32_t{bytes_[o + 2]} << 16 |
           uint32_t{bytes_[o + 3]} << 24;
  }
  std::span<const uint8_t> Bytes(uint64_t off, uint64_t size) const {
    return bytes_.subspan(Check(off, size), static_cast<size_t>(size));
  }
  [[noreturn]] void Fail(std::string_view what) const { sim::Fail(origin_, what); }

 private:
  size_t Check(uint64_t off, uint64_t size) const {
    if (!Contains(off, size)) Fail(StrPrintf("truncated file (needs bytes up to offset %#" PRIx64 ")", off + size));
    return static_cast<size_t>(off);
  }
  std::span<const uint8_t> bytes_;
  std::string_view origin_;
};

struct Section {
  uint32_t type, offset, size, link, entsize;
};

std::vector<Symbol> ReadSymbols(const Reader& r, uint32_t shoff, uint16_t shnum, uint16_t shentsize) {
  std::vector<Symbol> symbols;
  if (shoff == 0 || shnum == 0) return symbols;
  if (shentsize != kShdrSize) r.Fail(StrPrintf("section header size %u is not %u", shentsize, kShdrSize));
  if (!r.Contains(shoff, uint64_t{shnum} * kShdrSize)) r.Fail("section header table lies outside the file");

  std::vector<Section> sections(shnum);
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint64_t h = shoff + uint64_t{i} * kShdrSize;
    sections[i] = {r.U32(h + 4), r.U32(h + 16), r.U32(h + 20), r.U32(h + 24), r.U32(h + 36)};
    const Section& s = sections[i];
    if (s.type != kShtNobits && s.type != 0 && !r.Contains(s.offset, s.size))
      r.Fail(StrPrintf("section %u lies outside the file", i));
  }
  for (uint16_t i = 0; i < shnum; ++i) {
    const Section& sym = sections[i];
    if (sym.type != kShtSymtab) continue;
    if (sym.entsize != kSymSize) r.Fail(StrPrintf("symbol table entry size %u is not %u", sym.entsize, kSymSize));
    if (sym.link >= shnum) r.Fail(StrPrintf("symbol table links to missing section %u", sym.link));
    const Section& str = sections[sym.link];
    const std::span<const uint8_t> strtab = r.Bytes(str.offset, str.size);
    const size_t first = symbols.size();
    std::vector<uint32_t> name_at;  // start of each new symbol's name in the string table
    for (uint64_t e = sym.offset + kSymSize; e + kSymSize <= uint64_t{sym.offset} + sym.size; e += kSymSize) {
      const uint32_t name = r.U32(e);
      const uint32_t value = r.U32(e + 4);
      const uint32_t size = r.U32(e + 8);
      const uint8_t type = r.U8(e + 12) & 0xF;
      const uint16_t shndx = r.U16(e + 14);
      if (name >= strtab.size()) r.Fail(StrPrintf("symbol name offset %#x lies outside the string table", name));
      if (strtab[name] == 0 || shndx == kShnUndef || shndx >= kShnLoReserve) continue;
      // Mapping symbols ($a, $d, $t) mark code/data boundaries, not program entities.
      if (strtab[name] == '$') continue;
      if (type != kSttObject && type != kSttFunc && type != 0) continue;
      symbols.push_back({{}, value, size, type == kSttFunc && (value & 1)});
      name_at.push_back(name);
    }
    // A name ends at the first NUL at or after its start. Visited by start, all ends are
    // found in one pass over the table, however many names share its bytes.
    std::vector<uint32_t> by_start(name_at.size());
    std::iota(by_start.begin(), by_start.end(), 0u);
    std::sort(by_start.begin(), by_start.end(), [&](uint32_t a, uint32_t b) { return name_at[a] < name_at[b]; });
    size_t nul = 0;
    for (const uint32_t k : by_start) {
      nul = std::max<size_t>(nul, name_at[k]);
      while (nul < strtab.size() && strtab[nul] != 0) ++nul;
      if (nul == strtab.size()) r.Fail("symbol name is not terminated");
      symbols[first + k].name = {reinterpret_cast<const char*>(strtab.data()) + name_at[k], nul - name_at[k]};
    }
  }
  std::stable_sort(symbols.begin(), symbols.end(),
                   [](const Symbol& a, const Symbol& b) { return a.address() < b.address(); });
  return symbols;
}

// The first segment, in header order, that overlaps one before it, and the first of those it
// overlaps. The segments before it are disjoint: kept by address, only those near it are looked
// at, so even 65,534 headers cost little.
std::optional<std::pair<size_t, size_t>> FirstOverlap(const std::vector<Segment>& segs) {
  std::map<uint32_t, size_t> placed;  // start address -> index
  const auto end = [&](size_t i) { return segs[i].address + segs[i].size(); };
  for (size_t j = 0; j < segs.size(); ++j) {
    auto it = placed.upper_bound(segs[j].address);
    if (it != placed.begin() && end(std::prev(it)->second) > segs[j].address) --it;
    std::optional<size_t> first;
    for (; it != placed.end() && it->first < end(j); ++it) first = std::min(first.value_or(it->second), it->second);
    if (first) return std::pair{*first, j};
    placed.emplace(segs[j].address, j);
  }
  return std::nullopt;
}

}  // namespace

Image Image::FromElf(std::vector<uint8_t> bytes, std::string_view origin) {
  Image image;
  image.origin_ = std::string(origin);
  image.file_ = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  const std::span<const uint8_t> file(*image.file_);
  const Reader r(file, origin);
  if (file.size() < 4 || file[0] != 0x7F || file[1] != 'E' || file[2] != 'L' || file[3] != 'F')
    r.Fail("not an ELF file (use --raw ADDRESS for a raw binary)");
  if (file.size() < kEhdrSize) r.Fail("truncated ELF header");
  if (file[4] != 1) r.Fail("not a 32-bit ELF file");
  if (file[5] != 1) r.Fail("not a little-endian ELF file");
  if (file[6] != 1) r.Fail(StrPrintf("unknown ELF version %u", file[6]));
  if (const uint16_t type = r.U16(16); type != kEtExec) r.Fail(StrPrintf("ELF type %u is not an executable", type));
  if (const uint16_t machine = r.U16(18); machine != kEmArm) r.Fail(StrPrintf("ELF machine %u is not ARM", machine));

  image.entry_ = r.U32(24);
  const uint32_t phoff = r.U32(28);
  const uint32_t shoff = r.U32(32);
  const uint16_t phentsize = r.U16(42);
  const uint16_t phnum = r.U16(44);
  const uint16_t shentsize = r.U16(46);
  const uint16_t shnum = r.U16(48);

  if (phnum == kPnXnum) r.Fail("extended program header numbering is not supported");
  if (phnum == 0) r.Fail("no program headers");
  if (phentsize != kPhdrSize) r.Fail(StrPrintf("program header size %u is not %u", phentsize, kPhdrSize));
  if (!r.Contains(phoff, uint64_t{phnum} * kPhdrSize)) r.Fail("program header table lies outside the file");

  // A segment refers to the file's bytes, so even 65,534 headers naming the whole file cost
  // a few bytes each.
  std::vector<uint16_t> header_of;  // program header index of each segment, for messages
  for (uint16_t i = 0; i < phnum; ++i) {
    const uint64_t h = phoff + uint64_t{i} * kPhdrSize;
    if (r.U32(h) != kPtLoad) continue;
    const uint32_t offset = r.U32(h + 4);
    const uint32_t paddr = r.U32(h + 12);
    const uint32_t filesz = r.U32(h + 16);
    const uint32_t memsz = r.U32(h + 20);
    if (filesz > memsz)
      r.Fail(StrPrintf("segment %u has more file bytes (%#x) than memory bytes (%#x)", i, filesz, memsz));
    if (!r.Contains(offset, filesz)) r.Fail(StrPrintf("segment %u lies outside the file", i));
    if (uint64_t{paddr} + memsz > (uint64_t{1} << 32))
      r.Fail(StrPrintf("segment %u at 0x%08x (size %#x) runs past the end of the address space", i, paddr, memsz));
    if (memsz == 0) continue;
    image.segments_.push_back({paddr, r.Bytes(offset, filesz), memsz - filesz});
    header_of.push_back(i);
  }
  if (image.segments_.empty()) r.Fail("no loadable segment");

  // Disjoint segments inside the 32-bit address space also bound the total size to 4 GB,
  // and the memory map (CheckFits) to far less.
  if (const auto pair = FirstOverlap(image.segments_))
    r.Fail(StrPrintf("segments %u and %u overlap (at 0x%08x and 0x%08x)", header_of[pair->first],
                     header_of[pair->second], image.segments_[pair->first].address,
                     image.segments_[pair->second].address));

  image.symbols_ = ReadSymbols(r, shoff, shnum, shentsize);
  return image;
}

Image Image::FromRaw(std::vector<uint8_t> bytes, uint32_t address, std::string_view origin) {
  if (bytes.empty()) Fail(origin, "file is empty");
  // Placed raw, an ELF file's header would run as code.
  if (bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F')
    Fail(origin, "is an ELF file: load it without --raw (its program headers place it)");
  if (uint64_t{address} + bytes.size() > (uint64_t{1} << 32))
    Fail(origin, StrPrintf("%zu bytes at 0x%08x run past the end of the address space", bytes.size(), address));
  Image image;
  image.origin_ = std::string(origin);
  image.entry_ = address;
  image.file_ = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  image.segments_.push_back({address, *image.file_, 0});
  return image;
}

Image Image::FromPieces(std::string_view origin, std::vector<Piece> pieces, uint32_t entry) {
  std::vector<uint8_t> bytes;
  for (const Piece& p : pieces) bytes.insert(bytes.end(), p.bytes.begin(), p.bytes.end());
  Image image;
  image.origin_ = std::string(origin);
  image.entry_ = entry;
  image.file_ = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  size_t at = 0;
  for (const Piece& p : pieces) {
    image.segments_.push_back({p.address, std::span(*image.file_).subspan(at, p.bytes.size()), 0});
    at += p.bytes.size();
  }
  return image;
}

std::ifstream OpenRegularFile(const std::filesystem::path& path) {
  const std::string origin = path.string();
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status)) Fail(origin, "is a directory");
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    Fail(origin, "is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(origin, std::string("cannot open file: ") + std::strerror(errno));
  return in;
}

std::vector<uint8_t> Image::ReadBytes(const std::filesystem::path& path) {
  const std::string origin = path.string();
  std::ifstream in = OpenRegularFile(path);
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  if (length < 0) Fail(origin, "cannot read file");
  if (static_cast<uintmax_t>(length) > kMaxFileSize) Fail(origin, "file is too large");
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), length);
  if (!in) Fail(origin, "cannot read file");
  return bytes;
}

Image Image::ReadFile(const std::filesystem::path& path, std::optional<uint32_t> raw_address) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  return raw_address ? FromRaw(std::move(bytes), *raw_address, path.string())
                     : FromElf(std::move(bytes), path.string());
}

uint64_t Image::Identity() const {
  auto mix = [](uint64_t hash, uint64_t value) {
    return Fnv1a({reinterpret_cast<const uint8_t*>(&value), sizeof value}, hash);
  };
  uint64_t hash = mix(Fnv1a({}), entry_);
  for (const Segment& s : segments_) hash = Fnv1a(s.data, mix(mix(mix(hash, s.address), s.data.size()), s.zero_fill));
  return hash;
}

std::optional<uint32_t> Image::FindSymbol(std::string_view name) const {
  for (const Symbol& s : symbols_)
    if (s.name == name) return s.value;
  return std::nullopt;
}

std::optional<SymbolHit> Image::SymbolAt(uint32_t address) const {
  // Last symbol starting at or below the address.
  auto it = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                             [](uint32_t a, const Symbol& s) { return a < s.address(); });
  std::optional<SymbolHit> label;
  while (it != symbols_.begin()) {
    --it;
    const uint32_t offset = address - it->address();
    if (offset < it->size) return SymbolHit{&*it, offset};
    if (it->size == 0 && !label) label = SymbolHit{&*it, offset};
  }
  // A label names only addresses of its own segment (not, say, a wild PC far beyond).
  const bool same_segment =
      label && std::any_of(segments_.begin(), segments_.end(), [&](const Segment& s) {
        return label->symbol->address() - uint64_t{s.address} < s.size() && address - uint64_t{s.address} < s.size();
      });
  return same_segment ? label : std::nullopt;
}

void Image::CheckFits(std::span<const MemoryRegion> regions) const {
  for (const Segment& s : segments_) {
    const bool fits = std::any_of(regions.begin(), regions.end(), [&](const MemoryRegion& m) {
      return s.address >= m.base && s.address - uint64_t{m.base} + s.size() <= m.size;
    });
    if (fits) continue;
    std::string known;
    for (const MemoryRegion& m : regions)
      known += StrPrintf("%s%.*s 0x%08x-0x%08x", known.empty() ? "" : ", ", int(m.name.size()), m.name.data(), m.base,
                         static_cast<uint32_t>(uint64_t{m.base} + m.size - 1));
    Fail(origin_, StrPrintf("%#" PRIx64 " bytes at 0x%08x-0x%08x do not fit in memory (%s)", s.size(), s.address,
                            static_cast<uint32_t>(s.address + s.size() - 1), known.c_str()));
  }
}

}  // namespace sim
