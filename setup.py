"""Builds the mexplugins package with the project's CMake lists (python/CMakeLists.txt), for the
Python that runs the build: `python3 -m pip install --no-build-isolation .` (or of the sdist that
`python3 -m build --no-isolation` makes) with Debian's python3, cmake, a C++17 compiler and
pybind11-dev; nothing is downloaded. CMAKE_BUILD_PARALLEL_LEVEL bounds the compile jobs."""
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = os.path.abspath(self.get_ext_fullpath(ext.name))
        tree = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        subprocess.check_call(["cmake", "-S", os.path.join(ROOT, "python"), "-B", tree, "-DCMAKE_BUILD_TYPE=Release",
                               f"-DMEXPLUGINS_PYTHON_EXECUTABLE={sys.executable}"])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.check_call(["cmake", "--build", tree, "--target", "mexplugins_python", "-j", jobs])
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(tree, "python", "mexplugins", os.path.basename(target)), target)


setup(packages=["mexplugins"], package_dir={"": "python"}, package_data={"mexplugins": ["py.typed", "*.pyi"]},
      ext_modules=[CMakeExtension("mexplugins._core")], cmdclass={"build_ext": CMakeBuild}, zip_safe=False)
