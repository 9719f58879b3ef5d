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

  % Checks first, in as few interpreted statements as possible: each costs more than the
  % arithmetic here, and the plug-ins call this once per filtered series.
  if nargin ~= 6 || nargout > 1
    error(input_problem(nargin, nargout));
  end
  args = {phi, theta, psi, p, q, m};
  n = cellfun('prodofsize', args);
  if ~all([cellfun('isclass', args, 'double'), cellfun('isreal', args), n(4:6) == 1]) ...
     || issparse(phi) || issparse(theta) || issparse(psi)
    error(input_problem(nargin, nargout, phi, theta, psi, p, q, m));
  end
  s = [p, q, m];
  if ~all([s >= [0, 0, 1], s == fix(s), n(1:3) >= s, m <= 2147483647, m >= p, m >= q + 1])
    error(input_problem(nargin, nargout, phi, theta, psi, p, q, m));
  end

  if m <= 2
    % One or two state components (so p <= 2): the stationarity test of the loop below with the
    % same operations, and R = T R T' + c c' in closed form, T = (0 1; a b) for m = 2 and T = b
    % for m = 1, with b = phi_1 and a = phi_2 (zero beyond p).
    w = [0, 0];
    w(1:p) = phi(1:p);
    a = w(2);
    b = w(1);
    if ~(abs(a) < 1 && abs((b + a * b) / (1 - a * a)) < 1)
      error(not_stationary());
    end
    c1 = psi(1);
    if m == 1
      R = c1 * c1 / (1 - b * b);
      return;
    end
    c2 = psi(2);
    % x = z + c1^2, y = (b z + c1 c2) / (1 - a), z = a^2 x + 2 a b y + b^2 z + c2^2.
    z = (a * a * c1 * c1 + 2 * a * b * c1 * c2 / (1 - a) + c2 * c2) / (1 - a * a - b * b - 2 * a * b * b / (1 - a));
    y = (b * z + c1 * c2) / (1 - a);
    R = [z + c1 * c1, y; y, z];
    return;
  end

  % Reverse Durbin-Levinson: every partial autocorrelation strictly inside (-1, 1).
  a = phi(1:p);
  for k = p:-1:1
    r = a(k);
    if ~(abs(r) < 1)
      error(not_stationary());
    end
    a = (a(1:k-1) + r * a(k-1:-1:1)) / (1 - r * r);
  end

  c = psi(1:m);
  c = c(:);
  if m <= 10
    % Small states: the stationary equation as one linear system, vec(R) = (I - T kron T) \ vec(c c').
    last = phi(p:-1:1);
    T = [zeros(m - 1, 1), eye(m - 1); zeros(1, m - p), last(:)'];
    R = reshape((eye(m * m) - kron(T, T)) \ reshape(c * c', m * m, 1), m, m);
    R = (R + R') / 2;
    return;
  end

  % Larger states: the first state component is an ARMA(P, M-1) process whose MA weights follow
  % from PSI; its autocovariances solve a (P+1)-by-(P+1) system, and state component i is that
  % process minus its first i future shocks.
  phi = phi(1:p);
  phi = phi(:)';
  ma = filter([1, -phi], 1, c);                    % c_j - sum_l phi_l c_(j-l)
  rhs = filter(c, 1, ma(end:-1:1));
  rhs = rhs(end:-1:1);                             % sum_(j >= k) ma_j c_(j-k), k = 0 .. m-1
  rhs = [rhs; zeros(p + 1 - m, 1)];
  % gamma(k) - sum_l phi_l gamma(|k-l|) = rhs_k, k = 0 .. p.
  [row, l] = find(ones(p + 1, p));                 % every (k, l), k = row - 1
  A = eye(p + 1) - full(sparse(row, abs(row - 1 - l) + 1, phi(l), p + 1, p + 1));
  gamma = A \ rhs(1:p+1);
  for k = p+1:m-1
    window = gamma(k:-1:k-p+1);
    gamma(k+1) = rhs(k+1) + phi * window(:);
  end
  lag = abs((1:m)' - (1:m));
  R = gamma(lag + 1);
  C = tril(c(lag(1:m-1, 1:m-1) + 1));
  R(2:m, 2:m) = R(2:m, 2:m) - C * C';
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
