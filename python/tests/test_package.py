"""The package as a user installs it: `pip install --no-build-isolation .`
from the source tree into a fresh virtual environment, offline, then
`import zevseg` with no ZEVSEG_LIBRARY, no build folder and no source tree
on the path segments a page, and compresses it through the shipped document
library when the build has the document layer."""

import os
import shutil
import subprocess
import venv

import pytest

from conftest import REPO

# Runs inside the virtual environment, from a folder outside the source tree.
CHECK = """
import numpy, os, zevseg
page = numpy.full((400, 300, 3), 255, numpy.uint8)
page[100:120, 50:250] = 0
result = zevseg.segment(page, 150)
assert len(result.two_tone) == 1, result
library = os.path.realpath(zevseg.library_path())
assert library.startswith(os.path.realpath(os.path.dirname(zevseg.__file__))), library
print(library)
"""

COMPRESS = """
import numpy, PIL.Image, zevseg
page = numpy.full((400, 300, 3), 255, numpy.uint8)
page[100:120, 50:250] = 0
PIL.Image.fromarray(page).save("page.png", dpi=(150, 150))
report = zevseg.compress(["page.png"], "page.pdf")
assert open("page.pdf", "rb").read(5) == b"%PDF-", report
"""


@pytest.mark.skipif(shutil.which("cmake") is None, reason="the package build needs cmake")
def test_pip_install_into_a_fresh_venv(tmp_path):
    env_dir = tmp_path / "venv"
    try:
        venv.create(env_dir, system_site_packages=True, with_pip=True)
    except (OSError, subprocess.CalledProcessError) as error:
        pytest.skip(f"no virtual environment with pip here: {error}")
    python = env_dir / "bin" / "python"
    env = {k: v for k, v in os.environ.items() if k not in ("ZEVSEG_LIBRARY", "PYTHONPATH")}
    env.setdefault("JOBS", "4")
    subprocess.run(
        [python, "-m", "pip", "install", "--quiet", "--no-index", "--no-build-isolation", str(REPO)],
        check=True,
        env=env,
        cwd=tmp_path,
    )
    shipped = {p.name for p in (env_dir / "lib").glob("python3*/site-packages/zevseg/*.so")}
    assert "libzevseg.so" in shipped
    run = subprocess.run(
        [python, "-c", CHECK], env=env, cwd=tmp_path, capture_output=True, text=True, check=False
    )
    assert run.returncode == 0, run.stderr
    assert str(env_dir) in run.stdout or os.path.realpath(env_dir) in run.stdout
    if "libzevseg_mrc.so" in shipped:
        run = subprocess.run(
            [python, "-c", COMPRESS], env=env, cwd=tmp_path, capture_output=True, text=True, check=False
        )
        assert run.returncode == 0, run.stderr
