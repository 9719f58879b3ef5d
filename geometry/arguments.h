// Argument checks shared by the geometry entries: what would otherwise be silently misread
// (complex or N-D point sets, a cut-off given as a vector, text or cell) is refused before any
// output exists, with the same words in every host.
#ifndef MEXPLUGINS_GEOMETRY_ARGUMENTS_H
#define MEXPLUGINS_GEOMETRY_ARGUMENTS_H

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "error_id.h"
#include "mex.h"

namespace geometry {

inline const char* className(const mxArray* array) {
    switch (mxGetClassID(array)) {
        case mxCELL_CLASS: return "cell";
        case mxSTRUCT_CLASS: return "struct";
        case mxLOGICAL_CLASS: return "logical";
        case mxCHAR_CLASS: return "char";
        case mxDOUBLE_CLASS: return "double";
        case mxSINGLE_CLASS: return "single";
        case mxINT8_CLASS: return "int8";
        case mxUINT8_CLASS: return "uint8";
        case mxINT16_CLASS: return "int16";
        case mxUINT16_CLASS: return "uint16";
        case mxINT32_CLASS: return "int32";
        case mxUINT32_CLASS: return "uint32";
        case mxINT64_CLASS: return "int64";
        case mxUINT64_CLASS: return "uint64";
        case mxFUNCTION_CLASS: return "function_handle";
        default: return "unknown";
    }
}

// Decimal text (snprintf: std::to_string would make the plug-in impossible to unload).
inline std::string decimal(long long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%lld", value);
    return text;
}

// "2-by-1-by-2"
inline std::string sizeText(const mxArray* array) {
    const auto ndims = static_cast<long long>(mxGetNumberOfDimensions(array));
    const auto* dims = mxGetDimensions(array);
    std::string text;
    for (long long d = 0; d < ndims; ++d) {
        if (d > 0) text += "-by-";
        text += decimal(static_cast<long long>(dims[d]));
    }
    return text;
}

// "a complex 1-by-2 double array", "a sparse 2-by-2 double array", "a 1-by-1 cell array".
inline std::string describe(const mxArray* array) {
    std::string text = "a ";
    if (mxIsSparse(array)) text += "sparse ";
    if (mxIsComplex(array)) text += "complex ";
    return text + sizeText(array) + " " + className(array) + " array";
}

[[noreturn]] inline void refuse(const std::string& message) {
    mexErrMsgIdAndTxt(mexplugins::errorId("badInput").text, "%s", message.c_str());
    for (;;) {
    }
}

inline bool isFullDouble(const mxArray* array) {
    return mxIsDouble(array) && !mxIsSparse(array);
}

// The two point sets are full double: the plug-ins' own check and words.
inline void checkDoublePointSets(const mxArray* X1, const mxArray* X2) {
    if (!isFullDouble(X1) || !isFullDouble(X2))
        mexErrMsgIdAndTxt(mexplugins::errorId("notDouble").text, "%s", "Input argument must be of type double.");
}

// One point per row: an N-D array is refused before its columns are counted, as the host reads
// its trailing dimensions as columns (2-by-2-by-2 would be 4 columns).
inline void checkPointMatrices(const mxArray* X1, const mxArray* X2) {
    const mxArray* sets[2] = {X1, X2};
    for (int k = 0; k < 2; ++k) {
        if (mxGetNumberOfDimensions(sets[k]) > 2)
            refuse("Point coordinates must be a matrix with one point per row: X" + decimal(k + 1) + " is " +
                   describe(sets[k]) + ".");
    }
}

// Beyond the plug-ins' own checks, which come first: real coordinates.
inline void checkRealPoints(const mxArray* X1, const mxArray* X2) {
    const mxArray* sets[2] = {X1, X2};
    for (int k = 0; k < 2; ++k) {
        if (mxIsComplex(sets[k]))
            refuse("Point coordinates must be real: X" + decimal(k + 1) + " is " + describe(sets[k]) + ".");
    }
}

// A real numeric or logical scalar, full or sparse; `what` names it in the refusal.
inline double scalarArgument(const mxArray* array, const char* what) {
    const bool numeric = mxIsNumeric(array) || mxGetClassID(array) == mxLOGICAL_CLASS;
    if (!numeric || mxIsComplex(array) || mxGetNumberOfElements(array) != 1)
        refuse(std::string(what) + " must be a real numeric or logical scalar; it is " + describe(array) + ".");
    if (mxIsSparse(array)) {
        // A sparse scalar holds its value only when it is non-zero.
        if (mxGetJc(array)[1] == 0) return 0.0;
        if (mxIsDouble(array)) return mxGetPr(array)[0];
    }
    return mxGetScalar(array);
}

// Rows or columns of a point set as the 32-bit count the plug-ins work with.
inline int32_t toCount(size_t size) {
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        mexErrMsgIdAndTxt(mexplugins::errorId("tooManyPoints").text, "%s",
                          "Point sets with more than 2147483647 points or coordinates are not supported.");
    return static_cast<int32_t>(size);
}

// Points and coordinates of two checked point sets, refused unless both have the same number of
// coordinates, at most 3.
struct PointSetSizes {
    int32_t M;
    int32_t N;
    int32_t dims;
};

inline PointSetSizes pointSetSizes(const mxArray* X1, const mxArray* X2) {
    const int32_t M = toCount(mxGetM(X1));
    const int32_t D1 = toCount(mxGetN(X1));
    const int32_t N = toCount(mxGetM(X2));
    const int32_t D2 = toCount(mxGetN(X2));
    if (D1 > 3 || D2 > 3)
        mexErrMsgIdAndTxt(mexplugins::errorId("tooManyDimensions").text, "%s",
                          "Point coordinates in more than 3 dimensions are not supported.");
    if (D1 != D2)
        mexErrMsgIdAndTxt(mexplugins::errorId("dimensionMismatch").text, "%s",
                          "The points in the coordinate matrices have different number of dimensions.");
    return {M, N, D1};
}

}  // namespace geometry

#endif
