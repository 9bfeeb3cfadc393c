"""Puts libLentavo.so.1 into the wheel beside the module, so that a pip
install needs no system library.

The library comes from $LENTAVO_LIBRARY_BUILD_DIR (a CMake build tree of
this project, e.g. build/release) when it holds one, else CMake builds it
from the source tree this directory belongs to. LENTAVO_BUNDLE_LIBRARY=0
leaves it out: the module then uses the system's (Debian's python3-lentavo
is built that way, over liblentavo1)."""
import os
import shutil
import subprocess

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel to tag: an install straight from the tree
    bdist_wheel = None

LIBRARY = "libLentavo.so.1"
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_TREE = os.path.dirname(HERE)


def bundling() -> bool:
    return os.environ.get("LENTAVO_BUNDLE_LIBRARY", "1") != "0"


def prebuilt_library():
    build_dir = os.environ.get("LENTAVO_LIBRARY_BUILD_DIR")
    if not build_dir:
        return None
    path = os.path.join(build_dir, "library", LIBRARY)
    return path if os.path.isfile(path) else None


def build_library(build_temp: str) -> str:
    """Builds the library alone (no tool, tests or benchmarks) with CMake."""
    if not os.path.isfile(os.path.join(SOURCE_TREE, "library", "CMakeLists.txt")):
        raise SystemExit("lentavo: no source tree at %s to build %s from; set LENTAVO_LIBRARY_BUILD_DIR to a build "
                         "of it, or LENTAVO_BUNDLE_LIBRARY=0 to use the system's library" % (SOURCE_TREE, LIBRARY))
    build_dir = os.path.join(os.path.abspath(build_temp), "lentavo-library")
    subprocess.check_call(["cmake", "-S", SOURCE_TREE, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                           "-DLENTAVO_BUILD_TESTS=OFF", "-DLENTAVO_BUILD_TOOLS=OFF", "-DLENTAVO_BUILD_BENCHMARKS=OFF",
                           "-DLENTAVO_BUILD_HOST_TEST=OFF"], stdout=subprocess.DEVNULL)
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    subprocess.check_call(["cmake", "--build", build_dir, "--target", "Lentavo", "--parallel", jobs])
    return os.path.join(build_dir, "library", LIBRARY)


class BuildWithLibrary(build_py):
    """The module, and the library beside it in the build tree only (never
    in the source directory, where a stale copy would outlive a rebuild)."""

    def run(self) -> None:
        super().run()
        target = os.path.join(self.build_lib, "lentavo", LIBRARY)
        if bundling():
            library = prebuilt_library() or build_library(self.get_finalized_command("build").build_temp)
            shutil.copy(library, target)
        elif os.path.exists(target):
            os.unlink(target)  # left by an earlier build that bundled it


class LibraryDistribution(Distribution):
    """Carrying a shared library makes the distribution platform-specific."""

    def has_ext_modules(self) -> bool:
        return bundling()


commands = {"build_py": BuildWithLibrary}
if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        """A wheel with the library is for this platform, with any Python 3."""

        def finalize_options(self) -> None:
            super().finalize_options()
            self.root_is_pure = not bundling()

        def get_tag(self):
            tag = super().get_tag()
            return tag if not bundling() else ("py3", "none", tag[2])

    commands["bdist_wheel"] = PlatformWheel
setup(cmdclass=commands, distclass=LibraryDistribution)
