// The interactive live window of the "live" command.
#ifndef MEXPLUGINS_LEUTRON_LIVE_WINDOW_H
#define MEXPLUGINS_LEUTRON_LIVE_WINDOW_H

// RunLiveWindow's result when the window cannot be made (on Linux: no display to show it on).
const int kLiveWindowFailed = -1;
// Its result in a plug-in built without a window system (on Linux: without Xlib).
const int kLiveWindowUnavailable = -2;

// Shows the live window until the user closes it; snapshots are named prefix, counter, ".bmp".
// Returns the quit message's parameter (0), or kLiveWindowFailed.
int RunLiveWindow(char* prefix);

#endif
