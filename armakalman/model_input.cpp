#include "model_input.h"

#include <cmath>
#include <cstdio>

#include "error_id.h"
#include "series_model.h"

namespace armakalman {

namespace {

// The largest int32_t, which a double holds exactly, so a range test against it before a cast is
// exact.
constexpr double kMaxInt32 = 2147483647.0;

[[noreturn]] void refuse(const char* message) {
    mexErrMsgIdAndTxt(mexplugins::errorId("badInput").text, "%s", message);
    // mexErrMsgIdAndTxt does not return; some hosts' headers do not say so.
    for (;;) {
    }
}

template <class... Args>
[[noreturn]] void refuseFormatted(const char* format, Args... args) {
    // snprintf cuts a longer message to 319 characters and still terminates it.
    char text[320];
    std::snprintf(text, sizeof text, format, args...);
    refuse(text);
}

// Looks in element 0, so further elements of a structure array are ignored.
const mxArray* field(const mxArray* model, const char* name) {
    const mxArray* value = mxGetField(model, 0, name);
    if (value == nullptr) refuseFormatted("The model structure lacks the field '%s'.", name);
    return value;
}

// The first value of a non-empty real numeric field.
double firstValue(const mxArray* model, const char* name) {
    const mxArray* value = field(model, name);
    // mxIsNumeric is false for logical arrays, so they are admitted separately; this lets a switch
    // be given as true or false.
    const bool number = mxIsNumeric(value) || mxGetClassID(value) == mxLOGICAL_CLASS;
    if (!number || mxIsComplex(value) || mxIsEmpty(value))
        refuseFormatted("The model field '%s' must be a non-empty real number.", name);
    return mxGetScalar(value);
}

}  // namespace

void requireCounts(int nlhs, int nrhs, int maxOutputs, const char* outputs) {
    if (nrhs < 2) refuse("Two inputs required: the parameter vector and the model structure.");
    if (nlhs > maxOutputs)
        refuseFormatted("Too many outputs: at most %d (%s), %d requested.", maxOutputs, outputs, nlhs);
}

const double* parameterVector(const mxArray* params, std::size_t& count) {
    if (!isRealDouble(params)) refuse("The parameter vector (input 1) must be a full real double array.");
    count = mxGetNumberOfElements(params);
    return mxGetPr(params);
}

void requireModel(const mxArray* model) {
    if (!mxIsStruct(model)) refuse("The model (input 2) must be a structure.");
    if (mxGetNumberOfElements(model) < 1) refuse("The model structure (input 2) is empty.");
}

int32_t integerField(const mxArray* model, const char* name, int32_t lowest) {
    const double value = std::trunc(firstValue(model, name));
    // Written as a negated range test so that NaN, which fails both comparisons, is refused along
    // with the infinities. Truncation comes first: 2.9 becomes 2, and -0.5 passes a lowest of 0
    // and becomes 0.
    if (!(value >= lowest && value <= kMaxInt32))
        refuseFormatted("The model field '%s' must be a finite number from %d to 2147483647.", name, lowest);
    return static_cast<int32_t>(value);
}

int32_t switchField(const mxArray* model, const char* name) {
    const double value = std::trunc(firstValue(model, name));
    if (!std::isfinite(value)) refuseFormatted("The model field '%s' must be a finite number.", name);
    // Because of the truncation 0.5 counts as off, while -1 and 2 both give 1.
    return value == 0.0 ? 0 : 1;
}

const double* trajectoryField(const mxArray* model, int64_t columns, const char* layout, int32_t& N) {
    const mxArray* traj = field(model, "TRAJ");
    // The dimension test matters because mxGetN multiplies all dimensions after the first, so a
    // 3-D array would otherwise pass as a wide matrix.
    if (!isRealDouble(traj) || mxGetNumberOfDimensions(traj) != 2)
        refuse("The model field 'TRAJ' must be a real double matrix.");
    const std::size_t rows = mxGetM(traj);
    const std::size_t have = mxGetN(traj);
    if (rows > static_cast<std::size_t>(kMaxInt32)) refuse("The model field 'TRAJ' has more than 2147483647 rows.");
    // Extra columns are accepted, and a requirement of 0 admits a matrix without columns.
    if (static_cast<int64_t>(have) < columns)
        refuseFormatted("The model field 'TRAJ' must have at least %lld columns (%s); it has %llu.",
                        static_cast<long long>(columns), layout, static_cast<unsigned long long>(have));
    N = static_cast<int32_t>(rows);
    return mxGetPr(traj);
}

const double* varianceField(const mxArray* model) {
    const mxArray* value = field(model, "wnVariance");
    if (!isRealDouble(value) || mxIsEmpty(value))
        refuse("The model field 'wnVariance' must be a non-empty real double array.");
    // The check covers the first value; later elements of the array are not examined.
    Message message;
    if (!checkVariance(mxGetPr(value)[0], message)) refuse(message);
    return mxGetPr(value);
}

int32_t connectionFields(const mxArray* model, int32_t nExoIn, int32_t nNodes, int32_t*& connFrom, int32_t*& connTo) {
    const mxArray* from = field(model, "connFrom");
    const mxArray* to = field(model, "connTo");
    const char* names[2] = {"connFrom", "connTo"};
    const mxArray* lists[2] = {from, to};
    for (int i = 0; i < 2; ++i) {
        const mxArray* list = lists[i];
        // Accepts a row, a column or an empty matrix, but not a larger matrix whose element order
        // would be ambiguous.
        const bool vector = mxGetNumberOfDimensions(list) == 2 && (mxGetM(list) <= 1 || mxGetN(list) <= 1);
        if (!isRealDouble(list) || !vector)
            refuseFormatted("The model field '%s' must be a real double vector of series numbers.", names[i]);
    }
    const std::size_t count = mxGetNumberOfElements(from);
    if (mxGetNumberOfElements(to) != count)
        refuseFormatted("The model fields 'connFrom' and 'connTo' must have the same length; they have %llu and %llu.",
                        static_cast<unsigned long long>(count),
                        static_cast<unsigned long long>(mxGetNumberOfElements(to)));
    if (count > static_cast<std::size_t>(kMaxInt32)) refuse("More than 2147483647 connections.");
    // Cleared before the early return so that an empty list leaves null pointers, not whatever the
    // caller held.
    connFrom = connTo = nullptr;
    if (count == 0) return 0;
    auto* fromNumbers = static_cast<int32_t*>(mxMalloc(count * sizeof(int32_t)));
    auto* toNumbers = static_cast<int32_t*>(mxMalloc(count * sizeof(int32_t)));
    Message message;
    if (!connectionNumbers(mxGetPr(from), mxGetPr(to), count, nExoIn, nNodes, fromNumbers, toNumbers, message))
        refuse(message);
    // The arrays are handed over after the conversion has succeeded, and from here they belong to
    // the caller.
    connFrom = fromNumbers;
    connTo = toNumbers;
    return static_cast<int32_t>(count);
}

// The counts are checked before prhs is touched, since prhs[0] and prhs[1] exist only with two
// inputs. An xOrder of -1 is allowed and means no input coefficients, because x + 1 is then 0.
ModelHead readModelHead(int nlhs, int nrhs, const mxArray* prhs[], int maxOutputs, const char* outputs) {
    requireCounts(nlhs, nrhs, maxOutputs, outputs);
    ModelHead head;
    head.params = parameterVector(prhs[0], head.count);
    requireModel(prhs[1]);
    head.p = integerField(prhs[1], "arOrder", 0);
    head.q = integerField(prhs[1], "maOrder", 0);
    head.x = integerField(prhs[1], "xOrder", -1);
    return head;
}

// A lower bound: surplus parameters are accepted and left unused by the count.
void requireParameterCount(std::size_t count, double needed, const char* layout) {
    if (needed > static_cast<double>(count))
        refuseFormatted("The parameter vector holds %llu values; the model needs %.0f (%s).",
                        static_cast<unsigned long long>(count), needed, layout);
}

}  // namespace armakalman
