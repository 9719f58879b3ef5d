#include "kalman_reference.h"

#include "double_double.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace kalmanref {

// The weights follow psi_j = theta_j + sum of phi_l psi_(j-l) with psi_0 = 1, and gamma(k) is
// sigma2 times the sum of psi_j psi_(j+k). With phi = {0.5} and theta = {0.4} the weights start 1,
// 0.9, 0.45, 0.225.
std::vector<double> armaAutocovariance(const std::vector<double>& phi, const std::vector<double>& theta, double sigma2,
                                       int maxLag) {
    const int terms = 20000;
    std::vector<double> psi(terms + maxLag + 1, 0.0);
    for (int j = 0; j < static_cast<int>(psi.size()); ++j) {
        double value = j == 0 ? 1.0 : (j <= static_cast<int>(theta.size()) ? theta[j - 1] : 0.0);
        for (int l = 1; l <= static_cast<int>(phi.size()) && l <= j; ++l) value += phi[l - 1] * psi[j - l];
        psi[j] = value;
    }
    // Cutting the sum off is valid only once the weights have decayed, so a slowly decaying
    // sequence throws instead of giving a truncated sum.
    if (std::fabs(psi.back()) > 1e-30) throw std::logic_error("MA weights do not die out: AR part near a unit root");
    std::vector<double> gamma(maxLag + 1);
    for (int k = 0; k <= maxLag; ++k) {
        double sum = 0;
        for (int j = 0; j < terms; ++j) sum += psi[j] * psi[j + k];
        gamma[k] = sigma2 * sum;
    }
    return gamma;
}

namespace {
// Portable: __float128 is x86's, and long double's width depends on the processor.
using Quad = DoubleDouble;
}

namespace {

std::vector<Quad> quadArAutocovariance(const std::vector<double>& phi, double sigma2, int maxLag) {
    const int p = static_cast<int>(phi.size());
    const int n = p + 1;
    // gamma(k) - sum_l phi_l gamma(|k - l|) = (k == 0), k = 0 .. p, by Gaussian elimination.
    std::vector<std::vector<Quad>> A(n, std::vector<Quad>(n + 1, 0));
    for (int k = 0; k < n; ++k) {
        A[k][k] += 1;
        // The absolute value folds negative lags back, so two terms can share a cell and must
        // accumulate: for p = 2, row k = 1 gets -phi_1 in column 0 and 1 - phi_2 in column 1.
        for (int l = 1; l <= p; ++l) A[k][std::abs(k - l)] -= phi[l - 1];
        A[k][n] = k == 0 ? sigma2 : 0;
    }
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r)
            if ((A[r][c] < 0 ? -A[r][c] : A[r][c]) > (A[pivot][c] < 0 ? -A[pivot][c] : A[pivot][c])) pivot = r;
        std::swap(A[c], A[pivot]);
        for (int r = c + 1; r < n; ++r) {
            const Quad factor = A[r][c] / A[c][c];
            for (int j = c; j <= n; ++j) A[r][j] -= factor * A[c][j];
        }
    }
    // Back substitution fills p + 1 entries even when maxLag is smaller, so the result can be
    // longer than maxLag + 1.
    std::vector<Quad> g(std::max(n, maxLag + 1));
    for (int c = n - 1; c >= 0; --c) {
        Quad sum = A[c][n];
        for (int j = c + 1; j < n; ++j) sum -= A[c][j] * g[j];
        g[c] = sum / A[c][c];
    }
    // Beyond lag p the recursion needs only the p lags before it; with p = 0 these values are
    // zero.
    for (int k = n; k <= maxLag; ++k) {
        Quad sum = 0;
        for (int l = 1; l <= p; ++l) sum += phi[l - 1] * g[k - l];
        g[k] = sum;
    }
    return g;
}

}  // namespace

std::vector<double> exactArAutocovariance(const std::vector<double>& phi, double sigma2, int maxLag) {
    const std::vector<Quad> g = quadArAutocovariance(phi, sigma2, maxLag);
    return std::vector<double>(g.begin(), g.begin() + maxLag + 1);
}

ExactTerms exactArTerms(const std::vector<double>& phi, double sigma2, const std::vector<double>& y) {
    const std::vector<Quad> gamma = quadArAutocovariance(phi, sigma2, static_cast<int>(y.size()));
    // LDL' of the Toeplitz matrix gamma(|i - j|), then e = L^-1 y.
    const std::size_t rows = y.size();
    std::vector<std::vector<Quad>> L(rows, std::vector<Quad>(rows, 0));
    std::vector<Quad> D(rows), e(rows);
    for (std::size_t j = 0; j < rows; ++j) {
        Quad d = gamma[0];
        for (std::size_t k = 0; k < j; ++k) d -= L[j][k] * L[j][k] * D[k];
        D[j] = d;
        for (std::size_t i = j + 1; i < rows; ++i) {
            Quad v = gamma[i - j];
            for (std::size_t k = 0; k < j; ++k) v -= L[i][k] * L[j][k] * D[k];
            L[i][j] = v / d;
        }
    }
    ExactTerms terms;
    for (std::size_t i = 0; i < rows; ++i) {
        Quad v = y[i];
        for (std::size_t k = 0; k < i; ++k) v -= L[i][k] * e[k];
        e[i] = v;
        terms.logDet += std::log(static_cast<double>(D[i]));
        terms.quadratic += static_cast<double>(e[i] * e[i] / D[i]);
        terms.f.push_back(static_cast<double>(D[i]));
    }
    return terms;
}

// Reads only the diagonal and lower triangle of Sigma, which must be positive definite because
// each D[j] is a divisor and goes through a logarithm. Rows are not exchanged, so e[i] depends on
// rows up to i alone.
Innovations innovations(const std::vector<std::vector<double>>& Sigma, const std::vector<double>& y) {
    const std::size_t n = y.size();
    std::vector<std::vector<double>> L(n, std::vector<double>(n, 0.0));
    std::vector<double> D(n);
    for (std::size_t j = 0; j < n; ++j) {
        double d = Sigma[j][j];
        for (std::size_t k = 0; k < j; ++k) d -= L[j][k] * L[j][k] * D[k];
        D[j] = d;
        L[j][j] = 1;
        for (std::size_t i = j + 1; i < n; ++i) {
            double v = Sigma[i][j];
            for (std::size_t k = 0; k < j; ++k) v -= L[i][k] * L[j][k] * D[k];
            L[i][j] = v / d;
        }
    }
    Innovations out;
    out.e.resize(n);
    out.f = D;
    for (std::size_t i = 0; i < n; ++i) {
        double v = y[i];
        for (std::size_t k = 0; k < i; ++k) v -= L[i][k] * out.e[k];
        out.e[i] = v;
        out.logDet += std::log(D[i]);
        out.quadratic += v * v / D[i];
    }
    return out;
}

double sine(double x) {
    // Reduced to [-pi, pi], then the Taylor series until its terms no longer count.
    const double pi = 3.14159265358979323846;
    const double r = x - 2.0 * pi * std::floor(x / (2.0 * pi) + 0.5);
    double term = r;
    double sum = r;
    for (int n = 1; std::fabs(term) > 1e-17 * std::fabs(sum); ++n) {
        term *= -r * r / ((2.0 * n) * (2.0 * n + 1.0));
        sum += term;
    }
    return sum;
}

// A null value still contributes its name, so the field exists but stays unset. Other pointers
// become owned here: the caller must not free them or give one to two fields.
mexhost::ArrayPtr modelStruct(const std::vector<Field>& fields) {
    std::vector<std::string> names;
    for (const Field& field : fields) names.push_back(field.name);
    mexhost::ArrayPtr model = mexhost::structScalar(names);
    for (const Field& field : fields)
        if (field.value != nullptr) mexhost::setField(model.get(), field.name, mexhost::ArrayPtr(field.value));
    return model;
}

mexhost::ArrayPtr modelWithout(const mxArray* full, const std::string& missing) {
    std::vector<Field> fields;
    for (int f = 0; f < mxGetNumberOfFields(full); ++f) {
        const std::string name = mxGetFieldNameByNumber(full, f);
        if (name == missing) continue;
        const mxArray* value = mxGetFieldByNumber(full, 0, f);
        const double* data = mxGetPr(value);
        // The values are copied because modelStruct takes ownership, while full keeps its own
        // arrays.
        std::vector<double> copy(data, data + mxGetNumberOfElements(value));
        fields.push_back({name, mexhost::doubleMatrix(static_cast<mwSize>(mxGetM(value)),
                                                      static_cast<mwSize>(mxGetN(value)), copy)
                                    .release()});
    }
    return modelStruct(fields);
}

mexhost::ArrayPtr column(const std::vector<double>& values) {
    return mexhost::doubleMatrix(static_cast<mwSize>(values.size()), 1, values);
}

mexhost::ArrayPtr exoModel(double p, double q, double x, mexhost::ArrayPtr traj, double sigma2, double obsErr) {
    return modelStruct({{"arOrder", mexhost::doubleScalar(p).release()},
                        {"maOrder", mexhost::doubleScalar(q).release()},
                        {"xOrder", mexhost::doubleScalar(x).release()},
                        {"TRAJ", traj.release()},
                        {"wnVariance", mexhost::doubleScalar(sigma2).release()},
                        {"obsErrPresent", mexhost::doubleScalar(obsErr).release()}});
}

void replaceField(mxArray* structure, const std::string& name, mexhost::ArrayPtr value) {
    // Claims the present value before the field is overwritten, when its pointer would be lost; it
    // is destroyed on return, after the new value is in place.
    mexhost::ArrayPtr old(mxGetField(structure, 0, name.c_str()));
    mexhost::setField(structure, name, std::move(value));
}

}  // namespace kalmanref

// The tests of absurd orders ask for terabytes, which the host must refuse with its
// out-of-memory error; under AddressSanitizer that needs the allocator to return null.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KALMAN_TESTS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(KALMAN_TESTS_ASAN)
// The sanitizer runtime finds this hook by its unmangled name at startup, hence the C linkage.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
#endif
