#include "board/machine_events.h"

#include <algorithm>

namespace sim {

void MachineEvents::Subscribe(MachineListener& listener, uint32_t interests) {
  const auto it =
      std::find_if(listeners_.begin(), listeners_.end(), [&](const Entry& e) { return e.listener == &listener; });
  if (it != listeners_.end())
    it->interests = interests;
  else
    listeners_.push_back({&listener, interests});
  Update();
}

void MachineEvents::Unsubscribe(MachineListener& listener) {
  std::erase_if(listeners_, [&](const Entry& e) { return e.listener == &listener; });
  Update();
}

void MachineEvents::Update() {
  uint32_t all = 0;
  for (const Entry& e : listeners_) all |= e.interests;
  const bool changed = all != interests_;
  interests_ = all;
  if (!changed) return;
  if (interests_changed_) interests_changed_(interests_);
  for (const Entry& e : listeners_) e.listener->OnInterests(interests_);
}

}  // namespace sim
