// The usual inputs of the four Kalman model entries: a parameter vector and a model structure
// whose fields hold small orders, a trajectory and connection lists.
#ifndef MEXPLUGINS_FUZZ_KALMAN_USUAL_H
#define MEXPLUGINS_FUZZ_KALMAN_USUAL_H

#include "cov_kalman_init_host.h"
#include "entry_fuzzer.h"

namespace entryfuzz {

inline Entry kalmanEntry(const char* plugin, int maxOutputs, bool mesh) {
    auto usual = [](mxClassID classId, mwSize maxRows, mwSize maxCols) {
        UsualInput input;
        input.classId = classId;
        input.maxRows = maxRows;
        input.maxCols = maxCols;
        return input;
    };
    const UsualInput scalar = usual(mxDOUBLE_CLASS, 1, 1);
    const UsualInput list = usual(mxDOUBLE_CLASS, 4, 1);
    const UsualInput traj = usual(mxDOUBLE_CLASS, 40, 8);
    UsualInput model = usual(mxSTRUCT_CLASS, 1, 1);
    if (mesh) {
        model.words = {"arOrder", "maOrder", "xOrder", "TRAJ", "wnVariance", "connFrom", "connTo", "nExoIn", "nNodes"};
        model.fields = {scalar, scalar, scalar, traj, scalar, list, list, scalar, scalar};
    } else {
        model.words = {"arOrder", "maOrder", "xOrder", "TRAJ", "wnVariance", "obsErrPresent"};
        model.fields = {scalar, scalar, scalar, traj, scalar, scalar};
    }
    Entry entry{plugin, 2, maxOutputs, {usual(mxDOUBLE_CLASS, 16, 1), model}};
    entry.setUp = armakalman::registerCovKalmanInit;
    return entry;
}

}  // namespace entryfuzz

#endif
