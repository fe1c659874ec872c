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


def test_a_bad_page_fails_its_task_with_its_message(client, tmp_path):
    path = tmp_path / "low.png"
    Image.fromarray(make_page(seed=0, width=480, height=360)).save(path, dpi=(150, 150))
    (future,) = zevseg.batch([path], dpi=20, client=client)
    with pytest.raises(ValueError, match="dpi 20 is outside"):
        future.result()
