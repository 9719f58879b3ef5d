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
%   Example:
%     R = covKalmanInit(0.5, 0.3, [1; 0.8], 1, 1, 2)   % [1.8533 1.2267; 1.2267 0.8533]
%
%   See also EXODEVIANCE, EXORESIDUALS, MESHDEVIANCE, MESHRESIDUALS.

  % Method: the first state component is an ARMA(P, M-1) process whose MA weights follow from
  % PSI; its autocovariances solve a (P+1)-by-(P+1) system, and state component i is that
  % process minus its first i future shocks.
  if nargin ~= 6
    error('covKalmanInit: six inputs required (phi, theta, psi, p, q, m).');
  end
  if nargout > 1
    error('covKalmanInit: one output only.');
  end
  if ~is_real_double(phi) || ~is_real_double(theta) || ~is_real_double(psi)
    error('covKalmanInit: phi, theta and psi must be real double arrays.');
  end
  p = count_input(p, 0, 'covKalmanInit: p must be a whole number of at least 0.');
  q = count_input(q, 0, 'covKalmanInit: q must be a whole number of at least 0.');
  m = count_input(m, 1, 'covKalmanInit: m must be a whole number of at least 1.');
  if m < p || m < q + 1
    error('covKalmanInit: m must be at least p and at least q + 1.');
  end
  if numel(phi) < p || numel(theta) < q || numel(psi) < m
    error('covKalmanInit: phi needs p values, theta q values and psi m values.');
  end

  phi = reshape(phi(1:p), 1, p);
  c = reshape(psi(1:m), m, 1);

  % Reverse Durbin-Levinson: every partial autocorrelation strictly inside (-1, 1).
  a = phi;
  for k = p:-1:1
    r = a(k);
    if ~(abs(r) < 1)
      error(['covKalmanInit: the AR coefficients are not stationary (a root of the AR ' ...
             'polynomial lies on or inside the unit circle), so the state has no stationary covariance.']);
    end
    a = (a(1:k-1) + r * a(k-1:-1:1)) / (1 - r * r);
  end

  ar = zeros(1, m);                 % phi_l for l = 1 .. m
  ar(1:p) = phi;
  ma = c;                           % ma(j+1) = c_j - sum_l phi_l c_(j-l)
  for j = 1:m-1
    ma(j+1) = c(j+1) - ar(1:j) * c(j:-1:1);
  end
  rhs = zeros(max(p, m - 1) + 1, 1);
  for k = 0:m-1
    rhs(k+1) = ma(k+1:m).' * c(1:m-k);
  end

  % gamma(k) - sum_l phi_l gamma(|k-l|) = rhs_k, k = 0 .. p.
  A = eye(p + 1);
  for k = 0:p
    for l = 1:p
      A(k+1, abs(k-l)+1) = A(k+1, abs(k-l)+1) - phi(l);
    end
  end
  gamma = zeros(max(p + 1, m), 1);
  gamma(1:p+1) = A \ rhs(1:p+1);
  for k = p+1:m-1
    gamma(k+1) = rhs(k+1) + phi * gamma(k:-1:k-p+1);
  end

  R = zeros(m, m);
  for d = 0:m-1
    tail = [0; cumsum(c(1:m-d) .* c(1+d:m))];
    for i = 0:m-1-d
      R(i+1, i+d+1) = gamma(d+1) - tail(i+1);
      R(i+d+1, i+1) = R(i+1, i+d+1);
    end
  end
end

function ok = is_real_double(x)
  ok = isa(x, 'double') && isreal(x) && ~issparse(x);
end

function n = count_input(x, low, message)
  if ~is_real_double(x) || numel(x) ~= 1 || ~(x >= low && x <= 2147483647) || x ~= fix(x)
    error(message);
  end
  n = double(x);
end
