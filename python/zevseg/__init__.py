"""Page-image segmentation for mixed-raster-content compression.

    import zevseg
    page = zevseg.segment(rgb_array, 300)
    for area in page.two_tone:
        print(area.box, area.foreground, area.tone, area.mask.shape)

    zevseg.compress(["scan.tif"], "scan.pdf")   # a small MRC PDF

The shared library is loaded on first use: from ``ZEVSEG_LIBRARY`` when it
is set, else next to this package, else from the system's library path;
the document library (for ``compress``) likewise from ``ZEVSEG_MRC_LIBRARY``
or beside it.
"""

from __future__ import annotations

import time
import warnings

from . import _image, _native, _prepare
from ._native import LibraryNotFoundError, SegmentationError, library_path, status_text
from ._page import (
    Area,
    Box,
    ColourArea,
    ContinuousToneArea,
    FlatToneArea,
    Page,
    Tone,
    TwoToneArea,
    colour_area_from,
    two_tone_from,
)
from ._batch import BatchError, PageError, batch
from ._documents import CompressError, Document, DocumentError, compress, encode_page

__version__ = "0.1.0"

MIN_DPI = _image.MIN_DPI
MAX_DPI = _image.MAX_DPI
DEFAULT_DPI = _image.DEFAULT_DPI

__all__ = [
    "Area",
    "BatchError",
    "Box",
    "ColourArea",
    "CompressError",
    "Document",
    "DocumentError",
    "ContinuousToneArea",
    "FlatToneArea",
    "LibraryNotFoundError",
    "Page",
    "PageError",
    "SegmentationError",
    "Tone",
    "TwoToneArea",
    "batch",
    "compress",
    "encode_page",
    "library_path",
    "read_pages",
    "segment",
    "iter_file",
    "segment_file",
    "status_text",
]


def segment(image, dpi, *, bgr: bool = False, shape=None, prepare: str = "auto") -> Page:
    """Segments one page.

    ``image`` is a height x width x 3 uint8 NumPy array, any object with the
    buffer protocol of that shape (a flat ``bytes`` buffer needs
    ``shape=(height, width)``), or a Pillow image, which is converted to
    8-bit RGB with transparent parts on white. ``dpi`` is the resolution,
    38 to 6000; for a Pillow image ``None`` takes the one stored with it, or
    300 with a warning. ``bgr`` says that the samples are blue, green, red.

    ``prepare="auto"`` (the default, as in ``zevseg segment``) feeds the
    library a prepared copy of the page: its paper levelled to white and
    dark borders along its sides painted over, so that text on yellowed or
    unevenly lit paper is found as text. Areas and masks apply to the page
    unchanged, and colours are given as they are on the page itself.
    ``prepare="none"`` feeds the page as it is. The preparation needs the
    document layer's library, libzevseg_mrc (``ZEVSEG_MRC_LIBRARY``, or
    next to libzevseg).

    Raises ``SegmentationError`` when the library refuses the page (for
    example with status 3 for a page too large for its memory budget);
    ``ValueError`` or ``TypeError`` for an input it cannot take."""
    dpi_source = "option"
    if dpi is None:
        if not _image._is_pillow_image(image):
            raise TypeError("dpi is needed: only a Pillow image can bring its own resolution")
        dpi = _image.stored_dpi(image)
        dpi_source = "file"
        if dpi is None:
            warnings.warn(f"the image has no stored resolution, assuming {DEFAULT_DPI} dpi", stacklevel=2)
            dpi, dpi_source = DEFAULT_DPI, "default"
    dpi = _image.check_dpi(dpi)
    if bgr and _image._is_pillow_image(image):
        raise ValueError("bgr=True does not apply to a Pillow image, whose samples are red, green, blue")
    pixels = _image.pixels_from(image, shape)
    return _run(pixels, dpi, bool(bgr), _prepare.check_mode(prepare), dpi_source=dpi_source)


def _run(pixels, dpi: int, bgr: bool, prepare: str, **page_fields) -> Page:
    if prepare == "none":
        page = _segment(pixels, dpi, bgr, **page_fields)
        page.preparation = {"mode": "none"}
        return page
    # The preparation takes red, green, blue: a blue-green-red page is turned
    # round once and fed in that order.
    rgb = pixels[..., ::-1] if bgr else pixels
    with _prepare.PreparedPage(rgb, dpi) as prepared:
        preparation = dict(prepared.report)
        page = _segment(prepared.pixels, dpi, False, **page_fields)
        for area in page.two_tone:
            area.foreground = prepared.unlevel(area.box, area.foreground)
            area.background = prepared.unlevel(area.box, area.background)
        for area in page.continuous_tone + page.flat_tone:
            area.colour = prepared.unlevel(area.box, area.colour)
    page.preparation = preparation
    return page


def _segment(pixels, dpi: int, bgr: bool, **page_fields) -> Page:
    height, width = pixels.shape[:2]
    hooks = _native.new_hooks()
    start = time.perf_counter()
    with _native.Job(width, height, dpi, bgr, hooks) as job:
        rows, _line = _image.row_addresses(pixels)
        job.feed(rows)
        records12, records1, records2 = job.output()
        two_tone = [two_tone_from(r) for r in records12]
        continuous = [colour_area_from(r, ContinuousToneArea) for r in records1]
        flat = [colour_area_from(r, FlatToneArea) for r in records2]
    elapsed = (time.perf_counter() - start) * 1000.0
    return Page(
        width,
        height,
        dpi,
        two_tone,
        continuous,
        flat,
        elapsed_ms=elapsed,
        peak_pool_bytes=hooks.peak_bytes,
        **page_fields,
    )


def read_pages(path):
    """Yields ``(index, rgb_array, stored_dpi)`` for each page of an image
    file, read with Pillow; ``index`` counts from 0 and ``stored_dpi`` is
    None when the file holds no resolution."""
    return _image.read_pages(path)


def segment_file(path, dpi=None, *, prepare: str = "auto") -> list:
    """Segments every page of an image file (each frame of a multi-page
    TIFF) and returns their ``Page`` objects. ``dpi`` overrides the stored
    resolution; a file without one gets 300 with a warning. ``prepare`` is
    as for ``segment``."""
    return list(iter_file(path, dpi, prepare=prepare))


def iter_file(path, dpi=None, *, prepare: str = "auto"):
    """Segments the pages of an image file one by one, as ``segment_file``
    does, yielding each ``Page`` as soon as it is done."""
    import os

    path = os.fspath(path)
    prepare = _prepare.check_mode(prepare)
    stem = os.path.splitext(os.path.basename(path))[0]
    for index, pixels, stored in _image.read_pages(path):
        if dpi is not None:
            page_dpi, source = dpi, "option"
        elif stored is not None:
            page_dpi, source = stored, "file"
        else:
            warnings.warn(f"{path}: no resolution stored, assuming {DEFAULT_DPI} dpi", stacklevel=2)
            page_dpi, source = DEFAULT_DPI, "default"
        page_dpi = _image.check_dpi(page_dpi)
        yield _run(pixels, page_dpi, False, prepare, dpi_source=source, file=path, index=index + 1, name=f"{stem}-{index + 1}")
