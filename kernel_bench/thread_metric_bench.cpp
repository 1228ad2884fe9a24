// thread-metric-bench: the Thread-Metric suite on this kernel and on the peer kernels, side
// by side in one run on the simulated board (thread_metric_runs.h), as a Markdown table of
// CPU cycles per iteration with this kernel's ratio to each peer. The peer figures come from
// running the peer images, every time. Not a test of speed: no figure is compared with a
// limit; the command fails only when an image did not give its figure.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "thread_metric_runs.h"

namespace {

using thread_metric::Kernel;
using thread_metric::kTests;
using thread_metric::Result;

std::string Grouped(double value) {
  std::string digits = std::to_string(static_cast<unsigned long long>(value + 0.5));
  for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(size_t(i), ",");
  return digits;
}

std::string Ratio(double ours, double peer) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ours / peer);
  return text;
}

// Columns padded to their widest cell: a Markdown table that reads as one in a terminal.
void PrintTable(const std::vector<std::vector<std::string>> &rows) {
  std::vector<size_t> width(rows[0].size(), 3);
  for (const auto &row : rows)
    for (size_t c = 0; c < row.size(); c++) width[c] = std::max(width[c], row[c].size());
  auto print_row = [&](const std::vector<std::string> &row) {
    for (size_t c = 0; c < row.size(); c++) {
      std::printf(c == 0 ? "| %-*s |" : " %*s |", int(width[c]), row[c].c_str());
    }
    std::printf("\n");
  };
  print_row(rows[0]);
  for (size_t c = 0; c < width.size(); c++) {
    std::printf(c == 0 ? "|%s|" : "%s:|", std::string(width[c] + (c == 0 ? 2 : 1), '-').c_str());
  }
  std::printf("\n");
  for (size_t r = 1; r < rows.size(); r++) print_row(rows[r]);
}

int Report(const std::vector<Kernel> &kernels, const std::vector<std::vector<Result>> &results) {
  std::vector<size_t> shown;  // kernels with images
  for (size_t k = 0; k < kernels.size(); k++) {
    if (!kernels[k].image_dir.empty()) shown.push_back(k);
  }
  const bool ours_shown = !shown.empty() && kernels[shown[0]].ours;
  // One note per reason, naming the kernels it keeps out of the table.
  std::vector<std::pair<std::string, std::string>> missing;  // kernels, reason
  for (const Kernel &k : kernels) {
    if (!k.image_dir.empty()) continue;
    auto same = std::find_if(missing.begin(), missing.end(),
                             [&](const auto &m) { return m.second == k.missing; });
    if (same == missing.end()) {
      missing.emplace_back(k.name, k.missing);
    } else {
      same->first += ", " + k.name;
    }
  }
  std::vector<std::string> notes;
  for (const auto &[names, reason] : missing) {
    notes.push_back(names + ": no Thread-Metric images: " + reason);
  }
  if (shown.empty()) {
    for (const std::string &note : notes) std::printf("%s\n", note.c_str());
    return 0;
  }

  std::printf(
      "Thread-Metric on the simulated board: CPU cycles per iteration, lower is better (FCLK\n"
      "202.8 MHz, caches off, -Os). Each image ran in a simulator of its own (s3c2410-sim IMAGE\n"
      "--for %s); a figure is one report period (%llu s, %s cycles) over the count of the\n"
      "second period. Ratio: this kernel's cycles over the peer's (below 1: this kernel takes\n"
      "fewer).\n\n",
      thread_metric::RunFor().c_str(), (unsigned long long)thread_metric::PeriodSeconds(),
      Grouped(double(thread_metric::PeriodCycles())).c_str());

  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header{"test"};
  for (size_t k : shown) header.push_back(kernels[k].name);
  if (ours_shown) {
    for (size_t k : shown)
      if (!kernels[k].ours) header.push_back("ratio to " + kernels[k].name);
  }
  rows.push_back(header);

  std::vector<std::string> problems;
  for (size_t t = 0; t < std::size(kTests); t++) {
    std::vector<std::string> row{kTests[t].what};
    for (size_t k : shown) {
      const Result &r = results[k][t];
      if (r.image.empty()) {
        row.push_back(std::string("n/a (") + kTests[t].ours_na + ")");
      } else if (auto cycles = r.CyclesPerIteration()) {
        row.push_back(Grouped(*cycles));
      } else {
        row.push_back("failed");
        problems.push_back(kernels[k].name + ", " + kTests[t].what + ": " + r.Problem());
      }
    }
    if (ours_shown) {
      const auto ours = results[shown[0]][t].CyclesPerIteration();
      for (size_t k : shown) {
        if (kernels[k].ours) continue;
        const auto peer = results[k][t].CyclesPerIteration();
        row.push_back(ours && peer ? Ratio(*ours, *peer) : "");
      }
    }
    rows.push_back(row);
  }
  PrintTable(rows);
  if (!notes.empty() || !problems.empty()) std::printf("\n");
  for (const std::string &note : notes) std::printf("%s\n", note.c_str());
  for (const std::string &problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
  return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) {
    const bool help = std::string_view(argv[1]) == "--help";
    std::fprintf(help ? stdout : stderr,
                 "usage: %s\n"
                 "  runs the Thread-Metric images of this kernel and of the peer kernels on the\n"
                 "  simulated board, in parallel, and prints their cycles per iteration\n",
                 argv[0]);
    return help ? 0 : 1;
  }
  try {
    const std::vector<Kernel> kernels = thread_metric::Kernels();
    return Report(kernels, thread_metric::RunAll(kernels));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "thread-metric-bench: %s\n", e.what());
    return 1;
  }
}
