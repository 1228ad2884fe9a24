/*
 * Works through the option list's steps in order against the running board. Advance does steps
 * until one must wait, leaving in due_ns_ the time to come back; serial bytes arriving meanwhile
 * gather in waiter_ through OnSerialByte, which can cut the slice short. A failed step stays the
 * current one, so the reporting methods can still name it.
 */
#include "cli/script_run.h"

#include <utility>

#include "base/str_printf.h"

namespace sim::cli {
namespace {

// How much of the serial output a failure shows.
constexpr size_t kLastOutput = 200;

}  // namespace

ScriptRun::ScriptRun(const Options& o, std::FILE* err, Machine& machine) : o_(o), err_(err), machine_(machine) {
  machine_.events().Subscribe(*this);
}

ScriptRun::~ScriptRun() { machine_.events().Unsubscribe(*this); }

// Bytes are kept whatever the current step is, so a text printed during a wait can satisfy a later
// expect. The match itself is left to Advance, where Take consumes it.
void ScriptRun::OnSerialByte(SimTime, uint8_t byte) {
  waiter_.Add(static_cast<char>(byte));
  if (!done() && started_ && step().kind == ScriptStep::Kind::Expect && waiter_.EndsWith(step().text))
    machine_.RequestStop();  // the next step comes as soon as the text has
}

ScriptRun::State ScriptRun::Advance() {
  const Bounce bounce{o_.bounce_count, o_.bounce_interval_ns};
  for (; !done(); ++next_, started_ = false) {
    const ScriptStep& s = step();
    const uint64_t now = machine_.NowNs();
    if (!started_) {
      started_ = true;
      start_ns_ = now;
    }
    switch (s.kind) {
      case ScriptStep::Kind::Expect:
        // Tried before the time-out, so a text that is in by the deadline still passes.
        if (waiter_.Take(s.text)) break;
        if (now - start_ns_ >= Timeout(s))
          return Fail(kExitTimeout, "not seen within " + FormatDuration(Timeout(s)) +
                                        StrPrintf(" (from %.9f s to %.9f s)", start_ns_ * 1e-9, now * 1e-9));
        due_ns_ = start_ns_ + Timeout(s);
        return State::Running;
      case ScriptStep::Kind::Wait:
        // A wait of 5 ms begun at 2 ms is still running at 4 ms (2 < 5) and sets due_ns_ to 7 ms.
        if (now - start_ns_ >= s.ns) break;
        due_ns_ = start_ns_ + s.ns;
        return State::Running;
      case ScriptStep::Kind::Send: machine_.SerialInput(s.text); break;
      case ScriptStep::Kind::Press: machine_.PressButton(now, bounce); break;
      case ScriptStep::Kind::Release: machine_.ReleaseButton(now, bounce); break;
      case ScriptStep::Kind::Leds:
        if (machine_.Leds() != s.leds)
          return Fail(kExitCheckFailed,
                      StrPrintf("the LEDs are %s at %.9f s", LedPattern(machine_.Leds()).c_str(), now * 1e-9));
        break;
    }
  }
  return State::Done;
}

ScriptRun::State ScriptRun::Fail(int code, std::string why) {
  code_ = code;
  failure_ = std::move(why);
  return State::Failed;
}

void ScriptRun::Say(const std::string& what) const {
  const std::string tail = machine_.SerialTail();
  // Cut before escaping, so no escape is split: of a 250-byte tail, the last 200 bytes follow the
  // dots.
  const std::string last =
      tail.size() > kLastOutput ? "..." + EscapeText(tail.substr(tail.size() - kLastOutput)) : EscapeText(tail);
  std::fprintf(err_, "s3c2410-sim: %s: %s: %s\ns3c2410-sim: last output: %s\n", step().where.c_str(),
               DescribeStep(step()).c_str(), what.c_str(), tail.empty() ? "none" : ("\"" + last + "\"").c_str());
  std::fflush(err_);
}

int ScriptRun::Failed() {
  Say(failure_);
  return code_;
}

// Needs duration_ns set and a step left, as both are read unchecked.
int ScriptRun::TimeUp() {
  Say(StrPrintf("the run ended at %s (--for) with the step in progress", FormatDuration(*o_.duration_ns).c_str()));
  return kExitTimeout;
}

void ScriptRun::NoteUnfinished() {
  std::fprintf(err_, "s3c2410-sim: the run ended during %s: %s\n", step().where.c_str(), DescribeStep(step()).c_str());
  std::fflush(err_);
}

}  // namespace sim::cli
