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
    : machine_(machine), kernel_(kernel), feed_(feed) {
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
  started_ = in_interrupt_ = false;
  current_ = 0;
  since_ = 0;
}

std::string WebBoard::Lane(uint32_t tcb) const {
  const rtos::KernelView& view = kernel_->view();
  return StrPrintf("task %u %s", view.ReadField(tcb, rtos::Field::Prio), view.NameOf(tcb).c_str());
}

void WebBoard::CloseRunning(uint64_t ns) {
  if (ns > since_) {
    if (!started_) {
      batch_.slices.push_back({"start-up", "start-up", since_, ns});
    } else if (current_) {
      batch_.slices.push_back({Lane(current_), kernel_->view().NameOf(current_), since_, ns});
    }
  }
  since_ = ns;
}

void WebBoard::OnTaskSwitch(SimTime t, uint32_t, uint32_t to_tcb) {
  if (!in_interrupt_) CloseRunning(NsOf(t));
  started_ = true;
  current_ = to_tcb;
  since_ = NsOf(t);
}

void WebBoard::OnInterruptEnter(SimTime t, uint32_t source) {
  CloseRunning(NsOf(t));
  in_interrupt_ = true;
  source_ = source;
  interrupt_since_ = NsOf(t);
}

void WebBoard::OnInterruptExit(SimTime t) {
  if (!in_interrupt_) return;
  in_interrupt_ = false;
  const std::string name = InterruptController::SourceName(source_);
  batch_.slices.push_back({"IRQ " + name, name, interrupt_since_, NsOf(t)});
  since_ = NsOf(t);
}

}  // namespace sim::web
