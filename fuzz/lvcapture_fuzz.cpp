#include "entry_fuzzer.h"

// "live" is left out of the words: it holds the caller until its window is closed.
const entryfuzz::Entry& entryfuzz::entryUnderTest() {
    static const Entry entry{"lvcapture",
                             4,
                             2,
                             {{mxCHAR_CLASS, 1, 8, {"grab", "open", "close", "Open", "grab "}},
                              {mxDOUBLE_CLASS, 1, 6, {}},
                              {mxDOUBLE_CLASS, 1, 1, {}},
                              {mxDOUBLE_CLASS, 1, 1, {}}}};
    return entry;
}
