import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

PYTHON_DIR = Path(__file__).resolve().parents[1]
TESTS_DIR = Path(__file__).resolve().parent
for entry in (str(PYTHON_DIR), str(TESTS_DIR)):
    if entry not in sys.path:
        sys.path.insert(0, entry)
# Worker processes started by the tests import the package from here too.
os.environ["PYTHONPATH"] = os.pathsep.join(
    p for p in (str(PYTHON_DIR), str(TESTS_DIR), os.environ.get("PYTHONPATH", "")) if p
)

REPO = PYTHON_DIR.parent
REAL_PAGES = REPO.parent / "shared" / "testdata" / "pages"


def _tool():
    explicit = os.environ.get("ZEVSEG_TOOL")
    if explicit:
        return explicit if Path(explicit).is_file() else None
    import zevseg

    beside = Path(zevseg.library_path()).resolve().parent.parent / "tools" / "zevseg"
    if beside.is_file():
        return str(beside)
    return shutil.which("zevseg")


@pytest.fixture(scope="session")
def tool():
    """The command-line tool built with the library, or a skip."""
    path = _tool()
    if path is None:
        pytest.skip("the zevseg command-line tool is not built (it needs the Leptonica packages)")
    return path


@pytest.fixture(scope="session")
def sample_page(tool, tmp_path_factory):
    """The tool's synthetic A4 page and the tool's JSON report of it."""
    folder = tmp_path_factory.mktemp("sample")
    image = folder / "sample.png"
    report = folder / "sample.json"
    subprocess.run([tool, "sample", "-o", str(image)], check=True)
    subprocess.run([tool, "segment", "--quiet", "-o", str(report), str(image)], check=True)
    return image, report
