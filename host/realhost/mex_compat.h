// Forced into every plug-in built for a real host (GNU Octave, MATLAB): the plug-ins use
// mxErrMsgTxt, which not every host's header has. Everything else comes from the host's mex.h.
#ifndef MEXPLUGINS_REALHOST_MEX_COMPAT_H
#define MEXPLUGINS_REALHOST_MEX_COMPAT_H

#include <mex.h>

#ifndef mxErrMsgTxt
#define mxErrMsgTxt mexErrMsgTxt
#endif

#endif
