"""Builds the mexplugins module with the project's CMake lists (python/CMakeLists.txt), for the
Python that runs the build: `python3 -m pip install --no-build-isolation .` with Debian's
python3, cmake, a C++17 compiler and pybind11-dev; nothing is downloaded."""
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
        subprocess.check_call(["cmake", "--build", tree, "--target", "mexplugins_python", "-j",
                               str(os.cpu_count() or 1)])
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(tree, "python", os.path.basename(target)), target)


setup(packages=[], py_modules=[], ext_modules=[CMakeExtension("mexplugins")], cmdclass={"build_ext": CMakeBuild}, zip_safe=False)
