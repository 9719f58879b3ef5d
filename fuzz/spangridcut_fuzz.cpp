#include "entry_fuzzer.h"

const entryfuzz::Entry& entryfuzz::entryUnderTest() {
    static const Entry entry{"spangridcut",
                             4,
                             1,
                             {{mxDOUBLE_CLASS, 40, 4, {}},
                              {mxDOUBLE_CLASS, 40, 4, {}},
                              {mxDOUBLE_CLASS, 1, 1, {}},
                              {mxDOUBLE_CLASS, 1, 1, {}}}};
    return entry;
}
