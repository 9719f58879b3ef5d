#include "entry_fuzzer.h"

// The state of the plug-in (and of its simulated rig) carries from input to input, so a run
// walks through open, grab, print and close in every order.
const entryfuzz::Entry& entryfuzz::entryUnderTest() {
    static const Entry entry{"olcapture",
                             3,
                             4,
                             {{mxCHAR_CLASS, 1, 5, {"open", "grab", "print", "close", "OPEN"}},
                              {mxDOUBLE_CLASS, 1, 4, {}},
                              {mxDOUBLE_CLASS, 1, 1, {}}}};
    return entry;
}
