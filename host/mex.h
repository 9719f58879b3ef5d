// Host API of the embedded host: the subset of the MATLAB external interface that the plug-ins
// use, with the standard names, types and class codes. Plug-in sources include "mex.h" and build
// unchanged against this header, GNU Octave's or MATLAB's.
//
// The embedded host is the strictest of the three: where MATLAB and Octave differ, or promise
// nothing, it follows the stricter behaviour or reports a fault (CallResult::faults), so a
// plug-in that passes here works in both. The notes below say where the hosts differ
// ("MATLAB:", "Octave:") and what happens here ("Here:"). General rules:
// - Only the thread running the entry may call the host (MATLAB; Octave does not check and its
//   state is not thread-safe). Here: during a call any other thread's call is a fault and does
//   nothing (returns 0/NULL; an error operation ends that thread only).
// - Inputs are read-only. Here: writing one, or handing it to a changing operation, is a fault.
// - Arrays and mxMalloc memory the call neither returns nor makes persistent are reclaimed when
//   the call ends, in all three hosts.
#ifndef MEXHOST_MEX_H
#define MEXHOST_MEX_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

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
typedef bool mxLogical;

// The entry every plug-in exports.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Queries. Class tests are plain comparisons of the class; mxIsNumeric is false for logical and
// char. This host stores double, int32, uint8, logical, char and structures only (real, never
// complex); mxIsCell is always false here.
size_t mxGetM(const mxArray* array);
size_t mxGetN(const mxArray* array);
size_t mxGetNumberOfElements(const mxArray* array);
mwSize mxGetNumberOfDimensions(const mxArray* array);
const mwSize* mxGetDimensions(const mxArray* array);
size_t mxGetElementSize(const mxArray* array);
mxClassID mxGetClassID(const mxArray* array);
const char* mxGetClassName(const mxArray* array);
int mxIsClass(const mxArray* array, const char* className);
int mxIsDouble(const mxArray* array);
int mxIsSingle(const mxArray* array);
int mxIsInt8(const mxArray* array);
int mxIsInt16(const mxArray* array);
int mxIsInt32(const mxArray* array);
int mxIsInt64(const mxArray* array);
int mxIsUint8(const mxArray* array);
int mxIsUint16(const mxArray* array);
int mxIsUint32(const mxArray* array);
int mxIsUint64(const mxArray* array);
int mxIsLogical(const mxArray* array);
int mxIsChar(const mxArray* array);
int mxIsStruct(const mxArray* array);
int mxIsCell(const mxArray* array);
int mxIsNumeric(const mxArray* array);
int mxIsSparse(const mxArray* array);
int mxIsComplex(const mxArray* array);
int mxIsEmpty(const mxArray* array);
int mxIsScalar(const mxArray* array);
int mxIsLogicalScalar(const mxArray* array);
int mxIsLogicalScalarTrue(const mxArray* array);
// MATLAB and Octave: 0 for a non-structure.
int mxGetNumberOfFields(const mxArray* array);

// Data. An array keeps the data, Ir and Jc pointers it was given: after mxRealloc or mxFree of
// such a block it points at freed memory (Octave, MATLAB). Here: every operation that reads the
// array's storage (mxGetPr, mxGetData, mxGetIr, mxGetJc, mxGetScalar, mxGetString,
// mxArrayToString, mxDuplicateArray, mexCallMATLAB) and returning it are faults until
// mxSetPr/mxSetIr/mxSetJc name a live block again.
// mxGetPr of a non-double array: MATLAB and Octave give the data anyway; here NULL, so reading
// another class as doubles fails at once. mxGetData of a structure is NULL here.
double* mxGetPr(const mxArray* array);
void* mxGetData(const mxArray* array);
mxLogical* mxGetLogicals(const mxArray* array);
mxChar* mxGetChars(const mxArray* array);
// Octave: an error for an empty array ("invalid conversion from real matrix to real scalar") and
// for a structure; MATLAB: undefined for an empty array. Here: a host error for both, so a
// plug-in must test first. A sparse array without entries gives 0 in all three.
double mxGetScalar(const mxArray* array);
// Returns 1 when the array is not char or the buffer is too short. MATLAB copies what fits,
// Octave leaves the buffer untouched. Here: the buffer is filled with '#' (NUL-ended), so a
// plug-in that ignores the result sees nonsense.
int mxGetString(const mxArray* array, char* buffer, mwSize bufferLength);
// The text in mxMalloc memory the call owns (free it with mxFree or let the call reclaim it);
// NULL for a non-char array, in all three.
char* mxArrayToString(const mxArray* array);

// Structures. Octave raises an error when mxGetField, mxGetFieldByNumber or mxGetFieldNumber is
// given a non-structure; MATLAB returns NULL or -1. Here: the host error, as Octave. A missing
// field or element gives NULL (-1 for mxGetFieldNumber) everywhere.
mxArray* mxGetField(const mxArray* array, mwIndex index, const char* fieldName);
mxArray* mxGetFieldByNumber(const mxArray* array, mwIndex index, int fieldNumber);
int mxGetFieldNumber(const mxArray* array, const char* fieldName);
const char* mxGetFieldNameByNumber(const mxArray* array, int fieldNumber);
// The structure takes the value; a value it replaces is not freed (all three): here it goes back
// to the call, which reclaims it. Giving a value another structure holds is a fault here.
void mxSetField(mxArray* array, mwIndex index, const char* fieldName, mxArray* value);
void mxSetFieldByNumber(mxArray* array, mwIndex index, int fieldNumber, mxArray* value);
// The new field's number (an existing field's number if it exists); -1 on failure.
int mxAddField(mxArray* array, const char* fieldName);

// Sparse storage. mxSetNzmax: MATLAB reallocates Ir and the values to the new capacity; Octave
// and this host change only the capacity, so the plug-in resizes both blocks itself (the check at
// return insists they hold the capacity).
mwIndex* mxGetIr(const mxArray* array);
mwIndex* mxGetJc(const mxArray* array);
mwSize mxGetNzmax(const mxArray* array);
void mxSetNzmax(mxArray* array, mwSize nzmax);
// The array takes the block (from mxMalloc/mxCalloc/mxRealloc); the block it held is not freed
// (all three): here it goes back to the call. A block another array holds is a fault here.
void mxSetPr(mxArray* array, double* pr);
void mxSetData(mxArray* array, void* data);
// The shape only; no storage is allocated or freed (all three), so the data block (Jc for a
// sparse array) must hold what the new shape needs by the time the array is returned, which the
// check at return insists on here. mxSetN of an N-D array leaves it 2-D (M by n) here. A negative
// value is a fault here, as a negative dimension at creation.
void mxSetM(mxArray* array, mwSize m);
void mxSetN(mxArray* array, mwSize n);
void mxSetIr(mxArray* array, mwIndex* ir);
void mxSetJc(mxArray* array, mwIndex* jc);

// Creation and destruction. New arrays are zero-filled in all three. A negative dimension: MATLAB
// treats it as 0, Octave fails the allocation; here it is a fault. Out of memory ends the call
// with "Out of memory." (Octave: "failed to allocate N bytes of memory").
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity);
mxArray* mxCreateDoubleScalar(double value);
mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classId, mxComplexity complexity);
mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classId, mxComplexity complexity);
mxArray* mxCreateLogicalMatrix(mwSize m, mwSize n);
mxArray* mxCreateLogicalArray(mwSize ndim, const mwSize* dims);
mxArray* mxCreateLogicalScalar(mxLogical value);
mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity);
mxArray* mxCreateString(const char* text);
mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** fieldNames);
mxArray* mxCreateStructArray(mwSize ndim, const mwSize* dims, int nfields, const char** fieldNames);
// A deep copy (full, sparse with its whole capacity, char, structure) that the call owns.
mxArray* mxDuplicateArray(const mxArray* array);
// Destroying an input or a structure's field value is a fault here (a crash or a double free in
// MATLAB and Octave).
void mxDestroyArray(mxArray* array);

// Special values.
int mxIsNaN(double value);
int mxIsInf(double value);
int mxIsFinite(double value);
double mxGetNaN(void);
double mxGetInf(void);
double mxGetEps(void);

// Memory that the call reclaims unless it is attached to a returned array or made persistent.
// Fresh mxMalloc and mxRealloc memory holds garbage in MATLAB and Octave; here it is filled with
// 0xA5 bytes, so reading it before writing shows. mxCalloc memory is zeroed in all three.
// mxMalloc/mxCalloc failing end the call with an error in all three. mxRealloc failing: MATLAB
// documents an error, Octave returns NULL and keeps the old block; here NULL, as Octave, so a
// plug-in must check it. mxRealloc always moves the block here (real hosts may grow it in place):
// an array that held the old block keeps the old, now freed, pointer (see Data above).
void* mxMalloc(size_t bytes);
void* mxCalloc(size_t count, size_t size);
void* mxRealloc(void* block, size_t bytes);
// Freeing a block the host did not allocate, or one an input holds, is a fault here.
void mxFree(void* block);

// Kept across calls until the plug-in frees it or is unloaded. MATLAB and Octave leak what a
// plug-in keeps and never frees; here unloading reclaims it and reports it as a fault.
void mexMakeArrayPersistent(mxArray* array);
void mexMakeMemoryPersistent(void* block);
// Runs when the plug-in is unloaded (clear, or the host exits), as a call of its own: it may free
// what it kept, and errors and faults in it are reported. Returns 0.
int mexAtExit(void (*exitFunction)(void));
// A locked plug-in is not unloaded by clear (all three). Here mexUnlock without a lock is a fault
// (Octave warns).
void mexLock(void);
void mexUnlock(void);
bool mexIsLocked(void);

// Calls back into the host. Here the plug-in receives arrays it owns (copies where the function
// returned an input or an array it does not own) and the function's outputs are checked as an
// entry's are. A failing function ends the call with its error, in all three.
int mexCallMATLAB(int nlhs, mxArray* plhs[], int nrhs, mxArray* prhs[], const char* functionName);
// 1: an error in a later mexCallMATLAB of this call (the function's or the call's own) makes it
// return 1, with no output, instead of ending the call; 0: errors end the call again. An
// interrupt (Ctrl-C) is never trapped. As in Octave, the flag lasts for the current call only.
void mexSetTrapFlag(int flag);
int mexPrintf(const char* format, ...) MEXHOST_PRINTF(1, 2);
// Warnings go to the console ("Warning: text") and to the list tests read. MATLAB and Octave
// print them with their own prefixes.
void mexWarnMsgTxt(const char* message);
void mexWarnMsgIdAndTxt(const char* identifier, const char* format, ...) MEXHOST_PRINTF(2, 3);
// The error operations never return: they unwind to the host with the text (and identifier).
// Octave throws a C++ exception derived from std::exception, so a plug-in's
// catch (const std::exception&) swallows it and the call goes on; MATLAB unwinds past C++
// handlers. Here a std::exception is thrown as in Octave, and a plug-in that catches it and
// returns is reported as a fault. Octave puts "NAME: " before the text; this host does not.
MEXHOST_NORETURN void mexErrMsgTxt(const char* message);
// The name of the function the host is running (the plug-in's file name without its suffix), as
// in MATLAB and Octave; "" outside a call.
const char* mexFunctionName(void);
MEXHOST_NORETURN void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) MEXHOST_PRINTF(2, 3);
MEXHOST_NORETURN void mxErrMsgTxt(const char* message);

#ifdef __cplusplus
}
#endif

#endif
