"""Distances between point sets, sparse linear assignment and ARMA/ARMAX Kalman likelihoods: the
kernels of the mexplugins MEX files (Octave, MATLAB) for Python, and what their users do next
(matchpairs, linkpoints, fit_armax).

Every kernel releases the GIL while it computes, so threads of the caller run alongside, and
every function pickles by reference (joblib, concurrent.futures, dask.distributed). Indices in
and out count from 0. Refusals raise TypeError or ValueError naming the argument; running out
of memory raises MemoryError.
"""
from ._arma import ArmaxFit, arma_coefficients, arma_unconstrained, fit_armax
from ._core import __version__, get_num_threads, num_threads, set_num_threads
from ._kernels import (assignsolve, exodeviance, exoresiduals, meshdeviance, meshresiduals, offsetgrid, spangrid,
                       spangridcut)
from ._matching import linkpoints, matchpairs

__all__ = ["spangridcut", "spangrid", "offsetgrid", "assignsolve", "exodeviance", "exoresiduals", "meshdeviance",
           "meshresiduals", "matchpairs", "linkpoints", "arma_coefficients", "arma_unconstrained", "fit_armax",
           "ArmaxFit", "set_num_threads", "get_num_threads", "num_threads", "__version__"]
