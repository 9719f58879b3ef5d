function test_assignsolve()
  % assignsolve in a real Octave: the worked examples in both input layouts, optimality against
  % brute force, a sparse matrix converted from Octave's own, and refusals with the name prefix.
  rand('seed', 3);

  % The 2-by-2 example, first element used and first element free.
  expected = {int32([0; 2; 1]), int32([0; 2; 1]), [0; 0; 2], [0; 1; 2]};
  [a, b, c, d] = assignsolve(2, [], [1 2 3 4], int32([1 2 1 2]), int32([0 0 2 4]));
  check(isequal({a, b, c, d}, expected), '2-by-2, first element used');
  check(isa(a, 'int32') && isa(b, 'int32') && isa(c, 'double') && isa(d, 'double'), 'output classes');
  check(isequal(size(a), [3 1]) && isequal(size(d), [3 1]), 'output shapes');
  [a, b, c, d] = assignsolve(2, 'unused', [0 1 2 3 4], int32([0 1 2 1 2]), int32([0 1 3 5]));
  check(isequal({a, b, c, d}, expected), '2-by-2, first element free');
  [a, b, c, d] = assignsolve(2.9, struct('x', 1), [1; 2; 3; 4], int32([1; 2; 1; 2]), int32([0; 0; 2; 4]));
  check(isequal({a, b, c, d}, expected), 'n = 2.9 and a structure as second input');

  % The 3-by-3 example and n = 1.
  [costs, cols, starts] = to_rows(sparse([4 1 3; 2 0.5 5; 3 2 2]));
  costs(costs == 0.5) = 0;   % an explicit zero cost, which Octave's sparse cannot hold
  [a, b, c, d] = assignsolve(3, [], costs, cols, starts);
  check(isequal(a, int32([0; 2; 1; 3])) && isequal(b, int32([0; 2; 1; 3])), '3-by-3 assignment');
  check(isequal(c, [0; 2; 1; 1]) && isequal(d, [0; 1; -1; 1]), '3-by-3 duals');
  [a, b, c, d] = assignsolve(1, [], 5, int32(1), int32([0 0 1]));
  check(a(2) == 1 && b(2) == 1 && c(2) == realmax && d(2) == -realmax, 'n = 1');
  [a, b, c, d] = assignsolve(0, [], [], int32([]), int32([]));
  check(isequal(a, int32(0)) && isequal(d, 0), 'n = 0');
  [a, b, c, d] = assignsolve(-1, [], [], int32([]), int32([]));
  check(isempty(a) && isequal(size(a), [0 1]), 'n = -1');
  % An empty problem reads none of the arrays, whatever their class.
  [a, b, c, d] = assignsolve(0, [], [], [], []);
  check(isequal(a, int32(0)) && isequal(b, int32(0)) && isequal(c, 0) && isequal(d, 0), 'n = 0, double arrays');
  [a, b, c, d] = assignsolve(-1, [], 'x', {}, []);
  check(isempty(a) && isempty(d), 'n = -1, arrays of any class');
  % Tiny costs: solved as their scaled-up copy, at the optimum rather than at a tie's choice.
  costs = [1, 2, 5, 3] * 2^-40;
  [a, b, c, d] = assignsolve(2, [], costs, int32([1 2 1 2]), int32([0 0 2 4]));
  check(costs(a(2)) + costs(2 + a(3)) == min(costs(1) + costs(4), costs(2) + costs(3)), 'tiny costs at their optimum');

  % Random integer problems against brute force over all permutations.
  for trial = 1:60
    n = randi(6);
    C = floor(rand(n) * 12) - 3;
    allowed = rand(n) < 0.6;
    p = randperm(n);
    allowed(sub2ind([n n], 1:n, p)) = true;   % always a complete assignment
    [costs, cols, starts] = dense_rows(C, allowed);
    [a, b, c, d] = assignsolve(n, [], costs, cols, starts);
    a = double(a(2:end)); b = double(b(2:end));
    check(isequal(sort(a), (1:n)') && isequal(b(a), (1:n)'), sprintf('trial %d: a permutation', trial));
    check(all(allowed(sub2ind([n n], (1:n)', a))), sprintf('trial %d: allowed pairs', trial));
    chosen = C(sub2ind([n n], (1:n)', a));
    check(isequal(c(2:end), chosen - d(a + 1)), sprintf('trial %d: duals', trial));
    check(sum(chosen) == brute_force(C, allowed), sprintf('trial %d: optimum', trial));
  end

  % Refusals, with Octave's name prefix.
  ok = {2, [], [1 2 3 4], int32([1 2 1 2]), int32([0 0 2 4])};
  expect_plugin_error('assignsolve', @() assignsolve(ok{1:4}), 'Error: five input arguments are required.');
  expect_plugin_error('assignsolve', @() assignsolve(ok{:}), 'Error: four output arguments are required.', 3, ...
                      'mexplugins:assignsolve:nargout');
  expect_plugin_error('assignsolve', @() assignsolve(int32(2), ok{2:5}), ...
                                     'Error: n (input 1) must be a real double array with at least one element.', 4);
  expect_plugin_error('assignsolve', @() assignsolve(ok{1:2}, single([1 2 3 4]), ok{4:5}), ...
                                     'Error: costs (input 3) must be a real double array (full, not sparse).', 4);
  expect_plugin_error('assignsolve', @() assignsolve(ok{1:3}, [1 2 1 2], ok{5}), 'Error: colIndex (input 4) must be an int32 array.', 4);
  expect_plugin_error('assignsolve', @() assignsolve(ok{1:4}, int32([0 0 2])), ...
                                     'Error: rowStart (input 5) must have at least n + 2 = 4 elements; it has 3.', 4);
  expect_plugin_error('assignsolve', @() assignsolve(ok{1:3}, int32([1 3 1 2]), ok{5}), ...
                                     'Error: colIndex (input 4) element 2, in row 1, is 3; column numbers must lie in 1..n = 1..2.', 4);
  expect_plugin_error('assignsolve', @() assignsolve(ok{1:2}, [1 NaN 3 4], ok{4:5}), ...
                                     'Error: costs (input 3) element 2, in row 1, is NaN; costs must be finite.', 4);
  expect_plugin_error('assignsolve', @() assignsolve(3, [], [1 1 1 1], int32([1 1 2 3]), int32([0 0 1 2 4])), ...
                                     'Error: the problem is infeasible: its entries admit no assignment of every row to a column of its own.', 4);
  printf('test_assignsolve: all checks passed\n');
end

% Compressed rows of a sparse matrix, entries of each row in increasing column order.
function [costs, cols, starts] = to_rows(S)
  [j, i, v] = find(S.');
  costs = v.';
  cols = int32(j.');
  starts = int32([0, 0, cumsum(accumarray(i, 1, [rows(S), 1])).']);
end

function [costs, cols, starts] = dense_rows(C, allowed)
  [j, i] = find(allowed.');
  costs = C(sub2ind(size(C), i, j)).';
  cols = int32(j.');
  starts = int32([0, 0, cumsum(sum(allowed, 2)).']);
end

function best = brute_force(C, allowed)
  n = rows(C);
  P = perms(1:n);
  best = Inf;
  for k = 1:rows(P)
    idx = sub2ind([n n], 1:n, P(k, :));
    if all(allowed(idx))
      best = min(best, sum(C(idx)));
    end
  end
end
