%!test
%! assert (spangrid ([0 0; 3 4], [0 0]), [0; 5]);
%! assert (spangrid ([0; 3], [1 2 7]'), [1 2 7; 2 1 4]);
%! X1 = [1 2 3; -1 0 2];
%! X2 = [0 0 0; 1 1 1; 4 -2 5];
%! assert (spangrid (X1, X2), sqrt (sum ((permute (X1, [1 3 2]) - permute (X2, [3 1 2])) .^ 2, 3)), 1e-14);
%!test
%! ## No overflow of the squares.
%! assert (spangrid ([0 0], [3e200 4e200]), 5e200, 1e186);
%!error <more than 3 dimensions> spangrid (zeros (2, 4), zeros (3, 4))
%!error <Two input parameters required.> spangrid ([0 0])
%!demo
%! ## Every distance between the corners of a unit square and its centre.
%! corners = [0 0; 1 0; 1 1; 0 1];
%! D = spangrid (corners, [0.5 0.5; 0 0])
