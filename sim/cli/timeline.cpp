#include "cli/timeline.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/str_printf.h"
#include "rtos/kernel_awareness.h"
#include "soc/interrupt_controller.h"

namespace sim::cli {
namespace {

using nlohmann::json;

constexpr int kPid = 1;
// Track ids: fixed ones, then tasks by priority, then interrupt sources.
constexpr int kStartupTrack = 1, kSerialTrack = 2, kSerialRxTrack = 3, kTaskTrack = 100, kInterruptTrack = 200;

// Microseconds with the nanoseconds kept.
double Us(uint64_t ns) { return static_cast<double>(ns) / 1000.0; }

}  // namespace

Timeline::Timeline(const std::string& path, MachineEvents& events, rtos::KernelAwareness* kernel)
    : path_(path), file_(std::fopen(path.c_str(), "w")), events_(events), kernel_(kernel) {
  if (!file_) throw std::runtime_error(path + ": cannot create timeline file: " + std::strerror(errno));
  std::fputs("{\"displayTimeUnit\":\"ns\",\"traceEvents\":[\n", file_);
  Write(json{{"name", "process_name"}, {"ph", "M"}, {"pid", kPid}, {"args", {{"name", "s3c2410 board"}}}}.dump());
  Track(kStartupTrack, "start-up", 0);
  events_.Subscribe(*this, kernel_ ? uint32_t{MachineEvents::kServiceCalls} : 0u);
}

Timeline::~Timeline() {
  events_.Unsubscribe(*this);
  if (file_) std::fclose(file_);
}

void Timeline::Write(const std::string& event) {
  std::fputs(first_ ? "" : ",\n", file_);
  std::fputs(event.c_str(), file_);
  first_ = false;
}

int Timeline::Track(int tid, const std::string& name, int sort) {
  if (named_.insert(tid).second) {
    Write(json{{"name", "thread_name"}, {"ph", "M"}, {"pid", kPid}, {"tid", tid}, {"args", {{"name", name}}}}.dump());
    Write(
        json{{"name", "thread_sort_index"}, {"ph", "M"}, {"pid", kPid}, {"tid", tid}, {"args", {{"sort_index", sort}}}}
            .dump());
  }
  return tid;
}

int Timeline::TaskTrack(uint32_t tcb) {
  rtos::KernelView& view = kernel_->view();
  const uint32_t prio = view.ReadField(tcb, rtos::Field::Prio);
  const int tid = kTaskTrack + static_cast<int>(prio);
  return Track(tid, StrPrintf("task %u %s", prio, view.NameOf(tcb).c_str()), tid);
}

void Timeline::Slice(int tid, const std::string& name, uint64_t from, uint64_t to, const std::string& task) {
  json e{{"name", name}, {"ph", "X"}, {"pid", kPid}, {"tid", tid}, {"ts", Us(from)}, {"dur", Us(to - from)}};
  if (!task.empty()) e["args"] = {{"task", task}};
  Write(e.dump());
}

void Timeline::Ended(const rtos::RunSlices::Slice& s) {
  using Kind = rtos::RunSlices::Slice::Kind;
  if (s.kind == Kind::StartUp) {
    Slice(kStartupTrack, "start-up", s.from_ns, s.to_ns);
  } else if (s.kind == Kind::Task) {
    Slice(TaskTrack(s.tcb), kernel_->view().NameOf(s.tcb), s.from_ns, s.to_ns);
  } else {
    const std::string name = InterruptController::SourceName(s.source);
    Slice(Track(kInterruptTrack + static_cast<int>(s.source), "IRQ " + name,
                kInterruptTrack + static_cast<int>(s.source)),
          name, s.from_ns, s.to_ns, s.tcb ? kernel_->view().NameOf(s.tcb) : "start-up");
  }
}

void Timeline::OnTaskSwitch(SimTime t, uint32_t, uint32_t to_tcb) { slices_.Switch(NsOf(t) + offset_, to_tcb); }

void Timeline::OnInterruptEnter(SimTime t, uint32_t source) { slices_.Enter(NsOf(t) + offset_, source); }

void Timeline::OnInterruptExit(SimTime t) { slices_.Exit(NsOf(t) + offset_); }

void Timeline::OnServiceCall(SimTime t, const char* service, const std::string& object) {
  const uint64_t ns = NsOf(t) + offset_;
  const uint32_t source = slices_.source();
  const int tid = slices_.in_interrupt() ? Track(kInterruptTrack + static_cast<int>(source),
                                                 std::string("IRQ ") + InterruptController::SourceName(source),
                                                 kInterruptTrack + static_cast<int>(source))
                  : slices_.running()    ? TaskTrack(slices_.running())
                                         : kStartupTrack;
  json e{{"name", object.empty() ? std::string(service) : std::string(service) + " " + object},
         {"ph", "i"},
         {"s", "t"},
         {"pid", kPid},
         {"tid", tid},
         {"ts", Us(ns)},
         {"args", {{"service", service}, {"object", object}}}};
  Write(e.dump());
}

void Timeline::OnLeds(SimTime t, uint8_t lit) {
  const uint64_t ns = NsOf(t) + offset_;
  json args;
  for (int i = 0; i < 4; ++i) args["LED" + std::to_string(i)] = (lit >> i) & 1;
  Write(json{{"name", "LEDs"}, {"ph", "C"}, {"pid", kPid}, {"ts", Us(ns)}, {"args", args}}.dump());
}

void Timeline::OnButton(SimTime t, bool pressed) {
  const uint64_t ns = NsOf(t) + offset_;
  Write(json{{"name", "button"}, {"ph", "C"}, {"pid", kPid}, {"ts", Us(ns)}, {"args", {{"pressed", pressed ? 1 : 0}}}}
            .dump());
}

void Timeline::SerialInstant(int tid, SimTime t, uint8_t byte, bool overrun) {
  const uint64_t ns = NsOf(t) + offset_;
  const std::string text =
      byte >= 0x20 && byte < 0x7F ? std::string(1, static_cast<char>(byte)) : StrPrintf("\\x%02x", byte);
  json args{{"byte", byte}};
  if (overrun) args["overrun"] = true;
  Write(json{{"name", overrun ? text + " (overrun)" : text},
             {"ph", "i"},
             {"s", "t"},
             {"pid", kPid},
             {"tid", tid},
             {"ts", Us(ns)},
             {"args", args}}
            .dump());
}

void Timeline::OnSerialByte(SimTime t, uint8_t byte) {
  SerialInstant(Track(kSerialTrack, "UART0 TX", kSerialTrack), t, byte, false);
}

void Timeline::OnSerialReceived(SimTime t, uint8_t byte, bool overrun) {
  SerialInstant(Track(kSerialRxTrack, "UART0 RX", kSerialRxTrack), t, byte, overrun);
}

void Timeline::Mark(SimTime t, const std::string& heading, const std::string& text) {
  if (finished_) return;
  const uint64_t ns = NsOf(t) + offset_;
  Write(json{{"name", heading}, {"ph", "i"}, {"s", "g"}, {"pid", kPid}, {"ts", Us(ns)}, {"args", {{"what", text}}}}
            .dump());
}

void Timeline::OnPowerOn(SimTime t) {
  const uint64_t ns = NsOf(t) + offset_;
  slices_.Close(ns);
  Write(json{{"name", "power-on reset"}, {"ph", "i"}, {"s", "g"}, {"pid", kPid}, {"ts", Us(ns)}}.dump());
  offset_ = ns;
  slices_.Restart(ns);
}

uint64_t Timeline::Flush() {
  if (!file_) return 0;
  std::fflush(file_);
  const long at = std::ftell(file_);
  return at > 0 ? static_cast<uint64_t>(at) : 0;
}

void Timeline::Finish(SimTime t) {
  if (finished_) return;
  finished_ = true;
  events_.Unsubscribe(*this);
  slices_.Close(NsOf(t) + offset_);
  std::fputs("\n]}\n", file_);
  const bool failed = std::ferror(file_) != 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (failed || !closed) throw std::runtime_error(path_ + ": cannot write timeline: " + std::strerror(errno));
}

}  // namespace sim::cli
