// Reading and checking the two inputs of the Kalman model entries, params and model, before any
// core runs: every refusal is a host error whose message names the problem.
#ifndef ARMAKALMAN_MODEL_INPUT_H
#define ARMAKALMAN_MODEL_INPUT_H

#include <cstddef>
#include <cstdint>

#include "mex.h"

namespace armakalman {

// A full real double array.
inline bool isRealDouble(const mxArray* array) {
    return mxIsDouble(array) && !mxIsComplex(array) && !mxIsSparse(array);
}

// At least two inputs and at most maxOutputs outputs (named in `outputs`, e.g. "L, S, M").
void requireCounts(int nlhs, int nrhs, int maxOutputs, const char* outputs);

// What every model entry reads first, in this order: the counts, the parameter vector, the model
// structure and its AR, MA and input orders.
struct ModelHead {
    const double* params = nullptr;
    std::size_t count = 0;  // values in params
    int32_t p = 0;
    int32_t q = 0;
    int32_t x = -1;
};
ModelHead readModelHead(int nlhs, int nrhs, const mxArray* prhs[], int maxOutputs, const char* outputs);

// Input 1: a full real double array; its values and their count.
const double* parameterVector(const mxArray* params, std::size_t& count);

// Input 2: a structure with at least one element.
void requireModel(const mxArray* model);

// A field holding a count or order, truncated toward zero; refused unless finite and from
// `lowest` to 2147483647.
int32_t integerField(const mxArray* model, const char* name, int32_t lowest);

// The observation-error switch: any finite number, truncated toward zero; nonzero selects TRAJ's
// error column.
int32_t switchField(const mxArray* model, const char* name);

// TRAJ: a real double matrix with at least `columns` columns; `layout` says what they hold.
const double* trajectoryField(const mxArray* model, int64_t columns, const char* layout, int32_t& N);

// wnVariance: a non-empty real double array whose first value is finite and not negative; its data.
const double* varianceField(const mxArray* model);

// connFrom and connTo: real double vectors of the same length. A connection whose connTo value,
// truncated, is a node number (nExoIn + 1 .. nExoIn + nNodes) is used, and its connFrom value must
// then be a series number 1 .. nExoIn + nNodes; the others are never read and become 0 in both
// arrays. Converted into two arrays of call memory (null when empty).
int32_t connectionFields(const mxArray* model, int32_t nExoIn, int32_t nNodes, int32_t*& connFrom, int32_t*& connTo);


// The parameter vector must hold `needed` values (a whole number, exact below 2^53; larger needs
// fail anyway); `layout` spells out how they are counted.
void requireParameterCount(std::size_t count, double needed, const char* layout);

}  // namespace armakalman

#endif
