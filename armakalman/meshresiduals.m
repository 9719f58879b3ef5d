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
%   call with an error saying the model is numerically too close to non-stationary.
%
%   @KALMAN_ACCURACY@
%
%   See also MESHDEVIANCE, EXORESIDUALS, COVKALMANINIT.
