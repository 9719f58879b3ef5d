// The inputs shared by exodeviance and exoresiduals, read and checked before any core runs.
#ifndef ARMAKALMAN_EXO_MODEL_H
#define ARMAKALMAN_EXO_MODEL_H

#include <cstdint>

#include "mex.h"
#include "model_input.h"

namespace armakalman {

// obsErrSwitch holds 0 or 1, and it decides both how many TRAJ columns and how many parameters are
// demanded.
struct ExoModel : ModelHead {
    int32_t obsErrSwitch = 0;
    const double* traj = nullptr;
    int32_t N = 0;
    const double* sigma2 = nullptr;
};

inline ExoModel readExoModel(int nlhs, int nrhs, const mxArray* prhs[], const char* outputs) {
    ExoModel model;
    static_cast<ModelHead&>(model) = readModelHead(nlhs, nrhs, prhs, 3, outputs);
    const mxArray* fields = prhs[1];
    model.obsErrSwitch = switchField(fields, "obsErrPresent");
    // With the switch on, four columns are required although the third is unused, because the sd
    // sits in the fourth.
    if (model.obsErrSwitch != 0)
        model.traj = trajectoryField(fields, 4, "input, observation, unused, observation-error sd", model.N);
    else
        model.traj = trajectoryField(fields, 2, "input, observation", model.N);
    model.sigma2 = varianceField(fields);
    // Summed in double, where large orders cannot overflow. With p = 2, q = 1 and x = 0 this gives
    // 4; with the switch off the sd is a parameter too, so 5 are needed.
    const double coefficients = static_cast<double>(model.p) + model.q + model.x + 1;
    if (model.obsErrSwitch != 0)
        requireParameterCount(model.count, coefficients, "p + q + x + 1: AR, MA and input coefficients");
    else
        requireParameterCount(model.count, coefficients + 1,
                              "p + q + x + 2: AR, MA and input coefficients, then the observation-error sd");
    return model;
}

}  // namespace armakalman

#endif
