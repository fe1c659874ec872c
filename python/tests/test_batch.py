import os

import pytest
from PIL import Image

import zevseg
from pages import make_page

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def page_files(tmp_path_factory):
    """Eight pages in seven files: six PNGs and one two-page TIFF in the
    middle, each page different, so that a lost or reordered page shows."""
    folder = tmp_path_factory.mktemp("batch")
    paths = []
    for seed in range(6):
        path = folder / f"page{seed}.png"
        Image.fromarray(make_page(seed=seed, width=480, height=360)).save(path, dpi=(150, 150))
        paths.append(str(path))
    tiff = folder / "pair.tif"
    frames = [Image.fromarray(make_page(seed=s, width=480, height=360)) for s in (6, 7)]
    frames[0].save(tiff, save_all=True, append_images=frames[1:], dpi=(150, 150))
    paths.insert(3, str(tiff))
    return paths


@pytest.fixture(scope="module")
def loop_pages(page_files):
    return [page for path in page_files for page in zevseg.segment_file(path)]


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
    )
    try:
        with distributed.Client(cluster) as client:
            yield client
    finally:
        cluster.close()


def _same(got, want):
    assert len(got) == len(want) == 8
    for g, w in zip(got, want):
        assert (g.file, g.index) == (w.file, w.index)
        assert g.same_areas(w)
        assert g.to_dict()["peakPoolBytes"] == w.to_dict()["peakPoolBytes"]


def test_futures_on_two_worker_processes_equal_a_plain_loop(client, page_files, loop_pages):
    futures = zevseg.batch(page_files, client=client)
    assert len(futures) == len(page_files)
    per_file = client.gather(futures)
    _same([page for pages in per_file for page in pages], loop_pages)
    workers = client.run(os.getpid)
    assert len(workers) == 2 and os.getpid() not in workers.values()


def test_bag_on_the_cluster_equals_a_plain_loop(client, page_files, loop_pages):
    bag = zevseg.batch(page_files)
    _same(bag.compute(), loop_pages)
    dicts = zevseg.batch(page_files, as_dict=True).compute()
    assert [{k: v for k, v in d.items() if k != "elapsedMs"} for d in dicts] == [
        {k: v for k, v in p.to_dict().items() if k != "elapsedMs"} for p in loop_pages
    ]


@pytest.fixture(scope="module")
def mixed_files(page_files, tmp_path_factory):
    """Good files with a corrupt one, a missing one and a TIFF whose second
    page is cut off, between them."""
    folder = tmp_path_factory.mktemp("mixed")
    corrupt = folder / "corrupt.png"
    corrupt.write_bytes(b"\x89PNG\r\n\x1a\n" + b"not an image" * 20)
    cut = folder / "cut.tif"
    frames = [Image.fromarray(make_page(seed=s, width=480, height=360)) for s in (8, 9)]
    frames[0].save(cut, save_all=True, append_images=frames[1:], dpi=(150, 150))
    data = cut.read_bytes()
    cut.write_bytes(data[: len(data) * 3 // 4])
    missing = folder / "missing.png"
    return [page_files[0], str(corrupt), page_files[1], str(missing), str(cut), page_files[2]]


def _kinds(items):
    return [
        ("error", item.file, item.page) if isinstance(item, zevseg.PageError) else ("page", item.file, item.index)
        for item in items
    ]


def test_bad_files_become_errors_in_their_place_and_the_rest_is_kept(client, mixed_files):
    good0, corrupt, good1, missing, cut, good2 = mixed_files
    expected = [
        ("page", good0, 1),
        ("error", corrupt, 1),
        ("page", good1, 1),
        ("error", missing, 1),
        ("page", cut, 1),
        ("error", cut, 2),
        ("page", good2, 1),
    ]
    reported = zevseg.batch(mixed_files).compute()
    assert _kinds(reported) == expected
    assert "No such file" in reported[3].message
    per_file = client.gather(zevseg.batch(mixed_files, client=client))
    assert _kinds([item for items in per_file for item in items]) == expected
    skipped = zevseg.batch(mixed_files, errors="skip").compute()
    assert _kinds(skipped) == [kind for kind in expected if kind[0] == "page"]
    dicts = zevseg.batch(mixed_files, as_dict=True).compute()
    assert dicts[1] == reported[1].to_dict() and dicts[1]["file"] == corrupt


def test_with_errors_raise_the_first_bad_page_fails_naming_file_and_page(client, tmp_path, mixed_files):
    path = tmp_path / "low.png"
    Image.fromarray(make_page(seed=0, width=480, height=360)).save(path, dpi=(150, 150))
    (future,) = zevseg.batch([path], dpi=20, client=client, errors="raise")
    with pytest.raises(zevseg.BatchError, match=f"{path}, page 1: dpi 20 is outside") as failed:
        future.result()
    assert failed.value.error.kind == "ValueError"
    # Files run in parallel: whichever bad page fails first stops the bag.
    with pytest.raises(zevseg.BatchError, match=r"(corrupt\.png|missing\.png), page 1|cut\.tif, page 2"):
        zevseg.batch(mixed_files, errors="raise").compute()
    with pytest.raises(ValueError, match="errors must be one of"):
        zevseg.batch(mixed_files, errors="ignore")
