// The Python module s3c2410sim: the simulated board in-process, for a user's pytest suite.
// Board("image.elf") loads the image and resets; run_for and run_until move simulated time;
// the button, the serial line, the LEDs and pins, breakpoints, memory and the kernel's tasks
// are the simulator's own (Machine, the loaders, kernel awareness).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/str_printf.h"
#include "board/machine.h"
#include "cli/disassembler.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/run.h"
#include "cli/script.h"
#include "core/cpu.h"
#include "debug/cpu_debug.h"
#include "loader/load.h"
#include "rtos/kernel_awareness.h"
#include "soc/gpio.h"
#include "symbols/symbolizer.h"

namespace py = pybind11;

namespace sim::python {
namespace {

// A firmware fault stopped the run (with stop_on_fault, or one the chip has no answer for,
// or a task's stack overflow); what() is the register dump.
class FirmwareFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class Timeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A duration as "250ms" (the command line's form) or a number of seconds.
uint64_t DurationNs(const py::handle& d) {
  if (py::isinstance<py::str>(d)) {
    const std::string text = d.cast<std::string>();
    const auto ns = cli::ParseDuration(text);
    if (!ns) throw py::value_error("'" + text + "' is not a duration (e.g. 10s, 4.5s, 250ms, 100us)");
    return *ns;
  }
  const double seconds = d.cast<double>();
  if (!(seconds >= 0) || seconds > 1e9) throw py::value_error(StrPrintf("%g is not a duration in seconds", seconds));
  return static_cast<uint64_t>(seconds * 1e9 + 0.5);
}

// Bytes as str, one character per byte.
py::str Latin1(const std::string& bytes) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeLatin1(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr));
}

// Simulated time between two looks at Python's signals (Ctrl-C ends a long run).
constexpr uint64_t kSliceNs = 100'000'000;

class Board final : public MachineListener {
 public:
  Board(const std::string& image, std::optional<uint32_t> raw, bool linux_boot, std::optional<std::string> initrd,
        std::optional<std::string> append, bool stop_on_fault, bool stack_check)
      : image_(cli::ReadImage(ImageOptions(image, raw, linux_boot, initrd, append))),
        symbols_(image_, image),
        machine_(MachineOptions{.log = [this](std::string_view msg) { log_ += std::string(msg) + "\n"; }}) {
    LoadImage(image_, machine_.bus());
    machine_.Reset();
    machine_.SetStopOnFault(stop_on_fault);
    machine_.events().Subscribe(*this);
    if (!raw && !linux_boot)
      kernel_ =
          rtos::KernelAwareness::Attach(machine_, image_, image, {.stack_check = stack_check, .symbols = &symbols_});
  }
  ~Board() override {
    kernel_.reset();  // it listens too
    machine_.events().Unsubscribe(*this);
  }

  // "time" when the whole duration ran, "breakpoint" when one stopped the run first.
  std::string RunFor(const py::handle& duration) {
    const uint64_t end = machine_.NowNs() + DurationNs(duration);
    for (;;) {
      const uint64_t now = machine_.NowNs();
      if (now >= end) return "time";
      const RunOutcome r = Run(end - now);
      if (r == RunOutcome::Breakpoint) return "breakpoint";
    }
  }

  // The serial output since the last match through `text`'s first occurrence; None when a
  // breakpoint stopped the run first.
  py::object RunUntil(const std::string& text, const py::handle& timeout) {
    if (text.empty()) throw py::value_error("run_until needs a text");
    const uint64_t start = machine_.NowNs();
    const uint64_t end = start + DurationNs(timeout);
    waiting_for_ = text;
    struct Done {
      std::string& text;
      ~Done() { text.clear(); }
    } done{waiting_for_};  // also when a fault or a signal ends the wait
    for (;;) {
      if (auto taken = waiter_.Take(text)) {
        return Latin1(*taken);
      }
      const uint64_t now = machine_.NowNs();
      if (now >= end) {
        const std::string tail = machine_.SerialTail();
        throw Timeout(StrPrintf("\"%s\" not seen within %s (from %.9f s to %.9f s); last output: \"%s\"",
                                cli::EscapeText(text).c_str(), cli::FormatDuration(end - start).c_str(), start * 1e-9,
                                now * 1e-9,
                                cli::EscapeText(tail.substr(tail.size() > 200 ? tail.size() - 200 : 0)).c_str()));
      }
      if (Run(end - now) == RunOutcome::Breakpoint) {
        return py::none();
      }
    }
  }

  void Press() { machine_.PressButton(machine_.NowNs()); }
  void Release() { machine_.ReleaseButton(machine_.NowNs()); }
  void Send(const py::handle& data) {
    const std::string bytes = py::isinstance<py::bytes>(data)
                                  ? data.cast<std::string>()
                                  : py::str(data).attr("encode")("latin-1").cast<std::string>();
    machine_.SerialInput(bytes);
  }

  py::str Serial() const { return Latin1(serial_); }
  std::string Leds() const { return LedPattern(machine_.Leds()); }
  // "GPF0": the pin's level (true high); the port's data register as the core reads it.
  bool Pin(const std::string& name) {
    const bool named = name.size() >= 4 && name.size() <= 5 && name.starts_with("GP") && name[2] >= 'A' &&
                       name[2] <= 'H' && name.find_first_not_of("0123456789", 3) == std::string::npos;
    const unsigned port = named ? static_cast<unsigned>(name[2] - 'A') : 0;
    const unsigned pin = named ? static_cast<unsigned>(std::stoul(name.substr(3))) : Gpio::kPins[0];
    if (pin >= Gpio::kPins[port])
      throw py::value_error("'" + name + "' is not a pin of the chip (e.g. GPF0; GPA has 23, GPF 8, GPH 11)");
    return (Peek(Gpio::kBase + 0x10 * port + 4, 4) >> pin) & 1;
  }

  uint64_t Cycles() const { return machine_.Cycles(); }
  uint64_t TimeNs() const { return machine_.NowNs(); }
  double Time() const { return machine_.NowSeconds(); }
  uint32_t Pc() { return machine_.cpu().state().r[15]; }
  std::vector<uint32_t> Registers() {
    const auto& r = machine_.cpu().state().r;
    return {r.begin(), r.end()};
  }
  uint32_t Cpsr() { return machine_.cpu().state().cpsr; }

  uint32_t Symbol(const std::string& name) const {
    const auto value = image_.FindSymbol(name);
    if (!value) throw py::key_error("no symbol " + name + " in the image");
    return *value & ~1u;  // a Thumb function's bit 0 is no part of its address
  }
  uint32_t Address(const py::handle& where) const {
    return py::isinstance<py::str>(where) ? Symbol(where.cast<std::string>()) : where.cast<uint32_t>();
  }
  uint32_t AddBreakpoint(const py::handle& where) {
    const uint32_t a = Address(where);
    machine_.debug().AddBreakpoint(a);
    return a;
  }
  void RemoveBreakpoint(const py::handle& where) {
    if (!machine_.debug().RemoveBreakpoint(Address(where)))
      throw py::value_error(StrPrintf("no breakpoint at 0x%08x", Address(where)));
  }

  py::bytes Read(const py::handle& where, size_t length) {
    std::string bytes(length, '\0');
    const uint32_t a = Address(where);
    if (!machine_.cpu().DebugRead(a, std::span(reinterpret_cast<uint8_t*>(bytes.data()), length)))
      throw py::value_error(StrPrintf("cannot read %zu bytes at 0x%08x", length, a));
    return py::bytes(bytes);
  }
  void Write(const py::handle& where, const std::string& bytes) {
    const uint32_t a = Address(where);
    if (!machine_.cpu().DebugWrite(a, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())))
      throw py::value_error(StrPrintf("cannot write %zu bytes at 0x%08x (RAM only)", bytes.size(), a));
  }
  uint32_t Peek(const py::handle& where, unsigned size) {
    CheckSize(size);
    const std::string bytes = Read(where, size);
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) v |= uint32_t{static_cast<uint8_t>(bytes[i])} << (8 * i);
    return v;
  }
  uint32_t Peek(uint32_t address, unsigned size) { return Peek(py::int_(address), size); }
  void Poke(const py::handle& where, uint32_t value, unsigned size) {
    CheckSize(size);
    std::string bytes(size, '\0');
    for (unsigned i = 0; i < size; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    Write(where, bytes);
  }

  // The kernel's tasks, by priority: an empty list for an image without the kernel.
  py::list Tasks() {
    py::list tasks;
    if (!kernel_) return tasks;
    kernel_->Update();
    for (const rtos::Task& t : kernel_->view().tasks()) {
      py::dict d;
      d["prio"] = t.prio;
      d["name"] = t.name;
      d["state"] = rtos::StateText(t);
      d["saved_sp"] = t.saved_sp;
      d["switches"] = t.switches;
      tasks.append(d);
    }
    return tasks;
  }
  std::string TaskTable() { return kernel_ ? kernel_->TaskTable() : ""; }
  const std::string& Log() const { return log_; }

  void OnSerialByte(SimTime, uint8_t byte) override {
    serial_.push_back(static_cast<char>(byte));
    waiter_.Add(static_cast<char>(byte));
    if (!waiting_for_.empty() && waiter_.EndsWith(waiting_for_)) machine_.RequestStop();
  }

 private:
  static cli::Options ImageOptions(const std::string& image, std::optional<uint32_t> raw, bool linux_boot,
                                   std::optional<std::string> initrd, std::optional<std::string> append) {
    cli::Options o;
    o.image = image;
    o.raw_address = raw;
    o.linux_boot = linux_boot;
    o.initrd_file = std::move(initrd);
    o.kernel_cmdline = std::move(append);
    return o;
  }
  static void CheckSize(unsigned size) {
    if (size != 1 && size != 2 && size != 4) throw py::value_error("size must be 1, 2 or 4");
  }

  // One stretch of the run, at most kSliceNs; a fault ends it with FirmwareFault, a signal
  // with the exception its Python handler raises (KeyboardInterrupt).
  RunOutcome Run(uint64_t ns) {
    const RunOutcome r = machine_.RunFor(std::min(ns, kSliceNs));
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (r == RunOutcome::Fault) {
      const auto& fault = machine_.cpu().fault();
      throw FirmwareFault(fault ? cli::FaultReport("firmware fault" + cli::InTask(kernel_.get()), *fault,
                                                   machine_.cpu().state(), dis_, &symbols_, machine_.Cycles(),
                                                   machine_.NowSeconds())
                                : "firmware fault (no record)");
    }
    return r;
  }

  Image image_;
  symbols::Symbolizer symbols_;
  std::string log_;  // the simulator's notes (unmodelled registers)
  Machine machine_;
  cli::Disassembler dis_;
  std::unique_ptr<rtos::KernelAwareness> kernel_;
  std::string serial_;  // everything UART0 sent
  cli::OutputWaiter waiter_;
  std::string waiting_for_;  // run_until's text while it runs
};

}  // namespace
}  // namespace sim::python

PYBIND11_MODULE(s3c2410sim, m) {
  using sim::python::Board;
  m.doc() = "The S3C2410 board simulator in-process: Board(\"image.elf\") and its run, inputs and state";
  py::register_exception<sim::python::FirmwareFault>(m, "FirmwareFault", PyExc_RuntimeError);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const sim::python::Timeout& e) {
      PyErr_SetString(PyExc_TimeoutError, e.what());
    }
  });
  py::class_<Board>(m, "Board")
      .def(py::init<const std::string&, std::optional<uint32_t>, bool, std::optional<std::string>,
                    std::optional<std::string>, bool, bool>(),
           py::arg("image"), py::kw_only(), py::arg("raw") = py::none(), py::arg("linux") = false,
           py::arg("initrd") = py::none(), py::arg("append") = py::none(), py::arg("stop_on_fault") = false,
           py::arg("stack_check") = true,
           "Loads the image (ELF; raw=ADDRESS for a raw binary; linux=True for a zImage) and resets the board")
      .def("run_for", &Board::RunFor, py::arg("duration"),
           "Runs for a duration (\"250ms\" or seconds): \"time\", or \"breakpoint\" when one stopped it first")
      .def("run_until", &Board::RunUntil, py::arg("text"), py::arg("timeout") = "10s",
           "Runs until text appears on UART0 after the last match; returns the output through it (None at a "
           "breakpoint), raises TimeoutError")
      .def("press", &Board::Press, "Presses the push-button now")
      .def("release", &Board::Release, "Releases the push-button now")
      .def("send", &Board::Send, py::arg("data"), "Sends str (latin-1) or bytes to UART0")
      .def_property_readonly("serial", &Board::Serial, "Everything UART0 sent (latin-1)")
      .def_property_readonly("leds", &Board::Leds, "LED 0 to 3, '*' lit, '.' dark")
      .def("pin", &Board::Pin, py::arg("name"), "A pin's level, e.g. pin(\"GPF0\")")
      .def_property_readonly("cycles", &Board::Cycles)
      .def_property_readonly("time", &Board::Time, "Simulated seconds since power-on")
      .def_property_readonly("time_ns", &Board::TimeNs)
      .def_property_readonly("pc", &Board::Pc)
      .def_property_readonly("registers", &Board::Registers, "R0 to R15 of the current mode")
      .def_property_readonly("cpsr", &Board::Cpsr)
      .def("symbol", &Board::Symbol, py::arg("name"))
      .def("add_breakpoint", &Board::AddBreakpoint, py::arg("where"), "At an address or symbol; returns the address")
      .def("remove_breakpoint", &Board::RemoveBreakpoint, py::arg("where"))
      .def("read", &Board::Read, py::arg("where"), py::arg("length"), "Memory as the core sees it, no side effects")
      .def("write", &Board::Write, py::arg("where"), py::arg("data"))
      .def("peek", py::overload_cast<const py::handle&, unsigned>(&Board::Peek), py::arg("where"), py::arg("size") = 4)
      .def("poke", &Board::Poke, py::arg("where"), py::arg("value"), py::arg("size") = 4)
      .def("tasks", &Board::Tasks, "The kernel's tasks: prio, name, state, saved_sp, switches")
      .def("task_table", &Board::TaskTable, "The table --tasks prints")
      .def_property_readonly("log", &Board::Log, "The simulator's notes");
}
