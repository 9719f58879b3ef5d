function test_offsetgrid()
  % offsetgrid in a real Octave: differences against plain Octave code, antisymmetry, NaN
  % confined to its row or column, and the refusals with Octave's name prefix.
  rand('seed', 13);
  for trial = 1:10
    M = randi(70); N = randi(15);
    X1 = rand(M, 2) * 10 - 5; X2 = rand(N, 2) * 10 - 5;
    [DX, DY] = offsetgrid(X1, X2);
    check(isequal(DX, X2(:, 1).' - X1(:, 1)) && isequal(DY, X2(:, 2).' - X1(:, 2)), sprintf('trial %d', trial));
    [EX, EY] = offsetgrid(X2, X1);
    check(isequal(DX, -EX.') && isequal(DY, -EY.'), sprintf('trial %d swapped', trial));
  end

  % Results of many megabytes: blocks of the plug-in's own, filled by several threads.
  X1 = rand(1500, 2) * 10 - 5; X2 = rand(800, 2) * 10 - 5;
  [DX, DY] = offsetgrid(X1, X2);
  check(isequal(DX, X2(:, 1).' - X1(:, 1)) && isequal(DY, X2(:, 2).' - X1(:, 2)), '1500 by 800');

  [DX, DY] = offsetgrid([0 0; 1 2], [3 5]);
  check(isequal(DX, [3; 2]) && isequal(DY, [5; 3]), 'two points against one');
  [DX, DY] = offsetgrid([1 1], [1 1; 4 -1]);
  check(isequal(DX, [0 3]) && isequal(DY, [0 -2]), 'one point against two');
  [DX, DY] = offsetgrid(zeros(0, 2), zeros(3, 2));
  check(isequal(size(DX), [0 3]) && isequal(size(DY), [0 3]), 'empty first set');
  [DX, DY] = offsetgrid([NaN 0; 0 0], [1 1; 2 NaN]);
  check(isequaln(DX, [NaN NaN; 1 2]) && isequaln(DY, [1 NaN; 1 NaN]), 'NaN row and column');

  P = [0 0; 1 1];
  expect_plugin_error('offsetgrid', @() offsetgrid(P), 'Two input parameters required.');
  expect_plugin_error('offsetgrid', @() offsetgrid(P, P, P), 'Two input parameters required.');
  expect_plugin_error('offsetgrid', @() offsetgrid(P, P), 'Two output parameters required.');
  expect_plugin_error('offsetgrid', @() offsetgrid(P, P), 'Two output parameters required.', 3);
  expect_plugin_error('offsetgrid', @() offsetgrid(int32(P), P), 'Input argument must be of type double.', 2);
  expect_plugin_error('offsetgrid', @() offsetgrid(P, sparse(P)), 'Input argument must be of type double.', 2);
  expect_plugin_error('offsetgrid', @() offsetgrid(P, 1i * P), 'Point coordinates must be real: X2 is a complex 2-by-2 double array.', 2);
  % An N-D set is refused for its shape before its columns (its trailing dimensions) are counted;
  % the plug-in's own column check gives its message before the other refusals.
  expect_plugin_error('offsetgrid', @() offsetgrid(zeros(2, 2, 2), P), ...
                                    'Point coordinates must be a matrix with one point per row: X1 is a 2-by-2-by-2 double array.', 2);
  expect_plugin_error('offsetgrid', @() offsetgrid(complex([0 0 0], 1), [1 1]), 'Only 2D point coordinates are supported.', 2);
  expect_plugin_error('offsetgrid', @() offsetgrid(int32([0 0 0]), P), 'Only 2D point coordinates are supported.', 2);
  expect_plugin_error('offsetgrid', @() offsetgrid(zeros(2, 1, 2), P), ...
                                    'Point coordinates must be a matrix with one point per row: X1 is a 2-by-1-by-2 double array.', 2);
  expect_plugin_error('offsetgrid', @() offsetgrid([0 0 0], P), 'Only 2D point coordinates are supported.', 2, ...
                      'mexplugins:offsetgrid:not2D');
  expect_plugin_error('offsetgrid', @() offsetgrid([], P), 'Only 2D point coordinates are supported.', 2);
  printf('test_offsetgrid: all checks passed\n');
end
