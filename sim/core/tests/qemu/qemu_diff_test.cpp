// Differential test: random valid user-mode sequences run on this core and under qemu-arm
// (-cpu ti925t, an ARMv4T core) from the same registers, flags and memory; the final
// registers, flags and data window must agree. Cases are batched through one qemu process
// (the runner reads them from a file on stdin and writes the outcomes to stdout).
//
// SIM_QEMU_DIFF_CASES (default 3000) and SIM_QEMU_DIFF_SEED choose the cases; a mismatch
// prints both so it can be reproduced.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "case_generator.h"
#include "env_number.h"
#include "core/bus.h"
#include "core/cpu.h"

#if HAVE_CAPSTONE
#include <capstone/capstone.h>
#endif

extern char** environ;

namespace sim::test {
namespace {

constexpr size_t kInSize = 64 + kSlotWords * 4 + kWindowBytes;
constexpr size_t kOutSize = 64 + kWindowBytes;
constexpr int kLength = 12;
constexpr size_t kBatch = 2000;

struct Outcome {
  std::array<uint32_t, 15> regs{};
  uint32_t cpsr = 0;
  std::array<uint8_t, kWindowBytes> window{};
};

void PutWords(std::string& out, const uint32_t* words, size_t n) {
  for (size_t i = 0; i < n; ++i)
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>(words[i] >> (8 * b)));
}

uint32_t GetWord(const std::string& s, size_t at) {
  uint32_t v = 0;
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

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const char* argv[] = {QEMU_ARM_PATH, "-cpu", "ti925t", RUNNER_ELF_PATH, nullptr};
  pid_t pid;
  const int err = posix_spawn(&pid, QEMU_ARM_PATH, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  std::vector<Outcome> outcomes;
  if (err != 0) {
    ADD_FAILURE() << "cannot start " << QEMU_ARM_PATH << ": " << std::strerror(err);
    return outcomes;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string output = ReadFile(out_path);
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.size() != cases.size() * kOutSize) {
    ADD_FAILURE() << "qemu-arm status " << status << ", " << output.size() << " bytes for " << cases.size()
                  << " cases";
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
  SimRunner() { cpu_.AddBreakpoint(kDoneAddress); }

  Outcome Run(const DiffCase& c) {
    EXPECT_TRUE(bus_.DebugWrite(kWindowAddress, c.window));
    std::vector<uint8_t> code;
    for (uint32_t w : c.code)
      for (int b = 0; b < 4; ++b) code.push_back(static_cast<uint8_t>(w >> (8 * b)));
    EXPECT_TRUE(bus_.DebugWrite(kSlotAddress, code));
    cpu_.Reset();
    ArmState& st = cpu_.state();
    EXPECT_TRUE(cpu_.SetCpsr(static_cast<uint32_t>(Mode::User) | c.flags));
    for (int r = 0; r < 15; ++r) st.r[r] = c.regs[r];
    st.r[15] = kSlotAddress;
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
  Cpu cpu_{bus_, clock_};
};

std::string Disassemble(const std::vector<uint32_t>& code) {
  std::ostringstream out;
#if HAVE_CAPSTONE
  csh handle;
  const bool ok = cs_open(CS_ARCH_ARM, CS_MODE_ARM, &handle) == CS_ERR_OK;
#endif
  for (size_t i = 0; i < code.size(); ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "  %08zx: %08x", kSlotAddress + 4 * i, code[i]);
    out << line;
#if HAVE_CAPSTONE
    cs_insn* insn = nullptr;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&code[i]);
    if (ok && cs_disasm(handle, bytes, 4, kSlotAddress + 4 * i, 1, &insn) == 1) {
      out << "  " << insn->mnemonic << " " << insn->op_str;
      cs_free(insn, 1);
    }
#endif
    out << "\n";
  }
#if HAVE_CAPSTONE
  if (ok) cs_close(&handle);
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
  if (sim.cpsr != qemu.cpsr) {
    std::snprintf(line, sizeof line, "  cpsr: sim 0x%08x qemu 0x%08x\n", sim.cpsr, qemu.cpsr);
    out << line;
  }
  int shown = 0;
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

TEST(QemuDifferential, RandomUserModeSequencesAgree) {
  if (std::string(QEMU_ARM_PATH).empty()) GTEST_SKIP() << "qemu-arm not found at configure time";
  std::optional<uint64_t> seed_setting, cases_setting;
  ASSERT_TRUE(test_support::ReadEnvNumber("SIM_QEMU_DIFF_SEED", seed_setting) &&
              test_support::ReadEnvNumber("SIM_QEMU_DIFF_CASES", cases_setting, 1));
  const uint64_t seed = seed_setting.value_or(0x5EED2410);
  const uint64_t total = cases_setting.value_or(3000);
  CaseGenerator gen(seed);
  SimRunner sim;
  int mismatches = 0;
  for (uint64_t done = 0; done < total && mismatches < 5;) {
    std::vector<DiffCase> batch;
    for (size_t i = 0; i < kBatch && done + i < total; ++i) batch.push_back(gen.Next(kLength));
    const std::vector<Outcome> qemu = RunQemu(batch);
    if (qemu.size() != batch.size()) return;
    for (size_t i = 0; i < batch.size() && mismatches < 5; ++i) {
      const std::string diff = Compare(sim.Run(batch[i]), qemu[i]);
      if (diff.empty()) continue;
      ++mismatches;
      std::ostringstream regs;
      for (int r = 0; r < 15; ++r) regs << " r" << r << "=0x" << std::hex << batch[i].regs[r];
      ADD_FAILURE() << "seed 0x" << std::hex << seed << std::dec << ", case " << done + i << " differs\n"
                    << "start:" << regs.str() << " nzcv=0x" << std::hex << (batch[i].flags >> 28) << "\n"
                    << Disassemble(batch[i].code) << diff;
    }
    done += batch.size();
  }
}

}  // namespace
}  // namespace sim::test
