function test_spangrid()
  % spangrid in a real Octave: distances against plain Octave code, scaled distances where
  % squares overflow or underflow, shapes, and the refusals with Octave's name prefix.
  rand('seed', 12);
  for D = 1:3
    for trial = 1:10
      M = randi(80); N = randi(12);
      X1 = rand(M, D) * 20 - 10; X2 = rand(N, D) * 20 - 10;
      check(isequal(spangrid(X1, X2), reference(X1, X2)), sprintf('D=%d trial=%d', D, trial));
      for e = [-700 600]
        S = spangrid(pow2(X1, e), pow2(X2, e));
        check(isequal(S, pow2(reference(X1, X2), e)), sprintf('D=%d trial=%d scaled by 2^%d', D, trial, e));
      end
    end
  end

  % Results of many megabytes: a block of the plug-in's own, filled by several threads.
  for D = 1:3
    X1 = rand(1500, D) * 200 - 100; X2 = rand(800, D) * 200 - 100;
    check(isequal(spangrid(X1, X2), reference(X1, X2)), sprintf('D=%d, 1500 by 800', D));
  end

  check(isequal(spangrid([0 0; 3 4], [0 0]), [0; 5]), 'two points against one');
  check(isequal(spangrid([5; 1], [3; 7]), [2 2; 2 6]), '1-D absolute difference');
  check(spangrid([0 0], [3e-162 4e-162]) == 5e-162, 'squares that underflow');
  check(spangrid([0 0 0], [1e-170 0 0]) == 1e-170, 'not coincident');
  check(spangrid([0 0], [1e200 0]) == 1e200, 'squares that overflow');
  check(isequal(size(spangrid(zeros(0, 2), zeros(4, 2))), [0 4]), 'empty first set');
  check(isequal(spangrid(zeros(3, 0), zeros(4, 0)), zeros(3, 4)), 'no coordinates');
  R = spangrid([0 NaN; 0 0], [3 4]);
  check(isnan(R(1)) && R(2) == 5, 'NaN coordinate');

  P = [0 0; 1 1];
  expect_plugin_error('spangrid', @() spangrid(P), 'Two input parameters required.');
  expect_plugin_error('spangrid', @() spangrid(P, P, 1), 'Two input parameters required.');
  expect_plugin_error('spangrid', @() spangrid(P, P), 'One output parameter required.', 2);
  expect_plugin_error('spangrid', @() spangrid(int32(P), P), 'Input argument must be of type double.', 0, ...
                      'mexplugins:spangrid:notDouble');
  expect_plugin_error('spangrid', @() spangrid(P, single(P)), 'Input argument must be of type double.');
  expect_plugin_error('spangrid', @() spangrid(sparse(P), P), 'Input argument must be of type double.');
  expect_plugin_error('spangrid', @() spangrid(P, 'ab'), 'Input argument must be of type double.');
  expect_plugin_error('spangrid', @() spangrid(P + 1i, P), 'Point coordinates must be real: X1 is a complex 2-by-2 double array.');
  expect_plugin_error('spangrid', @() spangrid(P, zeros(2, 1, 2)), ...
                                  'Point coordinates must be a matrix with one point per row: X2 is a 2-by-1-by-2 double array.');
  expect_plugin_error('spangrid', @() spangrid(zeros(2, 2, 2), zeros(2, 2, 2)), ...
                                  'Point coordinates must be a matrix with one point per row: X1 is a 2-by-2-by-2 double array.');
  expect_plugin_error('spangrid', @() spangrid([1 2 3 4], [1 2 3 4]), 'Point coordinates in more than 3 dimensions are not supported.');
  expect_plugin_error('spangrid', @() spangrid(P, [1 2 3]), ...
                                  'The points in the coordinate matrices have different number of dimensions.');
  printf('test_spangrid: all checks passed\n');
end

function D = reference(X1, X2)
  if columns(X1) == 1
    D = abs(X2.' - X1);
  else
    D = summed_distances(X1, X2);
  end
end
