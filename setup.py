"""Builds the Python package with its native libraries inside it.

CMake compiles libzevseg (and libzevseg_mrc, the document layer's C face,
when that layer is part of the build) in build/python-package, and build_py
copies them next to the package's modules, where zevseg._native looks
first. JOBS limits the build's parallel jobs; ZEVSEG_CMAKE_ARGS adds
configure options (for example -DZEVSEG_BUILD_DOCUMENTS=OFF)."""

import os
import re
import shlex
import shutil
import subprocess
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

ROOT = Path(__file__).resolve().parent
BUILD = ROOT / "build" / "python-package"

# CMake target, the file it builds, the name the package ships it under.
LIBRARIES = (
    ("zevseg", "src/libzevseg.so", "libzevseg.so"),
    ("zevseg_mrc", "mrc/api/libzevseg_mrc.so", "libzevseg_mrc.so"),
)


def project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(zevseg VERSION ([0-9.]+)", text).group(1)


def cmake_cache(build: Path) -> str:
    cache = build / "CMakeCache.txt"
    return cache.read_text(encoding="utf-8") if cache.is_file() else ""


class BuildWithLibraries(build_py):
    def run(self):
        super().run()
        configure = ["cmake", "-S", str(ROOT), "-B", str(BUILD), "-DCMAKE_BUILD_TYPE=Release",
                     "-DZEVSEG_BUILD_TESTS=OFF", "-DZEVSEG_BUILD_TOOLS=OFF", "-DZEVSEG_BUILD_BENCHMARKS=OFF"]
        if not cmake_cache(BUILD) and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("ZEVSEG_CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        documents = "ZEVSEG_BUILD_DOCUMENTS:BOOL=ON" in cmake_cache(BUILD)
        wanted = [lib for lib in LIBRARIES if lib[0] != "zevseg_mrc" or documents]
        jobs = os.environ.get("JOBS") or str(os.cpu_count() or 2)
        subprocess.run(["cmake", "--build", str(BUILD), "-j", jobs, "--target", *[lib[0] for lib in wanted]],
                       check=True)
        package = Path(self.build_lib) / "zevseg"
        for _, built, shipped in wanted:
            # The file itself, not the build's version links.
            shutil.copyfile(BUILD / built, package / shipped)


class NativeDistribution(Distribution):
    """A wheel for this platform and Python: it carries native libraries."""

    def has_ext_modules(self):
        return True


setup(version=project_version(), cmdclass={"build_py": BuildWithLibraries}, distclass=NativeDistribution)
