#pragma once
// The meaning of GDB remote packets, over a Target, with no I/O of its own.
#include <string>
#include <string_view>
#include <vector>

#include "gdb/target.h"

namespace sim::gdb {

class Session {
 public:
  // What the server does after a packet.
  enum class Action : uint8_t {
    Reply,         // send `reply`
    Continue,      // run until a stop, then send StopReply()
    Step,          // step once, then send StopReply()
    StepBack,      // bs: one instruction back, then send StopReply()
    ContinueBack,  // bc: back to the last breakpoint or watchpoint, then send StopReply()
    Detach,        // send `reply`, then end the session
    Kill,          // end the session without a reply
  };
  struct Result {
    Action action;
    std::string reply;
    std::string console = {};  // text for the debugger's console, sent before `reply`
  };

  // Largest packet accepted from the debugger (announced in qSupported).
  static constexpr size_t kPacketSize = 0x4000;

  explicit Session(Target& target) : target_(target) {}

  Result Handle(std::string_view packet);
  std::string StopReply(Signal signal);
  // Console text as 'O' packet payloads (hex, in pieces that fit a packet); none for "".
  static std::vector<std::string> ConsolePackets(std::string_view text);
  // True once the debugger has turned acknowledgements off (QStartNoAckMode).
  bool no_ack() const { return no_ack_; }

 private:
  std::string ReadRegisters();
  std::string WriteRegisters(std::string_view hex);
  std::string ReadRegister(std::string_view args);
  std::string WriteRegister(std::string_view args);
  std::string ReadMemory(std::string_view args);
  std::string WriteMemory(std::string_view args, bool binary);
  std::string Breakpoint(std::string_view args, bool insert);
  Result Query(std::string_view packet);
  Result MonitorCommand(std::string_view hex);
  Result Resume(std::string_view packet);
  Result VCont(std::string_view args);
  std::string SetThread(std::string_view args);
  bool ThreadAlive(uint32_t id);
  std::string ThreadList();
  std::string ThreadExtraInfo(std::string_view id);

  Target& target_;
  bool no_ack_ = false;
  Signal last_signal_ = Signal::Trap;
};

}  // namespace sim::gdb
