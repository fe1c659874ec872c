"""prepare= on the segment calls: the page preparation of the document layer
fed to the library by default, as the command-line tool does."""

import json
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

import zevseg
from pages import make_page

YELLOWED = np.array([222, 204, 162])
# make_page's warm paper (250, 250, 244) on the yellowed sheet.
PAPER = np.array([250, 250, 244]) * YELLOWED // 255


def _on_yellowed_paper(page):
    return (page.astype(np.uint32) * YELLOWED // 255).astype(np.uint8)


def _text_share(page, region):
    """Of the region's pixels covered by some area's box, the share in two-tone boxes."""
    top, bottom, left, right = region
    covered = np.zeros((bottom - top, right - left), dtype=bool)
    two = np.zeros_like(covered)
    for area in page.areas:
        b = area.box
        y0, y1 = max(b.top, top) - top, min(b.top + b.height, bottom) - top
        x0, x1 = max(b.left, left) - left, min(b.left + b.width, right) - left
        if y1 > y0 and x1 > x0:
            covered[y0:y1, x0:x1] = True
            if area.kind == "two_tone":
                two[y0:y1, x0:x1] = True
    return two.sum() / max(1, covered.sum())


@pytest.fixture(scope="module")
def yellowed():
    return _on_yellowed_paper(make_page(seed=3))


def test_text_on_yellowed_paper_is_two_tone_only_when_prepared(yellowed):
    words = (20, 220, 20, 620)
    raw = zevseg.segment(yellowed, 150, prepare="none")
    ready = zevseg.segment(yellowed, 150)
    assert raw.preparation == {"mode": "none"}
    assert ready.preparation["mode"] == "auto"
    paper = bytes.fromhex(ready.preparation["paper"][1:])
    assert np.abs(np.array(list(paper)) - PAPER).max() <= 3
    assert _text_share(raw, words) < 0.2
    assert _text_share(ready, words) > 0.95
    # Colours are the page's own: the words' background is the yellowed paper.
    backgrounds = np.array([a.background for a in ready.two_tone])
    assert np.abs(np.median(backgrounds, axis=0) - PAPER).max() < 12


def test_blue_green_red_samples_give_the_same_page(yellowed):
    rgb = zevseg.segment(yellowed, 150)
    bgr = zevseg.segment(np.ascontiguousarray(yellowed[..., ::-1]), 150, bgr=True)
    assert rgb.same_areas(bgr)
    assert [a.to_dict() for a in rgb.areas] == [a.to_dict() for a in bgr.areas]


def test_unknown_mode_is_refused(yellowed):
    with pytest.raises(ValueError, match="prepare"):
        zevseg.segment(yellowed, 150, prepare="always")


def test_a_missing_document_library_names_the_way_out(tmp_path):
    script = (
        "import os, sys\n"
        "os.environ['ZEVSEG_MRC_LIBRARY'] = sys.argv[1]\n"
        "import numpy as np, zevseg\n"
        "page = np.full((64, 64, 3), 255, np.uint8)\n"
        "zevseg.segment(page, 150, prepare='none')\n"
        "try:\n"
        "    zevseg.segment(page, 150)\n"
        "except zevseg.LibraryNotFoundError as e:\n"
        "    print(e)\n"
    )
    done = subprocess.run(
        [sys.executable, "-c", script, str(tmp_path / "absent.so")], capture_output=True, text=True, check=True
    )
    assert "prepare='none'" in done.stdout, done.stderr
    assert "Exception ignored" not in done.stderr, done.stderr


def test_file_pages_match_the_tool_in_both_modes(tool, tmp_path, yellowed):
    path = tmp_path / "yellowed.png"
    Image.fromarray(yellowed).save(path, dpi=(150, 150))
    for mode in ("auto", "none"):
        done = subprocess.run(
            [tool, "segment", "--quiet", "--prepare", mode, str(path)], check=True, capture_output=True, text=True
        )
        expected = json.loads(done.stdout)["pages"][0]
        (page,) = zevseg.segment_file(path, prepare=mode)
        got = page.to_dict()
        assert got["preparation"] == expected["preparation"]
        for key in ("twoTone", "continuousTone", "flatTone"):
            assert got[key] == expected[key], (mode, key)
