// The GDB server on a real simulated board, fed arbitrary debugger traffic: the packet
// reader, the session's commands, the board target (registers, memory, breakpoints,
// stepping, running, monitor commands). The input is lines: each line is one packet's
// payload, framed with a valid checksum, so that the commands are reached; a line starting
// with 0x01 goes out as raw bytes instead (framing faults, acks, Ctrl-C). Every byte the
// server sends must be a well-formed packet or an acknowledgement.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bus.h"
#include "core/cpu.h"
#include "debug_target/machine_target.h"
#include "gdb/packet.h"
#include "gdb/server.h"
#include "soc/machine.h"

namespace {

// The debugger's side: one line per Receive, the server's bytes checked as they come.
class FuzzChannel final : public sim::gdb::Channel {
 public:
  explicit FuzzChannel(std::string_view input) : input_(input) {}

  bool Receive(int, std::string& bytes) override {
    if (done_) return false;
    const size_t end = input_.find('\n');
    std::string_view line = input_.substr(0, end);
    done_ = end == std::string_view::npos;
    input_.remove_prefix(done_ ? input_.size() : end + 1);
    if (!line.empty() && line.front() == '\x01') {
      line.remove_prefix(1);
      bytes.append(line);
    } else {
      bytes += sim::gdb::Frame(line);
    }
    return true;
  }

  bool Send(std::string_view bytes) override {
    replies_.Feed(bytes);
    while (const auto e = replies_.Next())
      if (e->kind == sim::gdb::Event::Kind::BadPacket || e->kind == sim::gdb::Event::Kind::Interrupt) std::abort();
    return true;
  }

 private:
  std::string_view input_;
  bool done_ = false;
  sim::gdb::PacketReader replies_;
};

// The debugger's memory writes, forwarded and remembered so that the next input finds the
// board's memory as the first one did.
class WriteRecorder final : public sim::gdb::Target {
 public:
  explicit WriteRecorder(sim::gdb::Target& target) : target_(target) {}

  uint32_t ReadRegister(int n) override { return target_.ReadRegister(n); }
  bool WriteRegister(int n, uint32_t value) override { return target_.WriteRegister(n, value); }
  bool ReadMemory(uint32_t address, std::span<uint8_t> out) override { return target_.ReadMemory(address, out); }
  bool WriteMemory(uint32_t address, std::span<const uint8_t> data) override {
    const bool ok = target_.WriteMemory(address, data);
    if (ok) written.push_back({address, data.size()});
    return ok;
  }
  bool InsertBreakpoint(uint32_t address) override { return target_.InsertBreakpoint(address); }
  bool RemoveBreakpoint(uint32_t address) override { return target_.RemoveBreakpoint(address); }
  sim::gdb::Signal Step() override { return target_.Step(); }
  std::optional<sim::gdb::Signal> RunSlice() override { return target_.RunSlice(); }
  std::string StopDetail() override { return target_.StopDetail(); }
  std::string Monitor(std::string_view command) override { return target_.Monitor(command); }

  std::vector<std::pair<uint32_t, size_t>> written;

 private:
  sim::gdb::Target& target_;
};

constexpr uint32_t kCounter = 0x31000000;  // where the program stores its count

// Puts the board back as every input starts: memory the last input wrote cleared, the
// program in place, no breakpoints, the core at reset. (Code the debugger wrote and ran may
// have stored elsewhere: the one difference an input can leave to the next.)
void PrepareBoard(sim::Machine& machine, WriteRecorder& recorder) {
  sim::Bus& bus = machine.bus();
  const auto put = [&](uint32_t address, std::initializer_list<uint32_t> words) {
    for (const uint32_t w : words) {
      const uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
      bus.DebugWrite(address, b);
      address += 4;
    }
  };
  for (const auto& [address, size] : recorder.written) bus.DebugWrite(address, std::vector<uint8_t>(size, 0));
  recorder.written.clear();
  put(kCounter, {0});
  put(0x00000000, {0xE3A0F203});  // mov pc, #0x30000000
  put(0x30000000, {0xE3A01431,    // mov r1, #0x31000000 (kCounter)
                   0xE2800001,    // add r0, r0, #1
                   0xE5810000,    // str r0, [r1]
                   0xEAFFFFFC});  // b the add
  machine.cpu().ClearBreakpoints();
  machine.ReleaseButton(machine.NowNs());
  machine.Reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One board for every input: a new one per input spends most of the time on its 64 MB.
  static sim::Machine machine({.log = [](std::string_view) {}});
  static sim::gdb::MachineTarget board(machine, {.slice_ns = 20'000});
  static WriteRecorder target(board);
  PrepareBoard(machine, target);
  FuzzChannel channel(std::string_view(reinterpret_cast<const char*>(data), size));
  sim::gdb::ServeDebugger(channel, target);
  return 0;
}
