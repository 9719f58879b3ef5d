// Independent references for the Kalman model tests: the exact Gaussian likelihood of an ARMA
// series from its autocovariance matrix, and model structures for the plug-ins.
#ifndef MEXPLUGINS_TESTS_KALMAN_REFERENCE_H
#define MEXPLUGINS_TESTS_KALMAN_REFERENCE_H

#include <string>
#include <vector>

#include "embedded_host.h"

namespace kalmanref {

// Autocovariances gamma(0 .. maxLag) of the ARMA process with noise variance sigma2, from
// its MA(infinity) weights summed until they are negligible (stationary AR parts only).
std::vector<double> armaAutocovariance(const std::vector<double>& phi, const std::vector<double>& theta, double sigma2,
                                       int maxLag);

// The exact Gaussian minus-two-log-likelihood terms (ln det Sigma, y' inv(Sigma) y) and the
// innovation variances of y (N consecutive rows) under the AR(p) process with noise variance sigma2,
// all in double-double precision (about 106 bits, double_double.h): the autocovariances from the
// Yule-Walker equations, then the LDL' factorisation of their Toeplitz matrix. Exact enough for
// AR parts so persistent (roots within 1e-14 of the unit circle) that neither the MA(infinity)
// sum nor a double solve is.
struct ExactTerms {
    double logDet = 0;
    double quadratic = 0;
    std::vector<double> f;
};
std::vector<double> exactArAutocovariance(const std::vector<double>& phi, double sigma2, int maxLag);
ExactTerms exactArTerms(const std::vector<double>& phi, double sigma2, const std::vector<double>& y);

// Innovations of y (the observed rows only, in order) under covariance Sigma, by the LDL'
// factorisation: e = L^-1 y, f = diag(D). Also ln det Sigma and y' inv(Sigma) y.
struct Innovations {
    std::vector<double> e;
    std::vector<double> f;
    double logDet = 0;
    double quadratic = 0;
};
Innovations innovations(const std::vector<std::vector<double>>& Sigma, const std::vector<double>& y);

// sin(x) for test series, computed here: Debian's 32-bit PowerPC C library runs a POWER9
// instruction (mffscrni) in sin, cos, tan and atan before it checks that the processor has one,
// so they die of an illegal instruction on every earlier PowerPC and under qemu-ppc.
double sine(double x);

// A model structure with the given fields; the structure takes the values (null leaves a field unset).
struct Field {
    std::string name;
    mxArray* value;
};
mexhost::ArrayPtr modelStruct(const std::vector<Field>& fields);

// A copy of the model structure `full` (double fields only) without its field `missing`.
mexhost::ArrayPtr modelWithout(const mxArray* full, const std::string& missing);

mexhost::ArrayPtr column(const std::vector<double>& values);

// The model structure of exodeviance and exoresiduals; the structure takes TRAJ.
mexhost::ArrayPtr exoModel(double p, double q, double x, mexhost::ArrayPtr traj, double sigma2, double obsErr = 1);

// Sets a field of a test-side structure, destroying the value it held (mxSetField leaves that to
// the caller).
void replaceField(mxArray* structure, const std::string& name, mexhost::ArrayPtr value);

}  // namespace kalmanref

#endif
