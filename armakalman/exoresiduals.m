% EXORESIDUALS  Innovations of an ARMAX model with observation error, step by step.
%
%   [E, F, D] = EXORESIDUALS(PARAMS, MODEL) runs the Kalman filter of EXODEVIANCE over one
%   observed series and returns N-by-1 columns:
%     E  the innovations e_t = y_t - (predicted signal),
%     F  their variances f_t,
%     D  the signal corrections (filtered minus predicted signal).
%   When x >= 0, filtering starts at row x+1: rows 1 .. x are NaN in all three, and so is D
%   at row x+1 if that observation is missing. Elsewhere a missing observation gives NaN in
%   E and F and 0 in D. Calls that ask for fewer outputs get the first ones.
%
%   PARAMS holds the coefficients themselves (not the unconstrained form of EXODEVIANCE):
%     PARAMS(1:p)              phi_1 .. phi_p
%     PARAMS(p+1:p+q)          theta_1 .. theta_q
%     PARAMS(p+q+1:p+q+x+1)    b_0 .. b_x (none when x = -1)
%     PARAMS(p+q+x+2)          r, the observation-error sd; only when MODEL.obsErrPresent is 0
%   The AR part must be stationary (covKalmanInit refuses it otherwise). A model so close to
%   non-stationary that the start covariance from covKalmanInit is not positive semi-definite
%   within rounding, or that an innovation variance comes out zero or negative, ends the call
%   with an error saying numerically too close to non-stationary: F never holds
%   a value <= 0.
%
%   MODEL is the structure of EXODEVIANCE: arOrder, maOrder, xOrder, TRAJ (columns input,
%   observation, unused, observation-error sd), wnVariance and obsErrPresent.
%
%   Error identifiers (ERR.identifier after try ... catch ERR), by kind of refusal:
%     mexplugins:exoresiduals:badInput             inputs or fields missing or unusable
%     mexplugins:exoresiduals:nearlyNonStationary  numerically too close to non-stationary
%     mexplugins:exoresiduals:badCovariance        covKalmanInit gave no real m-by-m matrix
%     mexplugins:exoresiduals:outOfMemory          orders too large for memory
%   Refusals of COVKALMANINIT, which it calls, keep theirs (mexplugins:covKalmanInit:...).
%
%   Example:
%     [e, f] = exoresiduals([0.5; 0.3; 0], model);
%     z = e ./ sqrt(f);   % standardised innovations
%
%   @KALMAN_ACCURACY@
%
%   See also EXODEVIANCE, MESHRESIDUALS, COVKALMANINIT.
