/*
 * Fuzzes meshresiduals with the mesh model fields and 0 to 4 outputs.
 */
#include "kalman_usual.h"

const entryfuzz::Entry& entryfuzz::entryUnderTest() {
    static const Entry entry = kalmanEntry("meshresiduals", 3, true);
    return entry;
}
