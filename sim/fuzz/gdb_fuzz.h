#pragma once
// What the GDB server's fuzz targets share: the debugger's side of the connection, fed from
// the input, and a target wrapper that remembers the debugger's memory writes. The input is
// lines: each line is one packet's payload, framed with a valid checksum, so that the
// commands are reached; a line starting with 0x01 goes out as raw bytes instead (framing
// faults, acks, Ctrl-C). Every byte the server sends must be a well-formed packet or an
// acknowledgement.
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
#include "gdb/packet.h"
#include "gdb/server.h"

namespace fuzz {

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

// The board target with the debugger's memory writes remembered, so that the next input
// finds the board's memory as the first one did.
class WriteRecorder final : public sim::gdb::Target {
 public:
  explicit WriteRecorder(sim::gdb::Target& target) : target_(target) {}

  const sim::gdb::RegisterLayout& Registers() const override { return target_.Registers(); }
  uint32_t ReadRegister(int n) override { return target_.ReadRegister(n); }
  bool WriteRegister(int n, uint32_t value) override { return target_.WriteRegister(n, value); }
  bool ReadMemory(uint32_t address, std::span<uint8_t> out) override { return target_.ReadMemory(address, out); }
  bool WriteMemory(uint32_t address, std::span<const uint8_t> data) override {
    const bool ok = target_.WriteMemory(address, data);
    if (ok) written_.push_back({address, data.size()});
    return ok;
  }
  bool InsertBreakpoint(uint32_t address) override { return target_.InsertBreakpoint(address); }
  bool RemoveBreakpoint(uint32_t address) override { return target_.RemoveBreakpoint(address); }
  sim::gdb::Signal Step() override { return target_.Step(); }
  std::optional<sim::gdb::Signal> RunSlice() override { return target_.RunSlice(); }
  std::string StopDetail() override { return target_.StopDetail(); }
  std::string Monitor(std::string_view command) override { return target_.Monitor(command); }
  std::vector<Thread> Threads() override { return target_.Threads(); }
  uint32_t CurrentThread() override { return target_.CurrentThread(); }
  bool SelectThread(uint32_t id) override { return target_.SelectThread(id); }

  // Clears what the last input wrote (before the program goes back in place).
  void ClearWritten(sim::Bus& bus) {
    for (const auto& [address, size] : written_) bus.DebugWrite(address, std::vector<uint8_t>(size, 0));
    written_.clear();
  }

 private:
  sim::gdb::Target& target_;
  std::vector<std::pair<uint32_t, size_t>> written_;
};

}  // namespace fuzz
