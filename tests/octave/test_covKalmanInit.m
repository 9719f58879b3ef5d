function test_covKalmanInit(kind)
  % covKalmanInit (the plug-in, or with KIND 'm' covKalmanInit.m): worked values, the stationary
  % equation R = T R T' + psi psi' on random stationary models, and the refusals (the same texts
  % as the embedded host's function).
  if nargin < 1
    kind = 'mex';
  end
  found = which('covKalmanInit');
  check(strcmp(found(end-numel(kind):end), ['.' kind]), sprintf('covKalmanInit comes from %s', found));
  rand('state', 3); randn('state', 3);
  R = covKalmanInit(0.5, 0.3, [1; 0.8], 1, 1, 2);
  expected = [1.39 / 0.75, 0.8 + 0.32 / 0.75; 0.8 + 0.32 / 0.75, 0.64 / 0.75];
  check(max(abs(R(:) - expected(:))) < 1e-14, 'ARMA(1,1) worked values');
  check(abs(covKalmanInit(0.5, zeros(1, 0), 1, 1, 0, 1) - 4 / 3) < 1e-15, 'AR(1)');
  check(isequal(covKalmanInit(zeros(1, 0), zeros(1, 0), 1, 0, 0, 1), 1), 'white noise');

  for trial = 1:200
    m = randi(8) + 6 * (trial > 170);   % past 10: the autocovariance route
    p = randi(m + 1) - 1;
    r = 2 * rand(1, p) - 1;                       % partial autocorrelations
    phi = zeros(1, 0);
    for j = 1:p
      phi = [phi - r(j) * fliplr(phi), r(j)];
    end
    psi = randn(m, 1);
    R = covKalmanInit(phi, zeros(1, 0), psi, p, 0, m);
    T = diag(ones(m - 1, 1), 1);
    T(m, :) = fliplr([phi, zeros(1, m - p)]);
    residual = R - T * R * T' - psi * psi';
    check(max(abs(residual(:))) <= 1e-10 * max(abs(R(:))), sprintf('stationary equation, trial %d', trial));
    check(isequal(R, R'), 'symmetric');
  end

  msg = ['covKalmanInit: the AR coefficients are not stationary (a root of the AR polynomial lies on ' ...
         'or inside the unit circle), so the state has no stationary covariance.'];
  expect_error(@() covKalmanInit(1, zeros(1, 0), 1, 1, 0, 1), msg, 0, 'mexplugins:covKalmanInit:notStationary');
  expect_error(@() covKalmanInit([1.5 -0.5], zeros(1, 0), [1; 0], 2, 0, 2), msg);
  expect_error(@() covKalmanInit(NaN, zeros(1, 0), 1, 1, 0, 1), msg);
  expect_error(@() covKalmanInit(0.5, 0.3, [1; 0.8], 1, 1), 'covKalmanInit: six inputs required (phi, theta, psi, p, q, m).', ...
               0, 'mexplugins:covKalmanInit:badInput');
  expect_error(@() covKalmanInit(0.5, 0.3, [1; 0.8], 1, 2, 2), 'covKalmanInit: m must be at least p and at least q + 1.');
  expect_error(@() covKalmanInit(0.5, 0.3, 1, 1, 1, 2), 'covKalmanInit: phi needs p values, theta q values and psi m values.');
  printf('test_covKalmanInit: all checks passed\n');
end
