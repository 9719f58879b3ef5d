// Array creation, queries and sparse storage of the host API.
#include <cmath>
#include <cstring>
#include <limits>

#include "runtime.h"

using mexhost::detail::BlockSlot;
using mexhost::detail::Runtime;

namespace {

Runtime& rt() {
    return Runtime::instance();
}

HostArray* get(const mxArray* array) {
    return rt().checked(array);
}

std::size_t numberOfElements(const HostArray* array) {
    std::size_t count = 0;
    mexhost::detail::elementCount(array->dims, count);
    return count;
}

std::size_t checkedBytes(std::size_t count, std::size_t size) {
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) rt().raise("Out of memory.");
    return count * size;
}

// A full array of a stored class, zero-filled.
HostArray* createFull(mxClassID classId, std::vector<mwSize> dims) {
    HostArray* array = rt().newArray(classId, std::move(dims));
    std::size_t count = 0;
    if (!mexhost::detail::elementCount(array->dims, count)) {
        rt().destroy(array);
        rt().raise("Out of memory.");
    }
    try {
        array->data = rt().allocate(checkedBytes(count, mexhost::detail::elementSize(classId)), true, array);
    } catch (...) {
        rt().destroy(array);
        throw;
    }
    return array;
}

bool isStoredNumeric(mxClassID classId) {
    return classId == mxDOUBLE_CLASS || classId == mxINT32_CLASS || classId == mxUINT8_CLASS;
}

}  // namespace

extern "C" {

size_t mxGetM(const mxArray* array) {
    return static_cast<size_t>(get(array)->dims[0]);
}

size_t mxGetN(const mxArray* array) {
    const HostArray* host = get(array);
    size_t n = 1;
    for (size_t i = 1; i < host->dims.size(); ++i) n *= static_cast<size_t>(host->dims[i]);
    return n;
}

size_t mxGetNumberOfElements(const mxArray* array) {
    return numberOfElements(get(array));
}

mwSize mxGetNumberOfDimensions(const mxArray* array) {
    return static_cast<mwSize>(get(array)->dims.size());
}

const mwSize* mxGetDimensions(const mxArray* array) {
    return get(array)->dims.data();
}

size_t mxGetElementSize(const mxArray* array) {
    return mexhost::detail::elementSize(get(array)->classId);
}

mxClassID mxGetClassID(const mxArray* array) {
    return get(array)->classId;
}

int mxIsDouble(const mxArray* array) {
    return get(array)->classId == mxDOUBLE_CLASS;
}
int mxIsInt32(const mxArray* array) {
    return get(array)->classId == mxINT32_CLASS;
}
int mxIsUint8(const mxArray* array) {
    return get(array)->classId == mxUINT8_CLASS;
}
int mxIsChar(const mxArray* array) {
    return get(array)->classId == mxCHAR_CLASS;
}
int mxIsStruct(const mxArray* array) {
    return get(array)->classId == mxSTRUCT_CLASS;
}
int mxIsNumeric(const mxArray* array) {
    return isStoredNumeric(get(array)->classId);
}
int mxIsSparse(const mxArray* array) {
    return get(array)->sparse;
}
int mxIsComplex(const mxArray* array) {
    get(array);
    return 0;
}
int mxIsEmpty(const mxArray* array) {
    return numberOfElements(get(array)) == 0;
}

int mxGetNumberOfFields(const mxArray* array) {
    const HostArray* host = get(array);
    return host->classId == mxSTRUCT_CLASS ? static_cast<int>(host->fieldNames.size()) : 0;
}

double* mxGetPr(const mxArray* array) {
    HostArray* host = get(array);
    return host->classId == mxDOUBLE_CLASS ? static_cast<double*>(host->data) : nullptr;
}

void* mxGetData(const mxArray* array) {
    HostArray* host = get(array);
    return host->classId == mxSTRUCT_CLASS ? nullptr : host->data;
}

double mxGetScalar(const mxArray* array) {
    const HostArray* host = get(array);
    if (host->sparse) {
        bool empty = host->jc == nullptr || host->jc[host->dims[1]] == 0 || host->data == nullptr;
        return empty ? 0.0 : static_cast<const double*>(host->data)[0];
    }
    if (numberOfElements(host) == 0 || host->data == nullptr) return 0.0;
    switch (host->classId) {
        case mxDOUBLE_CLASS: return static_cast<const double*>(host->data)[0];
        case mxINT32_CLASS: return static_cast<const int32_t*>(host->data)[0];
        case mxUINT8_CLASS: return static_cast<const uint8_t*>(host->data)[0];
        case mxCHAR_CLASS: return static_cast<const mxChar*>(host->data)[0];
        default: return 0.0;
    }
}

int mxGetString(const mxArray* array, char* buffer, mwSize bufferLength) {
    const HostArray* host = get(array);
    if (buffer == nullptr || bufferLength <= 0) return 1;
    if (host->classId != mxCHAR_CLASS) {
        buffer[0] = '\0';
        return 1;
    }
    size_t count = numberOfElements(host);
    size_t room = static_cast<size_t>(bufferLength) - 1;
    size_t copied = count < room ? count : room;
    const auto* chars = static_cast<const mxChar*>(host->data);
    for (size_t i = 0; i < copied; ++i) buffer[i] = static_cast<char>(chars[i]);
    buffer[copied] = '\0';
    return copied == count ? 0 : 1;
}

mxArray* mxGetField(const mxArray* array, mwIndex index, const char* fieldName) {
    const HostArray* host = get(array);
    if (host->classId != mxSTRUCT_CLASS || fieldName == nullptr || index < 0 ||
        static_cast<size_t>(index) >= numberOfElements(host))
        return nullptr;
    size_t nfields = host->fieldNames.size();
    for (size_t f = 0; f < nfields; ++f) {
        if (host->fieldNames[f] == fieldName) return host->fields[static_cast<size_t>(index) * nfields + f];
    }
    return nullptr;
}

void mxSetField(mxArray* array, mwIndex index, const char* fieldName, mxArray* value) {
    HostArray* host = get(array);
    HostArray* field = value == nullptr ? nullptr : get(value);
    if (host->classId != mxSTRUCT_CLASS || fieldName == nullptr || index < 0 ||
        static_cast<size_t>(index) >= numberOfElements(host))
        rt().raiseFault("mxSetField was given no structure element of that index.");
    if (field != nullptr && (field->parent != nullptr || field == host))
        rt().raiseFault("mxSetField was given an array that another structure holds.");
    size_t nfields = host->fieldNames.size();
    for (size_t f = 0; f < nfields; ++f) {
        if (host->fieldNames[f] != fieldName) continue;
        HostArray*& slot = host->fields[static_cast<size_t>(index) * nfields + f];
        if (slot != nullptr) {
            // Hosts leave the replaced value to its maker; during a call the frame reclaims it.
            slot->parent = nullptr;
            if (rt().frame() != nullptr) {
                slot->frameOwned = true;
                rt().frame()->arrays.insert(slot);
            }
        }
        slot = field;
        if (field != nullptr) {
            rt().release(field);
            field->parent = host;
        }
        return;
    }
    rt().raiseFault("mxSetField was given a field name the structure does not have.");
}

mwIndex* mxGetIr(const mxArray* array) {
    HostArray* host = get(array);
    return host->sparse ? host->ir : nullptr;
}

mwIndex* mxGetJc(const mxArray* array) {
    HostArray* host = get(array);
    return host->sparse ? host->jc : nullptr;
}

mwSize mxGetNzmax(const mxArray* array) {
    const HostArray* host = get(array);
    if (host->sparse) return host->nzmax;
    size_t count = numberOfElements(host);
    return count > static_cast<size_t>(std::numeric_limits<mwSize>::max()) ? std::numeric_limits<mwSize>::max()
                                                                           : static_cast<mwSize>(count);
}

void mxSetNzmax(mxArray* array, mwSize nzmax) {
    HostArray* host = get(array);
    if (!host->sparse) rt().raiseFault("mxSetNzmax was given an array that is not sparse.");
    // Only the capacity field changes; the plug-in resizes Ir and the values itself.
    host->nzmax = nzmax < 1 ? 1 : nzmax;
}

void mxSetPr(mxArray* array, double* pr) {
    HostArray* host = get(array);
    if (host->classId != mxDOUBLE_CLASS) rt().raiseFault("mxSetPr was given an array that is not double.");
    rt().attach(host, BlockSlot::Data, pr);
}

void mxSetIr(mxArray* array, mwIndex* ir) {
    HostArray* host = get(array);
    if (!host->sparse) rt().raiseFault("mxSetIr was given an array that is not sparse.");
    rt().attach(host, BlockSlot::Ir, ir);
}

void mxSetJc(mxArray* array, mwIndex* jc) {
    HostArray* host = get(array);
    if (!host->sparse) rt().raiseFault("mxSetJc was given an array that is not sparse.");
    rt().attach(host, BlockSlot::Jc, jc);
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity) {
    if (complexity != mxREAL) rt().raise("Complex arrays are not supported by this host.");
    return createFull(mxDOUBLE_CLASS, {m, n});
}

mxArray* mxCreateDoubleScalar(double value) {
    HostArray* array = createFull(mxDOUBLE_CLASS, {1, 1});
    static_cast<double*>(array->data)[0] = value;
    return array;
}

mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classId, mxComplexity complexity) {
    mwSize dims[2] = {m, n};
    return mxCreateNumericArray(2, dims, classId, complexity);
}

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classId, mxComplexity complexity) {
    if (!isStoredNumeric(classId)) rt().raise("This host stores only double, int32 and uint8 arrays.");
    if (complexity != mxREAL) rt().raise("Complex arrays are not supported by this host.");
    std::vector<mwSize> list;
    if (dims != nullptr && ndim > 0) list.assign(dims, dims + ndim);
    return createFull(classId, std::move(list));
}

mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity) {
    if (complexity != mxREAL) rt().raise("Complex arrays are not supported by this host.");
    HostArray* array = rt().newArray(mxDOUBLE_CLASS, {m, n});
    array->sparse = true;
    array->nzmax = nzmax < 1 ? 1 : nzmax;
    try {
        auto capacity = static_cast<size_t>(array->nzmax);
        array->data = rt().allocate(checkedBytes(capacity, sizeof(double)), true, array, BlockSlot::Data);
        array->ir =
            static_cast<mwIndex*>(rt().allocate(checkedBytes(capacity, sizeof(mwIndex)), true, array, BlockSlot::Ir));
        array->jc = static_cast<mwIndex*>(rt().allocate(
            checkedBytes(static_cast<size_t>(array->dims[1]) + 1, sizeof(mwIndex)), true, array, BlockSlot::Jc));
    } catch (...) {
        rt().destroy(array);
        throw;
    }
    return array;
}

mxArray* mxCreateString(const char* text) {
    size_t length = text == nullptr ? 0 : std::strlen(text);
    if (length > static_cast<size_t>(std::numeric_limits<mwSize>::max())) rt().raise("Out of memory.");
    HostArray* array = createFull(mxCHAR_CLASS, {length == 0 ? 0 : 1, static_cast<mwSize>(length)});
    auto* chars = static_cast<mxChar*>(array->data);
    for (size_t i = 0; i < length; ++i) chars[i] = static_cast<unsigned char>(text[i]);
    return array;
}

mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** fieldNames) {
    HostArray* array = rt().newArray(mxSTRUCT_CLASS, {m, n});
    for (int f = 0; f < nfields; ++f) {
        if (fieldNames == nullptr || fieldNames[f] == nullptr) {
            rt().destroy(array);
            rt().raiseFault("mxCreateStructMatrix was given a missing field name.");
        }
        array->fieldNames.emplace_back(fieldNames[f]);
    }
    array->fields.assign(numberOfElements(array) * array->fieldNames.size(), nullptr);
    return array;
}

void mxDestroyArray(mxArray* array) {
    if (array == nullptr) return;
    HostArray* host = get(array);
    if (host->parent != nullptr) {
        rt().fault("mxDestroyArray was given an array that a structure holds.");
        return;
    }
    if (rt().frame() != nullptr && !host->frameOwned) {
        rt().fault("mxDestroyArray was given an array the plug-in did not create.");
        return;
    }
    rt().destroy(host);
}

int mxIsNaN(double value) {
    return std::isnan(value) ? 1 : 0;
}
int mxIsInf(double value) {
    return std::isinf(value) ? 1 : 0;
}
double mxGetNaN(void) {
    return std::numeric_limits<double>::quiet_NaN();
}
double mxGetInf(void) {
    return std::numeric_limits<double>::infinity();
}
double mxGetEps(void) {
    return std::numeric_limits<double>::epsilon();
}

}  // extern "C"
