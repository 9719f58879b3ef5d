function test_spangridcut()
  % spangridcut in a real Octave: results against plain Octave code, the storage fraction
  % across calls and unloading, and the refusals with Octave's name prefix.
  clear spangridcut;
  rand('seed', 11);

  % Random sets in 1, 2 and 3 dimensions, cut-offs at and around actual pair distances.
  for D = 1:3
    for trial = 1:20
      M = randi(150); N = randi(30);   % past 64 rows: the vector path
      X1 = rand(M, D) * 4 - 2; X2 = rand(N, D) * 4 - 2;
      if mod(trial, 2) == 0
        X1 = round(X1 * 2) / 2; X2 = round(X2 * 2) / 2;   % ties and coincident points
      end
      all_d = reference(X1, X2, Inf);
      [~, ~, v] = find(all_d);
      c = abs(v(randi(numel(v))));
      for cutoff = [c, c * (1 - eps), c * (1 + eps), -1]
        expect_same(spangridcut(X1, X2, cutoff), reference(X1, X2, cutoff), ...
                    sprintf('D=%d trial=%d cutoff=%.17g', D, trial, cutoff));
      end
    end
  end

  % Larger sets, where the grid search runs: uniform and clustered, with a lattice for ties.
  for D = 1:3
    for trial = 1:4
      M = 200 + randi(300); N = 100 + randi(200);
      X1 = rand(M, D) * 100; X2 = rand(N, D) * 100;
      if trial == 2
        X1 = round(X1 / 5); X2 = round(X2 / 5);             % coincident points, exact ties
      elseif trial == 3
        X1 = 50 + randn(M, D); X2 = 50 + randn(N, D);       % clustered
      end
      for cutoff = [1, sqrt(2), 2.5, 0]
        expect_same(spangridcut(X1, X2, cutoff), reference(X1, X2, cutoff), ...
                    sprintf('large D=%d trial=%d cutoff=%g', D, trial, cutoff));
      end
    end
  end

  % Distances whose squares overflow or underflow.
  expect_same(spangridcut([0 0], [1e200 0; 0 2e300], 1e300), sparse(1, 1, 1e200, 1, 2), 'squares that overflow');
  expect_same(spangridcut([0 0], [1e-170 0], 1e-160), sparse(1e-170), 'squares that underflow');
  check(spangridcut([0 0], [3e-162 4e-162], 1) == 5e-162, 'correctly scaled');

  % Fixed cases.
  expect_same(spangridcut(5, 3, 2), sparse(-2), '1-D signed difference');
  check(nnz(spangridcut(0, 0.9, 0.5)) == 0, '1-D outside');
  expect_same(spangridcut([2 2], [2 2], 1, 0.25), sparse(0.25), 'zero-distance value');
  Z = spangridcut([2 2], [2 2], 1, 0);
  check(nzmax(Z) == 1 && size(Z, 1) == 1, 'zero value 0 keeps its entry');
  E = spangridcut(zeros(0, 2), zeros(5, 2), 1);
  check(isequal(size(E), [0 5]) && nnz(E) == 0 && nzmax(E) == 1, 'empty first set');
  N3 = spangridcut([0 NaN; 0 0], [0 0; NaN 1], 10);
  check(nnz(N3) == 1 && N3(2, 1) == 1e-10, 'NaN coordinates');
  check(isequal(spangridcut([1 2 3], [1 2 4], 1), sparse(1)), 'a 1-by-3 row is one 3-D point');
  X = rand(6, 2);
  check(isequal(spangridcut(X, X, 0.3), spangridcut(X, X, 0.3, 1e-10)), 'three versus four inputs');
  check(isequal(spangridcut(X, X, int32(1)), spangridcut(X, X, 1)), 'integer cut-off');
  check(isequal(spangridcut(X, X, single(0.5)), spangridcut(X, X, 0.5)), 'single cut-off');
  check(isequal(spangridcut(X, X, true), spangridcut(X, X, 1)), 'logical cut-off');
  check(isequal(spangridcut(X, X, sparse(2)), spangridcut(X, X, 2)), 'sparse scalar cut-off');
  check(isequal(spangridcut(X, X, 1, int8(3)), spangridcut(X, X, 1, 3)), 'integer zero value');

  % No coordinates: no entries and no reserve. After a dense call has taught the plug-in to
  % reserve almost all pairs, a large sparse call still returns exactly its entries.
  clear spangridcut;
  check(nzmax(spangridcut(zeros(100, 0), zeros(100, 0), 1)) == 1, 'no coordinates');
  D = spangridcut(zeros(10, 2), zeros(10, 2), 1);
  check(nnz(D) == 100 && nzmax(D) == 100, 'dense call');
  t = (1:20000)';
  D = spangridcut([t, zeros(20000, 1)], [t, ones(20000, 1)], sqrt(2));
  check(nnz(D) == 3 * 20000 - 2 && nzmax(D) == nnz(D), 'sparse call after a dense one');
  X1 = zeros(100, 2);
  X2 = [[0.5 * ones(50, 1); 10 * ones(50, 1)], zeros(100, 1)];
  D = spangridcut(X1, X2, 1);
  check(nnz(D) == 5000 && nzmax(D) == 5000, 'trimmed');

  % Refusals, in their order.
  P = [0 0; 1 1];
  expect_plugin_error('spangridcut', @() spangridcut(P, P), 'Three input parameters required.', 0, ...
                      'mexplugins:spangridcut:nargin');
  expect_plugin_error('spangridcut', @() spangridcut(P, P, 1, 1, 1), 'Three input parameters required.');
  expect_plugin_error('spangridcut', @() spangridcut(P, P, 1), 'One output parameter required.', 2);
  expect_plugin_error('spangridcut', @() spangridcut(int32(P), P, 1), 'Input argument must be of type double.');
  expect_plugin_error('spangridcut', @() spangridcut(P, single(P), 1), 'Input argument must be of type double.');
  expect_plugin_error('spangridcut', @() spangridcut(sparse(P), P, 1), 'Input argument must be of type double.');
  expect_plugin_error('spangridcut', @() spangridcut(P, 'ab', 1), 'Input argument must be of type double.');
  expect_plugin_error('spangridcut', @() spangridcut([1 2 3 4], [1 2 3 4], 1), ...
                                     'Point coordinates in more than 3 dimensions are not supported.');
  expect_plugin_error('spangridcut', @() spangridcut(P, [1 2 3], 1), ...
                                     'The points in the coordinate matrices have different number of dimensions.');
  expect_plugin_error('spangridcut', @() spangridcut(P * 1i, P, 1), 'Point coordinates must be real: X1 is a complex 2-by-2 double array.');
  expect_plugin_error('spangridcut', @() spangridcut(P, zeros(2, 1, 2), 1), ...
                                     'Point coordinates must be a matrix with one point per row: X2 is a 2-by-1-by-2 double array.');
  % An N-D set is refused for its shape before its columns (its trailing dimensions) are counted.
  expect_plugin_error('spangridcut', @() spangridcut(zeros(2, 2, 2), P, 1), ...
                                     'Point coordinates must be a matrix with one point per row: X1 is a 2-by-2-by-2 double array.');
  expect_plugin_error('spangridcut', @() spangridcut(zeros(2, 2, 2), zeros(2, 2, 2), 1), ...
                                     'Point coordinates must be a matrix with one point per row: X1 is a 2-by-2-by-2 double array.');
  expect_plugin_error('spangridcut', @() spangridcut(zeros(1, 4), zeros(1, 4), [1 2]), ...
                                     'Point coordinates in more than 3 dimensions are not supported.');
  expect_plugin_error('spangridcut', @() spangridcut(P * 1i, [1 2 3], 1), ...
                                     'The points in the coordinate matrices have different number of dimensions.');
  scalar = 'The cut-off must be a real numeric or logical scalar; it is ';
  expect_plugin_error('spangridcut', @() spangridcut(P, P, [0 5]), [scalar 'a 1-by-2 double array.']);
  expect_plugin_error('spangridcut', @() spangridcut(P, P, '5'), [scalar 'a 1-by-1 char array.']);
  expect_plugin_error('spangridcut', @() spangridcut(P, P, 5 + 100i), [scalar 'a complex 1-by-1 double array.']);
  expect_plugin_error('spangridcut', @() spangridcut(P, P, sparse([0 5])), [scalar 'a sparse 1-by-2 double array.']);
  expect_plugin_error('spangridcut', @() spangridcut(P, P, []), [scalar 'a 0-by-0 double array.']);
  expect_plugin_error('spangridcut', @() spangridcut(P, P, {1}), [scalar 'a 1-by-1 cell array.']);
  expect_plugin_error('spangridcut', @() spangridcut(P, P, struct('c', 1)), [scalar 'a 1-by-1 struct array.']);
  expect_plugin_error('spangridcut', @() spangridcut(P, P, 1, [1 2]), ...
                                     'The zero-distance value must be a real numeric or logical scalar; it is a 1-by-2 double array.');
  expect_plugin_error('spangridcut', @() spangridcut(P, P, 1, 'a'), ...
                                     'The zero-distance value must be a real numeric or logical scalar; it is a 1-by-1 char array.');
  printf('test_spangridcut: all checks passed\n');
end

function D = reference(X1, X2, cutoff)
  M = rows(X1); N = rows(X2);
  if columns(X1) == 1
    d = X2.' - X1;
    keep = abs(d) <= cutoff;
  else
    d = summed_distances(X1, X2);
    keep = d <= cutoff;
  end
  [i, j] = find(keep);
  v = d(keep);
  v(v == 0) = 1e-10;
  D = sparse(i, j, v, M, N);
end

function expect_same(actual, expected, what)
  [ia, ja, va] = find(actual);
  [ie, je, ve] = find(expected);
  check(issparse(actual) && isequal(size(actual), size(expected)), [what ': size']);
  check(isequal(ia, ie) && isequal(ja, je), [what ': entries']);
  check(isequal(va, ve), [what ': values']);
  check(nzmax(actual) == max(1, nnz(expected)), [what ': capacity']);
end
