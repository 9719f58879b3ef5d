// Test-side construction and reading of arrays.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "runtime.h"

namespace mexhost {

namespace {

// Copies a flat list of values into a freshly created array and returns it owned. An empty list
// skips the copy and leaves the array as its create function made it; otherwise the list length
// must equal the element count. The copy is bytewise, so T must have the size and layout of the
// array's class, which each caller ensures by pairing its vector type with the class it creates.
template <typename T>
ArrayPtr filled(mxArray* array, const std::vector<T>& values) {
    // Ownership is taken before the size check so that the throw below destroys the array instead
    // of leaking it.
    ArrayPtr owned(array);
    std::size_t count = mxGetNumberOfElements(array);
    if (!values.empty()) {
        if (values.size() != count) throw std::invalid_argument("mexhost: value count does not match the shape");
        std::memcpy(mxGetData(array), values.data(), count * sizeof(T));
    }
    return owned;
}

}  // namespace

// Values run down each column in turn: with 2 rows and 3 columns, {1, 2, 3, 4, 5, 6} puts 1 and 2
// in the first column and 5 and 6 in the last.
ArrayPtr doubleMatrix(mwSize rows, mwSize cols, const std::vector<double>& columnMajor) {
    return filled(mxCreateDoubleMatrix(rows, cols, mxREAL), columnMajor);
}

ArrayPtr doubleScalar(double value) {
    return ArrayPtr(mxCreateDoubleScalar(value));
}

ArrayPtr int32Matrix(mwSize rows, mwSize cols, const std::vector<int32_t>& columnMajor) {
    return filled(mxCreateNumericMatrix(rows, cols, mxINT32_CLASS, mxREAL), columnMajor);
}

ArrayPtr uint8Matrix(mwSize rows, mwSize cols, const std::vector<uint8_t>& columnMajor) {
    return filled(mxCreateNumericMatrix(rows, cols, mxUINT8_CLASS, mxREAL), columnMajor);
}

// Does its own copy rather than using filled(), because std::vector<bool> packs its values and has
// no data() pointer to copy from. The rule on empty and mismatched lists is the same.
ArrayPtr logicalMatrix(mwSize rows, mwSize cols, const std::vector<bool>& columnMajor) {
    ArrayPtr array(mxCreateLogicalMatrix(rows, cols));
    std::size_t count = mxGetNumberOfElements(array.get());
    if (!columnMajor.empty()) {
        if (columnMajor.size() != count) throw std::invalid_argument("mexhost: value count does not match the shape");
        mxLogical* values = mxGetLogicals(array.get());
        for (std::size_t k = 0; k < count; ++k) values[k] = columnMajor[k];
    }
    return array;
}

// The number of dimensions comes from dims itself, and the values must match their product: dims
// {2, 3, 4} needs 24 values or none.
ArrayPtr doubleArray(const std::vector<mwSize>& dims, const std::vector<double>& values) {
    return filled(mxCreateNumericArray(static_cast<mwSize>(dims.size()), dims.data(), mxDOUBLE_CLASS, mxREAL), values);
}

ArrayPtr int32Array(const std::vector<mwSize>& dims, const std::vector<int32_t>& values) {
    return filled(mxCreateNumericArray(static_cast<mwSize>(dims.size()), dims.data(), mxINT32_CLASS, mxREAL), values);
}

ArrayPtr uint8Array(const std::vector<mwSize>& dims, const std::vector<uint8_t>& values) {
    return filled(mxCreateNumericArray(static_cast<mwSize>(dims.size()), dims.data(), mxUINT8_CLASS, mxREAL), values);
}

// The text is passed as a C string, so it ends at the first embedded null character.
ArrayPtr charArray(const std::string& text) {
    return ArrayPtr(mxCreateString(text.c_str()));
}

// Builds compressed-column storage from triplets given in any order. Entries sharing a row and
// column are not merged; each keeps its own place. The nzmax argument is only a lower bound on the
// capacity.
ArrayPtr sparseMatrix(mwSize rows, mwSize cols, const std::vector<Triplet>& entries, mwSize nzmax) {
    std::vector<Triplet> sorted(entries);
    // The fill loop below walks the entries once, so they must be grouped by column, with rows
    // ascending inside each column.
    std::sort(sorted.begin(), sorted.end(),
              [](const Triplet& a, const Triplet& b) { return a.col != b.col ? a.col < b.col : a.row < b.row; });
    for (const Triplet& t : sorted) {
        // Checked before anything is created. An entry with a column outside the range would never
        // match j below, and would stop the fill from reaching the entries after it.
        if (t.row < 0 || t.row >= rows || t.col < 0 || t.col >= cols)
            throw std::invalid_argument("mexhost: sparse entry outside the matrix");
    }
    auto count = static_cast<mwSize>(sorted.size());
    // Capacity never falls below the entry count: 3 entries with nzmax 0 get room for 3, with
    // nzmax 10 room for 10.
    ArrayPtr array(mxCreateSparse(rows, cols, std::max(nzmax, count), mxREAL));
    double* pr = mxGetPr(array.get());
    mwIndex* ir = mxGetIr(array.get());
    mwIndex* jc = mxGetJc(array.get());
    mwSize k = 0;
    for (mwSize j = 0; j < cols; ++j) {
        // Column j starts where the previous one ended. Entries in columns 0, 0 and 2 of a
        // three-column matrix give starts 0, 2, 2 and, with the closing value, 3; the empty column
        // 1 has equal start and end.
        jc[j] = k;
        while (k < count && sorted[static_cast<std::size_t>(k)].col == j) {
            pr[k] = sorted[static_cast<std::size_t>(k)].value;
            ir[k] = sorted[static_cast<std::size_t>(k)].row;
            ++k;
        }
    }
    // The extra last element closes the final column and equals the total number of entries.
    jc[cols] = k;
    return array;
}

ArrayPtr structScalar(const std::vector<std::string>& fieldNames) {
    return structMatrix(1, 1, fieldNames);
}

ArrayPtr structMatrix(mwSize rows, mwSize cols, const std::vector<std::string>& fieldNames) {
    // These pointers borrow from the strings in fieldNames, which outlive the create call below.
    std::vector<const char*> names;
    for (const auto& name : fieldNames) names.push_back(name.c_str());
    return ArrayPtr(mxCreateStructMatrix(rows, cols, static_cast<int>(names.size()), names.data()));
}

void setField(mxArray* structure, const std::string& fieldName, ArrayPtr value) {
    setField(structure, 0, fieldName, std::move(value));
}

void setField(mxArray* structure, mwIndex element, const std::string& fieldName, ArrayPtr value) {
    mxSetField(structure, element, fieldName.c_str(), value.get());
    // The structure now holds the pointer, so the ArrayPtr gives up its claim and will not run its
    // deleter on the field.
    value.release();
}

// Turns the storage back into triplets, in column order and in stored order within a column.
// Reading stops at the last column start, so spare capacity beyond the entries is ignored.
std::vector<Triplet> sparseEntries(const mxArray* sparse) {
    std::vector<Triplet> entries;
    if (!mxIsSparse(sparse)) throw std::invalid_argument("mexhost: not a sparse array");
    const double* pr = mxGetPr(sparse);
    const mwIndex* ir = mxGetIr(sparse);
    const mwIndex* jc = mxGetJc(sparse);
    auto cols = static_cast<mwIndex>(mxGetN(sparse));
    for (mwIndex j = 0; j < cols; ++j) {
        for (mwIndex k = jc[j]; k < jc[j + 1]; ++k) entries.push_back({ir[k], j, pr[k]});
    }
    return entries;
}

}  // namespace mexhost
