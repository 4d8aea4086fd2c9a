"""The wheel's build: the project's CMake build of the shared library alone
(no tools, tests or web page), whose file goes into the package beside
_clib.py, where the package loads it from. The wheel is tagged for this
platform and any Python 3 (the package is ctypes, nothing is compiled
against Python).

The CMake project is the folder above this one, or the one named by
TAMRAK_SOURCE_DIR; CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs."""

from __future__ import annotations

import glob
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import tempfile

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from wheel.bdist_wheel import bdist_wheel

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = pathlib.Path(os.environ.get("TAMRAK_SOURCE_DIR", HERE.parent)).resolve()
# The build's files (setuptools' and CMake's) go to a folder of this source
# tree's own under the temporary folder, not into the source tree, and stay
# there for the next build.
SCRATCH = pathlib.Path(tempfile.gettempdir()) / "tamrak-python-build-{}-{}".format(
    os.getuid(), hashlib.sha256(str(HERE).encode()).hexdigest()[:12])


def project_version() -> str:
    text = (SOURCE / "CMakeLists.txt").read_text()
    found = re.search(r"project\(tamrak VERSION (\d+\.\d+\.\d+)", text)
    if not found:
        raise SystemExit(f"no tamrak project in {SOURCE / 'CMakeLists.txt'}: "
                         "name the source folder in TAMRAK_SOURCE_DIR")
    return found.group(1)


class BuildWithLibrary(build_py):
    """The package's Python files, and the library built by CMake."""

    def run(self) -> None:
        super().run()
        build = pathlib.Path(self.get_finalized_command("build").build_temp).resolve() / "cmake"
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(build), *generator,
                        "-DCMAKE_BUILD_TYPE=Release", "-DTAMRAK_BUILD_TESTS=OFF",
                        "-DTAMRAK_BUILD_TOOLS=OFF", "-DTAMRAK_BUILD_WEB=OFF"], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "tamrak_shared",
                        "--parallel", jobs], check=True)
        # The file under the name the loader looks for (libtamrak.so.N).
        names = [name for name in glob.glob(str(build / "libtamrak.so.*"))
                 if re.fullmatch(r"libtamrak\.so\.\d+", os.path.basename(name))]
        if len(names) != 1:
            raise SystemExit(f"expected one libtamrak.so.N in {build}, found {names}")
        target = pathlib.Path(self.build_lib) / "tamrak" / os.path.basename(names[0])
        shutil.copyfile(names[0], target)
        os.chmod(target, 0o755)
        if shutil.which("strip"):  # the debug information stays in the build
            subprocess.run(["strip", "--strip-debug", str(target)], check=True)


class WithLibrary(Distribution):
    """Installed as platform-specific files (the library is one)."""

    def has_ext_modules(self) -> bool:
        return True


class PlatformWheel(bdist_wheel):
    """A wheel for this platform (it holds the library) and any Python 3."""

    def finalize_options(self) -> None:
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self) -> tuple[str, str, str]:
        return ("py3", "none", super().get_tag()[2])


SCRATCH.mkdir(parents=True, exist_ok=True)
setup(version=project_version(), distclass=WithLibrary,
      cmdclass={"build_py": BuildWithLibrary, "bdist_wheel": PlatformWheel},
      options={"build": {"build_base": str(SCRATCH / "build")}, "egg_info": {"egg_base": str(SCRATCH)}})
