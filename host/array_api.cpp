// Array creation, queries, structures and sparse storage of the host API.
#include <cmath>
#include <cstring>
#include <limits>

#include "runtime.h"

using mexhost::detail::BlockSlot;
using mexhost::detail::Owner;
using mexhost::detail::Runtime;

namespace {

// Implements the array calls of the host on top of the runtime, which creates, checks and destroys
// the arrays and their memory blocks. A public call turns its pointer into a HostArray through the
// runtime's checked, readable or changeable and then works on that array's fields. Full arrays
// come from createFull, structures from createStruct and sparse ones from mxCreateSparse; if a
// step fails, the half-made array is destroyed before the error goes on. A structure keeps its
// values in one flat table, element after element, and a value stored there gets the structure as
// its parent. Code after raise or raiseFault relies on them not returning.
Runtime& rt() {
    return Runtime::instance();
}

HostArray* get(const mxArray* array) {
    return rt().checked(array);
}

// Counts from the current dimensions each time, so it follows mxSetM and mxSetN at once, whether
// or not the data block has been changed to match.
std::size_t numberOfElements(const HostArray* array) {
    std::size_t count = 0;
    mexhost::detail::elementCount(array->dims, count);
    return count;
}

std::size_t checkedBytes(std::size_t count, std::size_t size) {
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size)
        rt().raise("Out of memory.", "mexhost:outOfMemory");
    return count * size;
}

// A full array of a stored class, zero-filled.
HostArray* createFull(mxClassID classId, std::vector<mwSize> dims) {
    HostArray* array = rt().newArray(classId, std::move(dims));
    std::size_t count = 0;
    if (!mexhost::detail::elementCount(array->dims, count)) {
        rt().destroy(array);
        rt().raise("Out of memory.", "mexhost:outOfMemory");
    }
    try {
        array->data = rt().allocate(checkedBytes(count, mexhost::detail::elementSize(classId)), true, array);
    } catch (...) {
        rt().destroy(array);
        throw;
    }
    return array;
}

// Logical and char are left out on purpose of mxIsNumeric, which must answer no for them;
// mxCreateNumericArray admits logical by a test of its own.
bool isStoredNumeric(mxClassID classId) {
    return classId == mxDOUBLE_CLASS || classId == mxINT32_CLASS || classId == mxUINT8_CLASS;
}

HostArray* createStruct(std::vector<mwSize> dims, int nfields, const char** fieldNames) {
    if (nfields < 0) rt().raiseFault("A structure was created with a negative field count.");
    HostArray* array = rt().newArray(mxSTRUCT_CLASS, std::move(dims));
    for (int f = 0; f < nfields; ++f) {
        if (fieldNames == nullptr || fieldNames[f] == nullptr) {
            rt().destroy(array);
            rt().raiseFault("mxCreateStructMatrix was given a missing field name.");
        }
        // Names are taken as given, without a test for duplicates; a lookup by name finds the
        // first.
        array->fieldNames.emplace_back(fieldNames[f]);
    }
    // One slot per element and field, null until a value is set: a 2 by 1 structure with 3 fields
    // has 6 slots.
    array->fields.assign(numberOfElements(array) * array->fieldNames.size(), nullptr);
    return array;
}

// Structures only: the operation raises on anything else, as GNU Octave does.
HostArray* structure(const mxArray* array, const char* operation) {
    HostArray* host = get(array);
    if (host->classId != mxSTRUCT_CLASS)
        rt().raise(std::string(operation) + " was given an array that is not a structure.");
    return host;
}

// Gives -1 for a null or unknown name, which fieldSlot in turn answers with null, so a lookup can
// chain the two without a test in between.
int fieldNumber(const HostArray* host, const char* fieldName) {
    if (fieldName == nullptr) return -1;
    for (std::size_t f = 0; f < host->fieldNames.size(); ++f) {
        if (host->fieldNames[f] == fieldName) return static_cast<int>(f);
    }
    return -1;
}

// Finds the slot at index * field count + field: with 3 fields, element 2 and field 1 are in slot
// 7. The pointer is good only until the table is replaced, as mxAddField does.
HostArray** fieldSlot(HostArray* host, mwIndex index, int field) {
    if (index < 0 || static_cast<std::size_t>(index) >= numberOfElements(host) || field < 0 ||
        static_cast<std::size_t>(field) >= host->fieldNames.size())
        return nullptr;
    return &host->fields[static_cast<std::size_t>(index) * host->fieldNames.size() + static_cast<std::size_t>(field)];
}

// Makes all its checks before the first change, so a refused call leaves both the structure and
// the value as they were. A null value clears the field.
void setFieldValue(HostArray* host, mwIndex index, int field, mxArray* value, const char* operation) {
    HostArray* child = value == nullptr ? nullptr : get(value);
    HostArray** slot = fieldSlot(host, index, field);
    if (slot == nullptr)
        rt().raiseFault(std::string(operation) + " was given no structure element or field of that index.");
    if (child != nullptr) {
        // An array can have only one parent. This also refuses storing a value again in the slot
        // that already holds it.
        if (child->owner == Owner::Parent)
            rt().raiseFault(std::string(operation) + " was given an array that another structure holds.");
        // A structure inside its own tree would be its own ancestor.
        for (const HostArray* above = host; above != nullptr;
             above = above->owner == Owner::Parent ? above->parent : nullptr) {
            // If A already sits inside B, storing B in A climbs from A to B and is refused here.
            // Without this, walking or destroying the tree would never end.
            if (above == child)
                rt().raiseFault(std::string(operation) + " was given the structure itself or one that holds it.");
        }
        // The test applies only while a call frame exists; outside a call, test code may build
        // structures from its own arrays.
        if (rt().frame() != nullptr && child->owner == Owner::Test)
            rt().raiseFault(std::string(operation) + " was given an array the call does not own (an input?).");
    }
    // The old value is detached while the slot still leads to it; once overwritten, the structure
    // has no pointer to it.
    if (*slot != nullptr) rt().detachFromParent(*slot);
    *slot = child;
    if (child != nullptr) rt().attachToParent(child, host);
}

// Makes a deep copy: each memory block is copied, and field values are duplicated by recursion, so
// the result shares nothing with the source.
HostArray* duplicate(const HostArray* source) {
    HostArray* copy = rt().newArray(source->classId, source->dims);
    copy->sparse = source->sparse;
    copy->nzmax = source->nzmax;
    copy->fieldNames = source->fieldNames;
    try {
        for (BlockSlot slot : {BlockSlot::Data, BlockSlot::Ir, BlockSlot::Jc}) {
            const void* from = slot == BlockSlot::Data ? source->data
                               : slot == BlockSlot::Ir ? static_cast<const void*>(source->ir)
                                                       : static_cast<const void*>(source->jc);
            // An absent block stays null in the copy, such as Ir and Jc of a full array.
            if (from == nullptr) continue;
            // The whole block, whatever the array's own fields claim: never reads past it.
            std::size_t bytes = rt().findBlock(from)->bytes;
            // Zero filling is not asked for, since the next line overwrites the whole block.
            void* to = rt().allocate(bytes, false, copy, slot);
            std::memcpy(to, from, bytes);
            if (slot == BlockSlot::Data) copy->data = to;
            if (slot == BlockSlot::Ir) copy->ir = static_cast<mwIndex*>(to);
            if (slot == BlockSlot::Jc) copy->jc = static_cast<mwIndex*>(to);
        }
        // All slots are null before the first child is made, so a failure midway leaves only null
        // or finished children for destroy to meet.
        copy->fields.assign(source->fields.size(), nullptr);
        for (std::size_t k = 0; k < source->fields.size(); ++k) {
            if (source->fields[k] == nullptr) continue;
            // Each child's storage is checked before it is read; mxDuplicateArray has the top
            // array checked by readable. The first four characters of the text are dropped to fit
            // it into the sentence.
            std::string problem = rt().danglingStorage(source->fields[k]);
            if (!problem.empty())
                rt().raiseFault("mxDuplicateArray was given a structure whose field value " + problem.substr(4) + ".");
            copy->fields[k] = duplicate(source->fields[k]);
            rt().attachToParent(copy->fields[k], copy);
        }
    } catch (...) {
        // Removes the partial copy with the children attached so far.
        rt().destroy(copy);
        throw;
    }
    return copy;
}

}  // namespace

extern "C" {

size_t mxGetM(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(0);
    return static_cast<size_t>(get(array)->dims[0]);
}

// Multiplies all dimensions after the first, so a 4 by 3 by 2 array reports 6 columns.
size_t mxGetN(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(0);
    const HostArray* host = get(array);
    size_t n = 1;
    for (size_t i = 1; i < host->dims.size(); ++i) n *= static_cast<size_t>(host->dims[i]);
    return n;
}

size_t mxGetNumberOfElements(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(0);
    return numberOfElements(get(array));
}

mwSize mxGetNumberOfDimensions(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(0);
    return static_cast<mwSize>(get(array)->dims.size());
}

// Points into the array's own dimension list, so the caller must not free it or keep it across a
// change of the dimensions.
const mwSize* mxGetDimensions(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    return get(array)->dims.data();
}

size_t mxGetElementSize(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(0);
    return mexhost::detail::elementSize(get(array)->classId);
}

mxClassID mxGetClassID(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(mxUNKNOWN_CLASS);
    return get(array)->classId;
}

// The names are string literals, so the caller may keep them and must not free them.
const char* mxGetClassName(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD("unknown");
    switch (get(array)->classId) {
        case mxDOUBLE_CLASS: return "double";
        case mxINT32_CLASS: return "int32";
        case mxUINT8_CLASS: return "uint8";
        case mxLOGICAL_CLASS: return "logical";
        case mxCHAR_CLASS: return "char";
        case mxSTRUCT_CLASS: return "struct";
        default: return "unknown";
    }
}

// Shared by the class tests below, which leave the thread guard and the pointer check to it.
static int isClass(const mxArray* array, mxClassID classId) {
    MEXHOST_ON_CALL_THREAD(0);
    return get(array)->classId == classId;
}

// Compares exact class names only: a group name such as "numeric" matches nothing, and a null name
// gives 0.
int mxIsClass(const mxArray* array, const char* className) {
    MEXHOST_ON_CALL_THREAD(0);
    return className != nullptr && std::strcmp(mxGetClassName(array), className) == 0;
}
int mxIsDouble(const mxArray* array) {
    return isClass(array, mxDOUBLE_CLASS);
}
int mxIsSingle(const mxArray* array) {
    return isClass(array, mxSINGLE_CLASS);
}
int mxIsInt8(const mxArray* array) {
    return isClass(array, mxINT8_CLASS);
}
int mxIsInt16(const mxArray* array) {
    return isClass(array, mxINT16_CLASS);
}
int mxIsInt32(const mxArray* array) {
    return isClass(array, mxINT32_CLASS);
}
int mxIsInt64(const mxArray* array) {
    return isClass(array, mxINT64_CLASS);
}
int mxIsUint8(const mxArray* array) {
    return isClass(array, mxUINT8_CLASS);
}
int mxIsUint16(const mxArray* array) {
    return isClass(array, mxUINT16_CLASS);
}
int mxIsUint32(const mxArray* array) {
    return isClass(array, mxUINT32_CLASS);
}
int mxIsUint64(const mxArray* array) {
    return isClass(array, mxUINT64_CLASS);
}
int mxIsLogical(const mxArray* array) {
    return isClass(array, mxLOGICAL_CLASS);
}
int mxIsChar(const mxArray* array) {
    return isClass(array, mxCHAR_CLASS);
}
int mxIsStruct(const mxArray* array) {
    return isClass(array, mxSTRUCT_CLASS);
}
int mxIsCell(const mxArray* array) {
    return isClass(array, mxCELL_CLASS);
}
int mxIsNumeric(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(0);
    return isStoredNumeric(get(array)->classId);
}
int mxIsSparse(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(0);
    return get(array)->sparse;
}
// The creation calls refuse complex arrays, so the answer is 0; the get call remains for its check
// of the pointer.
int mxIsComplex(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(0);
    get(array);
    return 0;
}
int mxIsEmpty(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(0);
    return numberOfElements(get(array)) == 0;
}
int mxIsScalar(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(0);
    return numberOfElements(get(array)) == 1;
}
int mxIsLogicalScalar(const mxArray* array) {
    return mxIsLogical(array) && mxIsScalar(array);
}
// Reads element 0 only once the array is known to be logical with exactly one element; the order
// of the && matters.
int mxIsLogicalScalarTrue(const mxArray* array) {
    return mxIsLogicalScalar(array) && mxGetLogicals(array)[0];
}

// Answers 0 for an array that is not a structure, where the field lookups below raise an error.
int mxGetNumberOfFields(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(0);
    const HostArray* host = get(array);
    return host->classId == mxSTRUCT_CLASS ? static_cast<int>(host->fieldNames.size()) : 0;
}

// Gives null for any class but double, so other data can't be read as doubles. For a sparse array
// these are the stored values only, not the full matrix.
double* mxGetPr(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    HostArray* host = rt().readable(array, "mxGetPr");
    return host->classId == mxDOUBLE_CLASS ? static_cast<double*>(host->data) : nullptr;
}

// A structure gives null, as its values live in the field table and not in a data block.
void* mxGetData(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    HostArray* host = rt().readable(array, "mxGetData");
    return host->classId == mxSTRUCT_CLASS ? nullptr : host->data;
}

mxLogical* mxGetLogicals(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    HostArray* host = rt().readable(array, "mxGetLogicals");
    return host->classId == mxLOGICAL_CLASS ? static_cast<mxLogical*>(host->data) : nullptr;
}

mxChar* mxGetChars(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    HostArray* host = rt().readable(array, "mxGetChars");
    return host->classId == mxCHAR_CLASS ? static_cast<mxChar*>(host->data) : nullptr;
}

double mxGetScalar(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(0.0);
    const HostArray* host = rt().readable(array, "mxGetScalar");
    if (host->classId == mxSTRUCT_CLASS) rt().raise("mxGetScalar was given a structure.");
    if (numberOfElements(host) == 0) rt().raise("mxGetScalar was given an empty array.");
    // The last entry of Jc is the number of stored values. The result is the first stored value
    // wherever it sits, so a matrix whose only entry is 5 in row 3 gives 5; without entries it is
    // 0.
    if (host->sparse) return host->jc[host->dims[1]] > 0 ? static_cast<const double*>(host->data)[0] : 0.0;
    // Tested after the empty case, as an array without elements needs no data.
    if (host->data == nullptr) rt().raiseFault("mxGetScalar was given an array without data.");
    switch (host->classId) {
        case mxDOUBLE_CLASS: return static_cast<const double*>(host->data)[0];
        case mxINT32_CLASS: return static_cast<const int32_t*>(host->data)[0];
        case mxUINT8_CLASS: return static_cast<const uint8_t*>(host->data)[0];
        case mxLOGICAL_CLASS: return static_cast<const mxLogical*>(host->data)[0] ? 1.0 : 0.0;
        case mxCHAR_CLASS: return static_cast<const mxChar*>(host->data)[0];
        default: return 0.0;
    }
}

int mxGetString(const mxArray* array, char* buffer, mwSize bufferLength) {
    MEXHOST_ON_CALL_THREAD(1);
    const HostArray* host = rt().readable(array, "mxGetString");
    if (buffer == nullptr || bufferLength <= 0) return 1;
    size_t count = numberOfElements(host);
    // One place is kept for the NUL, so "abc" needs a buffer length of at least 4.
    size_t room = static_cast<size_t>(bufferLength) - 1;
    if (host->classId != mxCHAR_CLASS || count > room) {
        // Real hosts leave the buffer untouched or truncated: either way not the text. A plug-in
        // that ignores the result reads this instead.
        std::memset(buffer, mexhost::detail::kNonsenseChar, room);
        buffer[room] = '\0';
        return 1;
    }
    const auto* chars = static_cast<const mxChar*>(host->data);
    // Characters are taken in storage order, which for a char matrix of several rows runs down the
    // columns. Each is cut to one char, so codes above 255 lose their upper bits.
    for (size_t i = 0; i < count; ++i) buffer[i] = static_cast<char>(chars[i]);
    buffer[count] = '\0';
    return 0;
}

// Returns a new block from the runtime, independent of the array. An array that is not char gives
// null and no error.
char* mxArrayToString(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    const HostArray* host = rt().readable(array, "mxArrayToString");
    if (host->classId != mxCHAR_CLASS) return nullptr;
    size_t count = numberOfElements(host);
    // One byte more than the characters, so an empty array still gives a valid empty string.
    auto* text = static_cast<char*>(rt().allocate(count + 1, false));
    const auto* chars = static_cast<const mxChar*>(host->data);
    for (size_t i = 0; i < count; ++i) text[i] = static_cast<char>(chars[i]);
    text[count] = '\0';
    return text;
}

// Null can mean an unknown name, an index out of range or a field never set. The value still
// belongs to the structure, and mxDestroyArray refuses it.
mxArray* mxGetField(const mxArray* array, mwIndex index, const char* fieldName) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    HostArray* host = structure(array, "mxGetField");
    HostArray** slot = fieldSlot(host, index, fieldNumber(host, fieldName));
    return slot == nullptr ? nullptr : *slot;
}

mxArray* mxGetFieldByNumber(const mxArray* array, mwIndex index, int fieldNumber) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    HostArray* host = structure(array, "mxGetFieldByNumber");
    HostArray** slot = fieldSlot(host, index, fieldNumber);
    return slot == nullptr ? nullptr : *slot;
}

int mxGetFieldNumber(const mxArray* array, const char* fieldName) {
    MEXHOST_ON_CALL_THREAD(-1);
    return fieldNumber(structure(array, "mxGetFieldNumber"), fieldName);
}

// Points into the structure's own name list; adding a field can move the names, so the pointer
// must not be kept across mxAddField.
const char* mxGetFieldNameByNumber(const mxArray* array, int fieldNumber) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    const HostArray* host = structure(array, "mxGetFieldNameByNumber");
    if (fieldNumber < 0 || static_cast<size_t>(fieldNumber) >= host->fieldNames.size()) return nullptr;
    return host->fieldNames[static_cast<size_t>(fieldNumber)].c_str();
}

void mxSetField(mxArray* array, mwIndex index, const char* fieldName, mxArray* value) {
    MEXHOST_ON_CALL_THREAD();
    HostArray* host = rt().changeable(array, "mxSetField");
    if (host->classId != mxSTRUCT_CLASS) rt().raiseFault("mxSetField was given an array that is not a structure.");
    int field = fieldNumber(host, fieldName);
    // An unknown name is a fault and does not create the field; mxAddField has to come first. The
    // element index is checked later, in setFieldValue.
    if (field < 0) rt().raiseFault("mxSetField was given a field name the structure does not have.");
    setFieldValue(host, index, field, value, "mxSetField");
}

void mxSetFieldByNumber(mxArray* array, mwIndex index, int fieldNumber, mxArray* value) {
    MEXHOST_ON_CALL_THREAD();
    HostArray* host = rt().changeable(array, "mxSetFieldByNumber");
    if (host->classId != mxSTRUCT_CLASS)
        rt().raiseFault("mxSetFieldByNumber was given an array that is not a structure.");
    setFieldValue(host, index, fieldNumber, value, "mxSetFieldByNumber");
}

int mxAddField(mxArray* array, const char* fieldName) {
    MEXHOST_ON_CALL_THREAD(-1);
    HostArray* host = rt().changeable(array, "mxAddField");
    if (host->classId != mxSTRUCT_CLASS || fieldName == nullptr || *fieldName == '\0') return -1;
    int existing = fieldNumber(host, fieldName);
    // Adding a name that exists changes nothing and returns its number, so values already set are
    // kept.
    if (existing >= 0) return existing;
    size_t oldCount = host->fieldNames.size();
    // The slots per element grow by one, so the table has to be rebuilt: for two elements, a0 b0
    // a1 b1 becomes a0 b0 null a1 b1 null.
    std::vector<HostArray*> fields;
    for (size_t e = 0; e < numberOfElements(host); ++e) {
        for (size_t f = 0; f < oldCount; ++f) fields.push_back(host->fields[e * oldCount + f]);
        fields.push_back(nullptr);
    }
    // Names and table must change together, because fieldSlot uses the number of names as the
    // slots per element.
    host->fieldNames.emplace_back(fieldName);
    host->fields = std::move(fields);
    return static_cast<int>(oldCount);
}

mwIndex* mxGetIr(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    HostArray* host = rt().readable(array, "mxGetIr");
    return host->sparse ? host->ir : nullptr;
}

// For a sparse array this holds one entry per column and one more, the last being the number of
// stored values.
mwIndex* mxGetJc(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    HostArray* host = rt().readable(array, "mxGetJc");
    return host->sparse ? host->jc : nullptr;
}

mwSize mxGetNzmax(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(0);
    const HostArray* host = get(array);
    if (host->sparse) return host->nzmax;
    size_t count = numberOfElements(host);
    // A full array reports its element count, capped at the largest mwSize in case that type is
    // narrower than size_t.
    return count > static_cast<size_t>(std::numeric_limits<mwSize>::max()) ? std::numeric_limits<mwSize>::max()
                                                                           : static_cast<mwSize>(count);
}

// Raises a capacity below 1 to 1, the same minimum as mxCreateSparse.
void mxSetNzmax(mxArray* array, mwSize nzmax) {
    MEXHOST_ON_CALL_THREAD();
    HostArray* host = rt().changeable(array, "mxSetNzmax");
    if (!host->sparse) rt().raiseFault("mxSetNzmax was given an array that is not sparse.");
    // Only the capacity field changes; the plug-in resizes Ir and the values itself.
    host->nzmax = nzmax < 1 ? 1 : nzmax;
}

// Takes full and sparse double arrays alike; for a sparse one the block holds the stored values.
void mxSetPr(mxArray* array, double* pr) {
    MEXHOST_ON_CALL_THREAD();
    HostArray* host = rt().changeable(array, "mxSetPr");
    if (host->classId != mxDOUBLE_CLASS) rt().raiseFault("mxSetPr was given an array that is not double.");
    rt().attachBlock(host, BlockSlot::Data, pr);
}

// Changes the dimension only and leaves the data block alone, so a plug-in that enlarges an array
// has to supply a larger block as well.
void mxSetM(mxArray* array, mwSize m) {
    MEXHOST_ON_CALL_THREAD();
    HostArray* host = rt().changeable(array, "mxSetM");
    if (m < 0) rt().raiseFault("mxSetM was given a negative dimension.");
    // The length of a structure's field table depends on its element count, so a new dimension
    // alone would leave the two in conflict.
    if (host->classId == mxSTRUCT_CLASS) rt().raiseFault("mxSetM was given a structure.");
    host->dims[0] = m;
}

void mxSetN(mxArray* array, mwSize n) {
    MEXHOST_ON_CALL_THREAD();
    HostArray* host = rt().changeable(array, "mxSetN");
    if (n < 0) rt().raiseFault("mxSetN was given a negative dimension.");
    if (host->classId == mxSTRUCT_CLASS) rt().raiseFault("mxSetN was given a structure.");
    // Folds an array of more dimensions to two: a 4 by 3 by 2 array set to n = 6 becomes 4 by 6,
    // with the same number of elements.
    host->dims.resize(2);
    host->dims[1] = n;
}

// Accepts any class but structures, where mxSetPr insists on double.
void mxSetData(mxArray* array, void* data) {
    MEXHOST_ON_CALL_THREAD();
    HostArray* host = rt().changeable(array, "mxSetData");
    if (host->classId == mxSTRUCT_CLASS) rt().raiseFault("mxSetData was given a structure.");
    rt().attachBlock(host, BlockSlot::Data, data);
}

void mxSetIr(mxArray* array, mwIndex* ir) {
    MEXHOST_ON_CALL_THREAD();
    HostArray* host = rt().changeable(array, "mxSetIr");
    if (!host->sparse) rt().raiseFault("mxSetIr was given an array that is not sparse.");
    rt().attachBlock(host, BlockSlot::Ir, ir);
}

void mxSetJc(mxArray* array, mwIndex* jc) {
    MEXHOST_ON_CALL_THREAD();
    HostArray* host = rt().changeable(array, "mxSetJc");
    if (!host->sparse) rt().raiseFault("mxSetJc was given an array that is not sparse.");
    rt().attachBlock(host, BlockSlot::Jc, jc);
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    if (complexity != mxREAL) rt().raise("Complex arrays are not supported by this host.");
    return createFull(mxDOUBLE_CLASS, {m, n});
}

mxArray* mxCreateDoubleScalar(double value) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    HostArray* array = createFull(mxDOUBLE_CLASS, {1, 1});
    static_cast<double*>(array->data)[0] = value;
    return array;
}

mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classId, mxComplexity complexity) {
    mwSize dims[2] = {m, n};
    return mxCreateNumericArray(2, dims, classId, complexity);
}

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classId, mxComplexity complexity) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    // Logical is allowed here because mxCreateLogicalArray comes through this call.
    if (!isStoredNumeric(classId) && classId != mxLOGICAL_CLASS)
        rt().raise("This host stores only double, int32, uint8 and logical arrays.");
    if (complexity != mxREAL) rt().raise("Complex arrays are not supported by this host.");
    if (ndim < 0 || (ndim > 0 && dims == nullptr))
        rt().raiseFault("mxCreateNumericArray was given a negative or missing dimension list.");
    std::vector<mwSize> list;
    // With ndim 0 the list stays empty and `dims` may be null.
    if (ndim > 0) list.assign(dims, dims + ndim);
    return createFull(classId, std::move(list));
}

mxArray* mxCreateLogicalMatrix(mwSize m, mwSize n) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    return createFull(mxLOGICAL_CLASS, {m, n});
}

mxArray* mxCreateLogicalArray(mwSize ndim, const mwSize* dims) {
    return mxCreateNumericArray(ndim, dims, mxLOGICAL_CLASS, mxREAL);
}

mxArray* mxCreateLogicalScalar(mxLogical value) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    HostArray* array = createFull(mxLOGICAL_CLASS, {1, 1});
    // Any non-zero value is stored as 1.
    static_cast<mxLogical*>(array->data)[0] = value ? 1 : 0;
    return array;
}

mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    if (complexity != mxREAL) rt().raise("Complex arrays are not supported by this host.");
    if (nzmax < 0) rt().raiseFault("mxCreateSparse was given a negative capacity.");
    HostArray* array = rt().newArray(mxDOUBLE_CLASS, {m, n});
    array->sparse = true;
    // At least one entry is kept, so the value and Ir blocks are not empty even for a capacity of
    // 0.
    array->nzmax = nzmax < 1 ? 1 : nzmax;
    try {
        // Values and Ir get one entry per unit of capacity, Jc one per column plus one: a 3 by 4
        // matrix with capacity 5 gets 5 of each. Jc filled with zeros describes a matrix without
        // stored values, so the result is valid at once.
        auto capacity = static_cast<size_t>(array->nzmax);
        array->data = rt().allocate(checkedBytes(capacity, sizeof(double)), true, array, BlockSlot::Data);
        array->ir =
            static_cast<mwIndex*>(rt().allocate(checkedBytes(capacity, sizeof(mwIndex)), true, array, BlockSlot::Ir));
        array->jc = static_cast<mwIndex*>(rt().allocate(
            checkedBytes(static_cast<size_t>(array->dims[1]) + 1, sizeof(mwIndex)), true, array, BlockSlot::Jc));
    } catch (...) {
        // Destroys the array with whichever blocks were allocated before the failure.
        rt().destroy(array);
        throw;
    }
    return array;
}

mxArray* mxCreateString(const char* text) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    size_t length = text == nullptr ? 0 : std::strlen(text);
    if (length > static_cast<size_t>(std::numeric_limits<mwSize>::max()))
        rt().raise("Out of memory.", "mexhost:outOfMemory");
    HostArray* array = createFull(mxCHAR_CLASS, {length == 0 ? 0 : 1, static_cast<mwSize>(length)});
    auto* chars = static_cast<mxChar*>(array->data);
    for (size_t i = 0; i < length; ++i) chars[i] = static_cast<unsigned char>(text[i]);
    return array;
}

mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** fieldNames) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    return createStruct({m, n}, nfields, fieldNames);
}

mxArray* mxCreateStructArray(mwSize ndim, const mwSize* dims, int nfields, const char** fieldNames) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    if (ndim < 0 || (ndim > 0 && dims == nullptr))
        rt().raiseFault("mxCreateStructArray was given a negative or missing dimension list.");
    std::vector<mwSize> list;
    if (ndim > 0) list.assign(dims, dims + ndim);
    return createStruct(std::move(list), nfields, fieldNames);
}

mxArray* mxDuplicateArray(const mxArray* array) {
    MEXHOST_ON_CALL_THREAD(nullptr);
    // readable, unlike plain get, is given the call's name; it covers the top array, while
    // duplicate checks the field values as it reaches them.
    return duplicate(rt().readable(array, "mxDuplicateArray"));
}

void mxDestroyArray(mxArray* array) {
    MEXHOST_ON_CALL_THREAD();
    if (array == nullptr) return;
    HostArray* host = get(array);
    // Destroying a held value would leave the structure's slot pointing at nothing. fault is
    // followed by a return here, so the call goes on and the array is left alone.
    if (host->owner == Owner::Parent) {
        rt().fault("mxDestroyArray was given an array that a structure holds.");
        return;
    }
    // During a call only arrays owned by the call or made persistent may be destroyed, which keeps
    // the inputs intact. Without a call frame the test does not apply.
    if (rt().frame() != nullptr && host->owner != Owner::Call && host->owner != Owner::Persistent) {
        rt().fault("mxDestroyArray was given an array the plug-in did not create.");
        return;
    }
    rt().destroy(host);
}

// The number helpers from here on use no array and no runtime state, so they go without the thread
// guard.
int mxIsNaN(double value) {
    return std::isnan(value) ? 1 : 0;
}
int mxIsInf(double value) {
    return std::isinf(value) ? 1 : 0;
}
int mxIsFinite(double value) {
    return std::isfinite(value) ? 1 : 0;
}
double mxGetNaN(void) {
    return std::numeric_limits<double>::quiet_NaN();
}
double mxGetInf(void) {
    return std::numeric_limits<double>::infinity();
}
// The gap between 1.0 and the next larger double, 2^-52.
double mxGetEps(void) {
    return std::numeric_limits<double>::epsilon();
}

}  // extern "C"
