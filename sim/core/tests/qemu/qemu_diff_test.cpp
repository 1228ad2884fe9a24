// Differential test: random valid user-mode sequences (ARM, Thumb, and ARM and Thumb joined
// by BX) run on this core and under qemu-arm (-cpu ti925t, an ARMv4T core) from the same
// registers, flags and memory; the final registers, flags and data window must agree. Cases are batched through one
// qemu process (the runner reads them from a file on stdin and writes the outcomes to stdout).
//
// SIM_QEMU_DIFF_CASES (default 3000) and SIM_QEMU_DIFF_SEED choose the cases; a mismatch
// prints both so it can be reproduced.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "case_generator.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "debug/cpu_debug.h"
#include "env_number.h"
#include "process.h"

#if HAVE_CAPSTONE
#include <capstone/capstone.h>
#endif

namespace sim::test {
namespace {

// Record sizes shared with the runner: 64 bytes are 15 registers plus one flags word, then 256
// bytes of code slot and 4096 of window, 4416 in all. An outcome has no code slot, hence 4160.
// Changing either layout means changing the runner too.
constexpr size_t kInSize = 64 + kSlotWords * 4 + kWindowBytes;
constexpr size_t kOutSize = 64 + kWindowBytes;
constexpr int kLength = 12;
// A full batch is 2000 * 4416 bytes, about 8.8 MB of input held in memory, in exchange for
// starting qemu once per 2000 cases.
constexpr size_t kBatch = 2000;

struct Outcome {
  std::array<uint32_t, 15> regs{};
  uint32_t cpsr = 0;
  std::array<uint8_t, kWindowBytes> window{};
};

// Writes least significant byte first whatever the host's byte order, so 0x12345678 becomes 78 56
// 34 12.
void PutWords(std::string& out, const uint32_t* words, size_t n) {
  for (size_t i = 0; i < n; ++i)
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>(words[i] >> (8 * b)));
}

uint32_t GetWord(const std::string& s, size_t at) {
  uint32_t v = 0;
  // Goes from the highest byte down. The cast to uint8_t matters because a plain char may be
  // signed, and a byte such as 0x80 would then smear ones over the upper bits.
  for (int b = 3; b >= 0; --b) v = v << 8 | static_cast<uint8_t>(s[at + b]);
  return v;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs the batch under qemu-arm; fails the test (returning nothing) if qemu misbehaves.
std::vector<Outcome> RunQemu(const std::vector<DiffCase>& cases) {
  std::string input;
  input.reserve(cases.size() * kInSize);
  for (const DiffCase& c : cases) {
    PutWords(input, c.regs.data(), 15);
    PutWords(input, &c.flags, 1);
    std::array<uint32_t, kSlotWords> slot{};
    std::copy(c.code.begin(), c.code.end(), slot.begin());
    PutWords(input, slot.data(), slot.size());
    input.append(reinterpret_cast<const char*>(c.window.data()), c.window.size());
  }
  const std::string dir = ::testing::TempDir();
  const std::string in_path = dir + "qemu_diff_in_" + std::to_string(getpid()) + ".bin";
  const std::string out_path = dir + "qemu_diff_out_" + std::to_string(getpid()) + ".bin";
  std::ofstream(in_path, std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));

  test_support::RunOptions options;
  options.in = test_support::Stream::File(in_path);
  options.out = test_support::Stream::File(out_path);
  options.limit = test_support::kForever;  // a long run (SIM_QEMU_DIFF_CASES) takes its time
  const test_support::RunResult run =
      test_support::RunProcess({QEMU_ARM_PATH, "-cpu", "ti925t", RUNNER_ELF_PATH}, options);
  std::vector<Outcome> outcomes;
  const std::string output = ReadFile(out_path);
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  if (run.code != 0 || output.size() != cases.size() * kOutSize) {
    ADD_FAILURE() << "qemu-arm exit code " << run.code << " (-1: it did not exit, or did not start) " << run.err << ", "
                  << output.size() << " bytes for " << cases.size() << " cases";
    return outcomes;
  }
  outcomes.resize(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const size_t at = i * kOutSize;
    for (int r = 0; r < 15; ++r) outcomes[i].regs[r] = GetWord(output, at + 4 * r);
    outcomes[i].cpsr = GetWord(output, at + 60);
    std::memcpy(outcomes[i].window.data(), output.data() + at + 64, kWindowBytes);
  }
  return outcomes;
}

class SimRunner {
 public:
  SimRunner() {
    debug_.AddBreakpoint(kDoneAddress);
    cpu_.SetHooks(&stop_at_faults_);  // a case that faults is a mismatch to see, not to enter
  }

  Outcome Run(const DiffCase& c) {
    EXPECT_TRUE(bus_.DebugWrite(kWindowAddress, c.window));
    // The whole slot, as the runner copies it: PC-relative loads may read past the code.
    std::vector<uint8_t> code(kSlotWords * 4);
    for (size_t i = 0; i < c.code.size(); ++i)
      for (int b = 0; b < 4; ++b) code[4 * i + b] = static_cast<uint8_t>(c.code[i] >> (8 * b));
    EXPECT_TRUE(bus_.DebugWrite(kSlotAddress, code));
    cpu_.Reset();
    ArmState& st = cpu_.state();
    // Execution starts in ARM state in User mode, even for Thumb cases, whose first block enters
    // Thumb by its own BX. Registers are set after Reset and the mode change so that neither can
    // disturb them.
    EXPECT_TRUE(cpu_.SetCpsr(static_cast<uint32_t>(Mode::User) | c.flags));
    for (int r = 0; r < 15; ++r) st.r[r] = c.regs[r];
    st.r[15] = kSlotAddress;
    // The clock runs on from case to case, so the limit is relative to now; it ends a sequence
    // that never reaches the breakpoint.
    clock_.deadline = clock_.now + 100000;
    const StopReason stop = cpu_.Run();
    EXPECT_EQ(stop, StopReason::Breakpoint) << (cpu_.fault() ? cpu_.fault()->what : StopReasonName(stop));
    Outcome o;
    for (int r = 0; r < 15; ++r) o.regs[r] = st.r[r];
    o.cpsr = st.cpsr;
    EXPECT_TRUE(bus_.DebugRead(kWindowAddress, o.window));
    return o;
  }

 private:
  // One RAM region holding the code slot and the data window.
  static constexpr RegionSpec kRam{"ram", 0x30000000, 0x01000000, 1};
  SimClock clock_;
  Bus bus_{clock_, {&kRam, 1}};
  StopAtFaults stop_at_faults_;
  Cpu cpu_{bus_, clock_};
  CpuDebug debug_{cpu_};
};

std::string Disassemble(const DiffCase& c) {
  std::ostringstream out;
#if HAVE_CAPSTONE
  csh arm, thumb;
  const bool ok = cs_open(CS_ARCH_ARM, CS_MODE_ARM, &arm) == CS_ERR_OK;
  const bool ok_thumb = cs_open(CS_ARCH_ARM, CS_MODE_THUMB, &thumb) == CS_ERR_OK;
#endif
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(c.code.data());
  for (uint32_t at = 0; at < 4 * c.code.size();) {
    bool in_thumb = false;
    for (const auto& [begin, end] : c.thumb) in_thumb |= at >= begin && at < end;
    const uint32_t size = in_thumb ? 2 : 4;
    uint32_t value = 0;
    for (uint32_t b = 0; b < size; ++b) value |= uint32_t{bytes[at + b]} << (8 * b);
    char line[128];
    std::snprintf(line, sizeof line, in_thumb ? "  %08x:     %04x" : "  %08x: %08x", kSlotAddress + at, value);
    out << line;
#if HAVE_CAPSTONE
    cs_insn* insn = nullptr;
    // A BL is two halfwords but only one is passed at a time, so its halves may not decode; the
    // branch below labels them by their top four bits. If Capstone did not open, the hex alone is
    // printed.
    if ((in_thumb ? ok_thumb : ok) &&
        cs_disasm(in_thumb ? thumb : arm, bytes + at, size, kSlotAddress + at, 1, &insn) == 1) {
      out << "  " << insn->mnemonic << " " << insn->op_str;
      cs_free(insn, 1);
    } else if (in_thumb && (value & 0xF000) == 0xF000) {
      out << "  (half of bl)";
    }
#endif
    out << "\n";
    at += size;
  }
#if HAVE_CAPSTONE
  if (ok) cs_close(&arm);
  if (ok_thumb) cs_close(&thumb);
#endif
  return out.str();
}

// Describes how the outcomes differ, or returns "" when they agree.
std::string Compare(const Outcome& sim, const Outcome& qemu) {
  std::ostringstream out;
  char line[96];
  for (int r = 0; r < 15; ++r) {
    if (sim.regs[r] != qemu.regs[r]) {
      std::snprintf(line, sizeof line, "  r%d: sim 0x%08x qemu 0x%08x\n", r, sim.regs[r], qemu.regs[r]);
      out << line;
    }
  }
  // The whole CPSR is compared, so a wrong mode or Thumb bit counts as a difference, not just
  // wrong flags.
  if (sim.cpsr != qemu.cpsr) {
    std::snprintf(line, sizeof line, "  cpsr: sim 0x%08x qemu 0x%08x\n", sim.cpsr, qemu.cpsr);
    out << line;
  }
  int shown = 0;
  // Stops after eight differing bytes, since one stray block store could otherwise flood the
  // report.
  for (uint32_t i = 0; i < kWindowBytes && shown < 8; ++i) {
    if (sim.window[i] != qemu.window[i]) {
      std::snprintf(line, sizeof line, "  [0x%08x]: sim 0x%02x qemu 0x%02x\n", kWindowAddress + i, sim.window[i],
                    qemu.window[i]);
      out << line;
      ++shown;
    }
  }
  return out.str();
}

// Runs SIM_QEMU_DIFF_CASES cases (default 3000) from SIM_QEMU_DIFF_SEED made by `next`.
void RunDifferential(const std::function<DiffCase(CaseGenerator&)>& next) {
  if (std::string(QEMU_ARM_PATH).empty()) GTEST_SKIP() << "qemu-arm not found at configure time";
  std::optional<uint64_t> seed_setting, cases_setting;
  ASSERT_TRUE(test_support::ReadEnvNumber("SIM_QEMU_DIFF_SEED", seed_setting) &&
              test_support::ReadEnvNumber("SIM_QEMU_DIFF_CASES", cases_setting, 1));
  const uint64_t seed = seed_setting.value_or(0x5EED2410);
  const uint64_t total = cases_setting.value_or(3000);
  CaseGenerator gen(seed);
  SimRunner sim;
  int mismatches = 0;
  // With the default 3000 cases this makes a batch of 2000 and one of 1000. Batching does not
  // affect the draws, so a larger total with the same seed only adds cases after the same first
  // ones. Five mismatches end the run.
  for (uint64_t done = 0; done < total && mismatches < 5;) {
    std::vector<DiffCase> batch;
    for (size_t i = 0; i < kBatch && done + i < total; ++i) batch.push_back(next(gen));
    const std::vector<Outcome> qemu = RunQemu(batch);
    // RunQemu has already reported the failure, and there is nothing to compare with.
    if (qemu.size() != batch.size()) return;
    for (size_t i = 0; i < batch.size() && mismatches < 5; ++i) {
      const std::string diff = Compare(sim.Run(batch[i]), qemu[i]);
      if (diff.empty()) continue;
      ++mismatches;
      std::ostringstream regs;
      for (int r = 0; r < 15; ++r) regs << " r" << r << "=0x" << std::hex << batch[i].regs[r];
      ADD_FAILURE() << "seed 0x" << std::hex << seed << std::dec << ", case " << done + i << " differs\n"
                    << "start:" << regs.str() << " nzcv=0x" << std::hex << (batch[i].flags >> 28) << "\n"
                    << Disassemble(batch[i]) << diff;
    }
    done += batch.size();
  }
}

TEST(QemuDifferential, RandomUserModeSequencesAgree) {
  RunDifferential([](CaseGenerator& gen) { return gen.Next(kLength); });
}

TEST(QemuDifferential, RandomThumbSequencesAgree) {
  RunDifferential([](CaseGenerator& gen) { return gen.NextThumb(kLength, 1); });
}

// Three or four blocks, ARM and Thumb alternating, joined by BX both ways.
TEST(QemuDifferential, RandomInterworkingSequencesAgree) {
  // The block count comes from the case stream through Pick, so the seed reproduces it too. The 16
  // instructions become 5 per block for three blocks, or 4 per block for four, not counting the
  // joining code.
  RunDifferential([](CaseGenerator& gen) { return gen.NextThumb(kLength + 4, 3 + static_cast<int>(gen.Pick(2))); });
}

}  // namespace
}  // namespace sim::test
