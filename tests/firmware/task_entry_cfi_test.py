#!/usr/bin/env python3
"""Checks, in a built image's .debug_frame, the call-frame rules that make every task's
backtrace end in OS_TaskEntry (port/task_entry.h), so that a change in the toolchain's
call-frame output fails here, naming what changed, rather than as a wrong backtrace:

- OS_TaskEntry is at the port's OS_TaskEntryAddress and its return address is undefined;
- the compiler's own output (the first link, NAME-ld/NAME-gc.elf, which nothing rewrites)
  has OS_TASK_OUTERMOST's rule for LR twice in a row in each task function's FDE, which is
  what tools/task_entry_cfi.py looks for;
- in the image itself that rule is the FDE's first instruction and LR's only rule, so it
  holds from the entry instruction on.

Usage: task_entry_cfi_test.py READELF IMAGE.elf TASK_FUNCTION...
"""
import os
import re
import subprocess
import sys


def readelf(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def symbols(tool, image):
    """Symbol name -> value (Thumb functions without their bit 0)."""
    table = {}
    for line in readelf(tool, "-sW", image).splitlines():
        f = line.split()
        if len(f) == 8 and f[0][:-1].isdigit():
            value = int(f[1], 16)
            table[f[7]] = value & ~1 if f[3] == "FUNC" else value
    return table


def fdes(tool, image):
    """Initial location -> the FDE's instructions as readelf prints them, from .debug_frame."""
    out = readelf(tool, "--debug-dump=frames", image)
    out = out[out.find("Contents of the .debug_frame section:"):]
    table, current = {}, None
    for line in out.splitlines():
        m = re.match(r"^[0-9a-f]+ [0-9a-f]+ [0-9a-f]+ FDE cie=[0-9a-f]+ pc=([0-9a-f]+)\.\.", line)
        if m:
            current = table.setdefault(int(m.group(1), 16), [])
        elif re.match(r"^[0-9a-f]+ ", line) or line.startswith("Contents of"):
            current = None
        elif current is not None and line.strip() and line.strip() != "DW_CFA_nop":
            current.append(line.strip())
    return table


def lr_rules(insns):
    return [i for i in insns if re.search(r"\br14\b", i)]


def check(tool, image, tasks):
    errors = []
    name = os.path.basename(image)[: -len(".elf")]
    first_link = os.path.join(os.path.dirname(image), name + "-ld", name + "-gc.elf")
    syms, frames = symbols(tool, image), fdes(tool, image)
    entry, address = syms.get("OS_TaskEntry"), syms.get("OS_TaskEntryAddress")
    if entry is None or address is None or entry != address:
        return [f"{image}: OS_TaskEntry at {entry}, not at the port's OS_TaskEntryAddress ({address})"]
    mark = f"DW_CFA_val_expression: r14 (DW_OP_constu: {entry + 4})"
    if "DW_CFA_undefined: r14" not in frames.get(entry, []):
        errors.append(f"{image}: OS_TaskEntry's FDE does not make LR undefined, so unwinding does not "
                      f"stop there: {frames.get(entry)}")
    compiled = fdes(tool, first_link)
    for task in tasks:
        if task not in syms:
            errors.append(f"{image}: no function {task}")
            continue
        at = syms[task]
        raw, final = compiled.get(at, []), frames.get(at, [])
        if not any(a == mark and b == mark for a, b in zip(raw, raw[1:])):
            errors.append(
                f"{first_link}: {task}'s FDE, as compiled, does not have OS_TASK_OUTERMOST's rule "
                f"'{mark}' twice in a row, which tools/task_entry_cfi.py looks for: the compiler's or "
                f"assembler's call-frame output changed (LR's rules there: {lr_rules(raw)})")
        elif not final or final[0] != mark or any(r != mark for r in lr_rules(final)):
            errors.append(
                f"{image}: {task}'s FDE does not begin with '{mark}' as LR's only rule, so a "
                f"backtrace from its first instructions does not end in OS_TaskEntry: "
                f"tools/task_entry_cfi.py did not move it (the FDE: {final})")
    return errors


def main(argv):
    if len(argv) < 4:
        sys.exit("usage: task_entry_cfi_test.py READELF IMAGE.elf TASK_FUNCTION...")
    errors = check(argv[1], argv[2], argv[3:])
    for e in errors:
        print(e, file=sys.stderr)
    if errors:
        sys.exit(1)
    print(f"{argv[2]}: {', '.join(argv[3:])} end their backtraces in OS_TaskEntry")


if __name__ == "__main__":
    main(sys.argv)
