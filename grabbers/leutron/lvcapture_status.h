// The fixed message of each lvcapture status.
#ifndef MEXPLUGINS_LEUTRON_LVCAPTURE_STATUS_H
#define MEXPLUGINS_LEUTRON_LVCAPTURE_STATUS_H

#include <cstddef>

// Writes the message of `status` (NUL-ended, cut to `size` bytes).
void FormatStatusMessage(int status, char* buffer, std::size_t size);

// The error identifier of `status`, "mexplugins:lvcapture:REASON".
const char* StatusIdentifier(int status);

#endif
