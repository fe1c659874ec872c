"""Compressed documents through libzevseg_mrc, the document layer's C face:
pages in, a small MRC PDF out, in one process or with the pages coded on
Dask workers and the document assembled here.

The library is found like the core one: ``ZEVSEG_MRC_LIBRARY`` when set,
else next to this package, else next to the core library (or, in a build
folder, where the build puts it), else on the system's library path."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import tempfile
import threading
import warnings
from pathlib import Path

import numpy as np

from . import _image, _native

# Statuses and settings of zev_mrc.h.
OK = 1
FORMAT_PDF = 0
FORMAT_DJVU = 1
FORMATS = {"pdf": FORMAT_PDF, "djvu": FORMAT_DJVU}
MASK_CODECS = {None: 0, "jbig2": 1, "g4": 2}
MAX_SCALE = 16


class Options(ctypes.Structure):
    _fields_ = [
        ("format", ctypes.c_int32),
        ("maskCodec", ctypes.c_int32),
        ("backgroundScale", ctypes.c_int32),
        ("backgroundQuality", ctypes.c_int32),
        ("pictureScale", ctypes.c_int32),
        ("pictureQuality", ctypes.c_int32),
        ("linearize", ctypes.c_int32),
        ("prepare", ctypes.c_int32),
    ]


class PageReport(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("dpi", ctypes.c_int32),
        ("analysisScale", ctypes.c_int32),
        ("prepared", ctypes.c_int32),
        ("twoToneAreas", ctypes.c_int32),
        ("continuousToneAreas", ctypes.c_int32),
        ("flatToneAreas", ctypes.c_int32),
        ("pictures", ctypes.c_int32),
        ("flats", ctypes.c_int32),
        ("textLayers", ctypes.c_int32),
        ("backgroundBytes", ctypes.c_uint64),
        ("pictureBytes", ctypes.c_uint64),
        ("flatBytes", ctypes.c_uint64),
        ("textMaskBytes", ctypes.c_uint64),
        ("textColourBytes", ctypes.c_uint64),
    ]


class DocumentError(RuntimeError):
    """The document layer refused a call: ``status`` is its status number,
    ``meaning`` the library's text for it, ``where`` what was being done."""

    def __init__(self, status: int, where: str):
        self.status = status
        self.where = where
        self.meaning = status_text(status)
        super().__init__(f"{where}: {self.meaning} (status {status})")

    def __reduce__(self):
        return (DocumentError, (self.status, self.where))


_LIBRARY_NAMES = {
    "win32": ("zevseg_mrc.dll",),
    "darwin": ("libzevseg_mrc.dylib",),
}.get(sys.platform, ("libzevseg_mrc.so", "libzevseg_mrc.so.0"))

_lock = threading.Lock()
_lib = None


def find_library() -> str:
    explicit = os.environ.get("ZEVSEG_MRC_LIBRARY")
    if explicit:
        if not Path(explicit).is_file():
            raise _native.LibraryNotFoundError(f"ZEVSEG_MRC_LIBRARY names {explicit!r}, which is not a file")
        return explicit
    folders = [Path(__file__).resolve().parent]
    try:
        core = Path(_native.find_library()).resolve().parent
        # Installed beside the core library; in a build folder, in mrc/api.
        folders += [core, core.parent / "mrc" / "api"]
    except _native.LibraryNotFoundError:
        pass
    for folder in folders:
        for name in _LIBRARY_NAMES:
            if (folder / name).is_file():
                return str(folder / name)
    found = ctypes.util.find_library("zevseg_mrc")
    if found:
        return found
    raise _native.LibraryNotFoundError(
        "cannot find the zevseg document library: set ZEVSEG_MRC_LIBRARY to the path of "
        f"{_LIBRARY_NAMES[0]}, or put it next to {Path(__file__).resolve().parent}"
    )


def library():
    global _lib
    with _lock:
        if _lib is None:
            lib = ctypes.CDLL(find_library())
            handle = ctypes.POINTER(ctypes.c_void_p)
            byte_out = ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8))
            size_out = ctypes.POINTER(ctypes.c_size_t)
            rows = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int]
            signatures = {
                "ZEV_MRC_DefaultOptions": (None, [ctypes.POINTER(Options)]),
                "ZEV_MRC_Open": (ctypes.c_int, [ctypes.POINTER(Options), handle]),
                "ZEV_MRC_AddPage": (ctypes.c_int, [ctypes.c_void_p] + rows),
                "ZEV_MRC_EncodePage": (ctypes.c_int, [ctypes.POINTER(Options)] + rows + [byte_out, size_out]),
                "ZEV_MRC_AddEncodedPage": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]),
                "ZEV_MRC_PageCount": (ctypes.c_int, [ctypes.c_void_p]),
                "ZEV_MRC_GetPageReport": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(PageReport)]),
                "ZEV_MRC_FinishMemory": (ctypes.c_int, [ctypes.c_void_p, byte_out, size_out]),
                "ZEV_MRC_FreeBytes": (None, [ctypes.POINTER(ctypes.c_uint8)]),
                "ZEV_MRC_Close": (None, [ctypes.c_void_p]),
                "ZEV_MRC_StatusText": (ctypes.c_char_p, [ctypes.c_int]),
            }
            for name, (result, arguments) in signatures.items():
                function = getattr(lib, name)
                function.restype = result
                function.argtypes = arguments
            _lib = lib
        return _lib


def status_text(status: int) -> str:
    return library().ZEV_MRC_StatusText(status).decode()


def options_from(
    mask_codec=None,
    bg_scale=3,
    bg_quality=30,
    picture_scale=0,
    picture_quality=0,
    prepare=True,
    linearize=False,
    format="pdf",
) -> Options:
    """The C options from the keyword arguments ``compress`` takes, checked."""
    if format not in FORMATS:
        raise ValueError(f"format must be 'pdf' or 'djvu', not {format!r}")
    if mask_codec not in MASK_CODECS:
        raise ValueError(f"mask_codec must be 'jbig2', 'g4' or None, not {mask_codec!r}")
    for name, value, low, high in (
        ("bg_scale", bg_scale, 1, MAX_SCALE),
        ("picture_scale", picture_scale, 0, MAX_SCALE),
        ("bg_quality", bg_quality, 1, 100),
        ("picture_quality", picture_quality, 0, 100),
    ):
        if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or not low <= value <= high:
            raise ValueError(f"{name} must be a whole number in {low}-{high}, not {value!r}")
    if prepare not in (True, False, "auto", "none"):
        raise ValueError(f"prepare must be True, False, 'auto' or 'none', not {prepare!r}")
    options = Options()
    library().ZEV_MRC_DefaultOptions(ctypes.byref(options))
    options.format = FORMATS[format]
    options.maskCodec = MASK_CODECS[mask_codec]
    options.backgroundScale = int(bg_scale)
    options.backgroundQuality = int(bg_quality)
    options.pictureScale = int(picture_scale)
    options.pictureQuality = int(picture_quality)
    options.prepare = 0 if prepare in (False, "none") else 1
    options.linearize = 1 if linearize else 0
    return options


def _taken_bytes(pointer, size) -> bytes:
    try:
        return ctypes.string_at(pointer, size.value)
    finally:
        library().ZEV_MRC_FreeBytes(pointer)


def encode_page(image, dpi, **options) -> bytes:
    """Codes one page (anything ``zevseg.segment`` takes) into a blob that
    ``Document.add_encoded_page`` adds to a document opened with the same
    options: the same document as adding the page itself."""
    pixels = _contiguous_rows(_image.pixels_from(image))
    dpi = _image.check_dpi(dpi)
    settings = options_from(**options)
    blob = ctypes.POINTER(ctypes.c_uint8)()
    size = ctypes.c_size_t()
    height, width = pixels.shape[:2]
    status = library().ZEV_MRC_EncodePage(
        ctypes.byref(settings), pixels.ctypes.data, width, height, pixels.strides[0], dpi, ctypes.byref(blob), ctypes.byref(size)
    )
    if status != OK:
        raise DocumentError(status, "cannot compress the page")
    return _taken_bytes(blob, size)


def _contiguous_rows(pixels: np.ndarray) -> np.ndarray:
    # The C face takes rows of packed red, green, blue bytes at any stride.
    if pixels.strides[1:] != (3, 1):
        pixels = np.ascontiguousarray(pixels)
    return pixels


class Document:
    """A document built page by page; ``finish()`` gives its bytes (and
    writes them to a file when given a path). Use it as a context manager,
    or call ``close()``."""

    def __init__(self, **options):
        # First, so that close() (also from __del__) holds when the options are refused.
        self._handle = ctypes.c_void_p()
        self._options = options_from(**options)
        status = library().ZEV_MRC_Open(ctypes.byref(self._options), ctypes.byref(self._handle))
        if status != OK:
            raise DocumentError(status, "cannot open the document")
        self._finished = False

    def _open_handle(self):
        if not self._handle:
            raise ValueError("the document is closed")
        if self._finished:
            raise ValueError("the document is finished")
        return self._handle

    def add_page(self, image, dpi) -> None:
        handle = self._open_handle()
        pixels = _contiguous_rows(_image.pixels_from(image))
        dpi = _image.check_dpi(dpi)
        height, width = pixels.shape[:2]
        status = library().ZEV_MRC_AddPage(handle, pixels.ctypes.data, width, height, pixels.strides[0], dpi)
        if status != OK:
            raise DocumentError(status, "cannot compress the page")

    def add_encoded_page(self, blob: bytes) -> None:
        handle = self._open_handle()
        blob = bytes(blob)
        status = library().ZEV_MRC_AddEncodedPage(handle, blob, len(blob))
        if status != OK:
            raise DocumentError(status, "cannot add the coded page")

    @property
    def page_count(self) -> int:
        return library().ZEV_MRC_PageCount(self._handle) if self._handle else 0

    def page_report(self, index: int) -> dict:
        """What page ``index`` (from 0) is made of, with the bytes of each
        layer: the same fields as the command-line tool's report."""
        report = PageReport()
        status = library().ZEV_MRC_GetPageReport(self._handle, index, ctypes.byref(report))
        if status != OK:
            raise IndexError(f"no page {index} in the document")
        return {
            "width": report.width,
            "height": report.height,
            "dpi": report.dpi,
            "analysisScale": report.analysisScale,
            "prepare": "auto" if report.prepared else "none",
            "areas": {
                "twoTone": report.twoToneAreas,
                "continuousTone": report.continuousToneAreas,
                "flatTone": report.flatToneAreas,
            },
            "layers": {"pictures": report.pictures, "flats": report.flats, "text": report.textLayers},
            "bytes": {
                "background": report.backgroundBytes,
                "pictures": report.pictureBytes,
                "flats": report.flatBytes,
                "textMasks": report.textMaskBytes,
                "textColours": report.textColourBytes,
            },
        }

    def finish(self, path=None) -> bytes:
        """The whole document; with ``path``, also written there through a
        temporary file beside it, so the file appears complete or not at all."""
        handle = self._open_handle()
        self._finished = True
        data = ctypes.POINTER(ctypes.c_uint8)()
        size = ctypes.c_size_t()
        status = library().ZEV_MRC_FinishMemory(handle, ctypes.byref(data), ctypes.byref(size))
        if status != OK:
            raise DocumentError(status, "cannot write the document")
        document = _taken_bytes(data, size)
        if path is not None:
            write_atomically(path, document)
        return document

    def close(self) -> None:
        if self._handle:
            library().ZEV_MRC_Close(self._handle)
            self._handle = ctypes.c_void_p()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()


def write_atomically(path, data: bytes) -> None:
    path = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=folder)
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(data)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise


def _page_dpi(path, stored, dpi):
    if dpi is not None:
        return _image.check_dpi(dpi), "option"
    if stored is not None:
        return _image.check_dpi(stored), "file"
    warnings.warn(f"{path}: no resolution stored, assuming {_image.DEFAULT_DPI} dpi", stacklevel=3)
    return _image.DEFAULT_DPI, "default"


def _encode_file(path, dpi, options):
    """Every page of one file as ``(page, dpi_source, blob)``, or, where a page
    fails, ``(page, None, message)`` as the last item: reading stops there.
    Runs on a worker; only the path travels there and only blobs come back."""
    items = []
    page = 1
    try:
        for index, pixels, stored in _image.read_pages(path):
            page = index + 1
            page_dpi, source = _page_dpi(path, stored, dpi)
            items.append((page, source, encode_page(pixels, page_dpi, **options)))
            page += 1
    except Exception as failure:  # one bad page must not take the others' results with it
        items.append((page, None, str(failure)))
    return items


class CompressError(RuntimeError):
    """A page could not be read or coded; ``file`` and ``page`` say which."""

    def __init__(self, file: str, page: int, message: str):
        self.file = file
        self.page = page
        self.message = message
        super().__init__(f"{file}: page {page}: {message}")

    def __reduce__(self):
        return (CompressError, (self.file, self.page, self.message))


def compress(inputs, output=None, *, dpi=None, skip_bad=False, client=None, **options) -> dict:
    """Compresses every page of every image file in ``inputs``, in order, into
    one PDF (or DjVu): the command-line tool's ``zevseg compress``, with the
    same bytes for the same files and options.

    ``output`` is the file to write (through a temporary beside it: a failure
    leaves no partial document); with None the document is only returned.
    Options: ``mask_codec`` ('jbig2', 'g4' or None for the best),
    ``bg_scale``, ``bg_quality``, ``picture_scale``, ``picture_quality``,
    ``prepare`` (True or False), ``linearize``, ``format`` ('pdf' or 'djvu';
    by default 'djvu' for an output named *.djvu or *.djv, which needs DjVuLibre's
    csepdjvu and djvm); ``dpi`` overrides the files' resolution. A page that cannot be read raises ``CompressError`` unless
    ``skip_bad`` leaves it out (it is listed under "skipped").

    With a ``dask.distributed.Client`` the pages of each file are coded on
    the workers and the document is put together here.

    Returns the report: "pages" (each page's layers and bytes), "skipped",
    "documentBytes" and "document" (the bytes)."""
    paths = [os.fspath(p) for p in inputs]
    if "format" not in options and output is not None and os.fspath(output).lower().endswith((".djvu", ".djv")):
        options["format"] = "djvu"
    options_from(**options)  # refuse bad options before any work is sent out
    if client is not None:
        futures = [client.submit(_encode_file, path, dpi, options, pure=False) for path in paths]
        per_file = (client.gather(future) for future in futures)
    else:
        per_file = (_encode_file(path, dpi, options) for path in paths)
    pages = []
    skipped = []
    with Document(**options) as document:
        for path, items in zip(paths, per_file):
            for page, source, payload in items:
                if source is None:
                    if not skip_bad:
                        raise CompressError(path, page, payload)
                    skipped.append({"file": path, "page": page, "message": payload})
                    continue
                document.add_encoded_page(payload)
                report = {"file": path, "page": page}
                report.update(document.page_report(document.page_count - 1))
                report["dpiSource"] = source
                pages.append(report)
        if not pages:
            raise CompressError(paths[0] if paths else "", 1, "no page could be read")
        data = document.finish(output)
    return {"documentBytes": len(data), "pages": pages, "skipped": skipped, "document": data}
