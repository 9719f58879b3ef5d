%!test
%! ## The example of the help: point 1 of XA takes point 1 of XB; point 2 of XA its own
%! ## "unlinked" row nB + 2, point 2 of XB its "unlinked" column nA + 2, and the two spare
%! ## entries pair up at no cost.
%! D = spangridcut ([0 0; 9 9], [0.5 0; 20 0], 1, realmin);
%! [colOfRow, rowOfCol] = linkpoints_augment (D, 0.5);
%! assert (rowOfCol, [1; 4; 3; 2]);
%! assert (colOfRow, [1; 4; 3; 2]);
%!test
%! ## The same assignment as assignsolve on the square problem written out by hand: two points
%! ## of XA both within reach of one point of XB, the nearer one linked.
%! D = sparse ([1; 2], [1; 1], [0.5; 0.2], 2, 1);
%! [colOfRow, rowOfCol] = linkpoints_augment (D, 1);
%! cost = [0.25; 0.04; 1; 1; 0; 1; 0];
%! col = int32 ([1; 2; 3; 1; 3; 2; 3]);
%! rowStart = int32 ([0; 0; 3; 5; 7]);
%! [c, r, ~, ~] = assignsolve (3, [], cost, col, rowStart);
%! assert (colOfRow, double (c(2:end)));
%! assert (rowOfCol, double (r(2:end)));
%! assert (rowOfCol(1:2), [2; 1]);
%!test
%! ## No points at all, and points but no pairs: every point left to its own "unlinked" entry.
%! [colOfRow, rowOfCol] = linkpoints_augment (sparse (0, 0), 1);
%! assert (size (colOfRow), [0 1]);
%! assert (size (rowOfCol), [0 1]);
%! [~, rowOfCol] = linkpoints_augment (sparse (2, 1), 1);
%! assert (rowOfCol, [2; 3; 1]);
%!error <two inputs> linkpoints_augment (sparse (1, 1))
%!error <real sparse double matrix> linkpoints_augment ([1 2], 1)
%!error <real finite double scalar> linkpoints_augment (sparse (1, 1), Inf)
%!error <each pair once> linkpoints_augment (sparse (1, 1, 1e200), 1)
%!test
%! try
%!   linkpoints_augment (ones (2), 1);
%!   error ("no refusal");
%! catch err
%!   assert (err.identifier, "mexplugins:linkpoints_augment:badInput");
%! end_try_catch
