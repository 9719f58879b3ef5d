%!test
%! [DX, DY] = offsetgrid ([0 0; 1 2], [3 5]);
%! assert (DX, [3; 2]);
%! assert (DY, [5; 3]);
%!test
%! X1 = rand (4, 2);
%! X2 = rand (3, 2);
%! [DX, DY] = offsetgrid (X1, X2);
%! assert (DX, X2(:, 1)' - X1(:, 1));
%! assert (DY, X2(:, 2)' - X1(:, 2));
%!error <Only 2D point coordinates are supported.> [DX, DY] = offsetgrid (zeros (2, 3), zeros (2, 3))
%!error <Two output parameters required.> DX = offsetgrid ([0 0], [1 1])
%!demo
%! ## The x and y differences from three points to two others (second set minus first).
%! [DX, DY] = offsetgrid ([0 0; 1 2; 3 1], [1 1; 4 0])
%! angle_deg = atan2 (DY, DX) * 180 / pi   # the direction from each point of the first set
