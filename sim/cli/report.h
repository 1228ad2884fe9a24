#pragma once
// Human-readable register dumps for firmware faults.
#include <string>
#include <string_view>

#include "core/arm_state.h"
#include "core/cpu.h"

namespace sim::symbols {
class Symbolizer;
}
namespace sim::rtos {
class KernelAwareness;
}

namespace sim::cli {

class Disassembler;

// "nZCv IF svc" style summary of a status word; "no mode" when its mode bits name none.
std::string DescribePsr(uint32_t psr);
// "0x30000120 <Main()+0x20> at App/main.cpp:27", as far as `symbols` knows (the bare
// address without them).
std::string DescribeAddress(uint32_t address, const symbols::Symbolizer* symbols);

// " in task 2 "Task1"" while the kernel runs, for fault headings; nothing without it.
std::string InTask(rtos::KernelAwareness* kernel);

// Several lines: "<heading>: <the fault>", where and when, the faulting instruction
// disassembled, and every register of the current mode plus CPSR/SPSR.
std::string FaultReport(std::string_view heading, const Fault& fault, const ArmState& state, Disassembler& dis,
                        const symbols::Symbolizer* symbols, uint64_t cycle, double seconds);

}  // namespace sim::cli
