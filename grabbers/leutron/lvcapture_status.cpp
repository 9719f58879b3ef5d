#include "lvcapture_status.h"

#include <cstdio>

void FormatStatusMessage(int status, char* buffer, std::size_t size) {
    const char* text = nullptr;
    switch (status) {
        case 1001: text = "Out of memory error"; break;
        case 1002: text = "Shutter not programmable error"; break;
        case 1003: text = "Framegrabber activation error"; break;
        case 1004: text = "Framegrabber is already open error"; break;
        case 1005: text = "No framegrabber open error"; break;
        case 1006: text = "No such framegrabber ID error"; break;
        case 1007: text = "Wrong type or number of input arguments error"; break;
        case 1008: text = "Live window error: no display to show it on"; break;
        case 1009:
            text =
                "Live window error: this lvcapture was built without X11 (the Xlib headers, Debian's libx11-dev, "
                "were missing), so it has no window to show";
            break;
        default: break;
    }
    if (text != nullptr)
        std::snprintf(buffer, size, "%s", text);
    else
        std::snprintf(buffer, size, "General status error %d", status);
}

const char* StatusIdentifier(int status) {
    switch (status) {
        case 1001: return "mexplugins:lvcapture:outOfMemory";
        case 1002: return "mexplugins:lvcapture:shutterNotProgrammable";
        case 1003: return "mexplugins:lvcapture:activationFailed";
        case 1004: return "mexplugins:lvcapture:alreadyOpen";
        case 1005: return "mexplugins:lvcapture:notOpen";
        case 1006: return "mexplugins:lvcapture:noSuchGrabber";
        case 1007: return "mexplugins:lvcapture:badArguments";
        case 1008: return "mexplugins:lvcapture:noDisplay";
        case 1009: return "mexplugins:lvcapture:builtWithoutX11";
        default: return "mexplugins:lvcapture:generalStatus";
    }
}
