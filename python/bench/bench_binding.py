#!/usr/bin/python3
"""Per-page cost of the Python binding against the C interface alone.

Both sides segment the same generated A4 page at 300 dpi: the C example host
(tools/example_host.c, run as a process, timed with hyperfine when it is
installed) and zevseg.segment on the identical page in this process. The
host's time includes starting a process and painting the page, so the
binding's own share is also measured directly: the time segment() spends
outside the four C functions, and the allocator callbacks (which run inside
them).

    ZEVSEG_LIBRARY=build/test/src/libzevseg.so \\
        /usr/bin/python3 python/bench/bench_binding.py build/test/tools/zevseg_example_host
"""

import argparse
import ctypes
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import zevseg  # noqa: E402
from zevseg import _native  # noqa: E402

WIDTH, HEIGHT, DPI = 2480, 3508, 300


def example_host_page():
    """The page that tools/example_host.c paints line by line."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    page = np.full((HEIGHT, WIDTH, 3), 255, np.uint8)
    bars = (y >= 200) & (y < 1400) & (x >= 200) & (x < 2280) & ((y // 40) % 2 == 0) & ((x // 60) % 3 != 2) & (
        y % 40 < 28
    )
    page[bars] = 20
    picture = (y >= 1600) & (y < 2400) & (x >= 200) & (x < 1200) & ~bars
    page[..., 0][picture] = (x[picture] // 4).astype(np.uint8)
    page[..., 1][picture] = (y[picture] // 10).astype(np.uint8)
    page[..., 2][picture] = ((x[picture] + y[picture]) // 12).astype(np.uint8)
    flat = (y >= 1600) & (y < 2400) & (x >= 1400) & (x < 2280) & ~bars & ~picture
    page[flat] = (40, 120, 200)
    return page


def timed(fn, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times), min(times)


def host_times(host, runs):
    """Median and minimum wall time of one run of the C host, in ms."""
    if shutil.which("hyperfine"):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "h.json")
            subprocess.run(
                ["hyperfine", "-N", "--warmup", "2", "--runs", str(runs), "--export-json", out, host],
                check=True,
                stdout=subprocess.DEVNULL,
            )
            result = json.load(open(out))["results"][0]
            return result["median"] * 1000.0, result["min"] * 1000.0, "hyperfine"
    median, best = timed(lambda: subprocess.run([host], check=True, stdout=subprocess.DEVNULL), runs)
    return median, best, "subprocess"


class _TimedLibrary:
    """The library's four functions, each call timed; the rest of the
    binding's work is what segment() takes beyond their sum."""

    def __init__(self, lib):
        self.seconds = 0.0
        for name in ("ZEV_IF_Open", "ZEV_IF_InImg", "ZEV_IF_OutData", "ZEV_IF_Close"):
            setattr(self, name, self._timed(getattr(lib, name)))

    def _timed(self, fn):
        clock = time.perf_counter

        def call(*args):
            start = clock()
            status = fn(*args)
            self.seconds += clock() - start
            return status

        return call


def time_inside_library(page):
    """(ms of one segment() call, ms of it spent inside the four functions)."""
    timed_lib = _TimedLibrary(_native.library())
    plain = _native.library
    _native.library = lambda: timed_lib
    try:
        start = time.perf_counter()
        zevseg.segment(page, DPI)
        total = time.perf_counter() - start
    finally:
        _native.library = plain
    return total * 1000.0, timed_lib.seconds * 1000.0


def callback_cost(requests):
    """Milliseconds that `requests` alloc/free pairs through the binding's
    hooks take when called from C (through ctypes function pointers)."""
    hooks = _native.MeteredHooks()
    alloc = ctypes.cast(hooks.record.alloc, ctypes.c_void_p).value
    free = ctypes.cast(hooks.record.free, ctypes.c_void_p).value
    call_alloc = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32)(alloc)
    call_free = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)(free)
    start = time.perf_counter()
    for _ in range(requests):
        call_free(None, call_alloc(None, 64))
    # The ctypes calls from Python add their own cost; this is an upper bound.
    return (time.perf_counter() - start) * 1000.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("host", help="the zevseg_example_host program of the same build")
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()

    page = example_host_page()
    counts = subprocess.run([args.host], check=True, capture_output=True, text=True).stdout.split()
    result = zevseg.segment(page, DPI)
    ours = [len(result.two_tone), len(result.continuous_tone), len(result.flat_tone)]
    host_counts = [int(v) for v in counts if v.isdigit()]
    if host_counts != ours:
        sys.exit(f"the generated page differs from the host's: host {host_counts}, binding {ours}")

    hooks = _native.MeteredHooks()
    _native.new_hooks, plain = (lambda: hooks), _native.new_hooks
    zevseg.segment(page, DPI)
    _native.new_hooks = plain
    requests = hooks.requests

    host_median, host_min, how = host_times(args.host, args.runs)
    seg_median, seg_min = timed(lambda: zevseg.segment(page, DPI), args.runs)
    hooks_ms = callback_cost(requests)
    split = [time_inside_library(page) for _ in range(args.runs)]
    outside = statistics.median(total - inside for total, inside in split)

    print(f"A4 page {WIDTH} x {HEIGHT} at {DPI} dpi, areas {ours}, {requests} allocator requests, {args.runs} runs")
    print(f"C example host ({how}, whole process): median {host_median:7.1f} ms   min {host_min:7.1f} ms")
    print(f"zevseg.segment (in process):            median {seg_median:7.1f} ms   min {seg_min:7.1f} ms")
    print(f"difference (binding - C host):          median {seg_median - host_median:+7.1f} ms")
    print(f"segment() outside the four C functions:  median {outside:7.1f} ms")
    print(f"allocator callbacks ({requests}, inside them):  {hooks_ms:7.1f} ms (upper bound)")
    print(f"binding overhead per page:              about {outside + hooks_ms:5.1f} ms")


if __name__ == "__main__":
    main()
