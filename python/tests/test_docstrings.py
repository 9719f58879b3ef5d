"""The Examples sections of the docstrings run as written."""
import doctest
import inspect
import os

import numpy as np
import pytest

import mexplugins

# The accuracy note the Kalman help files share, and the filter's internal limits the help no
# longer quotes.
NOTE = os.path.join(os.path.dirname(__file__), "..", "..", "armakalman", "kalman_accuracy.txt")
INTERNAL = ["256", "four times", "spread", "rank-one", "low-rank", "last place", "gate", "steady state"]
NAMES = ["spangridcut", "spangrid", "offsetgrid", "assignsolve", "exodeviance", "exoresiduals", "meshdeviance",
         "meshresiduals", "matchpairs", "linkpoints", "arma_coefficients", "arma_unconstrained", "fit_armax"]


@pytest.mark.parametrize("name", NAMES)
def test_examples(name):
    function = getattr(mexplugins, name)
    for section in ("Parameters", "Returns", "Raises", "Examples"):
        assert f"\n{section}\n" in inspect.getdoc(function)
    if name.startswith(("exo", "mesh")):
        with open(NOTE) as f:
            note = " ".join(f.read().split())
        text = " ".join(inspect.getdoc(function).split())
        assert note in text
        assert [word for word in INTERNAL if word in text] == []
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    tests = doctest.DocTestFinder().find(function, name, globs={"mexplugins": mexplugins, "np": np})
    assert sum(len(t.examples) for t in tests) > 0
    for test in tests:
        runner.run(test)
    assert runner.summarize(verbose=False).failed == 0
