"""Segmentation of many page files with Dask.

Each task opens its file on the worker that runs it, so only paths travel to
the workers and only results travel back: the same code runs on a local
cluster and on one of many machines, provided every worker can read the
paths and import ``zevseg`` (with its shared library).

A file that cannot be read, or a page the library refuses, does not take
the batch down with it: by default its place in the results holds a
``PageError`` that names the file and page, and every other page is still
segmented."""

from __future__ import annotations

import os

ERROR_MODES = ("report", "skip", "raise")


class PageError:
    """A page that could not be read or segmented: the file, the page number
    counted from 1 (1 for a file that does not open), the exception's type
    name and its message. Reading a file stops at its first bad page."""

    def __init__(self, file: str, page: int, kind: str, message: str):
        self.file = file
        self.page = page
        self.kind = kind
        self.message = message

    def where(self) -> str:
        return f"{self.file}, page {self.page}"

    def to_dict(self) -> dict:
        return {"file": self.file, "page": self.page, "error": self.message, "kind": self.kind}

    def __eq__(self, other):
        return isinstance(other, PageError) and self.to_dict() == other.to_dict()

    def __repr__(self):
        return f"PageError({self.where()}: {self.kind}: {self.message})"


class BatchError(RuntimeError):
    """Raised with ``errors="raise"``: the first page that failed. ``error``
    is its ``PageError``; the original exception is the cause."""

    def __init__(self, error: PageError):
        self.error = error
        super().__init__(f"{error.where()}: {error.message}")

    def __reduce__(self):
        return (BatchError, (self.error,))


def _segment_path(path, dpi, as_dict, errors, prepare="auto"):
    # Imported here so that the task finds the package in the worker process.
    import zevseg

    items = []
    done = 0
    try:
        for page in zevseg.iter_file(path, dpi, prepare=prepare):
            done += 1
            items.append(page.to_dict() if as_dict else page)
    except Exception as failure:
        # Reading stops at a broken page: what follows it cannot be reached.
        error = PageError(path, done + 1, type(failure).__name__, str(failure))
        if errors == "raise":
            raise BatchError(error) from failure
        if errors == "report":
            items.append(error.to_dict() if as_dict else error)
    return items


def batch(paths, dpi=None, *, client=None, as_dict=False, npartitions=None, errors="report", prepare="auto"):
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
    overrides the files' stored resolution; a file without one gets 300.
    ``prepare`` is as for ``zevseg.segment``.

    ``errors`` says what a page that fails becomes: ``"report"`` (the
    default, as the command-line tool goes on past a bad file) puts a
    ``PageError`` (or its ``to_dict()``) in its place; ``"skip"`` leaves it
    out; ``"raise"`` fails the task with a ``BatchError`` naming the file
    and page."""
    if errors not in ERROR_MODES:
        raise ValueError(f"errors must be one of {', '.join(ERROR_MODES)}, not {errors!r}")
    paths = [os.fspath(p) for p in paths]
    if client is not None:
        return [
            client.submit(_segment_path, path, dpi, as_dict, errors, prepare, pure=False)
            for path in paths
        ]
    import dask.bag as db

    if npartitions is None:
        # One file per partition spreads the pages over every worker.
        npartitions = max(1, len(paths))
    return (
        db.from_sequence(paths, npartitions=npartitions)
        .map(_segment_path, dpi, as_dict, errors, prepare)
        .flatten()
    )
