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

  % The storage fraction carries from call to call and resets when the plug-in is cleared.
  clear spangridcut;
  check(nzmax(spangridcut(zeros(100, 0), zeros(100, 0), 1)) == 100, 'fresh fraction');
  X1 = zeros(100, 2);
  X2 = [[0.5 * ones(50, 1); 10 * ones(50, 1)], zeros(100, 1)];
  D = spangridcut(X1, X2, 1);
  check(nnz(D) == 5000 && nzmax(D) == 5000, 'trimmed after growing');
  check(nzmax(spangridcut(zeros(100, 0), zeros(100, 0), 1)) == 5001, 'fraction after 49 growths');
  clear spangridcut;
  check(nzmax(spangridcut(zeros(100, 0), zeros(100, 0), 1)) == 100, 'fraction reset by clear');

  % Refusals, in their order.
  P = [0 0; 1 1];
  expect_error(@() spangridcut(P, P), 'Three input parameters required.');
  expect_error(@() spangridcut(P, P, 1, 1, 1), 'Three input parameters required.');
  expect_error(@() two_outputs(P, P, 1), 'One output parameter required.');
  expect_error(@() spangridcut(int32(P), P, 1), 'Input argument must be of type double.');
  expect_error(@() spangridcut(P, single(P), 1), 'Input argument must be of type double.');
  expect_error(@() spangridcut(sparse(P), P, 1), 'Input argument must be of type double.');
  expect_error(@() spangridcut(P, 'ab', 1), 'Input argument must be of type double.');
  expect_error(@() spangridcut([1 2 3 4], [1 2 3 4], 1), ...
               'Point coordinates in more than 3 dimensions are not supported.');
  expect_error(@() spangridcut(P, [1 2 3], 1), ...
               'The points in the coordinate matrices have different number of dimensions.');
  printf('test_spangridcut: all checks passed\n');
end

function D = reference(X1, X2, cutoff)
  M = rows(X1); N = rows(X2);
  if columns(X1) == 1
    d = X2.' - X1;
    keep = abs(d) <= cutoff;
  else
    s = zeros(M, N);
    order = [2 1 3];          % y, then x, then z, as the plug-in sums them
    for k = order(1:columns(X1))
      delta = X2(:, k).' - X1(:, k);
      s = s + delta .* delta;
    end
    d = sqrt(s);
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

function two_outputs(varargin)
  [a, b] = spangridcut(varargin{:});
end

function expect_error(f, message)
  try
    f();
  catch err
    check(strcmp(err.message, ['spangridcut: ' message]), ...
          sprintf('expected "%s", got "%s"', message, err.message));
    return;
  end
  error('test_spangridcut: no error; expected "%s"', message);
end

function check(condition, what)
  if ~condition
    error('test_spangridcut: failed: %s', what);
  end
end
