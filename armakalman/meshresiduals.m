% MESHRESIDUALS  Innovations of every node of a network of coupled ARMA series.
%
%   [E, F, D] = MESHRESIDUALS(PARAMS, MODEL) runs the filters of MESHDEVIANCE with the
%   white-noise variance MODEL.wnVariance(1) shared by all nodes and returns N-by-nNodes
%   matrices, column n for node n:
%     E  the innovations, F their variances, D the signal corrections.
%   Rows before t0 = max(x, 0), missing observations and steps with incomplete inputs stay 0
%   in all three. Calls that ask for fewer outputs get the first ones.
%
%   PARAMS holds the coefficients themselves:
%     PARAMS((n-1)*(p+q) + (1:p))        node n, phi_1 .. phi_p
%     PARAMS((n-1)*(p+q) + p + (1:q))    node n, theta_1 .. theta_q
%     PARAMS((p+q)*nNodes + (x+1)*(k-1) + (1:x+1))   connection k: b_(k,0) .. b_(k,x)
%
%   MODEL is the structure of MESHDEVIANCE (arOrder, maOrder, xOrder, TRAJ, connFrom,
%   connTo, nExoIn, nNodes) with the field wnVariance (finite, at least 0) as well. The notes
%   of MESHDEVIANCE on unused connections, self-loops, steps with missing inputs and infinite
%   inputs hold here too: a self-loop with x = 0 and m = 1 puts a node's own current
%   observation into its prediction, and after a step with a missing input the update made
%   with the observation before it is discarded.
%
%   A node so close to non-stationary that its start covariance is not positive semi-definite
%   within rounding, or that an innovation variance comes out zero or negative, ends the
%   call with an error saying numerically too close to non-stationary.
%
%   @KALMAN_ACCURACY@
%
%   Error identifiers (ERR.identifier after try ... catch ERR), by kind of refusal:
%     mexplugins:meshresiduals:badInput             inputs or fields missing or unusable
%     mexplugins:meshresiduals:nearlyNonStationary  numerically too close to non-stationary
%     mexplugins:meshresiduals:badCovariance        covKalmanInit gave no real m-by-m matrix
%     mexplugins:meshresiduals:outOfMemory          orders too large for memory
%   Refusals of COVKALMANINIT, which it calls, keep theirs (mexplugins:covKalmanInit:...).
%
%   Example: one input series u feeding one AR(1) node y, one input lag.
%     u = randn(200, 1);
%     y = filter(1, [1 -0.5], 0.8 * u + randn(200, 1));
%     net = struct('arOrder', 1, 'maOrder', 0, 'xOrder', 0, 'TRAJ', [u, y, 0 * u, 0 * y], ...
%                  'connFrom', 1, 'connTo', 2, 'nExoIn', 1, 'nNodes', 1, 'wnVariance', 1);
%     [e, f] = meshresiduals([0.5; 0.8], net);   % innovations and their variances, 200-by-1
%
%   See also MESHDEVIANCE, EXORESIDUALS, COVKALMANINIT.
