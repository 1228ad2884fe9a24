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

std::string ReadToEnd(SerialSource& source) {
  std::string all, chunk(HostLine::kChunk, '\0');
  while (const size_t n = source.Read(chunk)) all.append(chunk, 0, n);
  return all;
}

void HostLine::Snap(SnapshotIo& io) {
  if (!io.loading()) {
    for (Segment& s : segments_) {
      if (!s.source) continue;
      const std::string rest = ReadToEnd(*s.source);
      if (s.flow == HostFlow::Free) free_waiting_ += rest.size();
      s.bytes.erase(0, s.next);
      s.next = 0;
      s.bytes += rest;
      s.source.reset();
    }
  }
  std::vector<Segment> segments(std::make_move_iterator(segments_.begin()), std::make_move_iterator(segments_.end()));
  io.Fields(segments, free_waiting_);
  segments_.assign(std::make_move_iterator(segments.begin()), std::make_move_iterator(segments.end()));
}

void HostLine::Clear() {
  segments_.clear();
  free_waiting_ = 0;
}

}  // namespace sim
