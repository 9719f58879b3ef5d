// The live window of a build without Xlib (its headers were missing where the plug-in was built):
// everything else of lvcapture works, "live" says why it cannot show a window.
#include "live_window.h"

int RunLiveWindow(char*) {
    return kLiveWindowUnavailable;
}
