// Host API of the embedded host: the subset of the MATLAB external interface that the plug-ins
// use, with the standard names, types and class codes. Plug-in sources include "mex.h" and build
// unchanged against this header, GNU Octave's or MATLAB's.
#ifndef MEXHOST_MEX_H
#define MEXHOST_MEX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define MEXHOST_NORETURN __attribute__((noreturn))
#define MEXHOST_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define MEXHOST_NORETURN
#define MEXHOST_PRINTF(f, a)
#endif

// Sizes and indices are 32-bit signed here; other hosts differ, so plug-ins never rely on it.
typedef int32_t mwSize;
typedef int32_t mwIndex;
typedef int32_t mwSignedIndex;

typedef uint16_t mxChar;

typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS = 1,
    mxSTRUCT_CLASS = 2,
    mxLOGICAL_CLASS = 3,
    mxCHAR_CLASS = 4,
    mxVOID_CLASS = 5,
    mxDOUBLE_CLASS = 6,
    mxSINGLE_CLASS = 7,
    mxINT8_CLASS = 8,
    mxUINT8_CLASS = 9,
    mxINT16_CLASS = 10,
    mxUINT16_CLASS = 11,
    mxINT32_CLASS = 12,
    mxUINT32_CLASS = 13,
    mxINT64_CLASS = 14,
    mxUINT64_CLASS = 15,
    mxFUNCTION_CLASS = 16
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

typedef struct HostArray HostArray;
typedef HostArray mxArray;

// The entry every plug-in exports.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Queries.
size_t mxGetM(const mxArray* array);
size_t mxGetN(const mxArray* array);
size_t mxGetNumberOfElements(const mxArray* array);
mwSize mxGetNumberOfDimensions(const mxArray* array);
const mwSize* mxGetDimensions(const mxArray* array);
size_t mxGetElementSize(const mxArray* array);
mxClassID mxGetClassID(const mxArray* array);
int mxIsDouble(const mxArray* array);
int mxIsInt32(const mxArray* array);
int mxIsUint8(const mxArray* array);
int mxIsChar(const mxArray* array);
int mxIsStruct(const mxArray* array);
int mxIsNumeric(const mxArray* array);
int mxIsSparse(const mxArray* array);
int mxIsComplex(const mxArray* array);
int mxIsEmpty(const mxArray* array);
int mxGetNumberOfFields(const mxArray* array);

// Data.
double* mxGetPr(const mxArray* array);
void* mxGetData(const mxArray* array);
double mxGetScalar(const mxArray* array);
int mxGetString(const mxArray* array, char* buffer, mwSize bufferLength);
mxArray* mxGetField(const mxArray* array, mwIndex index, const char* fieldName);
void mxSetField(mxArray* array, mwIndex index, const char* fieldName, mxArray* value);

// Sparse storage.
mwIndex* mxGetIr(const mxArray* array);
mwIndex* mxGetJc(const mxArray* array);
mwSize mxGetNzmax(const mxArray* array);
void mxSetNzmax(mxArray* array, mwSize nzmax);
void mxSetPr(mxArray* array, double* pr);
void mxSetIr(mxArray* array, mwIndex* ir);
void mxSetJc(mxArray* array, mwIndex* jc);

// Creation and destruction. New numeric arrays are zero-filled.
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity);
mxArray* mxCreateDoubleScalar(double value);
mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classId, mxComplexity complexity);
mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classId, mxComplexity complexity);
mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity);
mxArray* mxCreateString(const char* text);
mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** fieldNames);
void mxDestroyArray(mxArray* array);

// Special values.
int mxIsNaN(double value);
int mxIsInf(double value);
double mxGetNaN(void);
double mxGetInf(void);
double mxGetEps(void);

// Memory that the call frame reclaims unless it is attached to a returned array.
void* mxMalloc(size_t bytes);
void* mxCalloc(size_t count, size_t size);
void* mxRealloc(void* block, size_t bytes);
void mxFree(void* block);

// Calls back into the host, console and errors.
int mexCallMATLAB(int nlhs, mxArray* plhs[], int nrhs, mxArray* prhs[], const char* functionName);
int mexPrintf(const char* format, ...) MEXHOST_PRINTF(1, 2);
MEXHOST_NORETURN void mexErrMsgTxt(const char* message);
MEXHOST_NORETURN void mxErrMsgTxt(const char* message);

#ifdef __cplusplus
}
#endif

#endif
