#!/usr/bin/env python3
"""Makes a task function's backtrace end in OS_TaskEntry from its first instruction on.

OS_TASK_OUTERMOST() gives a task's entry function, in its call-frame information, a rule
for LR (its return address: OS_TaskEntry + 4) written twice in a row. The compiler puts
it after the function's prologue, so at the entry instruction itself (where a task that has
never run stands, LR holding its own entry address) a debugger would still unwind to a
made-up caller, and so would it between the prologue's save of LR and the mark. This
rewrites each marked FDE of .debug_frame in place: one copy of the rule moves to the start
of its instructions and every other LR rule becomes DW_CFA_nop, so the rule holds all
through the function. The FDE keeps its length, so nothing else in the file moves.

Usage: task_entry_cfi.py IMAGE.elf   (rewritten in place; exit 1 with a message on error)
"""
import struct
import sys

LR = 14
VAL_EXPRESSION = 0x16  # DW_CFA_val_expression: the mark's rule
# Extended instructions whose first operand is the register they give a rule.
REGISTER_FIRST = (0x05, 0x06, 0x07, 0x08, 0x09, 0x10, 0x11, 0x14, 0x15, 0x16)


def leb(code, at):
    """The LEB128 number at `at` (its low bits are enough to size a block) and its end."""
    value, shift = 0, 0
    while True:
        byte = code[at]
        value |= (byte & 0x7F) << shift
        shift += 7
        at += 1
        if not byte & 0x80:
            return value, at


def instruction_ends(code):
    """Offsets where each call-frame instruction of `code` ends; None for one unknown."""
    ends, at = [], 0
    while at < len(code):
        op = code[at]
        at += 1
        if op >> 6 == 2 or op in (0x06, 0x07, 0x08, 0x0D, 0x0E, 0x13, 0x2E):
            at = leb(code, at)[1]  # offset (register in the opcode) or one-operand ops
        elif op >> 6 in (1, 3) or op in (0x00, 0x0A, 0x0B):
            pass  # advance_loc, restore, nop, remember_state, restore_state
        elif op == 0x01:  # set_loc
            at += 4
        elif op in (0x02, 0x03, 0x04):  # advance_loc1/2/4
            at += 1 << (op - 2)
        elif op in (0x05, 0x09, 0x0C, 0x11, 0x12, 0x14, 0x15, 0x2F):  # two operands
            at = leb(code, leb(code, at)[1])[1]
        elif op in (0x0F, 0x10, 0x16):  # a block, after a register for 0x10 and 0x16
            if op != 0x0F:
                at = leb(code, at)[1]
            size, at = leb(code, at)
            at += size
        else:
            return None
        ends.append(at)
    return ends


def sets_lr_rule(insn):
    """Whether the call-frame instruction `insn` gives LR a rule of its own."""
    op = insn[0]
    if op >> 6 in (2, 3):  # DW_CFA_offset, DW_CFA_restore: the register in the opcode
        return op & 0x3F == LR
    return op in REGISTER_FIRST and len(insn) > 1 and insn[1] == LR


def rewrite(code):
    """The FDE's instructions with the doubled LR rule at their start and no other LR rule
    (the prologue's save of LR, an epilogue's restore), or None when it has none."""
    ends = instruction_ends(code)
    if ends is None:
        return None
    starts = [0] + ends[:-1]
    insns = [code[a:b] for a, b in zip(starts, ends)]
    for i in range(len(insns) - 1):
        if insns[i] == insns[i + 1] and insns[i][0] == VAL_EXPRESSION and sets_lr_rule(insns[i]):
            rest = insns[:i] + insns[i + 1:]
            # Same length as before: the rule moves to the start, other LR rules become nops.
            return insns[i] + b"".join(bytes(len(x)) if sets_lr_rule(x) and x != insns[i] else x for x in rest)
    return None


def main(path):
    with open(path, "rb") as f:
        image = bytearray(f.read())
    if image[:4] != b"\x7fELF" or image[4] != 1 or image[5] != 1:
        sys.exit(f"{path}: not a little-endian 32-bit ELF file")
    shoff, = struct.unpack_from("<I", image, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", image, 0x2E)
    sections = [struct.unpack_from("<10I", image, shoff + i * shentsize) for i in range(shnum)]
    names = sections[shstrndx][4]

    def name(section):
        start = names + section[0]
        return image[start:image.index(0, start)].decode()

    frame = next((s for s in sections if name(s) == ".debug_frame"), None)
    if frame is None:
        return  # no debug information: nothing to mark
    at, end = frame[4], frame[4] + frame[5]
    while at + 8 <= end:
        length, cie = struct.unpack_from("<II", image, at)
        if length == 0xFFFFFFFF or at + 4 + length > end:
            sys.exit(f"{path}: .debug_frame entry at {at - frame[4]:#x} is not 32-bit DWARF or runs past the section")
        if cie != 0xFFFFFFFF:  # an FDE: CIE pointer, initial location, range, instructions
            code_start, code_end = at + 16, at + 4 + length
            code = rewrite(bytes(image[code_start:code_end]))
            if code is not None:
                image[code_start:code_end] = code
        at += 4 + length
    with open(path, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: task_entry_cfi.py IMAGE.elf")
    main(sys.argv[1])
