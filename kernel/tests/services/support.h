// Small helpers shared by the service tests on the host-port kernel.
#ifndef SERVICES_SUPPORT_H
#define SERVICES_SUPPORT_H

#include <string>

#include "host.h"

namespace support {

// Blocks the calling task for good (short of 65535 ticks per round), so its body never
// returns and ends the scenario.
inline void Park() {
  for (;;) {
    OSTimeDly(65535);
  }
}

inline int FreeEvents() {
  int n = 0;
  for (OS_EVENT *p = OSEventFreeList; p != nullptr; p = (OS_EVENT *)p->OSEventPtr) {
    n++;
  }
  return n;
}

inline bool Waits(const OS_EVENT *pevent, INT8U prio) {
  return (pevent->OSEventTbl[prio >> 3] & (1u << (prio & 7))) != 0;
}

inline bool Ready(INT8U prio) {
  return (OSRdyTbl[prio >> 3] & (1u << (prio & 7))) != 0;
}

// A name of `len` characters, for the length limits of the name services.
inline std::string Name(size_t len) { return std::string(len, 'n'); }

}  // namespace support

#endif
