// exodeviance, exoresiduals, meshdeviance and meshresiduals for Python: the model read from a
// dict with the plug-ins' field names and refused with their words, the same cores, and the start
// covariance computed here (as the embedded host's covKalmanInit does) or by a Python function.
#include <algorithm>
#include <cstring>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <vector>

#include "arguments.h"
#include "cov_kalman_init.h"
#include "functions.h"
#include "multi_node.h"
#include "series_model.h"
#include "single_node.h"

namespace mexpy {

namespace {

using namespace armakalman;

constexpr const char* kExoNames[] = {"arOrder", "maOrder", "xOrder", "TRAJ", "wnVariance", "obsErrPresent"};
// meshdeviance takes wnVariance too, so that one dict serves both network functions.
constexpr const char* kMeshNames[] = {"arOrder", "maOrder", "xOrder", "TRAJ", "connFrom",
                                      "connTo",  "nExoIn",  "nNodes", "wnVariance"};

// A field name the function does not read is a mistake (a misspelt keyword would otherwise
// leave the field it meant at its value in the dict, or missing): TypeError naming it.
template <size_t Count>
void requireKnown(py::handle key, const char* const (&names)[Count]) {
    if (!py::isinstance<py::str>(key))
        throw py::type_error("model field names must be strings; one is " + describe(key) + ".");
    const std::string name = key.cast<std::string>();
    for (const char* candidate : names)
        if (name == candidate) return;
    py::list known;
    for (const char* candidate : names) known.append(candidate);
    py::list close = py::module_::import("difflib").attr("get_close_matches")(name, known, 1, 0.6);
    const std::string hint = close.empty() ? std::string() : " (did you mean '" + close[0].cast<std::string>() + "'?)";
    throw py::type_error("unknown model field '" + name + "'" + hint + "; the fields are " +
                         py::str(", ").attr("join")(known).cast<std::string>() + ".");
}

// The fields of `model` (a mapping, or None), then those given by keyword.
template <size_t Count>
py::dict modelFields(py::handle model, const py::kwargs& fields, const char* const (&names)[Count]) {
    py::dict all;
    if (!model.is_none()) {
        if (!py::isinstance<py::dict>(model) &&
            !py::isinstance(model, py::module_::import("collections.abc").attr("Mapping")))
            throw py::type_error("model must be a dict of the model's fields; it is " + describe(model) + ".");
        for (auto item : model.attr("items")()) {
            auto pair = py::reinterpret_borrow<py::tuple>(item);
            requireKnown(pair[0], names);
            all[pair[0]] = pair[1];
        }
    }
    for (auto item : fields) {
        requireKnown(item.first, names);
        all[item.first] = item.second;
    }
    return all;
}

py::object field(const py::dict& model, const char* name) {
    if (!model.contains(name))
        throw py::type_error(format("the model lacks the field '%s' (give it in the dict or as a keyword).", name));
    return model[name];
}

// The first value (column by column) of a non-empty real numeric field.
double firstValue(const py::dict& model, const char* name) {
    py::object array = numpy().attr("asarray")(field(model, name));
    const std::string message = format("The model field '%s' must be a non-empty real number.", name);
    if (!isRealKind(kindOf(array))) throw py::type_error(message);
    if (array.attr("size").cast<int64_t>() == 0) throw py::value_error(message);
    return array.attr("astype")(numpy().attr("float64"))
        .attr("ravel")(py::arg("order") = "F")
        .attr("__getitem__")(0)
        .cast<double>();
}

// Truncation comes before the range test: 2.9 gives 2, and -0.5 gives 0 and passes a lowest value
// of 0. The test is written as a negated "in range" so that NaN, for which every comparison is
// false, is refused too.
int32_t integerField(const py::dict& model, const char* name, int32_t lowest) {
    const double value = std::trunc(firstValue(model, name));
    if (!(value >= lowest && value <= 2147483647.0))
        throw py::value_error(
            format("The model field '%s' must be a finite number from %d to 2147483647.", name, lowest));
    return static_cast<int32_t>(value);
}

// Truncates before comparing, so 0.4 counts as off while 1 and -3 count as on. NaN and the
// infinities are refused.
int32_t switchField(const py::dict& model, const char* name) {
    const double value = std::trunc(firstValue(model, name));
    if (!std::isfinite(value)) throw py::value_error(format("The model field '%s' must be a finite number.", name));
    return value == 0.0 ? 0 : 1;
}

// TRAJ with one row per time step and exactly `columns` columns (or `otherColumns`, when not 0):
// a transposed TRAJ would otherwise be read as a few steps.
FortranArray trajectoryField(const py::dict& model, int64_t columns, int64_t otherColumns, const char* layout,
                             int32_t& N) {
    const char* message = "The model field 'TRAJ' must be a 2-D array of real numbers, one row per time step.";
    py::object array = realArray(field(model, "TRAJ"), message);
    if (array.attr("ndim").cast<int>() != 2) throw py::value_error(message);
    const auto shape = array.attr("shape").cast<std::vector<int64_t>>();
    if (shape[0] > kMaxInt32) throw py::value_error("The model field 'TRAJ' has more than 2147483647 rows.");
    if (shape[1] != columns && (otherColumns == 0 || shape[1] != otherColumns)) {
        const std::string wanted = otherColumns == 0 ? format("(N, %lld)", static_cast<long long>(columns))
                                                     : format("(N, %lld) or (N, %lld)", static_cast<long long>(columns),
                                                              static_cast<long long>(otherColumns));
        throw py::value_error(format("The model field 'TRAJ' must have shape %s, one row per time step (%s); it has "
                                     "shape (%lld, %lld).", wanted.c_str(), layout, static_cast<long long>(shape[0]),
                                     static_cast<long long>(shape[1])));
    }
    N = static_cast<int32_t>(shape[0]);
    return columnMajor(array);
}

double varianceField(const py::dict& model) {
    const char* message = "The model field 'wnVariance' must be a non-empty array of real numbers.";
    py::object array = realArray(field(model, "wnVariance"), message);
    if (array.attr("size").cast<int64_t>() == 0) throw py::value_error(message);
    const double sigma2 = columnMajor(array).data()[0];
    Message refusal;
    if (!checkVariance(sigma2, refusal)) throw py::value_error(refusal);
    return sigma2;
}

// connFrom and connTo, series numbers from 0 in Python, as the cores' numbers from 1. Every
// connection must lead from a series to a node: the plug-ins skip one whose target is no node,
// which here would hide a network numbered from 1.
void connectionFields(const py::dict& model, int32_t nExoIn, int32_t nNodes, std::vector<int32_t>& connFrom,
                      std::vector<int32_t>& connTo) {
    const char* names[2] = {"connFrom", "connTo"};
    FortranArray lists[2];
    for (int i = 0; i < 2; ++i) {
        const std::string message =
            format("The model field '%s' must be a 1-D array of series numbers.", names[i]);
        py::object array = realArray(field(model, names[i]), message);
        const auto shape = array.attr("shape").cast<std::vector<int64_t>>();
        const bool vector = shape.size() <= 1 || (shape.size() == 2 && (shape[0] <= 1 || shape[1] <= 1));
        if (!vector) throw py::value_error(message);
        lists[i] = columnMajor(array);
    }
    const auto count = lists[0].size();
    if (lists[1].size() != count)
        throw py::value_error(
            format("The model fields 'connFrom' and 'connTo' must have the same length; they have %lld and %lld.",
                   static_cast<long long>(count), static_cast<long long>(lists[1].size())));
    if (count > kMaxInt32) throw py::value_error("More than 2147483647 connections.");
    const int64_t series = static_cast<int64_t>(nExoIn) + nNodes;
    std::vector<double> numbers[2];
    for (int i = 0; i < 2; ++i) {
        const int64_t lowest = i == 0 ? 0 : nExoIn;
        for (py::ssize_t k = 0; k < count; ++k) {
            const double value = lists[i].data()[k];
            if (!(value >= static_cast<double>(lowest) && value < static_cast<double>(series) &&
                  value == std::trunc(value)))
                throw py::value_error(format(
                    "The model field '%s' holds %g at position %lld; it must name a %s, %lld .. %lld (series count "
                    "from 0: the nExoIn inputs, then the nodes).",
                    names[i], value, static_cast<long long>(k), i == 0 ? "series" : "node",
                    static_cast<long long>(lowest), static_cast<long long>(series - 1)));
            numbers[i].push_back(value + 1.0);
        }
    }
    connFrom.resize(static_cast<size_t>(count));
    connTo.resize(static_cast<size_t>(count));
    Message refusal;
    if (!connectionNumbers(numbers[0].data(), numbers[1].data(), static_cast<std::size_t>(count), nExoIn, nNodes,
                           connFrom.data(), connTo.data(), refusal))
        throw py::value_error(refusal);
}

// Exactly the count the model reads: surplus values mean a model other than the one meant.
void requireParameterCount(py::ssize_t count, double needed, const char* layout) {
    if (needed != static_cast<double>(count))
        throw py::value_error(format("params holds %llu values; the model takes %.0f (%s).",
                                     static_cast<unsigned long long>(count), needed, layout));
}

// cov_init's result refused in the words of the Python call.
constexpr const char* kBadStart = "cov_init must return a real (m, m) array of finite values.";

// The cores' refusals that name the host's covKalmanInit, as the Python call names it.
const char* pythonWords(const char* message) {
    return std::strcmp(message, kBadCovariance) == 0 ? kBadStart : message;
}

// What every model function reads first, in the plug-ins' order.
struct Head {
    // Owns the flattened parameters and the merged fields that the later readers draw on. An x of
    // -1 stands for no input coefficients, since the counts below use x + 1.
    FortranArray params;
    py::dict fields;
    int32_t p = 0;
    int32_t q = 0;
    int32_t x = -1;
};

template <size_t Count>
Head readHead(py::handle params, py::handle model, const py::kwargs& kwargs, const char* const (&names)[Count]) {
    Head head;
    py::object array = numpy().attr("asarray")(params);
    if (!isRealKind(kindOf(array)) || !convertsExactly(array))
        throw py::type_error("params must be an array of real numbers that float64 represents exactly; it is " +
                             describe(array) + ".");
    head.params = columnMajor(array.attr("ravel")(py::arg("order") = "F"));
    head.fields = modelFields(model, kwargs, names);
    head.p = integerField(head.fields, "arOrder", 0);
    head.q = integerField(head.fields, "maOrder", 0);
    head.x = integerField(head.fields, "xOrder", -1);
    return head;
}

// `used` can be smaller than the length of params; the NaN test in exodeviance looks no further
// than this count.
struct Exo : Head {
    int32_t obsErrSwitch = 0;
    FortranArray traj;
    int32_t N = 0;
    double sigma2 = 0.0;
    double used = 0.0;  // parameters the model reads
};

Exo readExo(py::handle params, py::handle model, const py::kwargs& kwargs) {
    Exo exo;
    static_cast<Head&>(exo) = readHead(params, model, kwargs, kExoNames);
    exo.obsErrSwitch = switchField(exo.fields, "obsErrPresent");
    if (exo.obsErrSwitch != 0)
        exo.traj = trajectoryField(exo.fields, 4, 0, "input, observation, unused, observation-error sd", exo.N);
    else
        exo.traj = trajectoryField(exo.fields, 2, 4, "input, observation, then optionally unused, unused", exo.N);
    exo.sigma2 = varianceField(exo.fields);
    const double coefficients = static_cast<double>(exo.p) + exo.q + exo.x + 1;
    exo.used = coefficients + (exo.obsErrSwitch != 0 ? 0 : 1);
    if (exo.obsErrSwitch != 0)
        requireParameterCount(exo.params.size(), coefficients, "p + q + x + 1: AR, MA and input coefficients");
    else
        requireParameterCount(exo.params.size(), coefficients + 1,
                              "p + q + x + 2: AR, MA and input coefficients, then the observation-error sd");
    return exo;
}

// Holds the arrays and connection lists that the network's cores read through MeshData.
struct Mesh : Head {
    FortranArray traj;
    int32_t N = 0;
    int32_t nExoIn = 0;
    int32_t nNodes = 0;
    std::vector<int32_t> connFrom;
    std::vector<int32_t> connTo;
    double sigma2 = 0.0;
    double used = 0.0;  // parameters the model reads

    // The result borrows pointers into this object, so the Mesh must outlive it and its lists must
    // not be resized meanwhile.
    MeshData data() const {
        return MeshData{traj.data(),    N, params.data(), connFrom.data(), connTo.data(), static_cast<int32_t>(connFrom.size()),
                        p,              q, x,             nExoIn,          nNodes};
    }
};

Mesh readMesh(py::handle params, py::handle model, const py::kwargs& kwargs, bool readsVariance) {
    Mesh mesh;
    static_cast<Head&>(mesh) = readHead(params, model, kwargs, kMeshNames);
    mesh.nExoIn = integerField(mesh.fields, "nExoIn", 0);
    mesh.nNodes = integerField(mesh.fields, "nNodes", 0);
    const int64_t series = static_cast<int64_t>(mesh.nExoIn) + mesh.nNodes;
    mesh.traj = trajectoryField(mesh.fields, 2 * series, 0,
                                "2*(nExoIn+nNodes): the values of every series, then their observation-error sds",
                                mesh.N);
    connectionFields(mesh.fields, mesh.nExoIn, mesh.nNodes, mesh.connFrom, mesh.connTo);
    if (readsVariance) mesh.sigma2 = varianceField(mesh.fields);
    mesh.used = (static_cast<double>(mesh.p) + mesh.q) * mesh.nNodes +
                (static_cast<double>(mesh.x) + 1) * static_cast<double>(mesh.connFrom.size());
    requireParameterCount(mesh.params.size(), mesh.used, "(p + q) * nNodes + (x + 1) * number of connections");
    return mesh;
}

// One series' model with its memory. The start covariance comes from stationaryCovariance or, when
// given, from a Python function called like covKalmanInit(phi, theta, psi, p, q, m); a failure
// there is kept in `failure` and raised once the GIL is back.
class SeriesRun {
public:
    SeriesRun(int32_t p, int32_t q, std::size_t extraDoubles, py::handle covInit)
        : p_(p), q_(q), m_(stateDimension(p, q)), covInit_(covInit) {
        // A count of 0 is treated like an allocation failure. The second test keeps the total from
        // wrapping around and its size in bytes within size_t.
        const std::size_t doubles = stateSpaceDoubles(m_);
        if (doubles == 0 || extraDoubles > std::numeric_limits<std::size_t>::max() / sizeof(double) - doubles)
            throw std::bad_alloc();
        // One block holds the state space first and the caller's extra doubles after it. Both ss_
        // and extra_ point into it, so it must not be resized afterwards, and a copy of this
        // object would still point at the original's block.
        block_.resize(doubles + extraDoubles);
        ss_ = carveStateSpace(block_.data(), m_);
        extra_ = block_.data() + doubles;
        // One element more than the order, so that these vectors are not empty when an order is 0.
        ar_.resize(static_cast<std::size_t>(p) + 1);
        ma_.resize(static_cast<std::size_t>(q) + 1);
        R_.resize(static_cast<std::size_t>(m_) * static_cast<std::size_t>(m_));
    }

    // Coefficients, loading, start covariance and dynamics; false when the call ends (see
    // failure()). A model at the boundary is not built (boundary()).
    bool build(const double* arPart, const double* maPart, Coefficients form, double sigma2) {
        const SeriesBuild outcome =
            buildSeries(ss_, arPart, maPart, p_, q_, form, sigma2, ar_.data(), ma_.data(),
                        [this](const StateSpace& ss) { return startCovariance(ss); });
        boundary_ = outcome == SeriesBuild::Boundary;
        if (outcome == SeriesBuild::Built || boundary_) return true;
        if (outcome != SeriesBuild::NoCovariance)
            failure_ = std::make_exception_ptr(py::value_error(pythonWords(seriesBuildMessage(outcome))));
        return false;
    }

    // The model for the filter, or null at the boundary.
    StateSpace* built() { return boundary_ ? nullptr : &ss_; }
    StateSpace& model() { return ss_; }
    double* extra() { return extra_; }
    std::exception_ptr failure() const { return failure_; }

private:
    const double* startCovariance(const StateSpace& ss) {
        if (covInit_.is_none()) {
            if (stationaryCovariance(ar_.data(), p_, ss.psi, m_, R_.data())) return R_.data();
            failure_ = std::make_exception_ptr(py::value_error(kNotStationary));
            return nullptr;
        }
        py::gil_scoped_acquire locked;
        try {
            py::array_t<double> phi(p_, ar_.data()), theta(q_, ma_.data()), psi(m_, ss.psi);
            py::object R = covInit_(phi, theta, psi, p_, q_, m_);
            py::object array = realArray(R, kBadStart);
            const auto shape = array.attr("shape").cast<std::vector<int64_t>>();
            if (shape.size() != 2 || shape[0] != m_ || shape[1] != m_) throw py::value_error(kBadStart);
            // Row by row, as the cores read it (R is symmetric: either order).
            auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
            std::copy(values.data(), values.data() + values.size(), R_.begin());
            return R_.data();
        } catch (...) {
            failure_ = std::current_exception();
            return nullptr;
        }
    }

    int32_t p_, q_, m_;
    // Borrowed without a reference count; the caller's argument keeps the function alive during
    // the call.
    py::handle covInit_;
    std::vector<double> block_, ar_, ma_, R_;
    StateSpace ss_;
    double* extra_ = nullptr;
    bool boundary_ = false;
    std::exception_ptr failure_;
};

// The cores' refusal of a non-positive innovation variance, with the row counted from 0.
void varianceRefusal(Message& message, double f, int64_t row) {
    std::snprintf(message, sizeof message,
                  "The model is numerically too close to non-stationary: the innovation variance at row %lld (rows "
                  "count from 0) is %g, not positive.", static_cast<long long>(row), f);
}

// Must be called with the GIL held, after the unlocked block has closed, because the stored
// exception may be a Python one.
void raiseIf(std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
}

// Called before the model is read, so a wrong cov_init is reported ahead of any error in the
// fields.
void requireCallable(py::handle covInit) {
    if (!covInit.is_none() && !PyCallable_Check(covInit.ptr()))
        throw py::type_error("cov_init must be None or a function called like covKalmanInit(phi, theta, psi, p, q, m).");
}

// One node of a network: its model and its incoming connections.
struct NodeRun {
    // Must stay ahead of the links: these point into the extra memory of `series` and into
    // `sources`. A NodeRun is therefore built in place and not copied.
    SeriesRun series;
    std::vector<const double*> sources;
    NodeLinks links;

    NodeRun(const MeshData& data, int32_t n, int32_t incoming, py::handle covInit)
        : series(data.p, data.q, nodeInputDoubles(data, incoming), covInit),
          sources(static_cast<std::size_t>(incoming) + 1) {
        // Both pointers are set before buildLinks runs, since it is handed `links` together with
        // the memory behind them.
        links.source = sources.data();
        links.lastRows = series.extra();
        buildLinks(data, n, links);
    }
};

}  // namespace

py::tuple exodeviance(py::handle params, py::handle model, py::handle covInit, const py::kwargs& fields) {
    // Checks and conversions need the GIL and come first; the unlocked block then works on plain
    // memory. Failures in it are carried out in `failure` and raised after the block.
    requireCallable(covInit);
    const Exo exo = readExo(params, model, fields);
    double L = 0.0, S = 0.0, M = 0.0;
    std::exception_ptr failure;
    {
        py::gil_scoped_release unlocked;
        const double* theta = exo.params.data();
        const SingleNodeData data{exo.traj.data(), exo.N, theta, exo.p, exo.q, exo.x, exo.obsErrSwitch};
        // NaN parameters read no model, as in the plug-in.
        if (holdsNaN(theta, exo.used)) {
            // No SeriesRun is made on this path, so neither the memory for the state space nor a
            // call of cov_init is needed.
            seriesDeviance(data, true, nullptr, L, S, M);
        } else {
            SeriesRun run(exo.p, exo.q, 0, covInit);
            // The MA coefficients follow the AR ones: with p = 2 they start at index 2. At the
            // boundary build still succeeds, and seriesDeviance is then handed a null model.
            if (!run.build(theta, theta + exo.p, Coefficients::Unconstrained, exo.sigma2))
                failure = run.failure();
            else if (!seriesDeviance(data, false, run.built(), L, S, M))
                failure = std::make_exception_ptr(py::value_error(kDimensionMismatch));
        }
    }
    raiseIf(failure);
    return py::make_tuple(L, S, M);
}

py::tuple exoresiduals(py::handle params, py::handle model, py::handle covInit, const py::kwargs& fields) {
    requireCallable(covInit);
    const Exo exo = readExo(params, model, fields);
    py::array_t<double> e(exo.N), f(exo.N), d(exo.N);
    double* columns[3] = {e.mutable_data(), f.mutable_data(), d.mutable_data()};
    for (double* column : columns) std::fill(column, column + exo.N, 0.0);
    std::exception_ptr failure;
    {
        py::gil_scoped_release unlocked;
        SeriesRun run(exo.p, exo.q, 0, covInit);
        const double* theta = exo.params.data();
        if (!run.build(theta, theta + exo.p, Coefficients::AsGiven, exo.sigma2)) {
            failure = run.failure();
        } else {
            const SingleNodeData data{exo.traj.data(), exo.N, theta, exo.p, exo.q, exo.x, exo.obsErrSwitch};
            // Coefficients as given are never at the boundary: they are built or refused.
            if (run.built() == nullptr || !filterResiduals(data, *run.built(), columns[0], columns[1], columns[2])) {
                failure = std::make_exception_ptr(py::value_error(kDimensionMismatch));
            } else {
                const int64_t row = firstNonPositive(columns[1], exo.N);
                if (row >= 0) {
                    Message refusal;
                    varianceRefusal(refusal, columns[1][row], row);
                    failure = std::make_exception_ptr(py::value_error(refusal));
                }
            }
        }
    }
    raiseIf(failure);
    return py::make_tuple(e, f, d);
}

double meshdeviance(py::handle params, py::handle model, py::handle covInit, const py::kwargs& fields) {
    requireCallable(covInit);
    // The variance is not read, so wnVariance is not needed here; each node is built below with a
    // variance of 1.
    const Mesh mesh = readMesh(params, model, fields, false);
    const MeshData data = mesh.data();
    double D = 0.0;
    std::exception_ptr failure;
    {
        py::gil_scoped_release unlocked;
        // As in the plug-in: NaN parameters give NaN, and without rows no node is filtered.
        const int32_t nodes = data.N == 0 ? 0 : data.nNodes;
        // Looks only at the parameters the model reads, so a NaN among surplus ones at the end has
        // no effect. It is tested even without rows, when the result is otherwise 0.
        const bool nanParameters = holdsNaN(data.params, mesh.used);
        if (nanParameters) D = std::numeric_limits<double>::quiet_NaN();
        for (int32_t n = 1; n <= nodes && !nanParameters && !failure; ++n) {
            // Each node gets its own memory, freed before the next one, so the peak is set by the
            // largest node and not by their sum.
            NodeRun node(data, n, countIncoming(data, n), covInit);
            const double* block = nodeParameters(data, n);
            if (!node.series.build(block, block + data.p, Coefficients::Unconstrained, 1.0)) {
                failure = node.series.failure();
                break;
            }
            double L = 0.0, S = 0.0;
            if (!nodeDeviance(data, n, node.series.built(), node.links, L, S))
                failure = std::make_exception_ptr(py::value_error(kDimensionMismatch));
            // The node deviances add up. With N = 100, S = 1 and L = 5 a node adds 100 * log(1) +
            // 5 = 5. After a mismatch the sum is meaningless, but raiseIf then throws before it is
            // returned.
            D = D + (data.N * std::log(S) + L);
        }
    }
    raiseIf(failure);
    return D;
}

py::tuple meshresiduals(py::handle params, py::handle model, py::handle covInit, const py::kwargs& fields) {
    requireCallable(covInit);
    const Mesh mesh = readMesh(params, model, fields, true);
    const MeshData data = mesh.data();
    const auto shape = std::vector<py::ssize_t>{data.N, data.nNodes};
    FortranArray e(shape), f(shape), d(shape);
    double* matrices[3] = {e.mutable_data(), f.mutable_data(), d.mutable_data()};
    const std::size_t cells = static_cast<std::size_t>(data.N) * static_cast<std::size_t>(data.nNodes);
    for (double* matrix : matrices) std::fill(matrix, matrix + cells, 0.0);
    std::exception_ptr failure;
    {
        py::gil_scoped_release unlocked;
        for (int32_t n = 1; n <= data.nNodes && !failure; ++n) {
            NodeRun node(data, n, countIncoming(data, n), covInit);
            const double* block = nodeParameters(data, n);
            if (!node.series.build(block, block + data.p, Coefficients::AsGiven, mesh.sigma2)) {
                failure = node.series.failure();
                break;
            }
            int32_t row = -1;
            if (node.series.built() == nullptr || !filterNodeResiduals(data, n, *node.series.built(), node.links,
                                                                       matrices[0], matrices[1], matrices[2], row)) {
                failure = std::make_exception_ptr(py::value_error(kDimensionMismatch));
            } else if (row >= 0) {
                Message refusal;
                varianceRefusal(refusal, matrices[1][static_cast<std::ptrdiff_t>(n - 1) * data.N + row], row);
                failure = std::make_exception_ptr(py::value_error(refusal));
            }
        }
    }
    raiseIf(failure);
    return py::make_tuple(e, f, d);
}

}  // namespace mexpy
