"""The page preparation of the document layer (libzevseg_mrc) through ctypes:
a copy of the page with its paper levelled to white and dark borders
painted over, which is what the segmentation is fed by default."""

from __future__ import annotations

import ctypes
import threading

import numpy as np

from . import _documents, _native

# Statuses of zev_mrc.h.
MRC_OK = 1
MRC_ERR_MEMORY = 3

MODES = ("auto", "none")


class Preparation(ctypes.Structure):
    _fields_ = [
        ("borderPixels", ctypes.c_int64),
        ("tiles", ctypes.c_int32),
        ("paperTiles", ctypes.c_int32),
        ("protectedTiles", ctypes.c_int32),
        ("paper", ctypes.c_uint8 * 3),
        ("reserved", ctypes.c_uint8),
    ]


_lock = threading.Lock()
_declared = False


def mrc_library():
    """The document layer's library (found as for ``compress``) with the
    preparation's functions declared."""
    global _declared
    try:
        lib = _documents.library()
    except _native.LibraryNotFoundError as missing:
        raise _native.LibraryNotFoundError(f"{missing}; prepare='none' segments pages without it") from None
    with _lock:
        if not _declared:
            map_ref = ctypes.POINTER(ctypes.c_void_p)
            lib.ZEV_MRC_PreparePageWithMap.argtypes = [
                ctypes.c_void_p,
                ctypes.c_int32,
                ctypes.c_int32,
                ctypes.c_int32,
                ctypes.c_int32,
                ctypes.c_void_p,
                ctypes.c_int32,
                ctypes.POINTER(Preparation),
                map_ref,
            ]
            lib.ZEV_MRC_PreparePageWithMap.restype = ctypes.c_int
            lib.ZEV_MRC_UnlevelColour.argtypes = [ctypes.c_void_p] + [ctypes.c_int32] * 4 + [
                ctypes.POINTER(ctypes.c_int32)
            ]
            lib.ZEV_MRC_UnlevelColour.restype = ctypes.c_int
            lib.ZEV_MRC_ReleasePaperMap.argtypes = [ctypes.c_void_p]
            lib.ZEV_MRC_ReleasePaperMap.restype = None
            _declared = True
    return lib


def check_mode(prepare) -> str:
    if prepare not in MODES:
        raise ValueError(f"prepare must be one of {', '.join(repr(m) for m in MODES)}, not {prepare!r}")
    return prepare


class PreparedPage:
    """The prepared copy of an RGB page, what the preparation found, and the
    paper map that gives colours measured on the copy as they are on the
    page itself. Use as a context manager, or call ``close``."""

    def __init__(self, rgb: np.ndarray, dpi: int):
        # First, so that close() (also from __del__) holds when a step below raises.
        self._map = ctypes.c_void_p()
        lib = mrc_library()
        rgb = np.ascontiguousarray(rgb, dtype=np.uint8)
        height, width = rgb.shape[:2]
        self.pixels = np.empty_like(rgb)
        self._lib = lib
        report = Preparation()
        stride = width * 3
        status = lib.ZEV_MRC_PreparePageWithMap(
            rgb.ctypes.data, width, height, stride, dpi, self.pixels.ctypes.data, stride,
            ctypes.byref(report), ctypes.byref(self._map),
        )
        if status == MRC_ERR_MEMORY:
            raise MemoryError("the page preparation ran out of memory")
        if status != MRC_OK:
            raise ValueError(f"the page preparation refused the page (status {status})")
        self.report = {
            "mode": "auto",
            "paper": "#%02x%02x%02x" % tuple(report.paper),
            "borderPixels": int(report.borderPixels),
            "tiles": int(report.tiles),
            "paperTiles": int(report.paperTiles),
            "protectedTiles": int(report.protectedTiles),
        }

    def unlevel(self, box, rgb) -> tuple:
        """``rgb`` measured on the prepared page inside ``box`` (page pixels),
        as it is on the original page."""
        colour = (ctypes.c_int32 * 3)(*rgb)
        self._lib.ZEV_MRC_UnlevelColour(self._map, box.left, box.top, box.width, box.height, colour)
        return tuple(int(c) for c in colour)

    def close(self):
        if self._map:
            self._lib.ZEV_MRC_ReleasePaperMap(self._map)
            self._map = ctypes.c_void_p()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()
