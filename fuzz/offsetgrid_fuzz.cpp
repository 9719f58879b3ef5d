/*
 * Fuzzes offsetgrid; a third input has no usual layout and varies freely.
 */
#include "entry_fuzzer.h"

const entryfuzz::Entry& entryfuzz::entryUnderTest() {
    static const Entry entry{"offsetgrid", 3, 2, {{mxDOUBLE_CLASS, 40, 3, {}}, {mxDOUBLE_CLASS, 40, 3, {}}}};
    return entry;
}
