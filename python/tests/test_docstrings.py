"""The Examples sections of the docstrings run as written."""
import doctest
import inspect

import numpy as np
import pytest

import mexplugins

NAMES = ["spangridcut", "spangrid", "offsetgrid", "assignsolve", "exodeviance", "exoresiduals", "meshdeviance",
         "meshresiduals", "matchpairs", "linkpoints", "arma_coefficients", "arma_unconstrained", "fit_armax"]


@pytest.mark.parametrize("name", NAMES)
def test_examples(name):
    function = getattr(mexplugins, name)
    for section in ("Parameters", "Returns", "Raises", "Examples"):
        assert f"\n{section}\n" in inspect.getdoc(function)
    if name.startswith(("exo", "mesh")):
        assert "within 1e-12 relative" in function.__doc__
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    tests = doctest.DocTestFinder().find(function, name, globs={"mexplugins": mexplugins, "np": np})
    assert sum(len(t.examples) for t in tests) > 0
    for test in tests:
        runner.run(test)
    assert runner.summarize(verbose=False).failed == 0
