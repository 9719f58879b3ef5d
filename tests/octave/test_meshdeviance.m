function test_meshdeviance()
  % meshdeviance and meshresiduals in a real Octave: one node fed by one input series against
  % the single-series plug-ins, three nodes in their own columns, and refusals.
  randn('state', 7);
  N = 150;
  u = randn(N, 1);
  y = filter(1, [1 -0.5], randn(N, 1)) + 0.8 * u;
  y([10 11 90]) = NaN;
  r = 0.1 + rand(N, 1);
  coef = [0.4, -0.2, 0.3, 0.9, -0.5];          % phi_1, phi_2, theta_1, b_0, b_1
  mesh = struct('arOrder', 2, 'maOrder', 1, 'xOrder', 1, 'TRAJ', [u, y, rand(N, 1), r], ...
                'wnVariance', 1.5, 'connFrom', 1, 'connTo', 2, 'nExoIn', 1, 'nNodes', 1);
  exo = struct('arOrder', 2, 'maOrder', 1, 'xOrder', 1, 'TRAJ', [u, y, zeros(N, 1), r], ...
               'wnVariance', 1.5, 'obsErrPresent', 1);
  [e, f, d] = meshresiduals(coef, mesh);
  [ex, fx, dx] = exoresiduals(coef, exo);
  both = ~isnan(ex);
  check(isequal(e(both), ex(both)) && isequal(f(both), fx(both)) && isequal(d(both & ~isnan(dx)), dx(both & ~isnan(dx))), ...
        'one node equals the single-series model');
  check(all(e(~both) == 0) && all(f(~both) == 0), 'rows the mesh does not write stay 0');

  exo.wnVariance = 1;
  [L, S] = exodeviance(coef, exo);
  D = meshdeviance(coef, mesh);
  check(D == N * log(S) + L, 'meshdeviance from the single-series sums');

  % Three nodes, no connections: N-by-3, column n from node n's own coefficients.
  Y = filter(1, [1 -0.5], randn(N, 3));
  R = 0.2 * ones(N, 3);
  model = struct('arOrder', 1, 'maOrder', 0, 'xOrder', -1, 'TRAJ', [Y, R], 'wnVariance', 2, ...
                 'connFrom', zeros(0, 1), 'connTo', zeros(0, 1), 'nExoIn', 0, 'nNodes', 3);
  [e3, f3] = meshresiduals([0.1, 0.5, 0.9], model);
  check(isequal(size(e3), [N 3]) && isequal(size(f3), [N 3]), 'N-by-nNodes');
  for n = 1:3
    single = struct('arOrder', 1, 'maOrder', 0, 'xOrder', -1, 'TRAJ', [zeros(N, 1), Y(:, n), zeros(N, 1), R(:, n)], ...
                    'wnVariance', 2, 'obsErrPresent', 1);
    es = exoresiduals(0.1 + 0.4 * (n - 1), single);
    check(isequal(e3(:, n), es), sprintf('column %d', n));
  end
  model.nNodes = 0;
  check(meshdeviance([], model) == 0, 'no nodes');

  expect_error(@() meshdeviance([0.1 0.2 0.3], setfield(model, 'nNodes', 3), 1), ...
               'meshdeviance: Too many outputs: at most 1 (D), 2 requested.', 2);
  bad = mesh; bad.connTo = [2 2];
  expect_error(@() meshresiduals(coef, bad), ...
               'meshresiduals: The model fields ''connFrom'' and ''connTo'' must have the same length; they have 1 and 2.');
  bad = mesh; bad.connFrom = 3;
  expect_error(@() meshdeviance(coef, bad), ['meshdeviance: The model field ''connFrom'' holds 3 at position 1, ' ...
               'which is not a series number from 1 to 2 (nExoIn + nNodes).']);
  expect_error(@() meshresiduals(coef, rmfield(mesh, 'wnVariance')), ...
               'meshresiduals: The model structure lacks the field ''wnVariance''.', 0, 'mexplugins:meshresiduals:badInput');
  expect_error(@() meshdeviance(coef, 5), 'meshdeviance: The model (input 2) must be a structure.', 0, ...
               'mexplugins:meshdeviance:badInput');
  % Unused connections (target not a node number) are accepted and change nothing.
  unused = mesh; unused.connFrom = [1; 7; NaN]; unused.connTo = [2; 0; -4];
  check(meshdeviance([coef, 5, 5, 5, 5], unused) == D, 'unused connections');
  % No rows: the empty likelihood, at once even for the largest node count.
  huge = struct('arOrder', 0, 'maOrder', 0, 'xOrder', -1, 'TRAJ', zeros(0, 4294967294), ...
                'connFrom', zeros(0, 1), 'connTo', zeros(0, 1), 'nExoIn', 0, 'nNodes', 2147483647);
  check(meshdeviance([], huge) == 0, 'no rows, 2147483647 nodes');
  % Boundary and NaN parameters.
  check(meshdeviance([40, coef(2:end)], mesh) == Inf, 'AR value past the boundary');
  check(isnan(meshdeviance([coef(1:3), NaN, coef(5)], mesh)), 'NaN input coefficient');
  bad = mesh; bad.wnVariance = -1;
  expect_error(@() meshresiduals(coef, bad), ...
               'meshresiduals: The model field ''wnVariance'' must start with a finite variance of 0 or more; it holds -1.');
  printf('test_meshdeviance: all checks passed\n');
end
