#include "web/web_board.h"

#include "base/str_printf.h"
#include "rtos/kernel_awareness.h"
#include "soc/interrupt_controller.h"

namespace sim::web {
namespace {

// The task table is made no more often than this, and only while a page watches.
constexpr auto kTasksEvery = std::chrono::milliseconds(250);

}  // namespace

WebBoard::WebBoard(Machine& machine, rtos::KernelAwareness* kernel, BoardFeed& feed)
    : machine_(machine), kernel_(kernel), feed_(feed), slices_([this](const rtos::RunSlices::Slice& s) { Ended(s); }) {
  machine_.events().Subscribe(*this);
}

WebBoard::~WebBoard() { machine_.events().Unsubscribe(*this); }

void WebBoard::Publish(Status status) {
  status.now_ns = machine_.NowNs();
  status.leds = machine_.Leds();
  status.button = machine_.ButtonPressed();
  feed_.Publish(batch_, status);
  const auto now = std::chrono::steady_clock::now();
  if (kernel_ && now - tasks_at_ >= kTasksEvery && feed_.Watched()) {
    tasks_at_ = now;
    feed_.SetTasks(kernel_->TaskTable());
  }
}

void WebBoard::OnSerialByte(SimTime t, uint8_t byte) {
  batch_.serial.push_back(static_cast<char>(byte));
  switch (reports_.Feed(byte)) {
    case DemoReports::Fed::Nothing: break;
    case DemoReports::Fed::Count:
      // Timer 2 counts at PCLK/2, as the demonstration sets it.
      report_ = {NsOf(t), reports_.current(),
                 static_cast<double>(reports_.current().counts) * 2e9 / static_cast<double>(machine_.Clocks().pclk_hz)};
      break;
    case DemoReports::Fed::End:
      report_.report = reports_.current();
      batch_.reports.push_back(report_);
      report_ended_ = true;
      if (stop_at_report_) machine_.RequestStop();
      break;
  }
}

void WebBoard::OnLeds(SimTime t, uint8_t lit) { batch_.leds.emplace_back(NsOf(t), lit); }

void WebBoard::OnButton(SimTime t, bool pressed) {
  if (pressed) {
    pressed_since_ = NsOf(t);
  } else {
    batch_.slices.push_back({"button", "pressed", pressed_since_, NsOf(t)});
  }
}

void WebBoard::OnPowerOn(SimTime) {
  batch_ = {};  // the pages start again with the board
  feed_.PowerOn();
  reports_.Clear();
  slices_.Restart(0);
}

void WebBoard::Ended(const rtos::RunSlices::Slice& s) {
  using Kind = rtos::RunSlices::Slice::Kind;
  if (s.kind == Kind::StartUp) {
    batch_.slices.push_back({"start-up", "start-up", s.from_ns, s.to_ns});
  } else if (s.kind == Kind::Task) {
    const rtos::KernelView& view = kernel_->view();
    const std::string name = view.NameOf(s.tcb);
    batch_.slices.push_back(
        {StrPrintf("task %u %s", view.ReadField(s.tcb, rtos::Field::Prio), name.c_str()), name, s.from_ns, s.to_ns});
  } else {
    const std::string name = InterruptController::SourceName(s.source);
    batch_.slices.push_back({"IRQ " + name, name, s.from_ns, s.to_ns});
  }
}

void WebBoard::OnTaskSwitch(SimTime t, uint32_t, uint32_t to_tcb) { slices_.Switch(NsOf(t), to_tcb); }

void WebBoard::OnInterruptEnter(SimTime t, uint32_t source) { slices_.Enter(NsOf(t), source); }

void WebBoard::OnInterruptExit(SimTime t) { slices_.Exit(NsOf(t)); }

}  // namespace sim::web
