"""Exceptions inside the allocator callbacks, Ctrl-C during a page, and jobs
used after they were closed."""

import subprocess
import sys
import textwrap

import pytest

import zevseg
from zevseg import _native
from conftest import PYTHON_DIR, TESTS_DIR
from pages import make_page


class Outstanding:
    """Counts the C runtime's blocks apart from the hooks' own books, which
    are what the tests make fail."""

    def __init__(self, monkeypatch):
        self.blocks = set()
        malloc, realloc, free = _native._malloc, _native._realloc, _native._free

        def counted_malloc(size):
            block = malloc(size)
            if block:
                self.blocks.add(block)
            return block

        def counted_realloc(block, size):
            moved = realloc(block, size)
            if moved:
                self.blocks.discard(block)
                self.blocks.add(moved)
            return moved

        def counted_free(block):
            self.blocks.discard(block)
            free(block)

        monkeypatch.setattr(_native, "_malloc", counted_malloc)
        monkeypatch.setattr(_native, "_realloc", counted_realloc)
        monkeypatch.setattr(_native, "_free", counted_free)


class FailingBooks(_native.MeteredHooks):
    """Hooks whose bookkeeping raises ``error`` at its n-th note of kind
    ``where`` ("block" when a block is obtained, "release" when one goes)."""

    def __init__(self, where, n, error):
        super().__init__()
        self.where, self.n, self.error = where, n, error
        self.notes = 0

    def _fail_here(self, where):
        if where == self.where:
            self.notes += 1
            if self.notes == self.n:
                raise self.error

    def _note_block(self, block, size):
        self._fail_here("block")
        super()._note_block(block, size)

    def _note_release(self, block):
        self._fail_here("release")
        super()._note_release(block)


CALLBACK_CASES = {
    # name: (failing note, callback, what it must hand back to the library)
    "alloc refuses the block": ("block", "alloc", "null"),
    "realloc still returns the moved block": ("block", "realloc", "moved"),
    "free still releases the block": ("release", "free", "none"),
}


@pytest.mark.parametrize("name", CALLBACK_CASES)
@pytest.mark.parametrize("error", [MemoryError(), KeyboardInterrupt(), RuntimeError("books")], ids=type)
def test_an_exception_in_a_callback_stays_in_the_hooks(name, error, monkeypatch, capfd):
    where, callback, hands_back = CALLBACK_CASES[name]
    outstanding = Outstanding(monkeypatch)
    hooks = FailingBooks(where, 2 if callback == "realloc" else 1, error)
    record = hooks.record
    block = None
    if callback == "alloc":
        got = record.alloc(None, 64)
    elif callback == "realloc":
        block = record.alloc(None, 64)
        got = record.realloc(None, block, 1 << 20)
    else:
        block = record.alloc(None, 64)
        got = record.free(None, block)
    if hands_back == "null":
        assert got is None and not outstanding.blocks
    elif hands_back == "moved":
        assert got in outstanding.blocks and len(outstanding.blocks) == 1
        _native._free(got)
    else:
        assert got is None and not outstanding.blocks
    assert hooks.take_pending() is error
    assert "Exception ignored" not in capfd.readouterr().err


@pytest.mark.parametrize("n", [1, 5, 40])
@pytest.mark.parametrize("where", ["block", "release"])
def test_a_page_whose_callback_raised_closes_and_raises_it(where, n, monkeypatch, capfd):
    outstanding = Outstanding(monkeypatch)
    hooks = FailingBooks(where, n, MemoryError())
    monkeypatch.setattr(_native, "new_hooks", lambda: hooks)
    with pytest.raises(MemoryError):
        zevseg.segment(make_page(seed=2, width=320, height=240), 150)
    assert not outstanding.blocks
    assert "Exception ignored" not in capfd.readouterr().err


SIGINT_DURING_PAGES = textwrap.dedent(
    """
    import os, signal, sys, threading, time
    sys.path[:0] = [{python!r}, {tests!r}]
    import zevseg
    from zevseg import _native
    from pages import make_page

    held = []
    def hooks():
        held.append(_native.MeteredHooks())
        return held[-1]
    _native.new_hooks = hooks

    page = make_page(seed=3, width=1240, height=1754)
    zevseg.segment(page, 150)  # loads the libraries, which the timed page must not pay for
    start = time.perf_counter()
    zevseg.segment(page, 150)
    duration = time.perf_counter() - start
    for step in range(12):
        delay = duration * (step + 0.5) / 13
        timer = threading.Timer(delay, os.kill, (os.getpid(), signal.SIGINT))
        try:
            timer.start()  # on a busy machine the signal can come before start() returns
            zevseg.segment(page, 150)
            time.sleep(duration)  # the signal may still be on its way
            outcome = "finished"
        except KeyboardInterrupt:
            outcome = "interrupted"
        timer.join()
        print(outcome, held[-1].live_blocks, flush=True)
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    """
)


def test_ctrl_c_during_a_page_raises_keyboard_interrupt_and_holds_nothing():
    script = SIGINT_DURING_PAGES.format(python=str(PYTHON_DIR), tests=str(TESTS_DIR))
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=240)
    assert run.returncode == 0, run.stderr
    assert "Exception ignored" not in run.stderr
    outcomes = [line.split() for line in run.stdout.splitlines()]
    assert len(outcomes) == 12
    # Every signal sent while a page ran ends that page as an interrupt.
    assert all(outcome == ["interrupted", "0"] for outcome in outcomes), outcomes


@pytest.mark.parametrize("call", ["feed", "output"])
def test_a_closed_job_refuses_to_be_used(call):
    hooks = _native.new_hooks()
    with _native.Job(8, 8, 300, False, hooks) as job:
        pass
    with pytest.raises(ValueError, match="not open"):
        job.feed([]) if call == "feed" else job.output()
    assert hooks.live_blocks == 0
