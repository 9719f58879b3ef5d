// The functions of the mexplugins module, one per plug-in that computes.
#ifndef MEXPLUGINS_PYTHON_FUNCTIONS_H
#define MEXPLUGINS_PYTHON_FUNCTIONS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace mexpy {

namespace py = pybind11;

py::object spangridcut(py::handle x1, py::handle x2, py::handle cutoff, py::handle zeroValue);
py::array spangrid(py::handle x1, py::handle x2);
py::tuple offsetgrid(py::handle x1, py::handle x2);
// set_num_threads, get_num_threads and the context manager num_threads.
void defineThreadControls(py::module_& m);

py::tuple assignsolve(py::handle costs, bool finiteDuals);
py::tuple matchAugmented(py::handle indptr, py::handle indices, py::handle data, int64_t m, int64_t n, double unmatched,
                         bool squared);

// The model as a dict of the plug-ins' field names: `model` (a mapping or None), then `fields`.
py::tuple exodeviance(py::handle params, py::handle model, py::handle covInit, const py::kwargs& fields);
py::tuple exoresiduals(py::handle params, py::handle model, py::handle covInit, const py::kwargs& fields);
double meshdeviance(py::handle params, py::handle model, py::handle covInit, const py::kwargs& fields);
py::tuple meshresiduals(py::handle params, py::handle model, py::handle covInit, const py::kwargs& fields);

}  // namespace mexpy

#endif
