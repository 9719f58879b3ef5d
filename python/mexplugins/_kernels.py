"""The compiled kernels as Python functions: real signatures, and functions that pickle by
reference (a compiled function pickles only with its module object, which cannot be pickled)."""
from typing import Any, Callable, Mapping, Optional, Tuple

import numpy as np
from scipy import sparse

from . import _core

_FORMATS = {"csc": None, "csr": "tocsr", "coo": "tocoo"}
_ARRAYS = {"csc_array": "csc_array", "csr_array": "csr_array", "coo_array": "coo_array"}


def spangridcut(x1: Any, x2: Any, cutoff: float, zero_value: float = 1e-10, *, format: str = "csc") -> Any:
    if format not in _FORMATS and format not in _ARRAYS:
        raise ValueError(f"format must be one of {', '.join(map(repr, [*_FORMATS, *_ARRAYS]))}; it is {format!r}.")
    result = _core.spangridcut(x1, x2, cutoff, zero_value)
    if format in _ARRAYS:
        return getattr(sparse, _ARRAYS[format])(result if format == "csc_array" else
                                                getattr(result, _FORMATS[format[:3]])())
    return result if _FORMATS[format] is None else getattr(result, _FORMATS[format])()


def spangrid(x1: Any, x2: Any) -> np.ndarray:
    return _core.spangrid(x1, x2)


def offsetgrid(x1: Any, x2: Any) -> Tuple[np.ndarray, np.ndarray]:
    return _core.offsetgrid(x1, x2)


def assignsolve(costs: Any, *, finite_duals: bool = False) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    return _core.assignsolve(costs, finite_duals=finite_duals)


CovInit = Optional[Callable[..., Any]]


def exodeviance(params: Any, model: Optional[Mapping[str, Any]] = None, *, cov_init: CovInit = None,
                **fields: Any) -> Tuple[float, float, float]:
    return _core.exodeviance(params, model, cov_init=cov_init, **fields)


def exoresiduals(params: Any, model: Optional[Mapping[str, Any]] = None, *, cov_init: CovInit = None,
                 **fields: Any) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    return _core.exoresiduals(params, model, cov_init=cov_init, **fields)


def meshdeviance(params: Any, model: Optional[Mapping[str, Any]] = None, *, cov_init: CovInit = None,
                 **fields: Any) -> float:
    return _core.meshdeviance(params, model, cov_init=cov_init, **fields)


def meshresiduals(params: Any, model: Optional[Mapping[str, Any]] = None, *, cov_init: CovInit = None,
                  **fields: Any) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    return _core.meshresiduals(params, model, cov_init=cov_init, **fields)


for _function in (spangridcut, spangrid, offsetgrid, assignsolve, exodeviance, exoresiduals, meshdeviance,
                  meshresiduals):
    _function.__doc__ = getattr(_core, _function.__name__).__doc__
    _function.__module__ = "mexplugins"
del _function
