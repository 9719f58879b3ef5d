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

  % Checks first, spelled out: each interpreted statement costs more than the arithmetic here,
  % and the plug-ins call this once per filtered series.
  if nargin ~= 6 || nargout > 1
    error(input_problem(nargin, nargout));
  end
  if ~isa(phi, 'double') || ~isa(theta, 'double') || ~isa(psi, 'double') ...
     || ~isa(p, 'double') || ~isa(q, 'double') || ~isa(m, 'double') || issparse(phi) || issparse(theta) ...
     || issparse(psi) || numel(p) ~= 1 || numel(q) ~= 1 || numel(m) ~= 1 ...
     || ~isreal([phi(:); theta(:); psi(:); p; q; m]) ...
     || ~(p >= 0 && q >= 0 && m >= 1 && m <= 2147483647 && p == fix(p) && q == fix(q) && m == fix(m)) ...
     || m < p || m < q + 1 || numel(phi) < p || numel(theta) < q || numel(psi) < m
    error(input_problem(nargin, nargout, phi, theta, psi, p, q, m));
  end

  % Reverse Durbin-Levinson: every partial autocorrelation strictly inside (-1, 1).
  a = phi(1:p);
  for k = p:-1:1
    r = a(k);
    if ~(abs(r) < 1)
      error(['covKalmanInit: the AR coefficients are not stationary (a root of the AR ' ...
             'polynomial lies on or inside the unit circle), so the state has no stationary covariance.']);
    end
    a = (a(1:k-1) + r * a(k-1:-1:1)) / (1 - r * r);
  end

  c = psi(1:m)(:);
  if m <= 10
    % Small states: the stationary equation as one linear system, vec(R) = (I - T kron T) \ vec(c c').
    T = [zeros(m - 1, 1), eye(m - 1); zeros(1, m - p), phi(p:-1:1)(:)'];
    R = reshape((eye(m * m) - kron(T, T)) \ reshape(c * c', m * m, 1), m, m);
    R = (R + R') / 2;
    return;
  end

  % Larger states: the first state component is an ARMA(P, M-1) process whose MA weights follow
  % from PSI; its autocovariances solve a (P+1)-by-(P+1) system, and state component i is that
  % process minus its first i future shocks.
  phi = phi(1:p)(:)';
  ma = filter([1, -phi], 1, c);                    % c_j - sum_l phi_l c_(j-l)
  rhs = filter(c, 1, ma(end:-1:1))(end:-1:1);      % sum_(j >= k) ma_j c_(j-k), k = 0 .. m-1
  rhs = [rhs; zeros(p + 1 - m, 1)];
  % gamma(k) - sum_l phi_l gamma(|k-l|) = rhs_k, k = 0 .. p.
  [row, l] = find(ones(p + 1, p));                 % every (k, l), k = row - 1
  A = eye(p + 1) - full(sparse(row, abs(row - 1 - l) + 1, phi(l), p + 1, p + 1));
  gamma = A \ rhs(1:p+1);
  for k = p+1:m-1
    gamma(k+1) = rhs(k+1) + phi * gamma(k:-1:k-p+1)(:);
  end
  lag = abs((1:m)' - (1:m));
  R = gamma(lag + 1);
  C = tril(c(lag(1:m-1, 1:m-1) + 1));
  R(2:m, 2:m) -= C * C';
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
