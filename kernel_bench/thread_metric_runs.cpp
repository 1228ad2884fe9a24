/*
 * Runs benchmark images in simulator processes and turns their printed counts into cycles per
 * iteration. Kernels() finds the image folders, and its list goes to RunAll(), which fills a grid
 * of Result by kernel and test. Worker threads take cells from that grid and call Run(), which
 * starts the simulator, collects its output and has Parse() extract the period counts. Problem()
 * then judges a finished Result, and CyclesPerIteration() gives a figure only when it finds
 * nothing wrong.
 */
#include "thread_metric_runs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <utility>

#include "os_cfg.h"  // OS_TICKS_PER_SEC: the tick rate every image's kernel counts

extern char **environ;

namespace thread_metric {

namespace {

// The peer kernels' folders under the yardstick's images/.
constexpr std::pair<const char *, const char *> kPeers[] = {{"FreeRTOS", "freertos"},
                                                            {"ThreadX", "threadx"}};

// The board's tick, the same in every image: timer 0 counts PCLK / 256 (prescaler 255) / 16
// and reloads from TCNTB0 = 310, so a tick is 311 counts; PCLK is FCLK / 4 (CLKDIVN = 3).
constexpr uint64_t kFclkPerPclk = 4;
constexpr uint64_t kPclkPerTimerCount = 256 * 16;
constexpr uint64_t kCountsPerTick = 310 + 1;
// 4 * 4096 * 311 = 5,095,424 CPU cycles per tick.
constexpr uint64_t kCyclesPerTick = kFclkPerPclk * kPclkPerTimerCount * kCountsPerTick;

constexpr const char *kNoYardstick =
    "THREAD_METRIC_DIR is not set: no Thread-Metric sources at ../shared/peers/thread-metric "
    "beside the source tree, and none named with -DTHREAD_METRIC_DIR=...";

// Faults end a run at once, with a line saying what, instead of a run that goes on.
constexpr const char *kFailOn = "fault,reset,watchdog,lost";

bool StartsWith(const std::string &line, const char *prefix) {
  // compare() clamps the length to the line's end, so a line shorter than the prefix simply
  // compares unequal.
  return line.compare(0, std::strlen(prefix), prefix) == 0;
}

void Parse(Result &r) {
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (StartsWith(line, "Time Period Total:")) {
      // strtoull skips the blanks after the colon and gives 0 when no digits follow.
      r.periods.push_back(
          std::strtoull(line.c_str() + std::strlen("Time Period Total:"), nullptr, 10));
    } else if (StartsWith(line, "ERROR:") && r.suite_error.empty()) {
      r.suite_error = line;
    }
  }
}

// s3c2410-sim IMAGE --for ... with its standard output and error in r.output.
void Run(Result &r) {
  if (!std::filesystem::is_regular_file(r.image)) {
    r.output = "no image " + r.image;
    return;
  }
  int fds[2];
  // Other workers spawn at the same time: without O_CLOEXEC their children could inherit this
  // write end and hold back end of file here. The copies dup2 makes on descriptors 1 and 2 stay
  // open across the exec.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    r.output = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  std::string sim = TM_SIMULATOR, run_for = RunFor(), fail_on = kFailOn;
  std::string for_opt = "--for", fail_opt = "--fail-on";
  char *argv[] = {sim.data(),      r.image.data(), for_opt.data(), run_for.data(),
                  fail_opt.data(), fail_on.data(), nullptr};
  pid_t pid;
  const int spawned = posix_spawn(&pid, sim.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must go, or the read loop below would never see end of file.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    r.output = "cannot start " + sim + ": " + std::strerror(spawned);
    return;
  }
  char buf[4096];
  // Drain the pipe before waiting: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n > 0) {
      r.output.append(buf, size_t(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by signal 9 gives 137. Both forms are non-negative, so -1 still means that
  // nothing was started.
  r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  Parse(r);
}

}  // namespace

std::vector<Kernel> Kernels() {
  std::vector<Kernel> kernels;
  // The preset reason stands only if the configured path is empty; a path that is no directory
  // replaces it and clears image_dir.
  Kernel ours{"this kernel", TM_OWN_IMAGES, kNoYardstick, true};
  if (!ours.image_dir.empty() && !std::filesystem::is_directory(ours.image_dir)) {
    ours.missing = "not built at " + ours.image_dir + " (build the firmware first)";
    ours.image_dir.clear();
  }
  kernels.push_back(ours);
  const std::string peer_images = TM_PEER_IMAGES;
  for (const auto &[name, folder] : kPeers) {
    Kernel peer{name, peer_images.empty() ? "" : peer_images + "/" + folder, kNoYardstick, false};
    if (!peer.image_dir.empty() && !std::filesystem::is_directory(peer.image_dir)) {
      peer.missing = "no images at " + peer.image_dir;
      peer.image_dir.clear();
    }
    kernels.push_back(peer);
  }
  return kernels;
}

// The order matters: a run that failed early usually lacks periods too, and the exit status
// explains more than the count.
std::string Result::Problem() const {
  if (image.empty()) return "no image of this test";
  if (exit_status < 0) return output;  // it did not start
  if (exit_status != 0) {
    std::string why = "s3c2410-sim exited with status " + std::to_string(exit_status);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      if (StartsWith(line, "s3c2410-sim:")) return why + ": " + line;
    }
    return why;
  }
  if (periods.size() < 2) {
    return "printed " + std::to_string(periods.size()) + " report period(s) in " + RunFor();
  }
  if (!suite_error.empty()) return "the suite's own check failed: " + suite_error;
  return "";
}

std::optional<double> Result::CyclesPerIteration() const {
  // Problem() must come first: its empty answer guarantees at least two periods, so periods[1]
  // exists.
  if (!Problem().empty() || periods[1] == 0) return std::nullopt;
  return double(PeriodCycles()) / double(periods[1]);
}

uint64_t PeriodSeconds() { return TM_PERIOD_S; }

uint64_t PeriodCycles() { return PeriodSeconds() * OS_TICKS_PER_SEC * kCyclesPerTick; }

// Two reports and half a second more.
std::string RunFor() { return std::to_string(2 * PeriodSeconds()) + ".5s"; }

std::vector<std::vector<Result>> RunAll(const std::vector<Kernel> &kernels) {
  // Sized in full here, because jobs keeps pointers into the rows.
  std::vector<std::vector<Result>> results(kernels.size(), std::vector<Result>(std::size(kTests)));
  std::vector<Result *> jobs;
  for (size_t k = 0; k < kernels.size(); k++) {
    if (kernels[k].image_dir.empty()) continue;
    for (size_t t = 0; t < std::size(kTests); t++) {
      if (kernels[k].ours && kTests[t].ours_na) continue;
      results[k][t].image = kernels[k].image_dir + "/" + kTests[t].image + ".elf";
      jobs.push_back(&results[k][t]);
    }
  }
  std::atomic<size_t> next{0};
  {
    // Leaving this block joins the threads, so results is complete before it is returned.
    std::vector<std::jthread> workers;
    const size_t n =
        std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), jobs.size());
    for (size_t i = 0; i < n; i++) {
      workers.emplace_back([&] {
        // The atomic increment hands each index to one worker, so no two write the same Result and
        // no lock is needed.
        for (size_t j; (j = next++) < jobs.size();) Run(*jobs[j]);
      });
    }
  }
  return results;
}

}  // namespace thread_metric
