// PLACEHOLDER until the live window lands: the window, its display thread and the snapshots
// are not built yet, so "live" returns at once without showing anything.
#include "live_window.h"

int RunLiveWindow(char*) {
    return 0;
}
