// Error identifiers "mexplugins:FUNCTION:reason" for checks that several plug-ins share:
// FUNCTION is the function the host is running. Used as
//   mexErrMsgIdAndTxt(mexplugins::errorId("reason").text, "%s", message);
// (the message goes through "%s", so a '%' in it is printed as it stands).
#ifndef MEXPLUGINS_HOST_PLUGIN_ERROR_ID_H
#define MEXPLUGINS_HOST_PLUGIN_ERROR_ID_H

#include <cstdio>

#include "mex.h"

namespace mexplugins {

struct ErrorId {
    char text[128];
};

inline ErrorId errorId(const char* reason) {
    ErrorId id;
    const char* name = mexFunctionName();
    std::snprintf(id.text, sizeof id.text, "mexplugins:%s:%s", name != nullptr ? name : "", reason);
    return id;
}

}  // namespace mexplugins

#endif
