import json
import subprocess
import threading
import warnings

import numpy as np
import pytest
from PIL import Image

import zevseg
from zevseg import _native
from conftest import REAL_PAGES
from pages import make_page


def _without_timing(page_dict):
    return {k: v for k, v in page_dict.items() if k != "elapsedMs"}


def test_sample_page_matches_the_tool(sample_page):
    image, report = sample_page
    expected = json.loads(report.read_text())["pages"][0]
    (page,) = zevseg.segment_file(image)
    assert page.two_tone and page.continuous_tone and page.flat_tone
    assert _without_timing(page.to_dict()) == _without_timing(expected)


def test_real_page_matches_the_tool(tool, tmp_path):
    if not REAL_PAGES.is_dir():
        pytest.skip(f"{REAL_PAGES} is absent")
    pages = sorted(REAL_PAGES.glob("*.png"), key=lambda p: p.stat().st_size)
    if not pages:
        pytest.skip(f"no PNG pages in {REAL_PAGES}")
    path = pages[0]
    report = tmp_path / "real.json"
    subprocess.run([tool, "segment", "--quiet", "-o", str(report), str(path)], check=True)
    expected = json.loads(report.read_text())["pages"][0]
    (page,) = zevseg.segment_file(path)
    assert _without_timing(page.to_dict()) == _without_timing(expected)


def _alpha_ramp(rgb):
    # Opaque on the right, fully transparent on the left edge.
    return (np.arange(rgb.shape[1]) * 255 // rgb.shape[1]).astype(np.uint8)[None, :].repeat(rgb.shape[0], 0)


def _palette_with_transparency(rgb):
    image = Image.fromarray(rgb).quantize(64)
    image.info["transparency"] = 0
    return image


FILES = {
    "16-bit grey png": lambda rgb: Image.fromarray(rgb.mean(axis=2).astype(np.uint16) * 257, "I;16"),
    "rgba png, partly transparent": lambda rgb: Image.fromarray(np.dstack([rgb, _alpha_ramp(rgb)]), "RGBA"),
    "grey and alpha png": lambda rgb: Image.fromarray(
        np.dstack([rgb.mean(axis=2).astype(np.uint8), _alpha_ramp(rgb)]), "LA"
    ),
    "palette png with a transparent entry": _palette_with_transparency,
    "1-bit png": lambda rgb: Image.fromarray(rgb.mean(axis=2).astype(np.uint8)).convert("1"),
    "jpeg": lambda rgb: Image.fromarray(rgb),
}


@pytest.mark.parametrize("name", FILES)
def test_files_of_other_depths_give_the_tools_page(name, tool, tmp_path):
    image = FILES[name](make_page(seed=5))
    path = str(tmp_path / ("page.jpg" if name == "jpeg" else "page.png"))
    image.save(path, dpi=(150, 150), **({"transparency": 0} if "transparent entry" in name else {}))
    done = subprocess.run([tool, "segment", "--quiet", path], check=True, capture_output=True, text=True)
    expected = json.loads(done.stdout)["pages"][0]
    (page,) = zevseg.segment_file(path)
    assert page.dpi == 150
    assert _without_timing(page.to_dict()) == _without_timing(expected)


@pytest.fixture(scope="module")
def page_rgb():
    return make_page(seed=1)


@pytest.fixture(scope="module")
def reference(page_rgb):
    page = zevseg.segment(page_rgb, 150)
    assert page.two_tone and page.continuous_tone and page.flat_tone
    return page


def _opaque_rgba(rgb):
    rgba = np.dstack([rgb, np.full(rgb.shape[:2], 255, np.uint8)])
    return Image.fromarray(rgba, "RGBA")


def _wide(rgb):
    # Every other pixel of a page twice as wide: lines are not contiguous.
    wide = np.repeat(rgb, 2, axis=1)
    return wide[:, ::2]


def _padded_rows(rgb):
    # Lines that are contiguous but further apart than their length.
    padded = np.zeros((rgb.shape[0], rgb.shape[1] + 5, 3), np.uint8)
    padded[:, : rgb.shape[1]] = rgb
    return padded[:, : rgb.shape[1]]


INPUTS = {
    "numpy": lambda rgb: (rgb, {}),
    "numpy bgr": lambda rgb: (np.ascontiguousarray(rgb[..., ::-1]), {"bgr": True}),
    "numpy bgr view": lambda rgb: (rgb[..., ::-1], {"bgr": True}),
    "strided columns": lambda rgb: (_wide(rgb), {}),
    "padded rows": lambda rgb: (_padded_rows(rgb), {}),
    "memoryview": lambda rgb: (memoryview(rgb.tobytes()).cast("B", rgb.shape), {}),
    "bytes with shape": lambda rgb: (rgb.tobytes(), {"shape": rgb.shape[:2]}),
    "bytearray with shape": lambda rgb: (bytearray(rgb.tobytes()), {"shape": rgb.shape[:2]}),
    "pillow rgb": lambda rgb: (Image.fromarray(rgb, "RGB"), {}),
    "pillow rgba opaque": lambda rgb: (_opaque_rgba(rgb), {}),
    "pillow palette": lambda rgb: (Image.fromarray(rgb, "RGB").quantize(256, dither=Image.Dither.NONE), {}),
}


@pytest.mark.parametrize("name", INPUTS)
def test_every_input_form_gives_the_same_page(name, page_rgb, reference):
    image, options = INPUTS[name](page_rgb)
    if name == "pillow palette":
        # Quantising changes a few colours: compare with the page it holds.
        reference = zevseg.segment(np.asarray(image.convert("RGB")), 150)
    page = zevseg.segment(image, 150, **options)
    assert page.same_areas(reference)
    assert page.to_dict()["twoTone"] == reference.to_dict()["twoTone"]


def test_bgr_order_is_passed_to_the_library(page_rgb, reference):
    swapped = zevseg.segment(np.ascontiguousarray(page_rgb[..., ::-1]), 150)
    flat, expected = swapped.flat_tone[0], reference.flat_tone[0]
    assert flat.colour == expected.colour[::-1]


def test_transparent_paper_is_white(page_rgb, reference):
    # Where alpha is 0 the stored colour must not show.
    white = page_rgb.copy()
    paper = (page_rgb == [250, 250, 244]).all(axis=2)
    white[paper] = 255
    rgba = np.dstack([page_rgb, np.full(page_rgb.shape[:2], 255, np.uint8)])
    rgba[paper] = (0, 0, 0, 0)
    page = zevseg.segment(Image.fromarray(rgba, "RGBA"), 150)
    assert page.same_areas(zevseg.segment(white, 150))


def test_grey_depths_are_expanded():
    grey = make_page(seed=2).mean(axis=2).astype(np.uint8)
    expected = zevseg.segment(np.repeat(grey[:, :, None], 3, axis=2), 150)
    eight = zevseg.segment(Image.fromarray(grey, "L"), 150)
    sixteen = zevseg.segment(Image.fromarray(grey.astype(np.uint16) * 257, "I;16"), 150)
    assert eight.same_areas(expected)
    assert sixteen.same_areas(expected)


def test_stored_resolution_and_default(tmp_path, page_rgb):
    stored = tmp_path / "stored.png"
    bare = tmp_path / "bare.png"
    Image.fromarray(page_rgb).save(stored, dpi=(150, 150))
    Image.fromarray(page_rgb).save(bare)
    (from_file,) = zevseg.segment_file(stored)
    assert (from_file.dpi, from_file.dpi_source) == (150, "file")
    (overridden,) = zevseg.segment_file(stored, dpi=200)
    assert (overridden.dpi, overridden.dpi_source) == (200, "option")
    with pytest.warns(UserWarning, match="300 dpi"):
        (assumed,) = zevseg.segment_file(bare)
    assert (assumed.dpi, assumed.dpi_source) == (300, "default")
    with Image.open(stored) as image:
        assert zevseg.segment(image, None).dpi == 150


def test_multi_page_tiff_gives_every_page(tmp_path):
    frames = [Image.fromarray(make_page(seed=s)) for s in (3, 4)]
    path = tmp_path / "two.tif"
    frames[0].save(path, save_all=True, append_images=frames[1:], dpi=(150, 150))
    pages = zevseg.segment_file(path)
    assert [(p.index, p.name) for p in pages] == [(1, "two-1"), (2, "two-2")]
    for page, seed in zip(pages, (3, 4)):
        assert page.same_areas(zevseg.segment(make_page(seed=seed), 150))


BAD_INPUTS = [
    ("grey 2-D array", lambda: np.zeros((40, 30), np.uint8), 300, {}, ValueError, "height x width x 3"),
    ("four channels", lambda: np.zeros((40, 30, 4), np.uint8), 300, {}, ValueError, "height x width x 3"),
    ("no pixels", lambda: np.zeros((0, 30, 3), np.uint8), 300, {}, ValueError, "no pixels"),
    ("float samples", lambda: np.zeros((40, 30, 3)), 300, {}, TypeError, "uint8"),
    ("16-bit samples", lambda: np.zeros((40, 30, 3), np.uint16), 300, {}, TypeError, "uint8"),
    ("signed memoryview", lambda: memoryview(bytes(3600)).cast("b", (40, 30, 3)), 300, {}, TypeError, "uint8"),
    ("flat bytes", lambda: bytes(3600), 300, {}, ValueError, "shape=\\(height, width\\)"),
    ("bytes of another size", lambda: bytes(3600), 300, {"shape": (40, 31)}, ValueError, "needs 3720 bytes"),
    ("a list", lambda: [[0, 0, 0]], 300, {}, TypeError, "buffer protocol"),
    ("dpi too low", lambda: np.zeros((40, 30, 3), np.uint8), 37, {}, ValueError, "dpi 37 is outside 38-6000"),
    ("dpi too high", lambda: np.zeros((40, 30, 3), np.uint8), 6001, {}, ValueError, "dpi 6001 is outside"),
    ("dpi zero", lambda: np.zeros((40, 30, 3), np.uint8), 0, {}, ValueError, "outside 38-6000"),
    ("fractional dpi", lambda: np.zeros((40, 30, 3), np.uint8), 299.5, {}, TypeError, "whole number"),
    ("array without dpi", lambda: np.zeros((40, 30, 3), np.uint8), None, {}, TypeError, "dpi is needed"),
    ("bgr pillow image", lambda: Image.new("RGB", (30, 40)), 300, {"bgr": True}, ValueError, "bgr=True"),
]


@pytest.mark.parametrize("image, dpi, options, error, message", [b[1:] for b in BAD_INPUTS],
                         ids=[b[0] for b in BAD_INPUTS])
def test_bad_input_is_refused_before_a_job_opens(monkeypatch, image, dpi, options, error, message):
    opened = []
    monkeypatch.setattr(_native, "new_hooks", lambda: opened.append(1))
    with pytest.raises(error, match=message):
        zevseg.segment(image(), dpi, **options)
    assert not opened


class CountingHooks:
    """Hooks of the test's own: malloc and free through ctypes, every live
    block remembered, an optional refusal of the n-th request, and a record
    of releases of blocks that are not live."""

    def __init__(self, refuse_at=None):
        self.refuse_at = refuse_at
        self.requests = 0
        self.live = {}
        self.bad_frees = []
        self.peak_bytes = 0
        self.pending = None  # what a job asks of any hooks; these never raise
        self._hooks = (
            _native.AllocHook(self._alloc),
            _native.ReallocHook(self._realloc),
            _native.FreeHook(self._free),
        )
        self.record = _native.MemHooks(None, *self._hooks)

    def take_pending(self):
        return None

    def _refuse(self):
        self.requests += 1
        return self.requests - 1 == self.refuse_at

    def _alloc(self, _user, size):
        if self._refuse():
            return None
        block = _native._malloc(size)
        self.live[block] = size
        return block

    def _realloc(self, _user, block, size):
        if self._refuse():
            return None
        if block not in self.live:
            self.bad_frees.append(block)
        moved = _native._realloc(block, size)
        del self.live[block]
        self.live[moved] = size
        return moved

    def _free(self, _user, block):
        if block not in self.live:
            self.bad_frees.append(block)
            return
        del self.live[block]
        _native._free(block)


def test_huge_page_is_refused_with_status_3_and_nothing_held(monkeypatch):
    hooks = CountingHooks()
    monkeypatch.setattr(_native, "new_hooks", lambda: hooks)
    # A4 width and 40000 lines need more than the 256 MiB budget; one line
    # repeated keeps the test's own memory small.
    page = np.broadcast_to(np.full((1, 2480, 3), 255, np.uint8), (40000, 2480, 3))
    with pytest.raises(zevseg.SegmentationError) as refused:
        zevseg.segment(page, 300)
    err = refused.value
    assert (err.status, err.call) == (3, "ZEV_IF_Open")
    assert "budget" in err.meaning and "status 3" in str(err)
    assert hooks.requests > 0 and not hooks.live and not hooks.bad_frees


def test_every_refused_request_raises_and_releases_everything(monkeypatch):
    image = make_page(seed=0, width=320, height=240)
    counting = CountingHooks()
    monkeypatch.setattr(_native, "new_hooks", lambda: counting)
    expected = zevseg.segment(image, 150)
    total = counting.requests
    assert total > 10 and not counting.live

    calls = set()
    for n in range(total):
        hooks = CountingHooks(refuse_at=n)
        monkeypatch.setattr(_native, "new_hooks", lambda: hooks)
        try:
            page = zevseg.segment(image, 150)
        except zevseg.SegmentationError as err:
            assert err.status in (2, 3, -1), (n, err)
            calls.add(err.call)
        else:
            # A refusal the library works around must not change the page.
            assert page.same_areas(expected), n
        assert not hooks.live, f"request {n} refused: {len(hooks.live)} blocks still held"
        assert not hooks.bad_frees, f"request {n} refused: blocks released that were not held"
    assert calls == {"ZEV_IF_Open", "ZEV_IF_InImg", "ZEV_IF_OutData"}


def test_segmentation_error_travels_between_processes():
    import pickle

    err = pickle.loads(pickle.dumps(zevseg.SegmentationError(2, "ZEV_IF_InImg")))
    assert (err.status, err.call, err.meaning) == (2, "ZEV_IF_InImg", "out of memory during the analysis")


def test_masks_cover_what_is_on_the_page(page_rgb, reference):
    grey = page_rgb.mean(axis=2)
    for area in reference.areas:
        g = area.grid_box
        assert area.mask.shape == (g.height, g.width)
        b = area.box
        assert area.mask_page().shape == (b.height, b.width)
        assert (b.left, b.top) == (g.left * area.mask_scale, g.top * area.mask_scale)
    (text,) = reference.two_tone
    b = text.box
    window = grey[b.top : b.top + b.height, b.left : b.left + b.width]
    inside, outside = window[text.mask_page()], window[~text.mask_page()]
    # The strokes are dark, the rest of the box is paper.
    assert inside.mean() < 80 and outside.mean() > 200
    (flat,) = reference.flat_tone
    b = flat.box
    block = page_rgb[b.top : b.top + b.height, b.left : b.left + b.width]
    covered = block[flat.mask_page()]
    assert covered.size and (np.abs(covered.astype(int) - flat.colour).max(axis=1) < 8).mean() > 0.95


@pytest.mark.parametrize(
    "cls, grid, packed, rows",
    [
        # Most significant bit first; bits past the width are not pixels.
        (zevseg.TwoToneArea, (0, 0, 9, 2), b"\xa6\x80\x01\x00", ["101001101", "000000010"]),
        (zevseg.FlatToneArea, (1, 2, 3, 1), b"\xa0", ["101"]),
    ],
)
def test_packed_mask_rows(cls, grid, packed, rows):
    extra = ((0, 0, 0), (255, 255, 255), zevseg.Tone("red", 0, 80)) if cls is zevseg.TwoToneArea else ((1, 2, 3),)
    area = cls(zevseg.Box(*grid), packed, *extra)
    expected = np.array([[c == "1" for c in row] for row in rows])
    np.testing.assert_array_equal(area.mask, expected)
    page_mask = area.mask_page()
    s = area.mask_scale
    np.testing.assert_array_equal(page_mask, np.kron(expected, np.ones((s, s), bool)))
    assert area.box == zevseg.Box(*(v * s for v in grid))


def test_jobs_on_threads_share_nothing():
    pages = [make_page(seed=s) for s in range(6)]
    alone = [zevseg.segment(p, 150) for p in pages]
    results = [None] * len(pages)

    def run(i):
        results[i] = zevseg.segment(pages[i], 150)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(pages))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, want in zip(results, alone):
        assert got.same_areas(want)
        assert got.peak_pool_bytes == want.peak_pool_bytes
