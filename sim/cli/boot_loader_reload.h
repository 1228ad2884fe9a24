#pragma once
#include "board/machine.h"
#include "board/machine_events.h"
#include "loader/image.h"
#include "loader/load.h"

namespace sim::cli {

// With --linux the board's loader is a boot loader: at a watchdog reset (Linux's reboot) it
// puts the zImage, the RAM disk and the tag list back, which the kernel that ran has
// overwritten, so that the kernel boots again. A firmware image stays as it is in memory.
class BootLoaderReload final : public MachineListener {
 public:
  BootLoaderReload(Machine& machine, const Image& image) : machine_(machine), image_(image) {
    machine_.events().Subscribe(*this);
  }
  ~BootLoaderReload() override { machine_.events().Unsubscribe(*this); }
  BootLoaderReload(const BootLoaderReload&) = delete;
  BootLoaderReload& operator=(const BootLoaderReload&) = delete;

  void OnWatchdogReset(SimTime) override { LoadImage(image_, machine_.bus()); }

 private:
  Machine& machine_;
  const Image& image_;
};

}  // namespace sim::cli
