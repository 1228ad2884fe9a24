// s3c2410-history-bench IMAGE: what snapshots and reverse execution cost on an image (the
// demonstration): a snapshot's size, save and load times, the run's speed with the
// debugger's record on and off, and how long a step back and a continue back across one
// second take.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "board/machine.h"
#include "core/cpu.h"
#include "debug/cpu_debug.h"
#include "debug_target/history.h"
#include "loader/image.h"
#include "loader/load.h"

namespace {

constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kSliceNs = 1 * kMs;  // the debugger's run slice
constexpr uint64_t kRunNs = 4000 * kMs;

double SecondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The board with the image, from reset, and the demonstration's presses.
struct Board {
  explicit Board(const sim::Image& image) {
    sim::LoadImage(image, machine.bus());
    machine.Reset();
    for (const uint64_t at : {1000 * kMs, 2500 * kMs, 2506 * kMs}) {
      machine.PressButton(at);
      machine.ReleaseButton(at + 100 * kMs);
    }
  }
  // As the debugger runs it: slice by slice, the record kept before each when given.
  void Run(uint64_t until_ns, sim::gdb::History* history) {
    while (machine.NowNs() < until_ns) {
      if (history) history->Record();
      machine.RunFor(kSliceNs);
    }
  }
  sim::Machine machine;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]).starts_with("-")) {
    std::fputs("usage: s3c2410-history-bench IMAGE\n",
               argc == 2 && std::string_view(argv[1]) == "--help" ? stdout : stderr);
    return argc == 2 && std::string_view(argv[1]) == "--help" ? 0 : 1;
  }
  try {
    const sim::Image image = sim::Image::ReadFile(argv[1]);
    constexpr int kRounds = 20;

    Board plain(image);
    const double off = SecondsOf([&] { plain.Run(kRunNs, nullptr); });
    Board recorded(image);
    sim::gdb::History history(recorded.machine);
    const double on = SecondsOf([&] { recorded.Run(kRunNs, &history); });
    std::printf("run of %.1f s simulated in 1 ms slices: %.3f s without the record, %.3f s with it (%+.0f%%)\n",
                static_cast<double>(kRunNs) * 1e-9, off, on, (on / off - 1) * 100);
    std::printf("%s", history.Extent().c_str());

    std::vector<uint8_t> file;
    const double save = SecondsOf([&] {
                          for (int i = 0; i < kRounds; ++i) file = plain.machine.SaveSnapshot(image.Identity());
                        }) /
                        kRounds;
    const double load = SecondsOf([&] {
                          for (int i = 0; i < kRounds; ++i) plain.machine.LoadSnapshot(file, image.Identity());
                        }) /
                        kRounds;
    std::printf("snapshot at %.1f s: %zu bytes, saved in %.2f ms, loaded in %.2f ms\n",
                static_cast<double>(kRunNs) * 1e-9, file.size(), save * 1e3, load * 1e3);

    const double step = SecondsOf([&] {
                          for (int i = 0; i < kRounds; ++i) history.StepBack();
                        }) /
                        kRounds;
    std::printf("reverse-stepi: %.1f ms\n", step * 1e3);
    // Nothing to stop at on the way: the whole second is replayed.
    const uint64_t from = recorded.machine.NowNs();
    history.SetWindow(1000 * kMs);
    const double second = SecondsOf([&] { history.ContinueBack(); });
    std::printf("reverse-continue across %.3f s (to the record's start): %.3f s\n",
                static_cast<double>(from - recorded.machine.NowNs()) * 1e-9, second);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "s3c2410-history-bench: %s\n", e.what());
    return 1;
  }
}
