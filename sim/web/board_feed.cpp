/*
 * Passes data between a running board and the pages that poll it, with a mutex on either path.
 * Going out, Publish appends batches to bounded histories and Frame turns what lies past a page's
 * cursor into JSON. Positions count from the last power-on, not from the oldest item kept, so a
 * cursor stays valid while old items are dropped. Coming in, BoardControls queues commands and
 * typed bytes until the board's side takes them.
 */
#include "web/board_feed.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace sim::web {
namespace {

using nlohmann::json;

// What is kept for pages that connect or fall behind.
constexpr size_t kSerialKept = 1 << 20;
constexpr size_t kLedsKept = 1024;
constexpr size_t kReportsKept = 1000;
// Slices are bounded twice: by this number and by the age limit below.
constexpr size_t kSlicesKept = 50'000;
constexpr uint64_t kTimelineWindowNs = 5'000'000'000;
// The most of each kind in one frame: a page far behind catches up over a few polls.
constexpr size_t kSerialPerFrame = 64 * 1024;
constexpr size_t kItemsPerFrame = 5000;
// A page that has not asked for this long is taken to have gone.
constexpr auto kWatchedFor = std::chrono::seconds(2);

// The serial bytes as text for JSON (which must be UTF-8): each byte its own code point.
std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      // Two bytes for 0x80 and up: 0xE9 becomes 0xC3 0xA9.
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | b >> 6));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

}  // namespace

template <class T>
void BoardFeed::Kept<T>::Add(T item, size_t limit) {
  items.push_back(std::move(item));
  if (items.size() > limit) {
    items.pop_front();
    // first is the position of items.front(), so it must rise with every item dropped or cursors
    // would point at the wrong items.
    ++first;
  }
}

template <class T>
void BoardFeed::Kept<T>::Clear() {
  items.clear();
  // Positions start again from 0, which is sound only because PowerOn also changes gen_, making
  // old cursors void.
  first = 0;
}

void BoardFeed::Publish(Batch& batch, const Status& status) {
  std::lock_guard lock(mutex_);
  status_ = status;
  serial_ += batch.serial;
  if (serial_.size() > kSerialKept) {
    // For example, 1,048,000 bytes held plus 1,000 new ones are 424 over the limit of 1,048,576,
    // so the oldest 424 go and serial_start_ rises by 424.
    const size_t drop = serial_.size() - kSerialKept;
    serial_.erase(0, drop);
    serial_start_ += drop;
  }
  for (const auto& change : batch.leds) leds_.Add(change, kLedsKept);
  for (auto& slice : batch.slices) slices_.Add(std::move(slice), kSlicesKept);
  // The timeline keeps its last seconds.
  while (!slices_.items.empty() && slices_.items.front().end_ns + kTimelineWindowNs < status.now_ns) {
    slices_.items.pop_front();
    ++slices_.first;
  }
  for (const ReportEntry& r : batch.reports) {
    // Counts reports since power-on, including those that reports_ has since dropped.
    ++histogram_[r.report.counts];
    reports_.Add(r, kReportsKept);
  }
  // Hands the caller an empty batch to fill again; its slices have been moved from.
  batch = {};
}

void BoardFeed::SetTasks(std::string table) {
  std::lock_guard lock(mutex_);
  // An unchanged table keeps its version, so Frame does not send it again.
  if (table == tasks_) return;
  tasks_ = std::move(table);
  ++tasks_version_;
}

void BoardFeed::SetTimelineBytes(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  timeline_bytes_ = bytes;
}

uint64_t BoardFeed::timeline_bytes() const {
  std::lock_guard lock(mutex_);
  return timeline_bytes_;
}

void BoardFeed::PowerOn() {
  std::lock_guard lock(mutex_);
  // Tells Frame that cursors from before this point refer to positions that no longer exist.
  ++gen_;
  status_.now_ns = 0;
  serial_.clear();
  serial_start_ = 0;
  leds_.Clear();
  slices_.Clear();
  reports_.Clear();
  histogram_.clear();
}

bool BoardFeed::Watched() const {
  std::lock_guard lock(mutex_);
  return std::chrono::steady_clock::now() - last_frame_ < kWatchedFor;
}

json BoardFeed::Frame(const Cursor& asked) const {
  std::lock_guard lock(mutex_);
  // Watched() judges by this time, so asking for a frame is what marks a page as present.
  last_frame_ = std::chrono::steady_clock::now();
  // A cursor from another power-on is replaced by a fresh one, as its positions mean nothing here.
  const Cursor at = asked.gen == gen_ ? asked : Cursor{};
  json f{{"gen", gen_},
         {"image", image_},
         {"now_ns", status_.now_ns},
         {"leds", status_.leds},
         {"button", status_.button},
         {"running", status_.running},
         {"paced", status_.paced},
         {"stepping", status_.stepping}};

  const uint64_t serial_end = serial_start_ + serial_.size();
  // A page that fell too far behind resumes at the oldest byte kept, and "from" lets it see the
  // gap. With 100,000 bytes waiting, this frame carries 65,536 and the next one the other 34,464.
  const uint64_t from = std::clamp(at.serial, serial_start_, serial_end);
  const size_t count = std::min<uint64_t>(serial_end - from, kSerialPerFrame);
  f["serial"] = {{"from", from},
                 {"next", from + count},
                 {"text", Latin1ToUtf8(std::string_view(serial_).substr(from - serial_start_, count))}};

  // Each kind from the page's cursor, or from the first kept one.
  const auto since = [](const auto& kept, uint64_t cursor, auto&& item) {
    json items = json::array();
    const uint64_t first = std::clamp(cursor, kept.first, kept.end());
    // The page sends "next" back as its cursor, so a full 50,000 slices take ten frames.
    const uint64_t last = std::min<uint64_t>(kept.end(), first + kItemsPerFrame);
    for (uint64_t i = first; i < last; ++i) items.push_back(item(kept.items[i - kept.first]));
    return json{{"next", last}, {"items", std::move(items)}};
  };
  f["led_changes"] = since(leds_, at.leds, [](const auto& c) { return json::array({c.first, c.second}); });
  f["slices"] = since(slices_, at.slices, [](const TimelineSlice& s) {
    return json::array({s.lane, s.name, s.start_ns, s.end_ns});
  });
  f["reports"] = since(reports_, at.reports, [](const ReportEntry& r) {
    return json{{"at_ns", r.at_ns},
                {"counts", r.report.counts},
                {"ns", r.ns},
                {"read_cost", r.report.read_cost ? json(*r.report.read_cost) : json()}};
  });
  // The histogram is sent whole, so it is left out when the page has seen the last report. The
  // generation test covers a power-on with no reports yet, where the page must still drop its old
  // bins.
  if (at.reports != reports_.end() || asked.gen != gen_) {
    json bins = json::array();
    for (const auto& [counts, n] : histogram_) bins.push_back(json::array({counts, n}));
    f["histogram"] = std::move(bins);
  }
  if (at.tasks != tasks_version_) f["tasks"] = {{"version", tasks_version_}, {"text", tasks_}};
  return f;
}

void BoardControls::Post(Command command) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(command);
    // Set under the lock together with the command, so a waiter cannot check, miss it and then
    // sleep through the notification.
    fresh_ = true;
  }
  posted_.notify_all();
}

bool BoardControls::Type(const std::string& bytes) {
  {
    std::lock_guard lock(mutex_);
    // All or nothing: input that does not fit is refused whole, and the caller learns of it from
    // the result.
    if (input_.size() + bytes.size() > kInputWaiting) return false;
    input_ += bytes;
    fresh_ = true;
  }
  posted_.notify_all();
  return true;
}

std::vector<Command> BoardControls::TakeCommands() {
  std::lock_guard lock(mutex_);
  return std::exchange(commands_, {});
}

std::string BoardControls::TakeInput(size_t room) {
  std::lock_guard lock(mutex_);
  // Takes at most room bytes; the rest stays queued in order for a later call.
  std::string taken = input_.substr(0, room);
  input_.erase(0, taken.size());
  return taken;
}

void BoardControls::WaitUntil(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  posted_.wait_until(lock, until, [this] { return fresh_; });
  // Clears the wake-up mark but not the queues, so the caller has to take commands and input after
  // waking. A post made before the wait began ends it at once.
  fresh_ = false;
}

}  // namespace sim::web
