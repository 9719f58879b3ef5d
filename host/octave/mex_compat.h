// Forced into every plug-in built for GNU Octave: Octave's header lacks mxErrMsgTxt, which the
// plug-ins use as MATLAB's header gives it. Everything else comes from Octave's own mex.h.
#ifndef MEXPLUGINS_OCTAVE_MEX_COMPAT_H
#define MEXPLUGINS_OCTAVE_MEX_COMPAT_H

#include <mex.h>

#ifndef mxErrMsgTxt
#define mxErrMsgTxt mexErrMsgTxt
#endif

#endif
