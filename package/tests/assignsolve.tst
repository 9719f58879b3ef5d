%!test
%! ## Rows (1, 2) and (3, 4): row 1 takes column 2, row 2 column 1, total 2 + 3.
%! [colOfRow, rowOfCol, rowDual, colDual] = ...
%!     assignsolve (2, [], [1 2 3 4], int32 ([1 2 1 2]), int32 ([0 0 2 4]));
%! assert (colOfRow, int32 ([0; 2; 1]));
%! assert (rowOfCol, int32 ([0; 2; 1]));
%! ## Duals: reduced costs are zero on the assignment and never negative.
%! C = [1 2; 3 4];
%! assert (C(1, 2) - rowDual(2) - colDual(3), 0);
%! assert (C(2, 1) - rowDual(3) - colDual(2), 0);
%! assert (all (all (C - rowDual(2:3) - colDual(2:3)' >= 0)));
%!test
%! ## A random dense problem against every permutation.
%! n = 5;
%! C = round (100 * rand (n));
%! [colOfRow, rowOfCol, rowDual, colDual] = assignsolve (n, [], reshape (C', 1, []), int32 (repmat (1:n, 1, n)), int32 ([0, 0:n:n*n]));
%! P = perms (1:n);
%! best = min (sum (C(sub2ind ([n n], repmat (1:n, rows (P), 1), P)), 2));
%! assert (sum (C(sub2ind ([n n], 1:n, colOfRow(2:end)'))), best);
%! assert (sort (colOfRow(2:end))', int32 (1:n));
%!test
%! ## n = 0 reads none of the arrays.
%! [colOfRow, rowOfCol, rowDual, colDual] = assignsolve (0, [], [], [], []);
%! assert (colOfRow, int32 (0));
%! assert (colDual, 0);
%!error <infeasible> [a, b, c, d] = assignsolve (3, [], [1 1 1 1 1], int32 ([1 2 3 1 1]), int32 ([0 0 3 4 5]))
%!error <five input arguments are required> [a, b, c, d] = assignsolve (2, [], [1 1])
%!demo
%! ## Three workers, three jobs; the costs of the pairs that are allowed, by rows.
%! ##   worker 1: job 1 costs 4, job 2 costs 1
%! ##   worker 2: job 1 costs 2, job 3 costs 5
%! ##   worker 3: job 2 costs 3, job 3 costs 2
%! costs = [4 1 2 5 3 2];
%! colIndex = int32 ([1 2 1 3 2 3]);
%! rowStart = int32 ([0 0 2 4 6]);
%! [colOfRow, rowOfCol, rowDual, colDual] = assignsolve (3, [], costs, colIndex, rowStart);
%! job_of_worker = colOfRow(2:end)'
%! total = sum (costs([2 3 6]))
