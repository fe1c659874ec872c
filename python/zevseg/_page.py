"""What a page's segmentation gives: the page and its three lists of areas,
copied out of the library's result so that they outlive the job."""

from __future__ import annotations

from typing import NamedTuple, Optional

import ctypes

import numpy as np

from ._native import status_text

# toneChannel of zev_if.h.
CHANNEL_NAMES = ("blue", "green", "red")


class Box(NamedTuple):
    left: int
    top: int
    width: int
    height: int


class Tone(NamedTuple):
    """The interval [low, high] on one channel that holds the strokes of a
    two-tone area."""

    channel: str  # "red", "green" or "blue"
    low: int
    high: int

    @property
    def rgb_index(self) -> int:
        """Index of the channel in an (r, g, b) pixel."""
        return ("red", "green", "blue").index(self.channel)


def _hex(rgb) -> str:
    return "#%02x%02x%02x" % tuple(int(c) & 0xFF for c in rgb)


class Area:
    """One area. ``box`` is in page pixels; the mask lives on its own grid of
    ``grid_box``, whose unit is ``mask_scale`` page pixels (1 for two-tone
    areas, 2 for the other kinds)."""

    kind = ""
    mask_scale = 1

    __slots__ = ("grid_box", "packed_mask", "_mask")

    def __init__(self, grid_box: Box, packed_mask: bytes):
        self.grid_box = grid_box
        # Rows of (grid width + 7) // 8 bytes, most significant bit first.
        self.packed_mask = packed_mask
        self._mask = None

    @property
    def report_kind(self) -> str:
        """The kind as the tool's report names it: "two-tone",
        "continuous-tone" or "flat-tone"."""
        return self.kind.replace("_", "-")

    @property
    def box(self) -> Box:
        s = self.mask_scale
        g = self.grid_box
        return Box(g.left * s, g.top * s, g.width * s, g.height * s)

    @property
    def mask(self) -> np.ndarray:
        """The mask on its own grid: a read-only bool array of grid height x
        grid width."""
        if self._mask is None:
            g = self.grid_box
            row_bytes = (g.width + 7) // 8
            packed = np.frombuffer(self.packed_mask, dtype=np.uint8)
            bits = np.unpackbits(packed.reshape(g.height, row_bytes), axis=1)[:, : g.width]
            mask = bits.astype(bool)
            mask.flags.writeable = False
            self._mask = mask
        return self._mask

    def mask_page(self) -> np.ndarray:
        """The mask at page resolution, covering ``box``: each bit of a
        half-resolution mask becomes a 2 x 2 block."""
        s = self.mask_scale
        mask = self.mask
        if s == 1:
            return mask.copy()
        return np.repeat(np.repeat(mask, s, axis=0), s, axis=1)

    @property
    def mask_pixels(self) -> int:
        """Set bits of the mask (on its own grid)."""
        return int(np.unpackbits(np.frombuffer(self.packed_mask, dtype=np.uint8)).sum())

    def _box_dict(self):
        b = self.box
        return {"left": b.left, "top": b.top, "width": b.width, "height": b.height}

    def __getstate__(self):
        return (self.grid_box, self.packed_mask) + self._extra_state()

    def __setstate__(self, state):
        self.grid_box = Box(*state[0])
        self.packed_mask = state[1]
        self._mask = None
        self._set_extra_state(state[2:])

    def __eq__(self, other):
        return type(self) is type(other) and self.__getstate__() == other.__getstate__()

    __hash__ = None


class TwoToneArea(Area):
    """Strokes of one colour on a background of another (text, line art)."""

    kind = "two_tone"
    mask_scale = 1
    __slots__ = ("foreground", "background", "tone")

    def __init__(self, grid_box, packed_mask, foreground, background, tone: Tone):
        super().__init__(grid_box, packed_mask)
        self.foreground = foreground
        self.background = background
        self.tone = tone

    def _extra_state(self):
        return (self.foreground, self.background, tuple(self.tone))

    def _set_extra_state(self, state):
        self.foreground, self.background = state[0], state[1]
        self.tone = Tone(*state[2])

    def to_dict(self) -> dict:
        return {
            "kind": self.report_kind,
            "box": self._box_dict(),
            "maskScale": self.mask_scale,
            "foreground": _hex(self.foreground),
            "background": _hex(self.background),
            "tone": {"channel": self.tone.channel, "low": self.tone.low, "high": self.tone.high},
            "maskPixels": self.mask_pixels,
        }

    def __repr__(self):
        return (
            f"TwoToneArea(box={tuple(self.box)}, foreground={self.foreground}, "
            f"background={self.background}, tone={tuple(self.tone)})"
        )


class ColourArea(Area):
    """A continuous-tone (picture) or flat-tone (colour fill) area, on the
    half-resolution grid."""

    mask_scale = 2
    __slots__ = ("colour",)

    def __init__(self, grid_box, packed_mask, colour):
        super().__init__(grid_box, packed_mask)
        self.colour = colour

    def _extra_state(self):
        return (self.colour,)

    def _set_extra_state(self, state):
        self.colour = state[0]

    def to_dict(self) -> dict:
        return {
            "kind": self.report_kind,
            "box": self._box_dict(),
            "maskScale": self.mask_scale,
            "colour": _hex(self.colour),
            "maskPixels": self.mask_pixels,
        }

    def __repr__(self):
        return f"{type(self).__name__}(box={tuple(self.box)}, colour={self.colour})"


class ContinuousToneArea(ColourArea):
    kind = "continuous_tone"
    __slots__ = ()


class FlatToneArea(ColourArea):
    kind = "flat_tone"
    __slots__ = ()


class Page:
    """One segmented page.

    ``two_tone``, ``continuous_tone`` and ``flat_tone`` list its areas in the
    library's order. ``file``, ``index`` (from 1) and ``name`` are set for
    pages read from files; ``dpi_source`` tells where ``dpi`` came from:
    ``"option"`` (given by the caller), ``"file"`` or ``"default"``."""

    def __init__(
        self,
        width: int,
        height: int,
        dpi: int,
        two_tone,
        continuous_tone,
        flat_tone,
        *,
        elapsed_ms: float = 0.0,
        peak_pool_bytes: int = 0,
        dpi_source: str = "option",
        file: Optional[str] = None,
        index: int = 1,
        name: Optional[str] = None,
    ):
        self.width = width
        self.height = height
        self.dpi = dpi
        self.two_tone = list(two_tone)
        self.continuous_tone = list(continuous_tone)
        self.flat_tone = list(flat_tone)
        self.status = 1
        self.elapsed_ms = elapsed_ms
        self.peak_pool_bytes = peak_pool_bytes
        self.dpi_source = dpi_source
        self.file = file
        self.index = index
        self.name = name
        # How the page was prepared, as in the tool's report: {"mode": "none"}
        # or the preparation's findings.
        self.preparation = {"mode": "none"}

    @property
    def areas(self):
        return self.two_tone + self.continuous_tone + self.flat_tone

    def to_dict(self) -> dict:
        """The page as one entry of the ``pages`` list of the command-line
        tool's JSON report; ``file`` and ``name`` are null for a page that
        did not come from a file."""
        return {
            "file": self.file,
            "page": self.index,
            "name": self.name,
            "width": self.width,
            "height": self.height,
            "dpi": self.dpi,
            "dpiSource": self.dpi_source,
            "status": {"code": self.status, "text": status_text(self.status)},
            "elapsedMs": round(self.elapsed_ms, 1),
            "peakPoolBytes": self.peak_pool_bytes,
            "preparation": dict(self.preparation),
            "twoTone": [a.to_dict() for a in self.two_tone],
            "continuousTone": [a.to_dict() for a in self.continuous_tone],
            "flatTone": [a.to_dict() for a in self.flat_tone],
        }

    def same_areas(self, other: "Page") -> bool:
        """True when both pages have the same size, resolution and areas,
        masks included (timings and where the page came from aside)."""
        return (
            (self.width, self.height, self.dpi) == (other.width, other.height, other.dpi)
            and self.two_tone == other.two_tone
            and self.continuous_tone == other.continuous_tone
            and self.flat_tone == other.flat_tone
        )

    def __repr__(self):
        where = f"{self.file!r} page {self.index}, " if self.file else ""
        return (
            f"<zevseg.Page {where}{self.width}x{self.height} at {self.dpi} dpi: "
            f"{len(self.two_tone)} two-tone, {len(self.continuous_tone)} continuous-tone, "
            f"{len(self.flat_tone)} flat-tone>"
        )


def _colour(record, first: int):
    return tuple(int(record.colour[first + c]) for c in range(3))


def _mask_bytes(record) -> bytes:
    size = ((record.width + 7) // 8) * record.height
    if not record.mask:
        return bytes(size)
    return ctypes.string_at(record.mask, size)


def two_tone_from(record) -> TwoToneArea:
    return TwoToneArea(
        Box(record.left, record.top, record.width, record.height),
        _mask_bytes(record),
        _colour(record, 0),
        _colour(record, 3),
        Tone(CHANNEL_NAMES[record.toneChannel], int(record.toneLow), int(record.toneHigh)),
    )


def colour_area_from(record, cls):
    return cls(Box(record.left, record.top, record.width, record.height), _mask_bytes(record), _colour(record, 0))
