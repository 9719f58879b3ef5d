// The interactive live window of the "live" command.
#ifndef MEXPLUGINS_LEUTRON_LIVE_WINDOW_H
#define MEXPLUGINS_LEUTRON_LIVE_WINDOW_H

// Shows the live window until the user closes it; snapshots are named prefix, counter, ".bmp".
int RunLiveWindow(char* prefix);

#endif
