// Python arguments as the kernels take them: real arrays converted to float64 exactly (column by
// column where the kernel reads columns), scalars, and the refusals of the plug-ins as Python
// exceptions. Everything here runs with the GIL held.
#ifndef MEXPLUGINS_PYTHON_ARGUMENTS_H
#define MEXPLUGINS_PYTHON_ARGUMENTS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace mexpy {

namespace py = pybind11;

using FortranArray = py::array_t<double, py::array::f_style | py::array::forcecast>;

constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();

template <class... Args>
std::string format(const char* pattern, Args... args) {
    char text[400];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

inline py::module_ numpy() {
    return py::module_::import("numpy");
}

// "a complex128 array of shape (1, 2)", "a str": what a refused argument is, in numpy's words.
inline std::string describe(py::handle value) {
    if (py::isinstance<py::array>(value)) {
        const std::string dtype = py::str(value.attr("dtype"));
        const std::string shape = py::str(value.attr("shape"));
        return "a " + dtype + " array of shape " + shape;
    }
    return "a " + std::string(py::str(value.get_type().attr("__name__")));
}

// dtype kinds of numbers: bool, signed, unsigned, floating.
inline bool isRealKind(const std::string& kind) {
    return kind == "b" || kind == "i" || kind == "u" || kind == "f";
}

inline std::string kindOf(py::handle array) {
    return py::str(array.attr("dtype").attr("kind"));
}

// Whether every value of a real array converts to float64 exactly: always for bool, integers up
// to 32 bits and floats up to 64; for wider types the values decide.
inline bool convertsExactly(py::handle array) {
    const std::string kind = kindOf(array);
    const auto size = array.attr("dtype").attr("itemsize").cast<int64_t>();
    if (kind == "b" || ((kind == "i" || kind == "u") && size <= 4) || (kind == "f" && size <= 8)) return true;
    if (array.attr("size").cast<int64_t>() == 0) return true;
    py::module_ np = numpy();
    if (kind == "i" || kind == "u") {
        const py::int_ limit(int64_t{1} << 53);
        return py::bool_(array.attr("min")() >= -limit) && py::bool_(array.attr("max")() <= limit);
    }
    py::object back = array.attr("astype")(np.attr("float64")).attr("astype")(array.attr("dtype"));
    return np.attr("array_equal")(back, array, py::arg("equal_nan") = true).cast<bool>();
}

// An array_like of real numbers as a numpy array (not yet converted); TypeError(message) for
// anything else, including complex numbers and values float64 cannot hold exactly.
inline py::object realArray(py::handle value, const std::string& message) {
    py::object array = numpy().attr("asarray")(value);
    if (!isRealKind(kindOf(array)) || !convertsExactly(array)) throw py::type_error(message);
    return array;
}

// The float64 array in column-major order: no copy when it is one already.
inline FortranArray columnMajor(py::handle array) {
    return FortranArray::ensure(numpy().attr("asfortranarray")(array, py::arg("dtype") = numpy().attr("float64")));
}

// A real number given as any array_like of one element (bool, integer or floating).
inline bool realScalar(py::handle value, double& out) {
    py::object array = numpy().attr("asarray")(value);
    if (!isRealKind(kindOf(array)) || array.attr("size").cast<int64_t>() != 1) return false;
    out = array.attr("astype")(numpy().attr("float64")).attr("reshape")(-1).attr("__getitem__")(0).cast<double>();
    return true;
}

}  // namespace mexpy

#endif
