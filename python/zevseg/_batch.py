"""Segmentation of many page files with Dask.

Each task opens its file on the worker that runs it, so only paths travel to
the workers and only results travel back: the same code runs on a local
cluster and on one of many machines, provided every worker can read the
paths and import ``zevseg`` (with its shared library)."""

from __future__ import annotations

import os


def _segment_path(path, dpi, as_dict):
    # Imported here so that the task finds the package in the worker process.
    import zevseg

    pages = zevseg.segment_file(path, dpi)
    return [p.to_dict() for p in pages] if as_dict else pages


def batch(paths, dpi=None, *, client=None, as_dict=False, npartitions=None):
    """Segments every page of every file in ``paths``.

    Without ``client``: returns a ``dask.bag.Bag`` with one item per page,
    files in the order given and the pages of a multi-page file in their
    order; ``.compute()`` runs it on the active scheduler (the default
    ``dask.distributed`` client when one exists). With a
    ``dask.distributed.Client``: submits one task per file and returns their
    futures, in the order of ``paths``; each one resolves to the list of
    that file's pages.

    Items are ``zevseg.Page`` objects, or their ``to_dict()`` forms with
    ``as_dict=True`` (small and ready for JSON, without the masks). ``dpi``
    overrides the files' stored resolution; a file without one gets 300."""
    paths = [os.fspath(p) for p in paths]
    if client is not None:
        return [
            client.submit(_segment_path, path, dpi, as_dict, pure=False)
            for path in paths
        ]
    import dask.bag as db

    if npartitions is None:
        # One file per partition spreads the pages over every worker.
        npartitions = max(1, len(paths))
    return db.from_sequence(paths, npartitions=npartitions).map(_segment_path, dpi, as_dict).flatten()
