#include "core/cpu_records.h"

namespace sim {

const char* StopReasonName(StopReason reason) {
  switch (reason) {
    case StopReason::Deadline: return "deadline";
    case StopReason::Breakpoint: return "breakpoint";
    case StopReason::Fault: return "fault";
    case StopReason::StopRequested: return "stop requested";
    case StopReason::Stepped: return "stepped";
  }
  return "?";
}

const char* ExceptionName(Exception e) {
  switch (e) {
    case Exception::Reset: return "reset";
    case Exception::Undefined: return "undefined instruction";
    case Exception::Swi: return "software interrupt";
    case Exception::PrefetchAbort: return "prefetch abort";
    case Exception::DataAbort: return "data abort";
    case Exception::Irq: return "IRQ";
    case Exception::Fiq: return "FIQ";
  }
  return "?";
}

const char* FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::DataAbort: return "data abort";
    case FaultKind::PrefetchAbort: return "prefetch abort";
    case FaultKind::UndefinedInstruction: return "undefined instruction";
    case FaultKind::UnsupportedInstruction: return "unsupported instruction";
    case FaultKind::InvalidMode: return "invalid mode";
    case FaultKind::Imposed: return "imposed stop";
  }
  return "?";
}

}  // namespace sim
