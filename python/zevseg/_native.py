"""The C interface of libzevseg through ctypes: records, library loading,
allocator hooks and one page job from open to close."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import signal
import sys
import threading
from pathlib import Path

# Statuses of zev_if.h.
OK = 1
ERR_STAGE_MEMORY = 2
ERR_MEMORY = 3
ERR_ARGUMENT = 4
ERR_TABLE_GROWTH = -1
ERR_NOT_INSIDE = 6

# The same short texts as the command-line tool's JSON.
STATUS_TEXT = {
    OK: "ok",
    ERR_STAGE_MEMORY: "out of memory during the analysis",
    ERR_MEMORY: "out of memory in open or output (a page too large for the 256 MiB budget)",
    ERR_ARGUMENT: "invalid argument",
    ERR_TABLE_GROWTH: "the region table could not grow",
    ERR_NOT_INSIDE: "inner box not inside its outer box",
}


def status_text(status: int) -> str:
    return STATUS_TEXT.get(status, "unknown status")


class SegmentationError(RuntimeError):
    """The library refused a page.

    ``status`` is the library's status number, ``meaning`` its short text and
    ``call`` the interface function that returned it."""

    def __init__(self, status: int, call: str):
        self.status = status
        self.meaning = status_text(status)
        self.call = call
        super().__init__(f"{call} refused the page: status {status} ({self.meaning})")

    def __reduce__(self):
        # Keeps the fields when the error travels from a worker process.
        return (SegmentationError, (self.status, self.call))


# Records, packed to 4 bytes as in zev_if.h.

AllocHook = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32)
ReallocHook = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32)
FreeHook = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)


class MemHooks(ctypes.Structure):
    _pack_ = 4
    _fields_ = [
        ("userData", ctypes.c_void_p),
        ("alloc", AllocHook),
        ("realloc", ReallocHook),
        ("free", FreeHook),
    ]


class Param(ctypes.Structure):
    _pack_ = 4
    _fields_ = [
        ("memHooks", ctypes.POINTER(MemHooks)),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("reserved", ctypes.c_int32),
        ("pixelBytes", ctypes.c_int32),
        ("bgrOrder", ctypes.c_int32),
        ("resolution", ctypes.c_int32),
    ]


class AreaRecord(ctypes.Structure):
    _pack_ = 4
    _fields_ = [
        ("left", ctypes.c_int32),
        ("top", ctypes.c_int32),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("colour", ctypes.c_int32 * 6),
        ("toneHigh", ctypes.c_uint8),
        ("toneLow", ctypes.c_uint8),
        ("toneChannel", ctypes.c_uint8),
        ("reserved0", ctypes.c_uint8),
        ("mask", ctypes.c_void_p),
        ("reserved", ctypes.c_uint8 * 20),
    ]


class Result(ctypes.Structure):
    _pack_ = 4
    _fields_ = [
        ("areas12", ctypes.c_void_p),
        ("areas1", ctypes.c_void_p),
        ("areas2", ctypes.c_void_p),
        ("reserved", ctypes.c_uint8 * 272),
        ("count12", ctypes.c_int32),
        ("count1", ctypes.c_int32),
        ("count2", ctypes.c_int32),
    ]


# Loading.

_LIBRARY_NAMES = {
    "win32": ("zevseg.dll",),
    "darwin": ("libzevseg.dylib",),
}.get(sys.platform, ("libzevseg.so", "libzevseg.so.0"))

_lock = threading.Lock()
_lib = None
_lib_path = None


class LibraryNotFoundError(OSError):
    pass


def find_library() -> str:
    """Where the shared library is: ``ZEVSEG_LIBRARY`` when set, else next to
    this package, else wherever the system's loader finds ``zevseg``."""
    explicit = os.environ.get("ZEVSEG_LIBRARY")
    if explicit:
        if not Path(explicit).is_file():
            raise LibraryNotFoundError(f"ZEVSEG_LIBRARY names {explicit!r}, which is not a file")
        return explicit
    here = Path(__file__).resolve().parent
    for name in _LIBRARY_NAMES:
        if (here / name).is_file():
            return str(here / name)
    found = ctypes.util.find_library("zevseg")
    if found:
        return found
    raise LibraryNotFoundError(
        "cannot find the zevseg shared library: set ZEVSEG_LIBRARY to the path of "
        f"{_LIBRARY_NAMES[0]}, put it next to {here}, or install it where the system's loader looks"
    )


def library():
    """The loaded library, with the four functions' signatures declared."""
    global _lib, _lib_path
    with _lock:
        if _lib is None:
            path = find_library()
            lib = ctypes.CDLL(path)
            handle = ctypes.POINTER(ctypes.c_void_p)
            lib.ZEV_IF_Open.argtypes = [ctypes.POINTER(Param), handle]
            lib.ZEV_IF_InImg.argtypes = [ctypes.c_void_p, handle]
            lib.ZEV_IF_OutData.argtypes = [ctypes.POINTER(Result), handle]
            lib.ZEV_IF_Close.argtypes = [ctypes.POINTER(Result), handle]
            for fn in (lib.ZEV_IF_Open, lib.ZEV_IF_InImg, lib.ZEV_IF_OutData, lib.ZEV_IF_Close):
                fn.restype = ctypes.c_int32
            _lib, _lib_path = lib, path
        return _lib


def library_path() -> str:
    library()
    return _lib_path


def _c_runtime():
    if sys.platform == "win32":
        return ctypes.cdll.msvcrt
    return ctypes.CDLL(None)


_libc = _c_runtime()
_malloc = _libc.malloc
_malloc.argtypes = [ctypes.c_size_t]
_malloc.restype = ctypes.c_void_p
_realloc = _libc.realloc
_realloc.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
_realloc.restype = ctypes.c_void_p
_free = _libc.free
_free.argtypes = [ctypes.c_void_p]
_free.restype = None


# Every page of a batch asks for blocks of about the same sizes, the largest
# of them the size of the page itself. The C runtime hands blocks of that
# size back to the system when they are freed and maps fresh memory on the
# next page, which then pays its page faults again; so each thread keeps its
# freed large blocks for its next page, at most one job's budget of them.
_CACHED_BLOCK_MIN_BYTES = 1 << 20
_MAX_CACHED_BLOCKS = 32
_MAX_CACHED_BYTES = 1 << 28
# A kept block serves a request of at least half its capacity, so a small
# request does not pin a page-sized block.
_MAX_CAPACITY_PER_REQUEST = 2


class _KeptBlocks:
    """One thread's freed large blocks as (capacity, address) pairs; released
    when the thread ends."""

    def __init__(self):
        self.blocks: list[tuple[int, int]] = []
        self.bytes = 0

    def take(self, size: int) -> tuple[int, int] | None:
        fitting = [
            entry
            for entry in self.blocks
            if entry[0] >= size and entry[0] <= size * _MAX_CAPACITY_PER_REQUEST
        ]
        if not fitting:
            return None
        best = min(fitting)
        self.blocks.remove(best)
        self.bytes -= best[0]
        return best

    def give(self, block: int, capacity: int) -> bool:
        """Keeps the block, making room by releasing the oldest ones; False
        when it is not worth keeping (the caller frees it)."""
        if capacity < _CACHED_BLOCK_MIN_BYTES or capacity > _MAX_CACHED_BYTES or _MAX_CACHED_BLOCKS < 1:
            return False
        while self.blocks and (
            len(self.blocks) >= _MAX_CACHED_BLOCKS or self.bytes + capacity > _MAX_CACHED_BYTES
        ):
            oldest_capacity, oldest = self.blocks.pop(0)
            self.bytes -= oldest_capacity
            _free(oldest)
        self.blocks.append((capacity, block))
        self.bytes += capacity
        return True

    def __del__(self, free=_free):
        # free is bound here: at interpreter exit the module's globals may
        # already be gone when the last thread's blocks are released.
        for _capacity, block in self.blocks:
            free(block)
        self.blocks = []


class _ThreadBlocks(threading.local):
    def __init__(self):
        self.kept = _KeptBlocks()


_thread_blocks = _ThreadBlocks()


class MeteredHooks:
    """Allocator hooks over the C runtime's malloc, realloc and free.

    The hooks' signatures put the user pointer first and pass a 32-bit size,
    so the C runtime's own functions cannot be installed as they are: each
    hook is a small ctypes callback that forwards to them. It also keeps the
    size of every live block, which gives the job's peak and lets a test see
    that a closed job holds nothing. An A4 page makes roughly a thousand
    requests, so the callbacks cost well under a millisecond a page.

    An exception must never leave a callback: ctypes would report it as
    ignored and hand the library an undefined pointer. Each callback
    therefore catches everything, refuses the block it could not account
    for (or still releases the one it was given), and keeps the first
    exception in ``pending`` for the job to raise once the library call has
    returned.

    Large blocks come from and go back to the calling thread's kept blocks
    (see ``_KeptBlocks``); ``capacities`` holds the capacity of each live
    large block.
    """

    def __init__(self):
        self.sizes: dict[int, int] = {}
        self.capacities: dict[int, int] = {}
        self.live_bytes = 0
        self.peak_bytes = 0
        self.requests = 0
        self.pending: BaseException | None = None
        self._alloc = AllocHook(self._on_alloc)
        self._realloc = ReallocHook(self._on_realloc)
        self._free = FreeHook(self._on_free)
        self.record = MemHooks(None, self._alloc, self._realloc, self._free)

    def _keep(self, error: BaseException) -> None:
        if self.pending is None:
            self.pending = error

    def _note_block(self, block: int, size: int) -> None:
        self.sizes[block] = size
        self.live_bytes += size
        if self.live_bytes > self.peak_bytes:
            self.peak_bytes = self.live_bytes

    def _note_release(self, block: int) -> None:
        self.live_bytes -= self.sizes.pop(block, 0)

    def _release(self, block: int) -> None:
        capacity = self.capacities.pop(block, 0)
        if not _thread_blocks.kept.give(block, capacity):
            _free(block)

    def _on_alloc(self, _user, size):
        block = None
        try:
            self.requests += 1
            kept = _thread_blocks.kept.take(size) if size >= _CACHED_BLOCK_MIN_BYTES else None
            if kept is not None:
                capacity, block = kept
            else:
                capacity, block = size, _malloc(size)
            if block:
                if capacity >= _CACHED_BLOCK_MIN_BYTES:
                    self.capacities[block] = capacity
                self._note_block(block, size)
            return block
        except BaseException as error:  # noqa: B036 - nothing may leave a callback
            self._keep(error)
            if block and block not in self.sizes:
                self._release(block)
            return None

    def _on_realloc(self, _user, block, size):
        moved = None
        try:
            self.requests += 1
            if size <= self.capacities.get(block, 0):
                moved = block
            else:
                moved = _realloc(block, size)
                if moved:
                    self.capacities.pop(block, None)
                    if size >= _CACHED_BLOCK_MIN_BYTES:
                        self.capacities[moved] = size
            if moved:
                self._note_release(block)
                self._note_block(moved, size)
            return moved
        except BaseException as error:  # noqa: B036 - nothing may leave a callback
            self._keep(error)
            # Once realloc has moved the block the old address is gone: the
            # library must be given the new one even if the count is off.
            return moved

    def _on_free(self, _user, block):
        if not block:
            return
        try:
            self._release(block)
        finally:
            try:
                self._note_release(block)
            except BaseException as error:  # noqa: B036 - nothing may leave a callback
                self._keep(error)

    def take_pending(self) -> BaseException | None:
        error, self.pending = self.pending, None
        return error

    @property
    def live_blocks(self) -> int:
        return len(self.sizes)


def new_hooks() -> MeteredHooks:
    """The hooks a page job gets: one set per job, so jobs on different
    threads share no counters."""
    return MeteredHooks()


class _HeldInterrupt:
    """Holds Ctrl-C back while a job is open on the main thread.

    Python runs its SIGINT handler at the next bytecode, which during a page
    is almost always inside an allocator callback. With the default handler
    in place it is swapped for one that only takes note; the job raises
    KeyboardInterrupt itself after the library call returns and the job is
    closed. A handler the program installed itself stays in place: the
    callbacks then catch what it raises."""

    def __init__(self):
        self.caught = False
        self._previous = None

    def _note(self, _signum, _frame):
        self.caught = True

    def __enter__(self):
        if (
            threading.current_thread() is threading.main_thread()
            and signal.getsignal(signal.SIGINT) is signal.default_int_handler
        ):
            self._previous = signal.signal(signal.SIGINT, self._note)
        return self

    def release(self) -> None:
        if self._previous is not None:
            signal.signal(signal.SIGINT, self._previous)
            self._previous = None


class Job:
    """One page job. Use it as a context manager: leaving the block closes
    the job, with its result after a successful ``output()``, without one
    after any failure. An exception raised inside an allocator callback, and
    a Ctrl-C during the page, are raised once the job is closed."""

    def __init__(self, width: int, height: int, dpi: int, bgr: bool, hooks: MeteredHooks):
        self._lib = library()
        self.hooks = hooks
        self._param = Param(ctypes.pointer(hooks.record), width, height, 0, 3, 1 if bgr else 0, dpi)
        self._handle = ctypes.c_void_p()
        self._handle_ref = ctypes.byref(self._handle)
        self._result = None
        self._open = False
        self._interrupt = _HeldInterrupt()

    def __enter__(self):
        self._interrupt.__enter__()
        status = self._lib.ZEV_IF_Open(ctypes.byref(self._param), self._handle_ref)
        if status != OK:
            # A refused open leaves nothing to close.
            self._interrupt.release()
            self._raise_held()
            raise SegmentationError(status, "ZEV_IF_Open")
        self._open = True
        return self

    def _check_open(self, call: str) -> None:
        if not self._open:
            raise ValueError(f"{call} on a job that is not open (closed, or never entered)")

    def _stop_if_held(self) -> None:
        # Leaving through an exception closes the job, which raises what the
        # callbacks kept or the interrupt they held back.
        if self.hooks.pending is not None or self._interrupt.caught:
            raise _Held()

    def feed(self, rows) -> None:
        """Feeds the page's lines: ``rows`` yields one address per line."""
        self._check_open("feed")
        in_img = self._lib.ZEV_IF_InImg
        ref = self._handle_ref
        for address in rows:
            status = in_img(address, ref)
            self._stop_if_held()
            if status != OK:
                raise SegmentationError(status, "ZEV_IF_InImg")

    def output(self):
        """Runs ZEV_IF_OutData; returns the three lists of area records, valid
        until the job is closed."""
        self._check_open("output")
        # The library leaves the pointer of an empty list as it found it.
        result = Result()
        status = self._lib.ZEV_IF_OutData(ctypes.byref(result), self._handle_ref)
        self._stop_if_held()
        if status != OK:
            raise SegmentationError(status, "ZEV_IF_OutData")
        self._result = result
        return (
            _records(result.areas12, result.count12),
            _records(result.areas1, result.count1),
            _records(result.areas2, result.count2),
        )

    def close(self) -> None:
        if self._open:
            self._open = False
            result = ctypes.byref(self._result) if self._result is not None else None
            self._lib.ZEV_IF_Close(result, self._handle_ref)
            self._result = None
        self._interrupt.release()

    def _raise_held(self) -> None:
        error = self.hooks.take_pending()
        if error is not None:
            raise error
        if self._interrupt.caught:
            self._interrupt.caught = False
            raise KeyboardInterrupt

    def __exit__(self, exc_type, exc, _tb):
        self.close()
        if exc_type is None or exc_type is _Held:
            self._raise_held()
        return False


class _Held(Exception):
    """Leaves the job's block so that it closes; replaced by what was held."""


def _records(address, count):
    if count <= 0:
        return ()
    return (AreaRecord * count).from_address(address)
