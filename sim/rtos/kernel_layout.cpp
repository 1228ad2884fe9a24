#include "rtos/kernel_layout.h"

#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <dwarf.h>
#include <algorithm>
#include <map>
#include <memory>
#include <string_view>

#include "loader/image.h"

namespace sim::rtos {
namespace {

struct SymbolSpec {
  Sym sym;
  const char* name;
};
constexpr SymbolSpec kSymbols[] = {
    {Sym::Running, "OSRunning"},       {Sym::TcbCur, "OSTCBCur"}, {Sym::TcbList, "OSTCBList"},
    {Sym::TcbPrioTbl, "OSTCBPrioTbl"}, {Sym::Time, "OSTime"},     {Sym::IntNesting, "OSIntNesting"},
    {Sym::TcbTbl, "OSTCBTbl"},
};
static_assert(std::size(kSymbols) == static_cast<size_t>(Sym::kCount));

struct FieldSpec {
  Field field;
  const char* type;  // the structure's tag
  const char* member;
};
constexpr FieldSpec kFields[] = {
    {Field::StkPtr, "os_tcb", "OSTCBStkPtr"},
    {Field::StkBottom, "os_tcb", "OSTCBStkBottom"},
    {Field::StkSize, "os_tcb", "OSTCBStkSize"},
    {Field::Opt, "os_tcb", "OSTCBOpt"},
    {Field::Next, "os_tcb", "OSTCBNext"},
    {Field::EventPtr, "os_tcb", "OSTCBEventPtr"},
    {Field::FlagNode, "os_tcb", "OSTCBFlagNode"},
    {Field::Dly, "os_tcb", "OSTCBDly"},
    {Field::Stat, "os_tcb", "OSTCBStat"},
    {Field::Prio, "os_tcb", "OSTCBPrio"},
    {Field::CtxSwCtr, "os_tcb", "OSTCBCtxSwCtr"},
    {Field::TaskName, "os_tcb", "OSTCBTaskName"},
    {Field::EventType, "os_event", "OSEventType"},
    {Field::EventName, "os_event", "OSEventName"},
    {Field::FlagType, "os_flag_grp", "OSFlagType"},
    {Field::FlagName, "os_flag_grp", "OSFlagName"},
    {Field::FlagNodeGroup, "os_flag_node", "OSFlagNodeFlagGrp"},
};
static_assert(std::size(kFields) == static_cast<size_t>(Field::kCount));

// A structure's size and its members' offsets and sizes, as compiled.
struct StructInfo {
  uint32_t size = 0;
  std::map<std::string, FieldInfo, std::less<>> members;
};

class DwarfFile {
 public:
  explicit DwarfFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0) dwarf_ = dwarf_begin(fd_, DWARF_C_READ);
  }
  ~DwarfFile() {
    if (dwarf_) dwarf_end(dwarf_);
    if (fd_ >= 0) ::close(fd_);
  }
  DwarfFile(const DwarfFile&) = delete;
  DwarfFile& operator=(const DwarfFile&) = delete;

  bool ok() const { return dwarf_ != nullptr; }

  // The first complete definition of `struct tag` in any compilation unit.
  std::optional<StructInfo> Struct(std::string_view tag) {
    Dwarf_Off offset = 0, next = 0;
    size_t header_size = 0;
    while (dwarf_nextcu(dwarf_, offset, &next, &header_size, nullptr, nullptr, nullptr) == 0) {
      Dwarf_Die cu;
      if (dwarf_offdie(dwarf_, offset + header_size, &cu)) {
        if (auto s = FindIn(cu, tag)) return s;
      }
      offset = next;
    }
    return std::nullopt;
  }

 private:
  static std::optional<StructInfo> FindIn(Dwarf_Die& cu, std::string_view tag) {
    Dwarf_Die die;
    if (dwarf_child(&cu, &die) != 0) return std::nullopt;
    do {
      const int t = dwarf_tag(&die);
      if (t != DW_TAG_structure_type || dwarf_hasattr(&die, DW_AT_declaration)) continue;
      const char* name = dwarf_diename(&die);
      if (!name || tag != name) continue;
      return Members(die);
    } while (dwarf_siblingof(&die, &die) == 0);
    return std::nullopt;
  }

  static std::optional<StructInfo> Members(Dwarf_Die& type) {
    StructInfo info;
    Dwarf_Word size = 0;
    if (dwarf_aggregate_size(&type, &size) != 0) return std::nullopt;
    info.size = static_cast<uint32_t>(size);
    Dwarf_Die member;
    if (dwarf_child(&type, &member) != 0) return info;
    do {
      if (dwarf_tag(&member) != DW_TAG_member) continue;
      const char* name = dwarf_diename(&member);
      Dwarf_Attribute attr;
      Dwarf_Word offset = 0;
      if (!name || !dwarf_attr(&member, DW_AT_data_member_location, &attr) || dwarf_formudata(&attr, &offset) != 0)
        continue;
      Dwarf_Die member_type;
      Dwarf_Word member_size = 0;
      if (!dwarf_attr_integrate(&member, DW_AT_type, &attr) || !dwarf_formref_die(&attr, &member_type) ||
          dwarf_peel_type(&member_type, &member_type) != 0 || dwarf_aggregate_size(&member_type, &member_size) != 0)
        continue;
      info.members[name] = {static_cast<uint32_t>(offset), static_cast<uint32_t>(member_size)};
    } while (dwarf_siblingof(&member, &member) == 0);
    return info;
  }

  int fd_;
  Dwarf* dwarf_ = nullptr;
};

bool Fail(std::string* why_not, std::string text) {
  if (why_not) *why_not = std::move(text);
  return false;
}

}  // namespace

std::optional<KernelLayout> KernelLayout::Find(const Image& image, const std::filesystem::path& elf,
                                               std::string* why_not) {
  KernelLayout layout;
  for (const SymbolSpec& s : kSymbols) {
    const auto address = image.FindSymbol(s.name);
    if (!address) {
      Fail(why_not, std::string("the image does not define ") + s.name);
      return std::nullopt;
    }
    layout.symbols_[static_cast<size_t>(s.sym)] = *address;
  }
  DwarfFile dwarf(elf);
  if (!dwarf.ok()) {
    Fail(why_not, elf.string() + ": no debug information to find the kernel's task control blocks in");
    return std::nullopt;
  }
  std::map<std::string, StructInfo, std::less<>> structs;
  for (const FieldSpec& f : kFields) {
    auto it = structs.find(f.type);
    if (it == structs.end()) {
      auto s = dwarf.Struct(f.type);
      if (!s) {
        Fail(why_not, elf.string() + ": the debug information does not describe struct " + f.type);
        return std::nullopt;
      }
      it = structs.emplace(f.type, std::move(*s)).first;
    }
    const auto m = it->second.members.find(f.member);
    if (m == it->second.members.end()) {
      Fail(why_not, elf.string() + ": struct " + f.type + " has no member " + f.member);
      return std::nullopt;
    }
    layout.fields_[static_cast<size_t>(f.field)] = m->second;
  }
  layout.tcb_size_ = structs.at("os_tcb").size;
  // There, since its address was found above.
  const auto table = std::find_if(image.symbols().begin(), image.symbols().end(),
                                  [](const Symbol& s) { return s.name == "OSTCBTbl"; });
  layout.tcb_table_size_ = table->size;
  if (layout.tcb_size_ == 0 || layout.tcb_table_size_ < layout.tcb_size_) {
    Fail(why_not, elf.string() + ": OSTCBTbl's size in the symbol table holds no task control block");
    return std::nullopt;
  }
  return layout;
}

bool KernelLayout::IsTcb(uint32_t address) const {
  const uint32_t offset = address - Address(Sym::TcbTbl);  // wraps for an address below the table
  return offset % tcb_size_ == 0 && uint64_t{offset} + tcb_size_ <= tcb_table_size_;
}

}  // namespace sim::rtos
