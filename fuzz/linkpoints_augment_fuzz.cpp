#include "entry_fuzzer.h"

// spangridcut's sparse distances (up to 40 by 40, so the counting runs over many lines) and the
// cost of a point left unlinked.
const entryfuzz::Entry& entryfuzz::entryUnderTest() {
    static const Entry entry{
        "linkpoints_augment", 2, 2, {{mxDOUBLE_CLASS, 40, 40, {}, 0, false, {}, true}, {mxDOUBLE_CLASS, 1, 1, {}}}};
    return entry;
}
