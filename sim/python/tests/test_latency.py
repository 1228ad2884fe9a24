"""The latency demonstration driven from pytest, in-process: an example to copy.

    PYTHONPATH=build/sim/python /usr/bin/python3 -m pytest sim/python/tests/test_latency.py
"""
import os

import pytest
from s3c2410sim import Board

IMAGE = os.environ.get("LATENCY_ELF", "build/firmware/App/latency.elf")


@pytest.fixture
def board():
    return Board(IMAGE)


def test_a_press_reports_112_counts(board):
    board.run_for("1s")
    assert board.pin("GPF0")  # released: the pull-up holds it high
    board.press()  # pressed from now on, as the run goes on
    board.run_for("2ms")
    assert not board.pin("GPF0")
    board.release()
    assert board.run_until(",\r\n", timeout="100ms").endswith("00000062,\r\n")  # 98 counts, 3.87 us
    assert board.run_until("time:00000001,") == " ldr instruction time:00000001,"
    assert 1.0 < board.time < 1.1
    assert board.leds == "*..."
    assert board.serial == "00000062,\r\n ldr instruction time:00000001,"


def test_task1_waits_for_the_button(board):
    board.run_for("0.5s")
    tasks = {t["name"]: t for t in board.tasks()}
    assert tasks["Task1"]["state"] == 'waiting on semaphore "mysem"'
    assert tasks["Task1"]["prio"] == 2
    assert "OS_TaskIdle" in board.task_table()


def test_breakpoint_and_memory(board):
    tick = board.add_breakpoint("OSTimeTick")
    assert board.run_for("1s") == "breakpoint"
    assert board.pc == tick
    ticks = board.peek("OSTime")
    board.remove_breakpoint(tick)
    board.run_for("100ms")
    assert board.peek("OSTime") == ticks + 4  # 40 ticks a second
    board.poke("OSTime", 1000)
    assert board.read("OSTime", 4) == (1000).to_bytes(4, "little")
    with pytest.raises(TimeoutError, match='"never" not seen within 0.05 s'):
        board.run_until("never", timeout=0.05)
