/*
 * Fuzzes spangrid with up to 40 rows per set, including mismatched column counts.
 */
#include "entry_fuzzer.h"

const entryfuzz::Entry& entryfuzz::entryUnderTest() {
    static const Entry entry{"spangrid", 3, 1, {{mxDOUBLE_CLASS, 40, 4, {}}, {mxDOUBLE_CLASS, 40, 4, {}}}};
    return entry;
}
