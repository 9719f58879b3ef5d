function R = covKalmanInit(phi, theta, psi, p, q, m)
% COVKALMANINIT  Stationary state covariance of the ARMA Kalman models, for unit noise variance.
%
%   R = COVKALMANINIT(PHI, THETA, PSI, P, Q, M) returns the M-by-M symmetric matrix R that
%   solves R = T*R*T' + PSI*PSI', where T is the M-by-M transition matrix of the models'
%   state-space form: ones just above the diagonal and PHI(P), ..., PHI(1) (then zeros) in its
%   last row, read from right to left. R is the covariance of the state of a stationary
%   process driven by white noise of variance 1, the start covariance of the filters of
%   EXODEVIANCE, EXORESIDUALS, MESHDEVIANCE and MESHRESIDUALS, which call this function once
%   per filtered series.
%
%   PHI    1-by-P row, AR coefficients phi_1 .. phi_P
%   THETA  1-by-Q row, MA coefficients theta_1 .. theta_Q (only its size is checked)
%   PSI    M-by-1 noise loading: psi_0 = 1, psi_i = theta_i + sum_l phi_l psi_(i-l)
%   P, Q, M  the orders and the state dimension, M = max(P, Q + 1)
%
%   AR coefficients that are not stationary (a root of 1 - phi_1 z - ... - phi_P z^P on or
%   inside the unit circle) have no such R: the call ends with an error that says so.
%
%   R is built from the partial autocorrelations of PHI, so it stays accurate for persistent
%   models (long runs of same-sign partial autocorrelations) where solving the stationary
%   equation directly would not. Very close to the boundary the entries of R grow like
%   1 / prod(1 - r_k^2) and rounding can still leave R short of positive semi-definite: the
%   plug-ins check R, and their deviance is then +Inf (EXODEVIANCE, MESHDEVIANCE) or their call
%   ends with an error saying the model is numerically too close to non-stationary
%   (EXORESIDUALS, MESHRESIDUALS).
%
%   Error identifiers (ERR.identifier after try ... catch ERR), by kind of refusal:
%     mexplugins:covKalmanInit:badInput       inputs of the wrong number, kind or size
%     mexplugins:covKalmanInit:notStationary  AR coefficients without a stationary covariance
%
%   Example:
%     R = covKalmanInit(0.5, 0.3, [1; 0.8], 1, 1, 2)   % [1.8533 1.2267; 1.2267 0.8533]
%
%   See also EXODEVIANCE, EXORESIDUALS, MESHDEVIANCE, MESHRESIDUALS.

  % Checks first, in as few interpreted statements as possible: each costs more than the
  % arithmetic here, and the plug-ins call this once per filtered series.
  if nargin ~= 6 || nargout > 1
    error('mexplugins:covKalmanInit:badInput', '%s', input_problem(nargin, nargout));
  end
  args = {phi, theta, psi, p, q, m};
  n = cellfun('prodofsize', args);
  if ~all([cellfun('isclass', args, 'double'), cellfun('isreal', args), n(4:6) == 1]) ...
     || issparse(phi) || issparse(theta) || issparse(psi)
    error('mexplugins:covKalmanInit:badInput', '%s', input_problem(nargin, nargout, phi, theta, psi, p, q, m));
  end
  s = [p, q, m];
  if ~all([s >= [0, 0, 1], s == fix(s), n(1:3) >= s, m <= 2147483647, m >= p, m >= q + 1])
    error('mexplugins:covKalmanInit:badInput', '%s', input_problem(nargin, nargout, phi, theta, psi, p, q, m));
  end

  % Partial autocorrelations by the reverse Durbin-Levinson recursion: every one strictly inside
  % (-1, 1) means every root of the AR polynomial lies outside the unit circle.
  a = phi(1:p);
  a = a(:)';
  r = zeros(1, p);
  for k = p:-1:1
    r(k) = a(k);
    if ~(abs(r(k)) < 1)
      error('mexplugins:covKalmanInit:notStationary', '%s', not_stationary());
    end
    a = (a(1:k-1) + r(k) * a(k-1:-1:1)) / (1 - r(k) * r(k));
  end

  % Autocovariances g(0 .. 2M-2) of the AR part for unit noise, from the partial autocorrelations
  % (forward Durbin-Levinson): v is the innovation variance of order k-1, ak its coefficients, and
  % g(k) = r_k v + sum_j ak_j g(k-j). Each step adds or multiplies quantities of one sign, so g keeps
  % its relative precision where the Yule-Walker system is nearly singular.
  lags = max(2 * m - 1, p + 1);
  g = zeros(lags, 1);
  v = 1 / prod((1 - r) .* (1 + r));
  g(1) = v;
  ak = zeros(1, 0);
  for k = 1:p
    g(k + 1) = r(k) * v + ak * g(k:-1:2);
    ak = [ak - r(k) * ak(end:-1:1), r(k)];
    v = v * ((1 - r(k)) * (1 + r(k)));
  end
  phi = phi(1:p);
  phi = phi(:)';
  for k = p+1:lags-1
    g(k + 1) = phi * g(k:-1:k-p+1);
  end

  % The first state component is the AR part filtered by MA weights that follow from PSI; its
  % autocovariances gamma(h) = sum_d w(|d|) g(|h + d|), w the autocovariances of the MA weights.
  % State component i is that process minus its first i future shocks.
  c = psi(1:m);
  c = c(:);
  ma = filter([1, -phi], 1, c);                    % c_j - sum_l phi_l c_(j-l)
  w = conv2(ma, ma(end:-1:1));                     % conv of the columns, without conv.m's checks
  w = w(m:end);                                    % w(d + 1) = sum_j ma_(j+d) ma_j
  d = -(m - 1):(m - 1);
  gamma = g(abs((0:m-1)' + d) + 1) * w(abs(d) + 1);
  lag = abs((1:m)' - (1:m));
  R = gamma(lag + 1);
  if m > 1
    C = tril(c(lag(1:m-1, 1:m-1) + 1));
    R(2:m, 2:m) = R(2:m, 2:m) - C * C';
  end
  R = (R + R') / 2;
end

function message = not_stationary()
  message = ['covKalmanInit: the AR coefficients are not stationary (a root of the AR ' ...
             'polynomial lies on or inside the unit circle), so the state has no stationary covariance.'];
end

function ok = valid_double(x)
  ok = isa(x, 'double') && isreal(x) && ~issparse(x);
end

function ok = valid_count(x, low)
  ok = valid_double(x) && numel(x) == 1 && x >= low && x <= 2147483647 && x == fix(x);
end

function message = input_problem(nin, nout, phi, theta, psi, p, q, m)
  if nin ~= 6
    message = 'covKalmanInit: six inputs required (phi, theta, psi, p, q, m).';
  elseif nout > 1
    message = 'covKalmanInit: one output only.';
  elseif ~valid_double(phi) || ~valid_double(theta) || ~valid_double(psi)
    message = 'covKalmanInit: phi, theta and psi must be real double arrays.';
  elseif ~valid_count(p, 0)
    message = 'covKalmanInit: p must be a whole number of at least 0.';
  elseif ~valid_count(q, 0)
    message = 'covKalmanInit: q must be a whole number of at least 0.';
  elseif ~valid_count(m, 1)
    message = 'covKalmanInit: m must be a whole number of at least 1.';
  elseif m < p || m < q + 1
    message = 'covKalmanInit: m must be at least p and at least q + 1.';
  else
    message = 'covKalmanInit: phi needs p values, theta q values and psi m values.';
  end
end
