/*
 * Fuzzes exoresiduals with the non-mesh model fields and 0 to 4 outputs.
 */
#include "kalman_usual.h"

const entryfuzz::Entry& entryfuzz::entryUnderTest() {
    static const Entry entry = kalmanEntry("exoresiduals", 3, false);
    return entry;
}
