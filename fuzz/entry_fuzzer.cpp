#include "entry_fuzzer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "embedded_host.h"

namespace entryfuzz {

namespace {

// Reads past the end yield 0, so an input of any length, even an empty one, decodes to a complete
// call.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    double rawDouble() {
        uint64_t bits = 0;
        // The first byte is the most significant: 3F F0 and six zero bytes give 1.0.
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | byte();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

double specialValue(uint8_t which) {
    const double values[] = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             0.5,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(),
                             1e-300,
                             1e300,
                             2147483647.0,
                             -2147483649.0};
    return values[which % 16];
}

// Mostly small values on a coarse grid, so ties and coincidences are common.
double value(ByteReader& in) {
    uint8_t v = in.byte();
    // Bytes 0 to 15 pick a special value, 16 to 23 take eight more bytes as a raw double, and the
    // rest give -29 to 28.75 in steps of 0.25; byte 140 gives 0.
    if (v < 16) return specialValue(v);
    if (v < 24) return in.rawDouble();
    return (static_cast<int>(v) - 140) / 4.0;
}

mxArray* makeArray(ByteReader& in, const UsualInput& usual, bool useUsual, int depth);

mxArray* makeDouble(ByteReader& in, mwSize ndim, const mwSize* dims) {
    mxArray* array = mxCreateNumericArray(ndim, dims, mxDOUBLE_CLASS, mxREAL);
    double* pr = mxGetPr(array);
    for (size_t k = 0; k < mxGetNumberOfElements(array); ++k) pr[k] = value(in);
    return array;
}

mxArray* makeArray(ByteReader& in, const UsualInput& usual, bool useUsual, int depth) {
    uint8_t kind = in.byte();
    mxClassID classId = usual.classId;
    bool sparse = useUsual && usual.sparse;
    if (!useUsual) {
        const mxClassID classes[] = {mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxINT32_CLASS, mxUINT8_CLASS,
                                     mxCHAR_CLASS,   mxSTRUCT_CLASS, mxDOUBLE_CLASS};
        classId = classes[kind % 7];
        sparse = kind % 7 == 1;
    }
    mwSize maxRows = usual.maxRows > 0 ? usual.maxRows : 1;
    mwSize maxCols = usual.maxCols > 0 ? usual.maxCols : 1;
    if (!useUsual) {
        maxRows = maxRows < 4 ? 4 : maxRows;
        maxCols = maxCols < 4 ? 4 : maxCols;
    }
    mwSize rows = in.byte() % (maxRows + 1);
    mwSize cols = in.byte() % (maxCols + 1);
    if (useUsual && usual.maxRows == 1 && usual.maxCols == 1 && kind < 160) rows = cols = 1;

    if (!useUsual && kind % 7 == 6) {
        // A three-dimensional double array, which a matrix input must refuse or read as M-by-N.
        mwSize dims[3] = {rows, cols, static_cast<mwSize>(2 + in.byte() % 2)};
        return makeDouble(in, 3, dims);
    }
    if (sparse) {
        mxArray* array = mxCreateSparse(rows, cols, rows * cols, mxREAL);
        double* pr = mxGetPr(array);
        mwIndex* ir = mxGetIr(array);
        mwIndex* jc = mxGetJc(array);
        mwIndex k = 0;
        for (mwSize j = 0; j < cols; ++j) {
            jc[j] = k;
            for (mwSize i = 0; i < rows; ++i) {
                if (in.byte() % 3 != 0) continue;
                pr[k] = value(in);
                ir[k++] = i;
            }
        }
        jc[cols] = k;
        return array;
    }
    switch (classId) {
        case mxINT32_CLASS:
        case mxUINT8_CLASS: {
            mxArray* array = mxCreateNumericMatrix(rows, cols, classId, mxREAL);
            if (useUsual && classId == mxINT32_CLASS && usual.smallInts > 0) {
                auto* ints = static_cast<int32_t*>(mxGetData(array));
                int32_t previous = 0;
                for (size_t k = 0; k < mxGetNumberOfElements(array); ++k) {
                    uint8_t b = in.byte();
                    if (b == 255) {
                        uint32_t raw = 0;
                        for (int i = 0; i < 4; ++i) raw = (raw << 8) | in.byte();
                        std::memcpy(&ints[k], &raw, sizeof raw);
                    } else {
                        int32_t small = static_cast<int32_t>(b % (usual.smallInts + 1)) - 1;
                        // Wraps like the raw values do; a signed overflow would end the run.
                        ints[k] =
                            usual.ascending
                                ? static_cast<int32_t>(static_cast<uint32_t>(previous) + static_cast<uint32_t>(small))
                                : small;
                    }
                    previous = ints[k];
                }
                return array;
            }
            if (classId == mxINT32_CLASS) {
                // Four bytes, least significant first, whatever the processor's byte order: an
                // input means the same call on every tree.
                auto* ints = static_cast<int32_t*>(mxGetData(array));
                for (size_t k = 0; k < mxGetNumberOfElements(array); ++k) {
                    uint32_t raw = 0;
                    for (int i = 0; i < 4; ++i) raw |= static_cast<uint32_t>(in.byte()) << (8 * i);
                    std::memcpy(&ints[k], &raw, sizeof raw);
                }
                return array;
            }
            auto* bytes = static_cast<uint8_t*>(mxGetData(array));
            for (size_t k = 0; k < mxGetNumberOfElements(array); ++k) bytes[k] = in.byte();
            return array;
        }
        case mxCHAR_CLASS: {
            uint8_t pick = in.byte();
            if (!usual.words.empty() && pick < 200)
                return mxCreateString(usual.words[pick % usual.words.size()].c_str());
            std::string text;
            for (mwSize k = 0; k < rows * cols; ++k) text.push_back(static_cast<char>(32 + in.byte() % 95));
            return mxCreateString(text.c_str());
        }
        case mxSTRUCT_CLASS: {
            std::vector<std::string> words = usual.words;
            if (words.empty()) words = {"a", "b"};
            // Each name once (the first place it stands decides its usual value): a second field
            // of the same name would be the same slot, and setting it again would leak the first
            // value.
            std::vector<std::string> names;
            std::vector<size_t> places;
            for (size_t i = 0; i < words.size(); ++i) {
                if (std::find(names.begin(), names.end(), words[i]) != names.end()) continue;
                names.push_back(words[i]);
                places.push_back(i);
            }
            std::vector<const char*> pointers;
            for (const auto& name : names) pointers.push_back(name.c_str());
            mxArray* array = mxCreateStructMatrix(1, 1, static_cast<int>(pointers.size()), pointers.data());
            for (size_t i = 0; i < names.size(); ++i) {
                const std::string& name = names[i];
                if (in.byte() % 4 == 0 || depth > 1) continue;  // missing field
                UsualInput field;
                field.maxRows = 6;
                field.maxCols = 6;
                if (places[i] < usual.fields.size()) field = usual.fields[places[i]];
                mxSetField(array, 0, name.c_str(), makeArray(in, field, in.byte() < 200, depth + 1));
            }
            return array;
        }
        default: {
            mwSize dims[2] = {rows, cols};
            return makeDouble(in, 2, dims);
        }
    }
}

}  // namespace

mexhost::ArrayPtr decodeInput(const uint8_t* data, size_t size, const UsualInput& usual, bool useUsual) {
    ByteReader in(data, size);
    return mexhost::ArrayPtr(makeArray(in, usual, useUsual, 0));
}

namespace {

// Empty until LLVMFuzzerInitialize fills it; the same loaded plug-in then serves every input of
// the run.
std::unique_ptr<mexhost::Plugin>& plugin() {
    static std::unique_ptr<mexhost::Plugin> loaded;
    return loaded;
}

// Aborting is what makes libFuzzer report the current input as a crash and save it.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "entry fuzzer: %s\n", what.c_str());
    std::abort();
}

}  // namespace

}  // namespace entryfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const entryfuzz::Entry& entry = entryfuzz::entryUnderTest();
    const char* dir = std::getenv("MEXPLUGINS_FUZZ_PLUGIN_DIR");
    // The environment variable overrides the directory compiled in under the same name.
    std::string path = std::string(dir != nullptr ? dir : MEXPLUGINS_FUZZ_PLUGIN_DIR) + "/" + entry.plugin + ".so";
    entryfuzz::plugin() = std::make_unique<mexhost::Plugin>(path);
    // Big enough for every sensible call, small enough that a runaway reservation fails cleanly.
    mexhost::setAllocationLimit(std::size_t{256} << 20);
    if (entry.setUp != nullptr) entry.setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace entryfuzz;
    const Entry& entry = entryUnderTest();
    ByteReader in(data, size);
    // The + 2 reaches one above the maximum, so calls with too many arguments are tried as well: a
    // maximum of 5 gives 0 to 6.
    const int nlhs = in.byte() % (entry.maxOutputs + 2);
    const int nrhs = in.byte() % (entry.maxInputs + 2);

    // Taken before the inputs exist and compared with the counts after the call, so what setup
    // already holds is not reported.
    const size_t arraysBefore = mexhost::liveArrayCount();
    const size_t blocksBefore = mexhost::liveBlockCount();
    {
        // The inner scope destroys the inputs and the result before the counts are compared.
        // `pointers` only borrows from `inputs`.
        std::vector<mexhost::ArrayPtr> inputs;
        std::vector<const mxArray*> pointers;
        for (int k = 0; k < nrhs; ++k) {
            static const UsualInput fallback;
            bool known = static_cast<size_t>(k) < entry.usual.size();
            const UsualInput& usual = known ? entry.usual[static_cast<size_t>(k)] : fallback;
            // A known slot follows its usual layout for 224 of 256 bytes; a slot beyond
            // entry.usual reads no byte here and takes the varied path.
            bool useUsual = known && in.byte() < 224;
            inputs.emplace_back(makeArray(in, usual, useUsual, 0));
            pointers.push_back(inputs.back().get());
        }
        mexhost::CallResult result = plugin()->call(nlhs, pointers);
        if (!result.faults.empty()) fail("host fault: " + result.faults.front());
        // A call that asks for 0 outputs still has one slot, as for MATLAB's ans. A call that ends
        // in an error is accepted without this check.
        if (result.ok() && result.outputs.size() != static_cast<size_t>(nlhs > 1 ? nlhs : 1))
            fail("wrong number of output slots");
        mexhost::takeConsole();
    }
    if (mexhost::liveArrayCount() != arraysBefore || mexhost::liveBlockCount() != blocksBefore)
        fail("the call left arrays or blocks behind");
    return 0;
}
