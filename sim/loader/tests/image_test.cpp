#include "loader/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sim {
namespace {

// Writes a minimal ELF32 LE ARM executable: header, program headers, segment data, and
// a .symtab/.strtab pair with section headers.
struct ElfSpec {
  struct Seg {
    uint32_t paddr, vaddr;
    std::vector<uint8_t> data;
    uint32_t memsz;
    uint32_t type = 1;
  };
  struct Sym {
    std::string name;
    uint32_t value, size;
    uint8_t type;  // STT_*
    uint16_t shndx = 1;
  };
  std::vector<Seg> segs;
  std::vector<Sym> syms;
};

// Field offsets in the header, for tests that corrupt one field.
constexpr size_t kPhoff = 28, kShoff = 32, kPhentsize = 42, kPhnum = 44;
constexpr size_t kPhdrs = 52;

void Put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
  b[off] = v & 0xFF;
  b[off + 1] = v >> 8;
}
void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = (v >> (8 * i)) & 0xFF;
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t off) {
  return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | uint32_t{b[off + 3]} << 24;
}

std::vector<uint8_t> BuildElf(const ElfSpec& spec) {
  std::vector<uint8_t> b(52 + 32 * spec.segs.size(), 0);
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::memcpy(b.data(), ident, sizeof ident);
  Put16(b, 16, 2);   // ET_EXEC
  Put16(b, 18, 40);  // EM_ARM
  Put32(b, 20, 1);
  Put32(b, 24, 0);
  Put32(b, kPhoff, 52);
  Put16(b, 40, 52);
  Put16(b, kPhentsize, 32);
  Put16(b, kPhnum, static_cast<uint16_t>(spec.segs.size()));
  for (size_t i = 0; i < spec.segs.size(); ++i) {
    const auto& s = spec.segs[i];
    const size_t h = kPhdrs + 32 * i;
    Put32(b, h, s.type);
    Put32(b, h + 4, static_cast<uint32_t>(b.size()));
    Put32(b, h + 8, s.vaddr);
    Put32(b, h + 12, s.paddr);
    Put32(b, h + 16, static_cast<uint32_t>(s.data.size()));
    Put32(b, h + 20, s.memsz);
    b.insert(b.end(), s.data.begin(), s.data.end());
  }
  // String table, symbol table (entry 0 is the null symbol), then four section headers:
  // null, a stand-in for the section symbols refer to, .symtab, .strtab.
  std::vector<uint8_t> strtab{0};
  std::vector<uint8_t> symtab(16, 0);
  for (const auto& s : spec.syms) {
    std::vector<uint8_t> e(16, 0);
    Put32(e, 0, static_cast<uint32_t>(strtab.size()));
    Put32(e, 4, s.value);
    Put32(e, 8, s.size);
    e[12] = s.type;
    Put16(e, 14, s.shndx);
    symtab.insert(symtab.end(), e.begin(), e.end());
    strtab.insert(strtab.end(), s.name.begin(), s.name.end());
    strtab.push_back(0);
  }
  const uint32_t symoff = static_cast<uint32_t>(b.size());
  b.insert(b.end(), symtab.begin(), symtab.end());
  const uint32_t stroff = static_cast<uint32_t>(b.size());
  b.insert(b.end(), strtab.begin(), strtab.end());
  const uint32_t shoff = static_cast<uint32_t>(b.size());
  b.resize(b.size() + 4 * 40, 0);
  auto sh = [&](int i, uint32_t type, uint32_t off, uint32_t size, uint32_t link, uint32_t entsize) {
    const size_t h = shoff + 40 * i;
    Put32(b, h + 4, type);
    Put32(b, h + 16, off);
    Put32(b, h + 20, size);
    Put32(b, h + 24, link);
    Put32(b, h + 36, entsize);
  };
  sh(1, 1, 0, 0, 0, 0);
  sh(2, 2, symoff, static_cast<uint32_t>(symtab.size()), 3, 16);
  sh(3, 3, stroff, static_cast<uint32_t>(strtab.size()), 0, 0);
  Put32(b, kShoff, shoff);
  Put16(b, 46, 40);
  Put16(b, 48, 4);
  return b;
}

ElfSpec TwoRegionImage() {
  ElfSpec spec;
  spec.segs.push_back({0x0, 0x0, {1, 2, 3, 4}, 4});
  // Virtual address differs on purpose: placement must follow the physical address.
  spec.segs.push_back({0x30000000, 0xC0000000, {5, 6, 7, 8, 9, 10}, 0x10});
  spec.syms = {{"Main", 0x30000000, 8, 2},    {"OSTime", 0x31000010, 4, 1},       {"$a", 0x30000000, 0, 0},
               {"undefined_ref", 0, 0, 0, 0}, {"absolute", 0x1234, 0, 0, 0xFFF1}, {"_start", 0x0, 0, 0}};
  return spec;
}

TEST(ElfImage, PlacesSegmentsAtPhysicalAddressWithZeroFill) {
  const Image img = Image::FromElf(BuildElf(TwoRegionImage()), "fw.elf");
  ASSERT_EQ(img.segments().size(), 2u);
  EXPECT_EQ(img.segments()[0].address, 0x0u);
  EXPECT_EQ(img.segments()[0].zero_fill, 0u);
  EXPECT_EQ(img.segments()[1].address, 0x30000000u);
  EXPECT_TRUE(std::ranges::equal(img.segments()[1].data, std::vector<uint8_t>{5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(img.segments()[1].zero_fill, 10u);
  EXPECT_EQ(img.segments()[1].size(), 0x10u);
}

TEST(ElfImage, SkipsNonLoadAndEmptySegments) {
  ElfSpec spec = TwoRegionImage();
  spec.segs.push_back({0x40000000, 0, {1, 2}, 2, 4 /* PT_NOTE */});
  spec.segs.push_back({0x50000000, 0, {}, 0});
  const Image img = Image::FromElf(BuildElf(spec), "fw.elf");
  EXPECT_EQ(img.segments().size(), 2u);
}

TEST(ElfImage, SymbolLookup) {
  const Image img = Image::FromElf(BuildElf(TwoRegionImage()), "fw.elf");
  EXPECT_EQ(img.FindSymbol("OSTime"), 0x31000010u);
  EXPECT_EQ(img.FindSymbol("Main"), 0x30000000u);
  // Mapping symbols, undefined and special-section symbols are not program entities.
  EXPECT_EQ(img.FindSymbol("$a"), std::nullopt);
  EXPECT_EQ(img.FindSymbol("undefined_ref"), std::nullopt);
  EXPECT_EQ(img.FindSymbol("absolute"), std::nullopt);
  EXPECT_EQ(img.FindSymbol("Mai"), std::nullopt);

  const auto hit = img.SymbolAt(0x30000004);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->symbol->name, "Main");
  EXPECT_EQ(hit->offset, 4u);
  // Outside every sized symbol the nearest label at or below names the address, which is
  // what assembly-only images need.
  const auto label = img.SymbolAt(0x2);
  ASSERT_TRUE(label);
  EXPECT_EQ(label->symbol->name, "_start");
  EXPECT_EQ(label->offset, 0x2u);
  EXPECT_FALSE(img.SymbolAt(0x30000008));  // just past Main's 8 bytes
  EXPECT_FALSE(img.SymbolAt(0x10));        // beyond the label's 4-byte segment

  // A Thumb function's value has bit 0 set; it starts at the even address below it.
  ElfSpec thumb = TwoRegionImage();
  thumb.syms.push_back({"Crash", 0x30000009, 6, 2});
  const Image with_thumb = Image::FromElf(BuildElf(thumb), "fw.elf");
  EXPECT_EQ(with_thumb.FindSymbol("Crash"), 0x30000009u);
  const auto in_thumb = with_thumb.SymbolAt(0x3000000C);
  ASSERT_TRUE(in_thumb);
  EXPECT_EQ(in_thumb->symbol->name, "Crash");
  EXPECT_EQ(in_thumb->offset, 4u);
  EXPECT_EQ(with_thumb.SymbolAt(0x30000008)->symbol->name, "Crash");
}

struct Corruption {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> mutate;
  const char* message;
};

TEST(ElfImage, RefusesMalformedFilesWithOneClearMessage) {
  const std::vector<Corruption> cases = {
      {"empty", [](auto& b) { b.clear(); }, "not an ELF file"},
      {"bad magic", [](auto& b) { b[1] = 'X'; }, "not an ELF file"},
      {"short header", [](auto& b) { b.resize(40); }, "truncated ELF header"},
      {"64-bit", [](auto& b) { b[4] = 2; }, "not a 32-bit ELF file"},
      {"big-endian", [](auto& b) { b[5] = 2; }, "not a little-endian ELF file"},
      {"relocatable", [](auto& b) { Put16(b, 16, 1); }, "ELF type 1 is not an executable"},
      {"x86", [](auto& b) { Put16(b, 18, 3); }, "ELF machine 3 is not ARM"},
      {"no phdrs", [](auto& b) { Put16(b, kPhnum, 0); }, "no program headers"},
      {"phentsize", [](auto& b) { Put16(b, kPhentsize, 56); }, "program header size 56 is not 32"},
      {"phdrs past end", [](auto& b) { Put32(b, kPhoff, 0xFFFFFFF0); }, "program header table lies outside"},
      {"segment data past end", [](auto& b) { Put32(b, kPhdrs + 32 + 4, 0xFFFFFFFE); },
       "segment 1 lies outside the file"},
      {"filesz > memsz", [](auto& b) { Put32(b, kPhdrs + 32 + 20, 2); }, "more file bytes"},
      {"wraps address space", [](auto& b) { Put32(b, kPhdrs + 32 + 12, 0xFFFFFFF8); },
       "runs past the end of the address space"},
      {"overlap", [](auto& b) { Put32(b, kPhdrs + 32 + 12, 0x2); }, "segments 0 and 1 overlap"},
      {"overlap, in header order", [](auto& b) { Put32(b, kPhdrs + 12, 0x30000008); },
       "segments 0 and 1 overlap (at 0x30000008 and 0x30000000)"},
      {"no PT_LOAD",
       [](auto& b) {
         Put32(b, kPhdrs, 6);
         Put32(b, kPhdrs + 32, 6);
       },
       "no loadable segment"},
      {"shdrs past end", [](auto& b) { Put32(b, kShoff, 0xFFFFFF00); }, "section header table lies outside"},
      {"symtab link", [](auto& b) { Put32(b, Get32(b, kShoff) + 2 * 40 + 24, 9); }, "missing section 9"},
      {"symtab past end", [](auto& b) { Put32(b, Get32(b, kShoff) + 2 * 40 + 20, 0x7FFFFFFF); },
       "section 2 lies outside"},
      {"name offset",
       [](auto& b) {
         const uint32_t symtab = Get32(b, Get32(b, kShoff) + 2 * 40 + 16);
         Put32(b, symtab + 16, 0x10000);
       },
       "outside the string table"},
      {"unterminated strtab",
       [](auto& b) {
         const size_t sh = Get32(b, kShoff) + 3 * 40;
         Put32(b, sh + 20, Get32(b, sh + 20) - 1);  // drop the final NUL
       },
       "not terminated"},
  };
  const std::vector<uint8_t> good = BuildElf(TwoRegionImage());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.mutate(bytes);
    try {
      Image::FromElf(bytes, "fw.elf");
      ADD_FAILURE() << "accepted";
    } catch (const LoadError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("fw.elf: ", 0), 0u) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

// `headers` PT_LOAD headers that each cover the whole file of `file_size` bytes, all at
// 0x30000000 or, with `spread`, side by side from address 0.
std::vector<uint8_t> ManyHeaderElf(uint32_t headers, uint32_t file_size, bool spread) {
  ElfSpec spec;
  spec.segs.push_back({0x30000000, 0x30000000, {}, 4});
  std::vector<uint8_t> b = BuildElf(spec);
  b.resize(std::max<size_t>(file_size, kPhdrs + 32 * size_t{headers}));
  Put16(b, kPhnum, static_cast<uint16_t>(headers));
  Put32(b, kShoff, 0);
  for (uint32_t i = 0; i < headers; ++i) {
    const size_t h = kPhdrs + 32 * i;
    const uint32_t paddr = spread ? i * static_cast<uint32_t>(b.size()) : 0x30000000;
    Put32(b, h, 1);
    Put32(b, h + 4, 0);
    Put32(b, h + 12, paddr);
    Put32(b, h + 16, static_cast<uint32_t>(b.size()));
    Put32(b, h + 20, static_cast<uint32_t>(b.size()));
  }
  return b;
}

// Address space in use by this process, in bytes.
uint64_t AddressSpace() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// 12,000 symbols that all name the same string of 1 MB.
std::vector<uint8_t> LongNameElf() {
  ElfSpec spec = TwoRegionImage();
  spec.syms.assign(12'000, {"x", 0x30000000, 4, 2});
  const std::vector<uint8_t> b = BuildElf(spec);
  // Replace the string table (between the symbol table and the section headers) by one
  // long name that every symbol points at.
  const size_t shoff = Get32(b, kShoff);
  const uint32_t symoff = Get32(b, shoff + 2 * 40 + 16);
  const uint32_t stroff = Get32(b, shoff + 3 * 40 + 16);
  std::vector<uint8_t> out(b.begin(), b.begin() + stroff);
  for (size_t e = symoff + 16; e < stroff; e += 16) Put32(out, e, 1);
  out.push_back(0);
  out.insert(out.end(), 1'000'000, 'x');
  out.push_back(0);
  const size_t new_shoff = out.size();
  out.insert(out.end(), b.begin() + shoff, b.end());
  Put32(out, kShoff, static_cast<uint32_t>(new_shoff));
  Put32(out, new_shoff + 3 * 40 + 20, static_cast<uint32_t>(new_shoff - stroff));
  return out;
}

// Hostile files of about 1.2 MB whose headers or symbols all name the same bytes: each
// refused, or read, without a copy per header or name. Read from a file in a child whose
// address space may grow by only a few times the file (4,000 copies would need 4.8 GB).
TEST(ElfImage, HeadersAndNamesSharingBytesStayWithinAFewTimesTheFile) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> build;
    const char* message;  // nullptr: accepted
  };
  constexpr uint32_t kFileSize = 1'200'000;
  const MemoryRegion map[] = {{0x0, 0x1000, "on-chip RAM"}, {0x30000000, 0x4000000, "SDRAM"}};
  const Case cases[] = {
      {"4,000 headers", [] { return ManyHeaderElf(4000, kFileSize, false); }, "segments 0 and 1 overlap"},
      {"65,534 headers", [] { return ManyHeaderElf(65534, kFileSize, false); }, "segments 0 and 1 overlap"},
      // Disjoint, so the image is valid; the memory map refuses it.
      {"3,000 disjoint headers", [] { return ManyHeaderElf(3000, kFileSize, true); }, "do not fit in memory"},
      {"12,000 long names", LongNameElf, nullptr},
  };
  const auto path = std::filesystem::temp_directory_path() / ("sim_loader_many_" + std::to_string(::getpid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const auto bytes = c.build();
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    const uint64_t file_size = std::filesystem::file_size(path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const uint64_t limit = AddressSpace() + 4 * file_size + (8 << 20);
      const rlimit rl{limit, limit};
      if (::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(10);
      try {
        Image::ReadFile(path).CheckFits(map);
        ::_exit(c.message ? 11 : 0);
      } catch (const LoadError& e) {
        ::_exit(c.message && std::string(e.what()).find(c.message) != std::string::npos ? 0 : 12);
      } catch (const std::bad_alloc&) {
        ::_exit(13);
      }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "11 accepted, 12 another message, 13 out of memory";
  }
  std::filesystem::remove(path);
}

TEST(ElfImage, CheckFitsAgainstMemoryMap) {
  const MemoryRegion map[] = {{0x0, 0x1000, "on-chip RAM"}, {0x30000000, 0x4000000, "SDRAM"}};
  ElfSpec spec = TwoRegionImage();
  EXPECT_NO_THROW(Image::FromElf(BuildElf(spec), "fw.elf").CheckFits(map));

  struct Case {
    uint32_t paddr, memsz;
    bool fits;
  };
  const Case cases[] = {
      {0x0FFC, 4, true},        {0x0FFD, 4, false},         // straddles the end of on-chip RAM
      {0x33FFFFF0, 0x10, true}, {0x33FFFFF0, 0x11, false},  // one byte past the end of SDRAM
      {0x2FFFFFFF, 4, false},   {0x48000000, 4, false},     // a peripheral window is not memory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paddr);
    ElfSpec s;
    s.segs.push_back({c.paddr, c.paddr, {}, c.memsz});
    const Image img = Image::FromElf(BuildElf(s), "fw.elf");
    if (c.fits) {
      EXPECT_NO_THROW(img.CheckFits(map));
    } else {
      EXPECT_THROW(img.CheckFits(map), LoadError);
    }
  }
  ElfSpec s;
  s.segs.push_back({0x33FFFFF0, 0, {}, 0x20});
  try {
    Image::FromElf(BuildElf(s), "fw.elf").CheckFits(map);
    ADD_FAILURE();
  } catch (const LoadError& e) {
    EXPECT_STREQ(e.what(),
                 "fw.elf: 0x20 bytes at 0x33fffff0-0x3400000f do not fit in memory "
                 "(on-chip RAM 0x00000000-0x00000fff, SDRAM 0x30000000-0x33ffffff)");
  }
}

TEST(RawImage, PlacedAtGivenAddress) {
  const std::vector<uint8_t> bytes{0xEA, 0, 0, 0};
  const Image img = Image::FromRaw(bytes, 0x30000000, "fw.bin");
  ASSERT_EQ(img.segments().size(), 1u);
  EXPECT_EQ(img.segments()[0].address, 0x30000000u);
  EXPECT_TRUE(std::ranges::equal(img.segments()[0].data, bytes));
  EXPECT_TRUE(img.symbols().empty());
  EXPECT_THROW(Image::FromRaw({}, 0, "fw.bin"), LoadError);
  EXPECT_THROW(Image::FromRaw(bytes, 0xFFFFFFFE, "fw.bin"), LoadError);
  try {
    Image::FromRaw(BuildElf(TwoRegionImage()), 0x30000000, "fw.elf");
    ADD_FAILURE() << "an ELF file taken as raw";
  } catch (const LoadError& e) {
    EXPECT_STREQ(e.what(), "fw.elf: is an ELF file: load it without --raw (its program headers place it)");
  }
}

TEST(ImageFile, ReadErrorsNameTheFile) {
  const auto dir = std::filesystem::temp_directory_path();
  try {
    Image::ReadFile(dir / "no-such-image.elf");
    ADD_FAILURE();
  } catch (const LoadError& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-image.elf: cannot open file"), std::string::npos);
  }
  EXPECT_THROW(Image::ReadFile(dir), LoadError);
  // A FIFO (or a device) is refused rather than read: opening a FIFO blocks.
  const auto fifo = dir / ("sim_loader_fifo_" + std::to_string(::getpid()));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::filesystem::path& p : {fifo, std::filesystem::path("/dev/null")}) {
    try {
      Image::ReadFile(p);
      ADD_FAILURE() << p;
    } catch (const LoadError& e) {
      EXPECT_NE(std::string(e.what()).find(p.string() + ": is not a regular file"), std::string::npos) << e.what();
    }
  }
  std::filesystem::remove(fifo);

  const auto path = dir / ("sim_loader_test_" + std::to_string(::getpid()) + ".elf");
  {
    const auto bytes = BuildElf(TwoRegionImage());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  EXPECT_EQ(Image::ReadFile(path).FindSymbol("OSTime"), 0x31000010u);
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary) << "raw bytes";
  EXPECT_EQ(Image::ReadFile(path, 0x30000000).segments()[0].data.size(), 9u);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace sim
