"""The module under test: the build's (MEXPLUGINS_PYTHON_DIR, set by ctest) or an installed one."""
import os
import sys

folder = os.environ.get("MEXPLUGINS_PYTHON_DIR")
if folder:
    sys.path.insert(0, folder)
