%!test
%! X1 = [0 0; 1 0; 5 5];
%! X2 = [0 0; 1 1];
%! D = spangridcut (X1, X2, 1.5);
%! assert (issparse (D));
%! assert (full (D), [1e-10, sqrt(2); 1, 1; 0, 0], 1e-15);
%! assert (nnz (spangridcut (X1, X2, 1.5, 7)), 4);
%! assert (full (spangridcut (X1, X2, 1.5, 7))(1, 1), 7);
%!test
%! ## One dimension: signed differences X2(j) - X1(i); the cut-off is inclusive and bounds their size.
%! D = spangridcut ([0; 3], [1; 2], 1);
%! assert (full (D), [1, 0; 0, -1]);
%!error <Three input parameters required.> spangridcut ([0 0], [1 1])
%!error <more than 3 dimensions> spangridcut (zeros (2, 4), zeros (3, 4), 1)
%!demo
%! ## Pairs of two random point sets in the plane within 0.2 of each other: the sparse matrix
%! ## holds their distances, everything farther apart is absent.
%! rand ("seed", 1);
%! X1 = rand (8, 2);
%! X2 = rand (6, 2);
%! D = spangridcut (X1, X2, 0.2)
%! printf ("%d of %d pairs within 0.2; the closest %.3f apart\n", nnz (D), numel (D), full (min (nonzeros (D))));
