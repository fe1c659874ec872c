import gc
import shutil
import subprocess

import pytest
from PIL import Image

import zevseg
from pages import make_page


@pytest.fixture(scope="module")
def page_files(tmp_path_factory):
    """Four pages in three files: two PNGs at different resolutions around a
    two-page TIFF, each page different, so that a lost or reordered page
    shows in the bytes."""
    folder = tmp_path_factory.mktemp("compress")
    first = folder / "first.png"
    Image.fromarray(make_page(seed=1, width=480, height=640)).save(first, dpi=(100, 100))
    tiff = folder / "pair.tif"
    frames = [Image.fromarray(make_page(seed=s, width=400, height=300)) for s in (2, 3)]
    frames[0].save(tiff, save_all=True, append_images=frames[1:], dpi=(150, 150))
    last = folder / "last.png"
    Image.fromarray(make_page(seed=4, width=640, height=480)).save(last, dpi=(150, 150))
    return [str(first), str(tiff), str(last)]


OPTION_SETS = [
    ({}, []),
    (
        {"mask_codec": "g4", "bg_scale": 2, "bg_quality": 30, "picture_quality": 60, "prepare": False},
        ["--mask-codec", "g4", "--bg-scale", "2", "--bg-quality", "30", "--picture-quality", "60", "--prepare", "none"],
    ),
]


@pytest.mark.parametrize("options, flags", OPTION_SETS, ids=["defaults", "options"])
def test_compress_gives_the_tools_bytes(tool, page_files, tmp_path, options, flags):
    out = tmp_path / "python.pdf"
    report = zevseg.compress(page_files, out, **options)
    data = out.read_bytes()
    assert data[:5] == b"%PDF-" and report["document"] == data and report["documentBytes"] == len(data)
    assert [(p["file"], p["page"]) for p in report["pages"]] == [
        (page_files[0], 1), (page_files[1], 1), (page_files[1], 2), (page_files[2], 1)
    ]
    assert [p["dpi"] for p in report["pages"]] == [100, 150, 150, 150]
    assert all(p["bytes"]["textMasks"] > 0 for p in report["pages"])
    cli = tmp_path / "cli.pdf"
    subprocess.run([tool, "compress", "-q", *page_files, "-o", str(cli), *flags], check=True)
    assert cli.read_bytes() == data


@pytest.mark.skipif(shutil.which("csepdjvu") is None, reason="csepdjvu is not installed")
def test_djvu_output_gives_the_tools_bytes(tool, page_files, tmp_path):
    out = tmp_path / "python.djvu"
    report = zevseg.compress(page_files, out)
    data = out.read_bytes()
    assert data[:8] == b"AT&TFORM" and data[12:16] == b"DJVM" and report["document"] == data
    assert len(report["pages"]) == 4 and all(p["bytes"]["textMasks"] > 0 for p in report["pages"])
    cli = tmp_path / "cli.djvu"
    subprocess.run([tool, "compress", "-q", *page_files, "-o", str(cli)], check=True)
    assert cli.read_bytes() == data
    assert zevseg.compress(page_files, format="djvu")["document"] == data


def test_pages_coded_on_dask_workers_give_the_same_document(page_files):
    distributed = pytest.importorskip("distributed")
    here = zevseg.compress(page_files)["document"]
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
    try:
        with distributed.Client(cluster) as client:
            there = zevseg.compress(page_files, client=client)["document"]
    finally:
        cluster.close()
    assert there == here


def test_a_bad_file_fails_without_a_document_unless_skipped(page_files, tmp_path):
    broken = tmp_path / "broken.png"
    broken.write_bytes(b"\x89PNG\r\n\x1a\n not an image")
    inputs = [page_files[0], str(broken), page_files[2]]
    out = tmp_path / "out.pdf"
    with pytest.raises(zevseg.CompressError) as failure:
        zevseg.compress(inputs, out)
    assert failure.value.file == str(broken) and failure.value.page == 1
    assert not out.exists() and sorted(p.name for p in tmp_path.iterdir()) == ["broken.png"]

    report = zevseg.compress(inputs, out, skip_bad=True)
    assert [p["file"] for p in report["pages"]] == [page_files[0], page_files[2]]
    assert [s["file"] for s in report["skipped"]] == [str(broken)]
    assert out.read_bytes() == report["document"]


def test_encoded_pages_assemble_like_added_pages():
    pixels = make_page(seed=5, width=300, height=200)
    with zevseg.Document(mask_codec="g4") as direct:
        direct.add_page(pixels, 100)
        want = direct.finish()
    blob = zevseg.encode_page(pixels, 100, mask_codec="g4")
    with zevseg.Document(mask_codec="g4") as assembled:
        assembled.add_encoded_page(blob)
        with pytest.raises(zevseg.DocumentError):
            assembled.add_encoded_page(blob[:-1])
        assert assembled.page_count == 1
        assert assembled.finish() == want
        with pytest.raises(ValueError):
            assembled.add_page(pixels, 100)


@pytest.mark.parametrize(
    "options",
    [{"mask_codec": "png"}, {"bg_scale": 0}, {"bg_quality": 101}, {"picture_scale": 2.5}, {"prepare": "maybe"}],
)
@pytest.mark.filterwarnings("error::pytest.PytestUnraisableExceptionWarning")
def test_refuses_options_out_of_range(options, page_files):
    with pytest.raises(ValueError):
        zevseg.compress(page_files, **options)
    with pytest.raises(ValueError):
        zevseg.Document(**options)
    gc.collect()
