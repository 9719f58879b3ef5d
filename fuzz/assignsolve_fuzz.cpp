#include "entry_fuzzer.h"

// n, the unused input, costs, then column numbers around 1..n and row starts that mostly ascend.
const entryfuzz::Entry& entryfuzz::entryUnderTest() {
    static const Entry entry{"assignsolve",
                             5,
                             4,
                             {{mxDOUBLE_CLASS, 1, 1, {}},
                              {mxDOUBLE_CLASS, 1, 1, {}},
                              {mxDOUBLE_CLASS, 40, 1, {}},
                              {mxINT32_CLASS, 40, 1, {}, 12, false},
                              {mxINT32_CLASS, 12, 1, {}, 5, true}}};
    return entry;
}
