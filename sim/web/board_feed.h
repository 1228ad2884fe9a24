#pragma once
// What the board's pages see, shared by the simulation's thread and the server's: the
// simulation publishes a slice's worth of events at a time under one lock, and each page's
// poll is answered from the cursors the page sends, so that the board keeps no state for a
// page at all: a page that goes costs nothing, and a slow one only gets a later, larger
// answer. Everything kept is bounded (the serial output since reset up to a limit, the last
// seconds of the timeline, the last reports and LED changes); a page that falls behind
// what is kept skips what it missed.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "web/demo_reports.h"

namespace sim::web {

// A lane's busy span on the timeline: a task running, an interrupt routine, a press.
struct TimelineSlice {
  std::string lane;
  std::string name;
  uint64_t start_ns;
  uint64_t end_ns;
};

struct ReportEntry {
  uint64_t at_ns;
  DemoReport report;
  double ns;  // the count in nanoseconds, at the timer's clock then
};

// One slice's events, gathered on the simulation's thread without a lock.
struct Batch {
  std::string serial{};
  std::vector<std::pair<uint64_t, uint8_t>> leds{};  // (time in ns, lit)
  std::vector<TimelineSlice> slices{};
  std::vector<ReportEntry> reports{};
};

// The board as of the end of the last slice.
struct Status {
  uint64_t now_ns = 0;
  uint8_t leds = 0;
  bool button = false;
  bool running = true;
  bool paced = true;
  bool stepping = false;  // running to the next report
};

// Where a page has got to: what it has of each kind (counts since reset, in the generation
// `gen`; a page of another generation starts from nothing).
struct Cursor {
  uint64_t gen = 0;
  uint64_t serial = 0;
  uint64_t leds = 0;
  uint64_t reports = 0;
  uint64_t slices = 0;
  uint64_t tasks = 0;
};

class BoardFeed {
 public:
  explicit BoardFeed(std::string image) : image_(std::move(image)) {}

  // The simulation's thread: the slice's events (the batch is emptied) and the status.
  void Publish(Batch& batch, const Status& status);
  // The kernel's task table as now.
  void SetTasks(std::string table);
  // The Perfetto JSON's complete part, in bytes of its file.
  void SetTimelineBytes(uint64_t bytes);
  uint64_t timeline_bytes() const;
  // A power-on reset: a new generation, with nothing kept from the run before.
  void PowerOn();
  // Whether a page has asked lately (the costly parts are made only for someone).
  bool Watched() const;

  // The server's thread: what a page at `cursor` lacks, as the page's JSON frame.
  nlohmann::json Frame(const Cursor& cursor) const;

 private:
  // An append-only sequence of which the last `limit` are kept; seq() of the next one is
  // the count since reset.
  template <class T>
  struct Kept {
    std::deque<T> items;
    uint64_t first = 0;  // count of the first kept one
    uint64_t end() const { return first + items.size(); }
    void Add(T item, size_t limit);
    void Clear();
  };

  const std::string image_;
  mutable std::mutex mutex_;
  // Unique to this process too, so that a page left open across a restart of the simulator
  // starts over (milliseconds since the epoch: exact in the page's numbers).
  uint64_t gen_ = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  Status status_;
  std::string serial_;  // the last bytes since reset
  uint64_t serial_start_ = 0;
  Kept<std::pair<uint64_t, uint8_t>> leds_;
  Kept<TimelineSlice> slices_;
  Kept<ReportEntry> reports_;
  std::map<uint32_t, uint64_t> histogram_;  // every report since reset: counts -> how many
  std::string tasks_;
  uint64_t tasks_version_ = 0;
  uint64_t timeline_bytes_ = 0;
  mutable std::chrono::steady_clock::time_point last_frame_{};
};

// What the pages ask the board to do, for the simulation's thread to take between slices.
struct Command {
  enum Kind { Press, Release, Run, Pause, Step, Reset, Paced, Fast } kind;
};

class BoardControls {
 public:
  static constexpr size_t kInputWaiting = 4096;

  void Post(Command command);
  // Bytes typed in a page; false when that many would not fit (the line is that far behind).
  bool Type(const std::string& bytes);
  std::vector<Command> TakeCommands();
  // At most `room` of the typed bytes, oldest first.
  std::string TakeInput(size_t room);
  // Returns at `until` or as soon as something is posted.
  void WaitUntil(std::chrono::steady_clock::time_point until);

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<Command> commands_;
  std::string input_;
  bool fresh_ = false;  // posted since the last wait
};

}  // namespace sim::web
