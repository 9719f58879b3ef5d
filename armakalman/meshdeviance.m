% MESHDEVIANCE  Deviance of a network of coupled ARMA series.
%
%   D = MESHDEVIANCE(PARAMS, MODEL) filters every node of a network on its own, each an
%   ARMA(p, q) process with its own coefficients and unit white-noise variance, driven
%   through directed connections by the observed values of other series, and returns
%     D = sum over nodes n of ( N*log(S_n) + L_n ),
%   with L_n the sum of ln f_t and S_n the sum of e_t^2 / f_t over the node's updated steps
%   and N the number of rows of TRAJ: the deviance with each node's noise variance
%   concentrated out. A node whose every observation is missing adds -Inf. A TRAJ without
%   rows gives D = 0, the deviance of an empty likelihood, and no node is filtered.
%
%   As in EXODEVIANCE, every finite PARAMS gives a finite D or +Inf, never an error: +Inf
%   where a node's model is numerically at the boundary of stationarity (|z| above about 37,
%   runs of same-sign values rounding to non-stationary coefficients, a start covariance or
%   an innovation variance not positive within rounding). A NaN anywhere in PARAMS gives
%   D = NaN.
%
%   Series are numbered 1 .. nExoIn (input series), then nExoIn+1 .. nExoIn+nNodes (the nodes:
%   node n is series nExoIn + n). Connection k carries series connFrom(k) into node
%   connTo(k) - nExoIn; its input enters the node's signal as b_(k,0) u_t + .. + b_(k,x) u_(t-x).
%   A connection whose connTo is not a node number (an input series, 0, or any other value)
%   is never used, and its connFrom is not read; its coefficients still take their place.
%
%   Two consequences of this filter a user would not guess:
%   - A self-loop, connFrom(k) = connTo(k), reads the node's own series. With x = 0 the input
%     window of step t is row t + m - 1, so for m = 1 (p <= 1, q = 0) the prediction of y_t
%     contains b_(k,0) y_t itself: as b_(k,0) goes to 1 the innovations vanish and the
%     deviance falls without bound. Keep such a coefficient out of a fit, or use x >= 1.
%   - At a step where any input value a node needs is NaN, the node makes no prediction and
%     no update, and its state falls back to the prediction made at the last complete step:
%     the update with the observation before the gap is discarded, not kept. The filter then
%     goes on from that prediction when the inputs are complete again.
%   - An infinite input value makes the whole prediction NaN (0 * Inf in the zero rows of
%     the input matrix), not only its last state component.
%
%   PARAMS, AR and MA parts unconstrained as in EXODEVIANCE:
%     PARAMS((n-1)*(p+q) + (1:p))        node n, AR part
%     PARAMS((n-1)*(p+q) + p + (1:q))    node n, MA part
%     PARAMS((p+q)*nNodes + (x+1)*(k-1) + (1:x+1))   connection k: b_(k,0) .. b_(k,x)
%   There is no observation-error parameter: TRAJ supplies it.
%
%   MODEL, a structure with the fields
%     arOrder, maOrder, xOrder   p, q and x, shared by all nodes and connections
%     TRAJ        N-by-2*(nExoIn+nNodes): columns 1 .. nExoIn+nNodes the values of every
%                 series (NaN when missing), then the observation-error sd of every series
%     connFrom, connTo   vectors of series numbers, one entry per connection
%     nExoIn, nNodes     the numbers of input series and of nodes
%
%   Error identifiers (ERR.identifier after try ... catch ERR), by kind of refusal:
%     mexplugins:meshdeviance:badInput             inputs or fields missing or unusable
%     mexplugins:meshdeviance:nearlyNonStationary  numerically too close to non-stationary
%     mexplugins:meshdeviance:badCovariance        covKalmanInit gave no real m-by-m matrix
%     mexplugins:meshdeviance:outOfMemory          orders too large for memory
%   Refusals of COVKALMANINIT, which it calls, keep theirs (mexplugins:covKalmanInit:...).
%
%   Example (one input series feeding one node, x = 0):
%     model = struct('arOrder', 1, 'maOrder', 0, 'xOrder', 0, 'TRAJ', [u, y, 0*u, r], ...
%                    'connFrom', 1, 'connTo', 2, 'nExoIn', 1, 'nNodes', 1);
%     D = meshdeviance([z_phi; b0], model);
%
%   @KALMAN_ACCURACY@
%
%   See also MESHRESIDUALS, EXODEVIANCE, COVKALMANINIT.
