#include "gdb/session.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "gdb/packet.h"

namespace sim::gdb {
namespace {

const std::string kErrSyntax = "E01";
const std::string kErrRegister = "E02";
const std::string kErrMemory = "E14";
const std::string kOk = "OK";

// Registers travel in target byte order (little-endian).
std::string RegisterHex(uint32_t value) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF,
                value >> 24);
  return buf;
}

std::optional<uint32_t> ParseRegisterHex(std::string_view hex) {
  if (hex.size() != 8) return std::nullopt;
  const auto bytes = FromHex(hex);
  if (!bytes) return std::nullopt;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>((*bytes)[i]);
  return v;
}

// Splits "a,b" (or "a,b:rest") into two hex numbers and what follows the ':'.
struct AddrLen {
  uint32_t address;
  uint32_t length;
  std::string_view rest;
  bool has_rest;
};
std::optional<AddrLen> ParseAddrLen(std::string_view args) {
  const size_t comma = args.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const size_t colon = args.find(':', comma);
  const auto address = ParseHex32(args.substr(0, comma));
  const auto length = ParseHex32(args.substr(comma + 1, colon == std::string_view::npos ? colon : colon - comma - 1));
  if (!address || !length) return std::nullopt;
  if (colon == std::string_view::npos) return AddrLen{*address, *length, {}, false};
  return AddrLen{*address, *length, args.substr(colon + 1), true};
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

Session::Result Session::Handle(std::string_view p) {
  if (p.empty()) return {Action::Reply, ""};
  const std::string_view args = p.substr(1);
  switch (p[0]) {
    case '?': return {Action::Reply, StopReply(last_signal_)};
    case 'g': return {Action::Reply, ReadRegisters()};
    case 'G': return {Action::Reply, WriteRegisters(args)};
    case 'p': return {Action::Reply, ReadRegister(args)};
    case 'P': return {Action::Reply, WriteRegister(args)};
    case 'm': return {Action::Reply, ReadMemory(args)};
    case 'M': return {Action::Reply, WriteMemory(args, false)};
    case 'X': return {Action::Reply, WriteMemory(args, true)};
    case 'Z': return {Action::Reply, Breakpoint(args, true)};
    case 'z': return {Action::Reply, Breakpoint(args, false)};
    case 'c':
    case 's':
    case 'C':
    case 'S': return Resume(p);
    case 'v':
      if (StartsWith(p, "vCont?")) return {Action::Reply, "vCont;c;C;s;S"};
      if (StartsWith(p, "vCont;")) return VCont(p.substr(6));
      return {Action::Reply, ""};
    case 'H': return {Action::Reply, SetThread(args)};
    case 'T': {
      const auto id = ParseHex32(args);
      return {Action::Reply, id && ThreadAlive(*id) ? kOk : kErrSyntax};
    }
    case 'b':
      if (target_.CanReverse() && (p == "bs" || p == "bc"))
        return {p == "bs" ? Action::StepBack : Action::ContinueBack, ""};
      return {Action::Reply, ""};
    case 'D': return {Action::Detach, kOk};
    case 'k': return {Action::Kill, ""};
    case 'q':
    case 'Q': return Query(p);
    default: return {Action::Reply, ""};  // unsupported
  }
}

std::string Session::StopReply(Signal signal) {
  last_signal_ = signal;
  char buf[64];
  std::string watch;
  if (const auto w = signal == Signal::Trap ? target_.LastWatchStop() : std::nullopt) {
    static constexpr const char* kNames[] = {"watch", "rwatch", "awatch"};
    std::snprintf(buf, sizeof buf, "%s:%x;", kNames[static_cast<int>(w->kind) - 2], w->address);
    watch = buf;
  }
  if (target_.AtHistoryStart()) watch += "replaylog:begin;";
  const bool threads = !target_.Threads().empty();  // read from the board's memory once
  if (!threads && watch.empty())
    std::snprintf(buf, sizeof buf, "S%02x", static_cast<unsigned>(signal));
  else if (!threads)
    std::snprintf(buf, sizeof buf, "T%02x%s", static_cast<unsigned>(signal), watch.c_str());
  else
    std::snprintf(buf, sizeof buf, "T%02x%sthread:%x;", static_cast<unsigned>(signal), watch.c_str(),
                  target_.CurrentThread());
  return buf;
}

// Hg selects the thread whose registers g, G, p and P reach (0 or -1: the running one). Hc
// selects nothing, since continuing and stepping move the whole board, but it names a thread
// as Hg does: one that is not there is an error for both.
std::string Session::SetThread(std::string_view args) {
  if (args.empty() || (args[0] != 'g' && args[0] != 'c')) return kErrSyntax;
  const bool registers = args[0] == 'g';
  const std::string_view id = args.substr(1);
  if (id == "0" || id == "-1") return !registers || target_.SelectThread(target_.CurrentThread()) ? kOk : kErrSyntax;
  const auto n = ParseHex32(id);
  if (!n) return kErrSyntax;
  return (registers ? target_.SelectThread(*n) : ThreadAlive(*n)) ? kOk : kErrSyntax;
}

bool Session::ThreadAlive(uint32_t id) {
  const auto threads = target_.Threads();
  if (threads.empty()) return id == 1;
  return std::any_of(threads.begin(), threads.end(), [id](const Target::Thread& t) { return t.id == id; });
}

std::string Session::ThreadList() {
  const auto threads = target_.Threads();
  if (threads.empty()) return "m1";
  std::string out = "m";
  for (const Target::Thread& t : threads) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%s%x", out.size() > 1 ? "," : "", t.id);
    out += buf;
  }
  return out;
}

std::string Session::ThreadExtraInfo(std::string_view id) {
  const auto n = ParseHex32(id);
  if (!n) return kErrSyntax;
  const auto threads = target_.Threads();
  for (const Target::Thread& t : threads)
    if (t.id == *n) return ToHex(t.extra);
  // Never empty: an empty reply would tell the debugger the packet is not supported.
  return threads.empty() && *n == 1 ? ToHex("core") : kErrSyntax;
}

std::vector<std::string> Session::ConsolePackets(std::string_view text) {
  // Well under the debugger's packet size once doubled into hex.
  constexpr size_t kPiece = 1024;
  std::vector<std::string> packets;
  for (size_t at = 0; at < text.size(); at += kPiece) packets.push_back("O" + ToHex(text.substr(at, kPiece)));
  return packets;
}

std::string Session::ReadRegisters() {
  std::string out;
  for (int n = 0; n < target_.Registers().count; ++n) out += RegisterHex(target_.ReadRegister(n));
  return out;
}

std::string Session::WriteRegisters(std::string_view hex) {
  const RegisterLayout& layout = target_.Registers();
  if (hex.empty() || hex.size() % 8 != 0 || hex.size() > static_cast<size_t>(layout.count) * 8) return kErrSyntax;
  std::vector<uint32_t> values;
  for (size_t i = 0; i < hex.size(); i += 8) {
    const auto v = ParseRegisterHex(hex.substr(i, 8));
    if (!v) return kErrSyntax;
    values.push_back(*v);
  }
  // In register order, but the PC last: the target checks it against the state of the
  // status word the packet carries, not the one it replaces.
  const int pc = layout.pc, status = layout.status;
  std::vector<int> order;
  for (int n = 0; n < static_cast<int>(values.size()); ++n)
    if (n != pc) order.push_back(n);
  if (static_cast<int>(values.size()) > pc) order.push_back(pc);
  // All or nothing: a refused value puts back what was written before it. The old status
  // word goes back first, so that the banked registers are restored in their own mode.
  std::vector<uint32_t> old(values.size());
  for (size_t n = 0; n < values.size(); ++n) old[n] = target_.ReadRegister(static_cast<int>(n));
  for (size_t i = 0; i < order.size(); ++i) {
    if (target_.WriteRegister(order[i], values[order[i]])) continue;
    if (static_cast<int>(old.size()) > status) target_.WriteRegister(status, old[status]);
    for (size_t j = 0; j < i; ++j)
      if (order[j] != status) target_.WriteRegister(order[j], old[order[j]]);
    return kErrRegister;
  }
  return kOk;
}

std::string Session::ReadRegister(std::string_view args) {
  const auto n = ParseHex32(args);
  if (!n || *n >= static_cast<uint32_t>(target_.Registers().count)) return kErrSyntax;
  return RegisterHex(target_.ReadRegister(static_cast<int>(*n)));
}

std::string Session::WriteRegister(std::string_view args) {
  const size_t eq = args.find('=');
  if (eq == std::string_view::npos) return kErrSyntax;
  const auto n = ParseHex32(args.substr(0, eq));
  const auto v = ParseRegisterHex(args.substr(eq + 1));
  if (!n || *n >= static_cast<uint32_t>(target_.Registers().count) || !v) return kErrSyntax;
  return target_.WriteRegister(static_cast<int>(*n), *v) ? kOk : kErrRegister;
}

std::string Session::ReadMemory(std::string_view args) {
  const auto a = ParseAddrLen(args);
  if (!a || a->has_rest) return kErrSyntax;
  // Two hex digits per byte must fit in one reply packet.
  const uint32_t length = std::min<uint64_t>({a->length, kPacketSize / 2, (uint64_t{1} << 32) - a->address});
  std::string bytes(length, '\0');
  auto span = std::span(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  if (!target_.ReadMemory(a->address, span)) {
    // Give back the readable prefix, as GDB allows; an error only when there is none.
    uint32_t n = 0;
    while (n < length && target_.ReadMemory(a->address + n, span.subspan(n, 1))) ++n;
    if (n == 0 && length != 0) return kErrMemory;
    bytes.resize(n);
  }
  return ToHex(bytes);
}

std::string Session::WriteMemory(std::string_view args, bool binary) {
  const auto a = ParseAddrLen(args);
  if (!a || !a->has_rest) return kErrSyntax;
  std::string data;
  if (binary) {
    data = std::string(a->rest);  // the packet layer has undone the escapes
  } else {
    const auto decoded = FromHex(a->rest);
    if (!decoded) return kErrSyntax;
    data = *decoded;
  }
  if (data.size() != a->length) return kErrSyntax;
  if (data.empty()) return kOk;  // GDB probes X support with a zero-length write
  if (uint64_t{a->address} + data.size() > (uint64_t{1} << 32)) return kErrMemory;
  const auto span = std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return target_.WriteMemory(a->address, span) ? kOk : kErrMemory;
}

std::string Session::Breakpoint(std::string_view args, bool insert) {
  // Z0 (software) and Z1 (hardware) both map to the simulator's breakpoints; Z2, Z3 and Z4
  // are write, read and access watchpoints of any length and alignment.
  if (args.size() < 2 || args[1] != ',') return kErrSyntax;
  if (args[0] < '0' || args[0] > '4') return "";
  const auto a = ParseAddrLen(args.substr(2));
  if (!a) return kErrSyntax;
  if (args[0] >= '2') {
    if (a->length == 0) return kErrSyntax;
    const auto kind = static_cast<Target::Watch>(args[0] - '0');
    const bool ok = insert ? target_.InsertWatchpoint(kind, a->address, a->length)
                           : target_.RemoveWatchpoint(kind, a->address, a->length);
    return ok ? kOk : kErrMemory;
  }
  // The kind is the instruction's size: 4 in ARM state, 2 in Thumb state, and 3 for a 32-bit
  // Thumb instruction, which on ARMv4T is a BL's pair of halfwords (gdb asks for that kind at
  // every BL).
  const uint32_t alignment = a->length == 3 ? 2 : a->length;
  if ((a->length < 2 || a->length > 4) || a->address % alignment != 0) return kErrSyntax;
  // Inserting twice or removing an absent breakpoint is harmless, as GDB expects.
  const bool ok = insert ? target_.InsertBreakpoint(a->address) : target_.RemoveBreakpoint(a->address);
  return ok ? kOk : kErrMemory;
}

Session::Result Session::Query(std::string_view p) {
  if (StartsWith(p, "qSupported")) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "PacketSize=%zx;qXfer:features:read+;QStartNoAckMode+;vContSupported+%s",
                  kPacketSize, target_.CanReverse() ? ";ReverseStep+;ReverseContinue+" : "");
    return {Action::Reply, buf};
  }
  if (p == "QStartNoAckMode") {
    no_ack_ = true;
    return {Action::Reply, kOk};
  }
  if (p == "qAttached") return {Action::Reply, "1"};
  if (p == "qfThreadInfo") return {Action::Reply, ThreadList()};
  if (p == "qsThreadInfo") return {Action::Reply, "l"};
  if (p == "qC") {
    char buf[16];
    std::snprintf(buf, sizeof buf, "QC%x", target_.CurrentThread());
    return {Action::Reply, buf};
  }
  if (StartsWith(p, "qThreadExtraInfo,")) return {Action::Reply, ThreadExtraInfo(p.substr(17))};
  if (StartsWith(p, "qRcmd,")) return MonitorCommand(p.substr(6));
  if (StartsWith(p, "qSymbol")) return {Action::Reply, kOk};
  constexpr std::string_view kXfer = "qXfer:features:read:";
  if (StartsWith(p, kXfer)) {
    const std::string_view rest = p.substr(kXfer.size());
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return {Action::Reply, kErrSyntax};
    if (rest.substr(0, colon) != "target.xml") return {Action::Reply, "E00"};
    const auto a = ParseAddrLen(rest.substr(colon + 1));
    if (!a || a->has_rest) return {Action::Reply, kErrSyntax};
    const std::string& xml = target_.Registers().description;
    if (a->address >= xml.size()) return {Action::Reply, "l"};
    const size_t length = std::min<size_t>({a->length, kPacketSize - 1, xml.size() - a->address});
    const bool last = a->address + length >= xml.size();
    return {Action::Reply, (last ? "l" : "m") + xml.substr(a->address, length)};
  }
  return {Action::Reply, ""};
}

Session::Result Session::MonitorCommand(std::string_view hex) {
  const auto command = FromHex(hex);
  if (!command) return {Action::Reply, kErrSyntax};
  // The output goes in 'O' packets and the reply only ends the command: the debugger shows
  // the output as it arrives, however long it is.
  return {Action::Reply, kOk, target_.Monitor(*command)};
}

Session::Result Session::Resume(std::string_view p) {
  // c [addr], s [addr], C sig[;addr], S sig[;addr]: the signal is not delivered (there are
  // no signals on bare metal); an address moves the PC first.
  const bool step = p[0] == 's' || p[0] == 'S';
  std::string_view args = p.substr(1);
  if (p[0] == 'C' || p[0] == 'S') {
    const size_t semi = args.find(';');
    if (!ParseHex32(args.substr(0, semi))) return {Action::Reply, kErrSyntax};
    args = semi == std::string_view::npos ? std::string_view{} : args.substr(semi + 1);
  }
  if (!args.empty()) {
    const auto address = ParseHex32(args);
    if (!address) return {Action::Reply, kErrSyntax};
    target_.WriteRegister(target_.Registers().pc, *address);
  }
  return {step ? Action::Step : Action::Continue, ""};
}

Session::Result Session::VCont(std::string_view args) {
  // One thread: the first action decides (e.g. "s:1;c" steps thread 1; the rest is idle).
  const std::string_view action = args.substr(0, args.find_first_of(";:"));
  if (action == "c" || (action.size() == 3 && action[0] == 'C')) return {Action::Continue, ""};
  if (action == "s" || (action.size() == 3 && action[0] == 'S')) return {Action::Step, ""};
  return {Action::Reply, kErrSyntax};
}

}  // namespace sim::gdb
