// What the fuzz harness makes of its bytes: the same arrays on every processor, whatever its
// byte order, so that a corpus input replays as the same call in every tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "entry_fuzzer.h"

namespace entryfuzz {

// The harness asks for an entry; the decoding tests call none.
const Entry& entryUnderTest() {
    static const Entry entry{"probe", 0, 1, {}};
    return entry;
}

}  // namespace entryfuzz

namespace {

struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    entryfuzz::UsualInput usual;
    bool useUsual;
    mxClassID classId;
    mwSize rows, cols;
    std::vector<double> values;  // column-major, as doubles
};

std::vector<double> valuesOf(const mxArray* array) {
    std::vector<double> out;
    const std::size_t n = mxGetNumberOfElements(array);
    for (std::size_t k = 0; k < n; ++k) {
        switch (mxGetClassID(array)) {
            case mxINT32_CLASS: out.push_back(static_cast<const int32_t*>(mxGetData(array))[k]); break;
            case mxUINT8_CLASS: out.push_back(static_cast<const uint8_t*>(mxGetData(array))[k]); break;
            default: out.push_back(mxGetPr(array)[k]); break;
        }
    }
    return out;
}

TEST(EntryFuzzer, DecodesNumbersInAFixedByteOrder) {
    entryfuzz::UsualInput counts;
    counts.classId = mxINT32_CLASS;
    counts.maxCols = 3;
    counts.smallInts = 5;
    const Case cases[] = {
        // kind 2: int32, rows 1 % 5, cols 2 % 5, then four bytes an element, least significant first.
        {"raw int32", {2, 1, 2, 0x01, 0x02, 0x03, 0x04, 0xff, 0xff, 0xff, 0x7f}, {}, false, mxINT32_CLASS, 1, 2,
         {0x04030201, 0x7fffffff}},
        {"negative int32", {2, 1, 1, 0xfe, 0xff, 0xff, 0xff}, {}, false, mxINT32_CLASS, 1, 1, {-2}},
        // kind 0: double; value bytes 16 to 23 take eight raw bytes, most significant first.
        {"raw doubles",
         {0, 1, 2, 16, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0, 17, 0xc0, 0, 0, 0, 0, 0, 0, 0},
         {},
         false,
         mxDOUBLE_CLASS,
         1,
         2,
         {1.0, -2.0}},
        {"grid doubles", {0, 2, 1, 144, 138}, {}, false, mxDOUBLE_CLASS, 2, 1, {1.0, -0.5}},
        // Small counts: 3 % 6 - 1, then byte 255 and a raw value, most significant first.
        {"small and raw counts", {200, 1, 2, 3, 255, 0x12, 0x34, 0x56, 0x78}, counts, true, mxINT32_CLASS, 1, 2,
         {2, 0x12345678}},
        {"uint8", {3, 1, 3, 7, 8, 9}, {}, false, mxUINT8_CLASS, 1, 3, {7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mexhost::ArrayPtr array = entryfuzz::decodeInput(c.bytes.data(), c.bytes.size(), c.usual, c.useUsual);
        ASSERT_EQ(mxGetClassID(array.get()), c.classId);
        EXPECT_EQ(mxGetM(array.get()), c.rows);
        EXPECT_EQ(mxGetN(array.get()), c.cols);
        EXPECT_EQ(valuesOf(array.get()), c.values);
    }
}

}  // namespace
