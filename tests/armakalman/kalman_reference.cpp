#include "kalman_reference.h"

#include <cmath>
#include <stdexcept>

namespace kalmanref {

std::vector<double> armaAutocovariance(const std::vector<double>& phi, const std::vector<double>& theta, double sigma2,
                                       int maxLag) {
    const int terms = 20000;
    std::vector<double> psi(terms + maxLag + 1, 0.0);
    for (int j = 0; j < static_cast<int>(psi.size()); ++j) {
        double value = j == 0 ? 1.0 : (j <= static_cast<int>(theta.size()) ? theta[j - 1] : 0.0);
        for (int l = 1; l <= static_cast<int>(phi.size()) && l <= j; ++l) value += phi[l - 1] * psi[j - l];
        psi[j] = value;
    }
    if (std::fabs(psi.back()) > 1e-30) throw std::logic_error("MA weights do not die out: AR part near a unit root");
    std::vector<double> gamma(maxLag + 1);
    for (int k = 0; k <= maxLag; ++k) {
        double sum = 0;
        for (int j = 0; j < terms; ++j) sum += psi[j] * psi[j + k];
        gamma[k] = sigma2 * sum;
    }
    return gamma;
}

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
    mexhost::ArrayPtr old(mxGetField(structure, 0, name.c_str()));
    mexhost::setField(structure, name, std::move(value));
}

}  // namespace kalmanref
