/*
 * Fuzzes meshdeviance with the mesh model fields and 0 to 2 outputs.
 */
#include "kalman_usual.h"

const entryfuzz::Entry& entryfuzz::entryUnderTest() {
    static const Entry entry = kalmanEntry("meshdeviance", 1, true);
    return entry;
}
