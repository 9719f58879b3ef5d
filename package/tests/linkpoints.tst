%!function best = cheapest (XA, XB, maxDistance, c)
%! ## The least total over every one-to-one linking of small sets, by enumeration.
%! nA = rows (XA);
%! nB = rows (XB);
%! best = c * (nA + nB);
%! if (nA == 0 || nB == 0)
%!   return;
%! endif
%! d2 = sum ((permute (XA, [1 3 2]) - permute (XB, [3 1 2])) .^ 2, 3);
%! for j = 0:nB
%!   ## Point 1 of XA unlinked (j = 0) or linked to point j of XB.
%!   if (j == 0)
%!     rest = cheapest (XA(2:end, :), XB, maxDistance, c) + c;
%!   elseif (sqrt (d2(1, j)) <= maxDistance)
%!     rest = cheapest (XA(2:end, :), XB([1:j-1, j+1:end], :), maxDistance, c) + d2(1, j);
%!   else
%!     continue;
%!   endif
%!   best = min (best, rest);
%! endfor
%!endfunction
%!function total = total_of (XA, XB, M, uA, uB, c)
%! total = sum (sum ((XA(M(:, 1), :) - XB(M(:, 2), :)) .^ 2, 2)) + c * (numel (uA) + numel (uB));
%!endfunction
%!function check_partition (M, uA, uB, nA, nB)
%! ## Every point exactly once: in a link or among the unlinked; the conventions of matchpairs.
%! assert (size (M, 2), 2);
%! assert (iscolumn (uA) || isempty (uA));
%! assert (iscolumn (uB) || isempty (uB));
%! assert (sort ([M(:, 1); uA]), (1:nA)');
%! assert (sort ([M(:, 2); uB]), (1:nB)');
%! assert (issorted (M(:, 1)) && issorted (uA) && issorted (uB));
%!endfunction

%!test
%! ## The help text's example.
%! [M, uA, uB] = linkpoints ([0 0; 9 9], [0.5 0; 20 0], 1, 0.5);
%! assert (M, [1 1]);
%! assert (uA, 2);
%! assert (uB, 2);

%!test
%! ## Random small sets in 1 to 3 dimensions: the total is the least over every linking, and
%! ## every link is a pair within the cut-off.
%! rand ("seed", 7);
%! for trial = 1:60
%!   dims = 1 + mod (trial, 3);
%!   nA = randi ([0 5]);
%!   nB = randi ([0 5]);
%!   XA = rand (nA, dims);
%!   XB = rand (nB, dims);
%!   maxDistance = 0.2 + rand ();
%!   c = 0.5 * rand () ^ 2;
%!   [M, uA, uB] = linkpoints (XA, XB, maxDistance, c);
%!   check_partition (M, uA, uB, nA, nB);
%!   assert (all (sqrt (sum ((XA(M(:, 1), :) - XB(M(:, 2), :)) .^ 2, 2)) <= maxDistance));
%!   assert (total_of (XA, XB, M, uA, uB, c), cheapest (XA, XB, maxDistance, c), 1e-12);
%! endfor

%!test
%! ## The cost of leaving a point unlinked decides: a pair of squared distance 1 is linked
%! ## when that is below twice the cost, and left apart when above.
%! XA = [0 0];
%! XB = [1 0];
%! [M, uA, uB] = linkpoints (XA, XB, 5, 0.6);
%! assert (M, [1 1]);
%! assert (isempty (uA) && isempty (uB));
%! [M, uA, uB] = linkpoints (XA, XB, 5, 0.4);
%! assert (size (M), [0 2]);
%! assert (uA, 1);
%! assert (uB, 1);
%! ## Cost 0: only coincident points link (they cost 0 too), the rest stay apart.
%! [M, uA, uB] = linkpoints ([0 0; 3 3], [0 0; 3 4], 5, 0);
%! assert (total_of ([0 0; 3 3], [0 0; 3 4], M, uA, uB, 0), 0);

%!test
%! ## Empty sets: every point of the other set unlinked.
%! [M, uA, uB] = linkpoints (zeros (0, 2), [1 1; 2 2], 1, 1);
%! assert (size (M), [0 2]);
%! assert (size (uA), [0 1]);
%! assert (uB, [1; 2]);
%! [M, uA, uB] = linkpoints ([1 1; 2 2; 3 3], zeros (0, 2), 1, 1);
%! assert (size (M), [0 2]);
%! assert (uA, [1; 2; 3]);
%! assert (size (uB), [0 1]);
%! [M, uA, uB] = linkpoints (zeros (0, 3), zeros (0, 3), 1, 1);
%! assert (size (M), [0 2]);
%! assert (size (uA), [0 1]);
%! assert (size (uB), [0 1]);

%!test
%! ## Every point beyond the cut-off: nothing linked, however cheap a link would be.
%! XA = [0 0; 1 0; 2 0];
%! XB = XA + [0 1.5];
%! [M, uA, uB] = linkpoints (XA, XB, 1.4, 100);
%! assert (size (M), [0 2]);
%! assert (uA, [1; 2; 3]);
%! assert (uB, [1; 2; 3]);
%! ## At exactly the cut-off the pairs are candidates.
%! [M, uA, uB] = linkpoints (XA, XB, 1.5, 100);
%! assert (M, [1 1; 2 2; 3 3]);

%!test
%! ## Ties: equally cheap linkings give one of them, always the same, with the least total.
%! XA = [0 0; 2 0];
%! XB = [1 0; 1 0];                      # both points of XB at distance 1 from both of XA
%! [M, uA, uB] = linkpoints (XA, XB, 2, 10);
%! check_partition (M, uA, uB, 2, 2);
%! assert (rows (M), 2);
%! [M2, uA2, uB2] = linkpoints (XA, XB, 2, 10);
%! assert (isequal (M, M2) && isequal (uA, uA2) && isequal (uB, uB2));
%! ## Linking at a squared distance of exactly twice the cost ties with leaving both apart.
%! [M, uA, uB] = linkpoints ([0 0], [1 0], 2, 0.5);
%! assert (total_of ([0 0], [1 0], M, uA, uB, 0.5), 1);
%! ## Coincident points link at cost 0.
%! [M, uA, uB] = linkpoints ([0 0; 5 5], [5 5; 0 0], 1, 1);
%! assert (M, [1 2; 2 1]);

%!test
%! ## Larger sets of points that moved a little: every point linked, at a total no larger than
%! ## that of the true links, and nearly every link the true one.
%! rand ("seed", 3);
%! randn ("seed", 3);
%! XA = 100 * rand (2000, 2);
%! order = randperm (2000);
%! XB = XA(order, :) + 0.05 * randn (2000, 2);
%! [M, uA, uB] = linkpoints (XA, XB, 1, 1);
%! check_partition (M, uA, uB, 2000, 2000);
%! assert (isempty (uA) && isempty (uB));
%! truth = sum (sum ((XA(order, :) - XB) .^ 2, 2));
%! assert (total_of (XA, XB, M, uA, uB, 1) <= truth * (1 + 1e-12));
%! assert (mean (order(M(:, 2))' == M(:, 1)) > 0.99);

%!error <four inputs required> linkpoints ([0 0], [1 1], 1)
%!error <costUnmatched must be a real finite scalar> linkpoints ([0 0], [1 1], 1, -1)
%!error <costUnmatched must be a real finite scalar> linkpoints ([0 0], [1 1], 1, [1 2])
%!error <maxDistance must be a real scalar> linkpoints ([0 0], [1 1], 'a', 1)
%!error <different number of dimensions> linkpoints ([0 0], [1 1 1], 1, 1)
%!test
%! try
%!   linkpoints ([0 0], [1 1], 1, NaN);
%!   error ("no error");
%! catch err
%!   assert (err.identifier, "mexplugins:linkpoints:badInput");
%! end_try_catch
%!demo
%! ## Points that moved a little, one vanished and one appeared.
%! XA = [0 0; 4 0; 8 0; 8 8];
%! XB = [0.3 0.1; 4.2 -0.2; 8.1 0.3; 2 7];
%! [M, uA, uB] = linkpoints (XA, XB, 1, 0.5)
