function test_exodeviance()
  % exodeviance and exoresiduals in a real Octave: the exact likelihood from the autocovariance
  % matrix, a maximum-likelihood fit of an ARMA(1,1) model with fminsearch, covKalmanInit.m,
  % fewer outputs and refusals with Octave's name prefix.
  randn('state', 42);

  % Exact likelihood: ARMA(2,1) with missing values against ln det Sigma + y' inv(Sigma) y.
  phi = [0.5, -0.3]; theta = 0.4; sigma2 = 1.3; N = 200;
  y = simulate(phi, theta, sigma2, N);
  y([3 50 51 199]) = NaN;
  z = [to_z_ar(phi), to_z_ma(theta)];
  model = exo_model(2, 1, y, sigma2);
  [L, S, M] = exodeviance([z, 0], model);
  obs = find(~isnan(y));
  g = autocovariance(phi, theta, sigma2, N);
  Sigma = g(abs(obs - obs.') + 1);
  C = chol(Sigma);
  ref_logdet = 2 * sum(log(diag(C)));
  ref_quad = sum((C.' \ y(obs)) .^ 2);
  check(M == 4, 'missing count');
  check(abs((L + S) - (ref_logdet + ref_quad)) <= 1e-8 * abs(ref_logdet + ref_quad), 'exact likelihood');
  check(abs(S - ref_quad) <= 1e-8 * ref_quad, 'quadratic form');

  % exoresiduals takes the coefficients: sum of ln f and e^2/f give L and S back.
  [e, f, d] = exoresiduals([phi, theta, 0], model);
  check(isequal(size(e), [N 1]) && all(isnan(e([3 50 51 199]))) && all(d([3 50 51 199]) == 0), 'residual rows');
  k = ~isnan(e);
  check(abs(sum(log(f(k))) - L) <= 1e-9 * abs(L) && abs(sum(e(k) .^ 2 ./ f(k)) - S) <= 1e-9 * S, 'residual sums');
  check(max(abs(d(k) - e(k))) <= 1e-12 * max(abs(e(k))), 'no observation error: d = e');
  e1 = exoresiduals([phi, theta, 0], model);
  check(isequal(e1(k), e(k)), 'one output');
  L1 = exodeviance([z, 0], model);
  check(L1 == L, 'one output of exodeviance');

  % x = 1, N = 5: row 1 NaN everywhere.
  [e, f, d] = exoresiduals([0.5, 0.5, 0], struct('arOrder', 0, 'maOrder', 0, 'xOrder', 1, ...
      'TRAJ', [ones(5, 1), (1:5).'], 'wnVariance', 1, 'obsErrPresent', 0));
  check(isnan(e(1)) && isnan(f(1)) && isnan(d(1)) && ~isnan(e(2)), 'x = 1 start rows');

  % Fit ARMA(1,1) by maximum likelihood: the estimates lie within a standard error of the truth.
  phi = 0.6; theta = 0.3; N = 2000;
  y = simulate(phi, theta, 1.0, N);
  model = exo_model(1, 1, y, 1);
  deviance = @(z) profile_deviance(z, model, N);
  opts = optimset('TolX', 1e-8, 'TolFun', 1e-10, 'MaxFunEvals', 2000, 'MaxIter', 2000);
  zhat = fminsearch(deviance, [0, 0], opts);
  phi_hat = r_of(zhat(1)); theta_hat = r_of(zhat(2));
  % Asymptotic standard errors of the ARMA(1,1) estimates.
  factor = ((1 + phi * theta) / (phi + theta)) ^ 2;
  se_phi = sqrt((1 - phi ^ 2) * factor / N);
  se_theta = sqrt((1 - theta ^ 2) * factor / N);
  printf('test_exodeviance: phi %.4f (true %.2f, se %.4f), theta %.4f (true %.2f, se %.4f)\n', ...
         phi_hat, phi, se_phi, theta_hat, theta, se_theta);
  check(abs(phi_hat - phi) < se_phi, 'phi within its standard error');
  check(abs(theta_hat - theta) < se_theta, 'theta within its standard error');

  % A fit started far out wanders past |z| = 40, where the AR partial autocorrelation rounds to
  % -1 or +1: the deviance there is +Inf, which fminsearch compares and leaves, and it finishes.
  global farthest_ar_z;
  farthest_ar_z = 0;
  randn('state', 11);
  y = simulate(0.5, 0, 1, 300);
  model = exo_model(1, 1, y, 1);
  [zhat, dhat] = fminsearch(@(z) tracked_deviance(z, model, 300), [-30, 5], ...
                            optimset('MaxFunEvals', 600, 'MaxIter', 600));
  printf('test_exodeviance: wandering fit ends at z = [%g %g], deviance %g, farthest AR |z| %g\n', ...
         zhat, dhat, farthest_ar_z);
  check(farthest_ar_z > 40, 'the fit went past |z| = 40');
  check(isfinite(dhat), 'the fit ends at a finite deviance');

  % Finite parameters at the boundary: +Inf; NaN anywhere: NaN. AR(15) all -3 rounds to
  % non-stationary coefficients, AR(20) all -3 to a filter whose innovation variance turns
  % negative: +Inf for the deviance, an error for the residuals.
  [L, S, M] = exodeviance([40; 0; 0.1], exo_model(1, 1, y, 1));
  check(L == Inf && S == Inf && M == 0, 'z = 40');
  [L, S] = exodeviance([0.2; NaN; 0.1], exo_model(1, 1, y, 1));
  check(isnan(L) && isnan(S), 'NaN MA value');
  [L, S] = exodeviance([NaN; 0.2; 0.1], exo_model(1, 1, y, 1));
  check(isnan(L) && isnan(S), 'NaN AR value');
  t = (0:49).';
  wave = sin(0.3 * t) + 0.5 * cos(1.7 * t);
  [L, S] = exodeviance([-3 * ones(15, 1); 0], exo_model(15, 0, wave, 1));
  check(L == Inf && S == Inf, 'AR(15) all -3');
  lastwarn('');
  [L, S] = exodeviance([-3 * ones(20, 1); 0], exo_model(20, 0, wave, 1));
  check(L == Inf && S == Inf, 'AR(20) all -3');
  check(isempty(lastwarn()), ['no warning: ' lastwarn()]);
  phi20 = ar_of(-3 * ones(1, 20));
  try
    exoresiduals([phi20, 0], exo_model(20, 0, wave, 1));
    error('test_exodeviance: a negative innovation variance was returned');
  catch err
    check(strncmp(err.message, ['exoresiduals: The model is numerically too close to non-stationary: ' ...
                                'the innovation variance at row '], 93), ['AR(20) residuals: ' err.message]);
  end
  bad = model; bad.wnVariance = NaN;
  expect_error(@() exodeviance([0 0 0], bad), ...
               'exodeviance: The model field ''wnVariance'' must start with a finite variance of 0 or more; it holds nan.');

  % Refusals, with Octave's prefix.
  expect_error(@() exodeviance([0 0 0]), ...
               'exodeviance: Two inputs required: the parameter vector and the model structure.');
  expect_error(@() exodeviance([0 0 0], 5), 'exodeviance: The model (input 2) must be a structure.', 0, ...
               'mexplugins:exodeviance:badInput');
  expect_error(@() exodeviance([0 0], model), ['exodeviance: The parameter vector holds 2 values; the model ' ...
               'needs 3 (p + q + x + 2: AR, MA and input coefficients, then the observation-error sd).']);
  expect_error(@() exodeviance(single([0 0 0]), model), ...
               'exodeviance: The parameter vector (input 1) must be a full real double array.');
  expect_error(@() exodeviance([0 0 0], rmfield(model, 'TRAJ')), ...
               'exodeviance: The model structure lacks the field ''TRAJ''.');
  bad = model; bad.xOrder = -2;
  expect_error(@() exodeviance([0 0 0], bad), ...
               'exodeviance: The model field ''xOrder'' must be a finite number from -1 to 2147483647.');
  bad = model; bad.obsErrPresent = true;
  expect_error(@() exoresiduals([0 0 0], 5), 'exoresiduals: The model (input 2) must be a structure.', 0, ...
               'mexplugins:exoresiduals:badInput');
  expect_error(@() exoresiduals([0 0 0], bad), ['exoresiduals: The model field ''TRAJ'' must have at least ' ...
               '4 columns (input, observation, unused, observation-error sd); it has 2.']);
  try
    exoresiduals([1, 0, 0], model);
    error('test_exodeviance: a unit root was accepted');
  catch err
    check(~isempty(strfind(err.message, 'not stationary')), ['unit root: ' err.message]);
  end
  printf('test_exodeviance: all checks passed\n');
end

function D = tracked_deviance(z, model, N)
  global farthest_ar_z;
  farthest_ar_z = max(farthest_ar_z, abs(z(1)));
  D = profile_deviance(z, model, N);
end

% Coefficients from unconstrained values: the AR form of the Durbin-Levinson map.
function phi = ar_of(z)
  phi = zeros(1, 0);
  for j = 1:numel(z)
    r = r_of(z(j));
    phi = [phi - r * fliplr(phi), r];
  end
end

function D = profile_deviance(z, model, N)
  [L, S, M] = exodeviance([z(:); 0], model);
  n = N - M;
  D = n * log(S / n) + L;
end

function model = exo_model(p, q, y, sigma2)
  model = struct('arOrder', p, 'maOrder', q, 'xOrder', -1, 'TRAJ', [zeros(numel(y), 1), y(:)], ...
                 'wnVariance', sigma2, 'obsErrPresent', 0);
end

function y = simulate(phi, theta, sigma2, N)
  burn = 500;
  y = filter([1, theta], [1, -phi], sqrt(sigma2) * randn(N + burn, 1));
  y = y(burn+1:end);
end

% Unconstrained values for given coefficients: the inverse of the Durbin-Levinson maps.
function z = to_z_ar(phi)
  p = numel(phi); r = zeros(1, p); a = phi;
  for k = p:-1:1
    r(k) = a(k);
    a = (a(1:k-1) + r(k) * a(k-1:-1:1)) / (1 - r(k) ^ 2);
  end
  z = log((1 - r) ./ (1 + r));
end

function z = to_z_ma(theta)
  z = to_z_ar(-theta);
  % MA form: cur = prev + r prev, so negated coefficients follow the AR form with r -> -r.
  z = -z;
end

function r = r_of(z)
  r = (1 - exp(z)) / (exp(z) + 1);
end

% gamma(0 .. N) from the MA(infinity) weights.
function g = autocovariance(phi, theta, sigma2, N)
  K = 5000;
  psi = filter([1, theta], [1, -phi], [1; zeros(K + N, 1)]);
  g = zeros(N + 1, 1);
  for k = 0:N
    g(k+1) = sigma2 * (psi(1:K).' * psi(1+k:K+k));
  end
end
