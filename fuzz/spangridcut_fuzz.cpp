#include "entry_fuzzer.h"

// Up to 100 points a set, so that the grid search runs too (from 4096 pairs on).

const entryfuzz::Entry& entryfuzz::entryUnderTest() {
    static const Entry entry{"spangridcut",
                             4,
                             1,
                             {{mxDOUBLE_CLASS, 100, 4, {}},
                              {mxDOUBLE_CLASS, 100, 4, {}},
                              {mxDOUBLE_CLASS, 1, 1, {}},
                              {mxDOUBLE_CLASS, 1, 1, {}}}};
    return entry;
}
