#include "soc/host_line.h"

#include <algorithm>

namespace sim {

void HostLine::Append(std::string_view bytes, HostFlow flow) {
  if (bytes.empty()) return;
  // Bytes that come a few at a time (keys, a socket) join the held ones before them.
  if (segments_.empty() || segments_.back().source || segments_.back().flow != flow)
    segments_.push_back(Segment{.flow = flow});
  Segment& last = segments_.back();
  last.bytes.erase(0, last.next);
  last.next = 0;
  last.bytes += bytes;
  if (flow == HostFlow::Free) free_waiting_ += bytes.size();
}

void HostLine::Append(std::unique_ptr<SerialSource> source, HostFlow flow) {
  segments_.push_back(Segment{.flow = flow, .source = std::move(source)});
}

std::optional<HostLine::Byte> HostLine::Front() {
  while (!segments_.empty()) {
    Segment& first = segments_.front();
    if (first.next < first.bytes.size()) return Byte{static_cast<uint8_t>(first.bytes[first.next]), first.flow};
    if (first.source) {
      first.bytes.resize(kChunk);
      first.bytes.resize(first.source->Read(first.bytes));
      first.next = 0;
      if (first.flow == HostFlow::Free) free_waiting_ += first.bytes.size();
      if (!first.bytes.empty()) continue;
    }
    segments_.pop_front();
  }
  return std::nullopt;
}

void HostLine::Pop() {
  Segment& first = segments_.front();
  if (first.flow == HostFlow::Free) --free_waiting_;
  if (++first.next == first.bytes.size() && !first.source) segments_.pop_front();
}

void HostLine::DropFree() {
  std::erase_if(segments_, [](const Segment& s) { return s.flow == HostFlow::Free; });
  free_waiting_ = 0;
}

void HostLine::Clear() {
  segments_.clear();
  free_waiting_ = 0;
}

}  // namespace sim
