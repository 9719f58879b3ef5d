// meshdeviance and meshresiduals through the embedded host: agreement with exodeviance and
// exoresiduals on the equivalent single-series models, the incomplete-input steps, the layout of
// the outputs, and every refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "cov_kalman_init_host.h"
#include "kalman_reference.h"
#include "mex_test.h"

namespace {

using kalmanref::column;
using kalmanref::exoModel;
using kalmanref::modelStruct;
using mexhost::ArrayPtr;
using mexhost::doubleMatrix;
using mexhost::doubleScalar;
using mextest::failsWith;
using mextest::succeeded;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Column-major matrix from columns.
ArrayPtr columns(const std::vector<std::vector<double>>& cols) {
    const std::size_t N = cols.empty() ? 0 : cols[0].size();
    std::vector<double> data;
    for (const auto& c : cols) data.insert(data.end(), c.begin(), c.end());
    return doubleMatrix(static_cast<mwSize>(N), static_cast<mwSize>(cols.size()), data);
}

ArrayPtr meshModel(double p, double q, double x, ArrayPtr traj, double nExoIn, double nNodes,
                   const std::vector<double>& from, const std::vector<double>& to, double sigma2 = 1.0) {
    return modelStruct({{"arOrder", doubleScalar(p).release()},
                        {"maOrder", doubleScalar(q).release()},
                        {"xOrder", doubleScalar(x).release()},
                        {"TRAJ", traj.release()},
                        {"wnVariance", doubleScalar(sigma2).release()},
                        {"connFrom", column(from).release()},
                        {"connTo", column(to).release()},
                        {"nExoIn", doubleScalar(nExoIn).release()},
                        {"nNodes", doubleScalar(nNodes).release()}});
}

std::vector<double> series(int N, unsigned seed, double scale = 1.0) {
    std::mt19937_64 engine(seed);
    std::normal_distribution<double> normal(0.0, scale);
    std::vector<double> v(N);
    double previous = 0;
    for (double& value : v) value = previous = 0.6 * previous + normal(engine);
    return v;
}

std::vector<double> sds(int N, unsigned seed) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(0.05, 0.8);
    std::vector<double> v(N);
    for (double& value : v) value = uniform(engine);
    return v;
}

class MeshTest : public ::testing::Test {
protected:
    void SetUp() override {
        armakalman::registerCovKalmanInit();
        for (const char* name : {"meshdeviance", "meshresiduals", "exodeviance", "exoresiduals"})
            plugins_[name] = mextest::loadFresh(name);
    }
    void TearDown() override { mexhost::unregisterFunction("covKalmanInit"); }

    std::vector<std::vector<double>> run(const std::string& name, const std::vector<double>& params,
                                         const ArrayPtr& model, int nlhs = 3) {
        ArrayPtr theta = column(params);
        mexhost::CallResult result = plugins_.at(name)->call(nlhs, {theta.get(), model.get()});
        shapes_.clear();
        EXPECT_TRUE(succeeded(result)) << name;
        std::vector<std::vector<double>> out;
        for (const ArrayPtr& output : result.outputs) {
            const double* data = mxGetPr(output.get());
            out.emplace_back(data, data + mxGetNumberOfElements(output.get()));
            shapes_.emplace_back(mxGetM(output.get()), mxGetN(output.get()));
        }
        return out;
    }

    std::map<std::string, std::unique_ptr<mexhost::Plugin>> plugins_;
    std::vector<std::pair<std::size_t, std::size_t>> shapes_;
};

// Where exoresiduals defines a value (not NaN), meshresiduals has the same; elsewhere mesh has 0.
void expectSameWhereDefined(const std::vector<double>& mesh, const std::vector<double>& exo, std::size_t offset,
                            const std::string& what) {
    for (std::size_t t = 0; t < exo.size(); ++t) {
        if (std::isnan(exo[t]))
            EXPECT_EQ(mesh[offset + t], 0.0) << what << " t=" << t;
        else
            EXPECT_EQ(mesh[offset + t], exo[t]) << what << " t=" << t;
    }
}

// One node fed by one input series through one connection is the single-series ARMAX model with
// the observation error from TRAJ.
TEST_F(MeshTest, OneNodeWithOneInputIsTheSingleSeriesModel) {
    struct Case {
        int p, q, x;
        std::vector<double> params;  // AR, MA, then b_0 .. b_x
    };
    const Case cases[] = {
        {1, 0, 0, {0.4, 0.9}},
        {2, 1, 1, {0.3, -0.2, 0.5, 0.7, -0.4}},
        {1, 2, 3, {-0.6, 0.2, 0.3, 1.0, 0.5, -0.5, 0.25}},
        {0, 0, -1, {}},
        {3, 3, 2, {0.1, -0.3, 0.2, 0.4, -0.1, 0.3, 1.2, 0.1, -0.6}},
    };
    const int N = 80;
    const std::vector<double> u = series(N, 1), noise = sds(N, 2), inputSd = sds(N, 3);
    std::vector<double> y = series(N, 4);
    for (int t = 0; t < N; ++t) y[t] += 0.5 * u[t];
    y[9] = y[10] = y[40] = kNaN;
    for (const Case& c : cases) {
        SCOPED_TRACE("p=" + std::to_string(c.p) + " q=" + std::to_string(c.q) + " x=" + std::to_string(c.x));
        const double sigma2 = 1.3;
        ArrayPtr mesh = meshModel(c.p, c.q, c.x, columns({u, y, inputSd, noise}), 1, 1, {1}, {2}, sigma2);
        ArrayPtr exo = exoModel(c.p, c.q, c.x, columns({u, y, std::vector<double>(N, 0.0), noise}), sigma2);
        const auto meshRes = run("meshresiduals", c.params, mesh);
        const auto exoRes = run("exoresiduals", c.params, exo);
        for (int i = 0; i < 3; ++i) expectSameWhereDefined(meshRes[i], exoRes[i], 0, "output " + std::to_string(i));

        // Deviance: unit variance in the mesh, so compare with exodeviance at wnVariance 1.
        ArrayPtr exoUnit = exoModel(c.p, c.q, c.x, columns({u, y, std::vector<double>(N, 0.0), noise}), 1.0);
        const auto D = run("meshdeviance", c.params, mesh, 1);
        const auto LSM = run("exodeviance", c.params, exoUnit);
        EXPECT_EQ(D[0][0], N * std::log(LSM[1][0]) + LSM[0][0]);
    }
}

TEST_F(MeshTest, NodesFillTheirOwnColumns) {
    const int N = 50;
    const std::vector<double> y1 = series(N, 11), y2 = series(N, 12), y3 = series(N, 13);
    const std::vector<double> r1 = sds(N, 14), r2 = sds(N, 15), r3 = sds(N, 16);
    // Node 3 is fed by node 1 (series 1, no input series); a connection into... nothing else.
    const std::vector<double> params{0.5, 0.2, -0.3, 0.4, 0.1, -0.2, /* b of 1 -> 3 */ 0.8, -0.3};
    ArrayPtr mesh = meshModel(1, 1, 1, columns({y1, y2, y3, r1, r2, r3}), 0, 3, {1}, {3}, 0.7);
    const auto res = run("meshresiduals", params, mesh);
    for (const auto& shape : shapes_) EXPECT_EQ(shape, std::make_pair(std::size_t(N), std::size_t(3)));
    // Rows before t0 (x = 1: row 0) stay 0 in every column.
    for (int i = 0; i < 3; ++i)
        for (int n = 0; n < 3; ++n) EXPECT_EQ(res[i][n * N], 0.0);

    const std::vector<double> zeros(N, 0.0);
    const std::vector<std::vector<double>> nodeY{y1, y2, y3}, nodeR{r1, r2, r3};
    for (int n = 0; n < 2; ++n) {
        // Nodes 1 and 2 have no incoming connection: pure ARMA, no input read.
        const auto exo = run("exoresiduals", {params[2 * n], params[2 * n + 1], 0.0, 0.0},
                             exoModel(1, 1, 1, columns({zeros, nodeY[n], zeros, nodeR[n]}), 0.7));
        for (int i = 0; i < 3; ++i) expectSameWhereDefined(res[i], exo[i], n * N, "node " + std::to_string(n + 1));
    }
    const auto exo3 =
        run("exoresiduals", {params[4], params[5], 0.8, -0.3}, exoModel(1, 1, 1, columns({y1, y3, zeros, r3}), 0.7));
    for (int i = 0; i < 3; ++i) expectSameWhereDefined(res[i], exo3[i], 2 * N, "node 3");

    // A connection into an input series is never used, but its coefficients are still laid out.
    // Series 1 is now an input; nodes 1 .. 3 are series 2 .. 4.
    ArrayPtr withInput = meshModel(1, 1, 1, columns({y2, y1, y2, y3, r2, r1, r2, r3}), 1, 3, {2, 4}, {4, 1}, 0.7);
    std::vector<double> more = params;
    more.push_back(9.0);
    more.push_back(9.0);
    const auto res2 = run("meshresiduals", more, withInput);
    ASSERT_EQ(res2[0].size(), res[0].size());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(res2[i], res[i]) << i;

    // meshdeviance adds N ln S_n + L_n over the nodes; meshresiduals gives the same sums.
    ArrayPtr unit = meshModel(1, 1, 1, columns({y1, y2, y3, r1, r2, r3}), 0, 3, {1}, {3}, 1.0);
    const auto unitRes = run("meshresiduals", params, unit);
    double expected = 0;
    for (int n = 0; n < 3; ++n) {
        double L = 0, S = 0;
        for (int t = 0; t < N; ++t) {
            const double f = unitRes[1][n * N + t];
            if (f == 0.0) continue;
            L += std::log(f);
            S += unitRes[0][n * N + t] * unitRes[0][n * N + t] / f;
        }
        expected = expected + (N * std::log(S) + L);
    }
    // The deviance form maps unconstrained values; z = ln((1 - r) / (1 + r)) gives r back.
    auto z = [](double r) { return std::log((1 - r) / (1 + r)); };
    std::vector<double> unconstrained = params;
    for (int i = 0; i < 6; ++i) unconstrained[i] = z(params[i]);
    EXPECT_NEAR(run("meshdeviance", unconstrained, unit, 1)[0][0], expected, 1e-9 * std::fabs(expected));
}

// Steps with a NaN among the input values neither predict nor update: the filter stands still
// until the inputs are complete again.
TEST_F(MeshTest, IncompleteInputsHoldTheFilter) {
    const int N = 40;
    std::vector<double> u = series(N, 21), y = series(N, 22);
    const std::vector<double> ru = sds(N, 23), ry = sds(N, 24);
    const std::vector<double> params{0.6, 0.8};  // p = 1, q = 0, x = 0: m = 1, window row t
    for (const std::vector<int>& gap : {std::vector<int>{5}, std::vector<int>{5, 6, 7}}) {
        std::vector<double> uGap = u;
        for (int t : gap) uGap[t] = kNaN;
        const auto mesh = run("meshresiduals", params, meshModel(1, 0, 0, columns({uGap, y, ru, ry}), 1, 1, {1}, {2}));
        // Reference: the update of the step before the gap is dropped (its observation missing)
        // and the gap's rows are not there at all.
        std::vector<double> uRef, yRef, rRef;
        std::vector<int> rowOf;
        for (int t = 0; t < N; ++t) {
            if (std::find(gap.begin(), gap.end(), t) != gap.end()) continue;
            uRef.push_back(u[t]);
            yRef.push_back(t == gap.front() - 1 ? kNaN : y[t]);
            rRef.push_back(ry[t]);
            rowOf.push_back(t);
        }
        const std::vector<double> zeros(uRef.size(), 0.0);
        const auto exo = run("exoresiduals", params, exoModel(1, 0, 0, columns({uRef, yRef, zeros, rRef}), 1.0));
        for (std::size_t i = 0; i < rowOf.size(); ++i) {
            const int t = rowOf[i];
            if (t == gap.front() - 1) continue;  // written before the gap dropped its update
            for (int k = 0; k < 3; ++k) EXPECT_EQ(mesh[k][t], exo[k][i]) << "row " << t << " output " << k;
        }
        for (int t : gap)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(mesh[k][t], 0.0) << "gap row " << t;
        EXPECT_NE(mesh[0][gap.front() - 1], 0.0);
    }
}

TEST_F(MeshTest, EmptyNetworksAndEmptyNodes) {
    ArrayPtr none = meshModel(1, 1, 0, doubleMatrix(5, 0), 0, 0, {}, {});
    EXPECT_EQ(run("meshdeviance", {}, none, 1)[0], std::vector<double>{0.0});
    run("meshresiduals", {}, none);
    for (const auto& shape : shapes_) EXPECT_EQ(shape, std::make_pair(std::size_t(5), std::size_t(0)));

    // Every observation of a node missing: S_n = 0 adds N ln 0 = -inf.
    const std::vector<double> missing(6, kNaN), r(6, 0.1);
    ArrayPtr allMissing = meshModel(1, 0, -1, columns({missing, r}), 0, 1, {}, {});
    EXPECT_EQ(run("meshdeviance", {0.3}, allMissing, 1)[0][0], -std::numeric_limits<double>::infinity());
    const auto res = run("meshresiduals", {0.3}, allMissing);
    for (const auto& output : res) EXPECT_EQ(output, std::vector<double>(6, 0.0));
}

TEST_F(MeshTest, FewerOutputsFillOnlyTheSlotsAskedFor) {
    const int N = 12;
    ArrayPtr mesh = meshModel(1, 0, -1, columns({series(N, 1), series(N, 2), sds(N, 3), sds(N, 4)}), 0, 2, {}, {});
    const auto all = run("meshresiduals", {0.2, 0.4}, mesh);
    for (int nlhs : {0, 1, 2}) {
        const auto some = run("meshresiduals", {0.2, 0.4}, mesh, nlhs);
        ASSERT_EQ(some.size(), static_cast<std::size_t>(std::max(nlhs, 1)));
        for (std::size_t i = 0; i < some.size(); ++i) EXPECT_EQ(some[i], all[i]);
    }
    EXPECT_EQ(run("meshdeviance", {0.2, 0.4}, mesh, 0).size(), 1u);
}

// A connection whose target is not a node number is never used: whatever its two numbers, the
// results are those without it (its coefficients still take their places in the vector).
TEST_F(MeshTest, UnusedConnectionsAreAcceptedAndIgnored) {
    const int N = 30;
    const std::vector<double> u = series(N, 31), y = series(N, 32), ru = sds(N, 33), ry = sds(N, 34);
    // One input series and one node (series 2): connection 1 -> 2 is used, x = 0.
    const std::vector<double> base{0.3, -0.4, 0.8};
    ArrayPtr used = meshModel(1, 1, 0, columns({u, y, ru, ry}), 1, 1, {1}, {2});
    const auto reference = run("meshresiduals", base, used);
    const auto referenceD = run("meshdeviance", base, used, 1);
    const struct {
        double from, to;
    } unused[] = {{2, 0}, {1, 1}, {7, -3}, {kNaN, 99}, {-5, kNaN}, {1, 3e10}, {0, 2.5e9}};
    for (const auto& c : unused) {
        SCOPED_TRACE("connFrom " + std::to_string(c.from) + " connTo " + std::to_string(c.to));
        ArrayPtr model = meshModel(1, 1, 0, columns({u, y, ru, ry}), 1, 1, {1, c.from}, {2, c.to});
        std::vector<double> params = base;
        params.push_back(5.0);  // the unused connection's b_0
        EXPECT_EQ(run("meshresiduals", params, model), reference);
        EXPECT_EQ(run("meshdeviance", params, model, 1), referenceD);
    }
}

// A network over zero rows has an empty likelihood: D = 0, meshresiduals gives 0-by-nNodes
// outputs, and no node needs covKalmanInit, even with a node count far beyond what could be
// filtered in time.
TEST_F(MeshTest, NoRowsGiveAnEmptyLikelihoodAtOnce) {
    static int calls;
    calls = 0;
    mexhost::registerFunction("covKalmanInit", [](int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
        ++calls;
        armakalman::covKalmanInitFunction(nlhs, plhs, nrhs, prhs);
    });
    for (double nodes : {1.0, 3.0, 1e6}) {
        SCOPED_TRACE(nodes);
        ArrayPtr model = meshModel(0, 0, -1, doubleMatrix(0, static_cast<mwSize>(2 * nodes)), 0, nodes, {}, {});
        const auto D = run("meshdeviance", {}, model, 1);
        EXPECT_EQ(D[0][0], 0.0);
        ArrayPtr withVariance = meshModel(0, 0, -1, doubleMatrix(0, static_cast<mwSize>(2 * nodes)), 0, nodes, {}, {}, 1.0);
        const auto res = run("meshresiduals", {}, withVariance);
        ASSERT_EQ(shapes_.size(), 3u);
        EXPECT_EQ(shapes_[0], std::make_pair(std::size_t(0), static_cast<std::size_t>(nodes)));
    }
    EXPECT_EQ(calls, 0);
}

// An order whose model cannot be held fails at once, before the work that grows with it.
TEST_F(MeshTest, AbsurdOrdersFailAtOnce) {
    const int N = 4;
    const std::vector<double> y = series(N, 61), r = sds(N, 62);
    const int order = 1000000;
    for (const auto& [p, q] : std::vector<std::pair<int, int>>{{order, 0}, {0, order}}) {
        ArrayPtr model = meshModel(p, q, -1, columns({y, r}), 0, 1, {}, {}, 1.0);
        ArrayPtr params = column(std::vector<double>(order, 0.1));
        for (const char* name : {"meshdeviance", "meshresiduals"})
            EXPECT_TRUE(failsWith(*plugins_.at(name), 1, {params.get(), model.get()}, "Out of memory.")) << name;
    }
}

// A NaN anywhere in the parameters gives D = NaN; finite parameters at the boundary of
// stationarity (|z| past 37, or a transform rounded onto non-stationary coefficients) give +Inf.
TEST_F(MeshTest, DevianceIsNaNForNaNParametersAndInfiniteAtTheBoundary) {
    const int N = 25;
    const std::vector<double> u = series(N, 41), y = series(N, 42), ru = sds(N, 43), ry = sds(N, 44);
    ArrayPtr model = meshModel(1, 1, 0, columns({u, y, ru, ry}), 1, 1, {1}, {2});
    const std::vector<double> base{0.3, -0.4, 0.8};
    EXPECT_TRUE(std::isfinite(run("meshdeviance", base, model, 1)[0][0]));
    for (std::size_t i = 0; i < base.size(); ++i) {
        std::vector<double> params = base;
        params[i] = kNaN;
        EXPECT_TRUE(std::isnan(run("meshdeviance", params, model, 1)[0][0])) << "NaN at " << i;
    }
    for (double z : {40.0, -40.0, 800.0, -800.0}) {
        EXPECT_EQ(run("meshdeviance", {z, -0.4, 0.8}, model, 1)[0][0], INFINITY) << z;
    }
    ArrayPtr ar15 = meshModel(15, 0, -1, columns({u, y, ru, ry}), 1, 1, {}, {});
    EXPECT_EQ(run("meshdeviance", std::vector<double>(15, -3.0), ar15, 1)[0][0], INFINITY);
}

// An infinite input makes the zero rows of B_k w NaN, as the full product does: the prediction of
// every state component is NaN at the step whose window first holds it.
TEST_F(MeshTest, AnInfiniteInputMakesTheWholePredictionNaN) {
    const int N = 12;
    std::vector<double> u = series(N, 51), y = series(N, 52);
    u[6] = INFINITY;
    // p = 2 (m = 2), x = 0: the window of step t is row t + 1, so u(6) enters at step 5.
    ArrayPtr model = meshModel(2, 0, 0, columns({u, y, sds(N, 53), sds(N, 54)}), 1, 1, {1}, {2});
    const auto res = run("meshresiduals", {0.5, -0.2, 1.0}, model);
    for (int t = 0; t < 5; ++t) EXPECT_TRUE(std::isfinite(res[0][t])) << t;
    EXPECT_TRUE(std::isnan(res[0][5]));
}

TEST_F(MeshTest, RefusesWhatWouldReadOutsideTheArrays) {
    const std::vector<double> v{0.1, 0.2, 0.3, 0.4};
    auto traj = [&](int cols) { return columns(std::vector<std::vector<double>>(cols, v)); };
    // Two input series, one node, connections 1 -> 3 and 2 -> 3, x = 0: 2 + 2 parameters.
    auto model = [&](const std::string& name = "", ArrayPtr value = nullptr) {
        ArrayPtr m = meshModel(1, 1, 0, traj(6), 2, 1, {1, 2}, {3, 3});
        if (value) kalmanref::replaceField(m.get(), name, std::move(value));
        return m;
    };
    auto lacking = [&](const std::string& missing) { return kalmanref::modelWithout(model().get(), missing); };
    std::vector<ArrayPtr> keep;
    auto hold = [&](ArrayPtr array) {
        keep.push_back(std::move(array));
        return keep.back().get();
    };
    const mxArray* params = hold(column({0.1, 0.2, 0.3, 0.4}));
    const mxArray* good = hold(model());
    const std::string range = " which is not a series number from 1 to 3 (nExoIn + nNodes).";
    struct Case {
        std::string what;
        int nlhs;
        std::vector<const mxArray*> inputs;
        std::string message;  // %s: the entry's outputs
    };
    std::vector<Case> cases{
        {"one input", 1, {params}, "Two inputs required: the parameter vector and the model structure."},
        {"model a number", 1, {params, params}, "The model (input 2) must be a structure."},
        {"no nExoIn", 1, {params, hold(lacking("nExoIn"))}, "The model structure lacks the field 'nExoIn'."},
        {"no nNodes", 1, {params, hold(lacking("nNodes"))}, "The model structure lacks the field 'nNodes'."},
        {"no connFrom", 1, {params, hold(lacking("connFrom"))}, "The model structure lacks the field 'connFrom'."},
        {"no connTo", 1, {params, hold(lacking("connTo"))}, "The model structure lacks the field 'connTo'."},
        {"no TRAJ", 1, {params, hold(lacking("TRAJ"))}, "The model structure lacks the field 'TRAJ'."},
        {"negative nExoIn",
         1,
         {params, hold(model("nExoIn", doubleScalar(-1)))},
         "The model field 'nExoIn' must be a finite number from 0 to 2147483647."},
        {"NaN nNodes",
         1,
         {params, hold(model("nNodes", doubleScalar(kNaN)))},
         "The model field 'nNodes' must be a finite number from 0 to 2147483647."},
        {"negative maOrder",
         1,
         {params, hold(model("maOrder", doubleScalar(-3)))},
         "The model field 'maOrder' must be a finite number from 0 to 2147483647."},
        {"too few TRAJ columns",
         1,
         {params, hold(model("TRAJ", traj(5)))},
         "The model field 'TRAJ' must have at least 6 columns (2*(nExoIn+nNodes): the values of every series, then "
         "their observation-error sds); it has 5."},
        {"complex-free check: int32 TRAJ",
         1,
         {params, hold(model("TRAJ", mexhost::int32Matrix(4, 6)))},
         "The model field 'TRAJ' must be a real double matrix."},
        {"lengths differ",
         1,
         {params, hold(model("connTo", column({3})))},
         "The model fields 'connFrom' and 'connTo' must have the same length; they have 2 and 1."},
        {"connFrom 0",
         1,
         {params, hold(model("connFrom", column({1, 0})))},
         "The model field 'connFrom' holds 0 at position 2," + range},
        {"connFrom past the series",
         1,
         {params, hold(model("connFrom", column({4, 1})))},
         "The model field 'connFrom' holds 4 at position 1," + range},
        {"connFrom NaN on a used connection",
         1,
         {params, hold(model("connFrom", column({1, kNaN})))},
         "The model field 'connFrom' holds nan at position 2," + range},
        {"connFrom a matrix",
         1,
         {params, hold(model("connFrom", doubleMatrix(2, 2)))},
         "The model field 'connFrom' must be a real double vector of series numbers."},
        {"connTo int32",
         1,
         {params, hold(model("connTo", mexhost::int32Matrix(2, 1, {3, 3})))},
         "The model field 'connTo' must be a real double vector of series numbers."},
        {"params short",
         1,
         {hold(column({0.1, 0.2, 0.3})), good},
         "The parameter vector holds 3 values; the model needs 4 ((p + q) * nNodes + (x + 1) * number of "
         "connections)."},
    };
    for (const char* name : {"meshdeviance", "meshresiduals"}) {
        for (const Case& c : cases)
            EXPECT_TRUE(failsWith(*plugins_.at(name), c.nlhs, c.inputs, c.message)) << name << ": " << c.what;
    }
    EXPECT_TRUE(
        failsWith(*plugins_.at("meshdeviance"), 2, {params, good}, "Too many outputs: at most 1 (D), 2 requested."));
    EXPECT_TRUE(failsWith(*plugins_.at("meshresiduals"), 4, {params, good},
                          "Too many outputs: at most 3 (e, f, d), 4 requested."));
    // wnVariance: read by meshresiduals only, and its first value must be a variance.
    for (double sigma2 : {-1.0, kNaN, static_cast<double>(INFINITY)}) {
        char message[160];
        std::snprintf(message, sizeof message,
                      "The model field 'wnVariance' must start with a finite variance of 0 or more; it holds %g.",
                      sigma2);
        EXPECT_TRUE(failsWith(*plugins_.at("meshresiduals"), 1, {params, hold(model("wnVariance", doubleScalar(sigma2)))},
                              message))
            << sigma2;
    }
    const mxArray* noVariance = hold(lacking("wnVariance"));
    EXPECT_TRUE(failsWith(*plugins_.at("meshresiduals"), 1, {params, noVariance},
                          "The model structure lacks the field 'wnVariance'."));
    EXPECT_TRUE(succeeded(plugins_.at("meshdeviance")->call(1, {params, noVariance})));
}

// Orders whose state space (seven m-by-m matrices) exceeds the address space end with "Out of
// memory." before the coefficient transforms run; 65536^2 wraps to 0 in 32 bits. Elsewhere the
// host's allocation limit refuses them the same way.
TEST_F(MeshTest, RefusesStateSpacesBeyondTheAddressSpace) {
    const std::pair<double, double> orders[] = {{70000, 0}, {0, 69999}, {65536, 1}};
    const std::vector<double> v{0.1, 0.2, 0.3};
    for (auto [p, q] : orders) {
        SCOPED_TRACE("p " + std::to_string(p) + ", q " + std::to_string(q));
        // One node, no inputs: p + q parameters.
        ArrayPtr model = meshModel(p, q, 0, columns({v, v}), 0, 1, {}, {});
        ArrayPtr params = column(std::vector<double>(static_cast<std::size_t>(p + q), 0.0));
        const std::size_t previous = mexhost::setAllocationLimit(std::size_t{256} << 20);
        for (const char* name : {"meshdeviance", "meshresiduals"})
            EXPECT_TRUE(failsWith(*plugins_.at(name), 1, {params.get(), model.get()}, "Out of memory.")) << name;
        mexhost::setAllocationLimit(previous);
    }
}

}  // namespace
