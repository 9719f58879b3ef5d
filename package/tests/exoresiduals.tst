%!shared y, phi, model
%! y = [0.3; -1.2; 0.8; 1.5; -0.4; 0.1; 2.0; -0.7];
%! phi = 0.6;
%! model = struct ('arOrder', 1, 'maOrder', 0, 'xOrder', -1, 'TRAJ', [zeros(8, 1), y], ...
%!                 'wnVariance', 1, 'obsErrPresent', 0);
%!test
%! ## AR(1) without observation error: the innovations are the one-step prediction errors.
%! [e, f, d] = exoresiduals ([phi; 0], model);
%! assert (e, [y(1); y(2:end) - phi * y(1:end-1)], 1e-12);
%! assert (f, [1 / (1 - phi ^ 2); ones(7, 1)], 1e-12);
%! assert (d, e, 1e-12);     # the filtered signal is the observation itself
%!error <not stationary> exoresiduals ([1.5; 0], model)
%!error <must be a structure> exoresiduals ([0.5; 0], [])
%!demo
%! ## The one-step innovations of an AR(1) series at its true coefficient: close to the noise
%! ## that made it, with variances falling from the stationary start to 1.
%! randn ("seed", 2);
%! noise = randn (8, 1);
%! y = filter (1, [1 -0.8], noise);
%! model = struct ("arOrder", 1, "maOrder", 0, "xOrder", -1, "TRAJ", [zeros(8, 1), y], ...
%!                 "wnVariance", 1, "obsErrPresent", 0);
%! [e, f] = exoresiduals ([0.8; 0], model);
%! disp ([noise, e, f])
