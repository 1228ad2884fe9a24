// Small helpers shared by the service tests on the host-port kernel.
#ifndef SERVICES_SUPPORT_H
#define SERVICES_SUPPORT_H

#include <functional>
#include <string>

#include "host.h"

namespace support {

// host::CreateTask with the body kept here, in static storage: the harness copies a task's
// body onto the task's fiber, and a large closure copied there would be reported as leaked
// once a parked fiber is abandoned. A body stays valid for the next 255 creations.
inline INT8U Task(INT8U prio, std::function<void()> body) {
  static std::function<void()> bodies[256];
  static unsigned next = 0;
  std::function<void()> *pbody = &bodies[next++ % 256];
  *pbody = std::move(body);
  return host::CreateTask(prio, [pbody] { (*pbody)(); });
}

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
