% EXODEVIANCE  Minus-two-log-likelihood terms of an ARMAX model with observation error.
%
%   [L, S, M] = EXODEVIANCE(PARAMS, MODEL) runs a Kalman filter over one observed series
%   under an ARMAX(p, q, x) model and returns
%     L  the sum of ln f_t over the updated steps with f_t > 0,
%     S  the sum of e_t^2 / f_t,
%     M  the number of missing observations (NaN) from row t0 = max(x, 0) on,
%   where e_t are the innovations and f_t their variances. For N_obs = N - t0 - M observed
%   steps, minus twice the Gaussian log-likelihood is N_obs*log(2*pi) + L + S. Calls that ask
%   for fewer outputs get the first ones.
%
%   The signal follows
%     s_t = phi_1 s_(t-1) + .. + phi_p s_(t-p) + b_0 u_t + .. + b_x u_(t-x)
%           + eps_t + theta_1 eps_(t-1) + .. + theta_q eps_(t-q),
%   eps_t white noise of variance MODEL.wnVariance(1), and y_t = s_t + observation error
%   of standard deviation r_t. The filter starts at row t0 from the stationary state
%   covariance that covKalmanInit returns; inputs reach the signal from row t0 + m - 1 on,
%   m = max(p, q + 1).
%
%   PARAMS (column or row), AR and MA parts unconstrained, so that in exact arithmetic any
%   real values give a stationary AR part and an invertible MA part:
%     PARAMS(1:p)              z_1 .. z_p, mapped to phi by the Durbin-Levinson recursion
%                              from the partial autocorrelations (1 - exp(z)) / (exp(z) + 1)
%     PARAMS(p+1:p+q)          the same for theta (MA form of the recursion)
%     PARAMS(p+q+1:p+q+x+1)    b_0 .. b_x (none when x = -1)
%     PARAMS(p+q+x+2)          r, the observation-error sd at every step; only when
%                              MODEL.obsErrPresent is 0
%
%   Near the boundary, in double precision: for |z| above about 37 the partial
%   autocorrelation rounds to exactly +1 or -1, for z above about 709.78 exp(z) overflows, and
%   long runs of same-sign values (AR(15) all -3, say) round to coefficients that are not
%   stationary. For such values, and where the start covariance or an innovation variance f_t
%   is not positive within rounding, L and S are +Inf: the model is numerically at the
%   boundary, a value an optimiser such as FMINSEARCH can compare and move away from. Every
%   finite PARAMS thus gives finite or +Inf L and S, never an error. A NaN anywhere in PARAMS
%   gives NaN L and S (M still counts the missing observations).
%
%   The start covariance is built from the partial autocorrelations of phi, which keeps
%   persistent models (stationary variance many orders above the noise variance) accurate;
%   the filter itself still rounds in double precision there.
%
%   MODEL, a structure with the fields
%     arOrder, maOrder   p and q (truncated toward zero; at least 0)
%     xOrder             x, the highest input lag; -1 for no input
%     TRAJ               N-by-2 (or N-by-4) double matrix, one row per step:
%                        column 1 input u (read when x >= 0), column 2 observation y (NaN
%                        when missing), column 3 unused, column 4 the observation-error sd
%                        r_t (read when obsErrPresent is nonzero)
%     wnVariance         the white-noise variance (first element; finite, at least 0)
%     obsErrPresent      nonzero: r_t from TRAJ column 4; zero: r from PARAMS
%
%   Error identifiers (ERR.identifier after try ... catch ERR), by kind of refusal:
%     mexplugins:exodeviance:badInput             inputs or fields missing or unusable
%     mexplugins:exodeviance:nearlyNonStationary  numerically too close to non-stationary
%     mexplugins:exodeviance:badCovariance        covKalmanInit gave no real m-by-m matrix
%     mexplugins:exodeviance:outOfMemory          orders too large for memory
%   Refusals of COVKALMANINIT, which it calls, keep theirs (mexplugins:covKalmanInit:...).
%
%   Example (ARMA(1,1), no observation error):
%     model = struct('arOrder', 1, 'maOrder', 1, 'xOrder', -1, 'TRAJ', [zeros(N, 1), y], ...
%                    'wnVariance', 1, 'obsErrPresent', 0);
%     [L, S] = exodeviance([z_phi; z_theta; 0], model);
%     % Minimised over the noise variance: N_obs*log(S/N_obs) + L + N_obs.
%
%   @KALMAN_ACCURACY@
%
%   See also EXORESIDUALS, MESHDEVIANCE, COVKALMANINIT.
