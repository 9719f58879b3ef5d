%!shared y, phi, model
%! ## An AR(1) series without observation error: the exact likelihood is known in closed form.
%! y = [0.3; -1.2; 0.8; 1.5; -0.4; 0.1; 2.0; -0.7];
%! phi = 0.6;
%! model = struct ('arOrder', 1, 'maOrder', 0, 'xOrder', -1, 'TRAJ', [zeros(8, 1), y], ...
%!                 'wnVariance', 1, 'obsErrPresent', 0);
%!test
%! z = -2 * atanh (phi);    # phi = (1 - exp (z)) / (exp (z) + 1)
%! [L, S, M] = exodeviance ([z; 0], model);
%! e = [y(1); y(2:end) - phi * y(1:end-1)];
%! f = [1 / (1 - phi ^ 2); ones(7, 1)];
%! assert (L, sum (log (f)), 1e-12);
%! assert (S, sum (e .^ 2 ./ f), 1e-12);
%! assert (M, 0);
%!test
%! ## A missing observation is counted.
%! m = model;
%! m.TRAJ(4, 2) = NaN;
%! [~, ~, M] = exodeviance ([0; 0], m);
%! assert (M, 1);
%!test
%! ## Past |z| = 37 the partial autocorrelation rounds to -1: the model is at the boundary.
%! [L, S] = exodeviance ([40; 0], model);
%! assert ([L, S], [Inf, Inf]);
%! ## A NaN parameter gives NaN terms.
%! [L, S] = exodeviance ([NaN; 0], model);
%! assert (isnan ([L, S]));
%!error <Two inputs required> exodeviance ([0; 0])
%!error <must be a structure> exodeviance ([0; 0], 1)
%!demo
%! ## The deviance of an ARMA(1,1) series over a grid of coefficients is least near those that
%! ## made it, 0.6 and 0.4. For order 1 the unconstrained form of a coefficient c is
%! ## z = -2 atanh(c), whose (1 - exp(z)) / (exp(z) + 1) gives c back.
%! randn ("seed", 5);
%! y = filter ([1 0.4], [1 -0.6], randn (400, 1));
%! model = struct ("arOrder", 1, "maOrder", 1, "xOrder", -1, "TRAJ", [zeros(400, 1), y], ...
%!                 "wnVariance", 1, "obsErrPresent", 0);
%! grid = -0.9:0.1:0.9;
%! deviance = zeros (numel (grid));
%! for a = 1:numel (grid)
%!   for b = 1:numel (grid)
%!     [L, S] = exodeviance ([-2 * atanh(grid(a)); -2 * atanh(grid(b)); 0], model);
%!     deviance(a, b) = L + S;
%!   endfor
%! endfor
%! [~, k] = min (deviance(:));
%! [a, b] = ind2sub (size (deviance), k);
%! printf ("least deviance at phi = %.1f, theta = %.1f\n", grid(a), grid(b));
