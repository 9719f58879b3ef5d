%!shared y, u, phi, b0, model
%! ## One input series feeding one AR(1) node without observation error.
%! u = [1.0; -0.5; 0.25; 2.0; -1.0; 0.5; 0.0; 1.5];
%! y = [0.3; -1.2; 0.8; 1.5; -0.4; 0.1; 2.0; -0.7];
%! phi = 0.6;
%! b0 = 0.8;
%! model = struct ('arOrder', 1, 'maOrder', 0, 'xOrder', 0, 'TRAJ', [u, y, zeros(8, 2)], ...
%!                 'connFrom', 1, 'connTo', 2, 'nExoIn', 1, 'nNodes', 1);
%!test
%! D = meshdeviance ([-2 * atanh(phi); b0], model);
%! ## The residual plug-in's innovations give the same deviance.
%! m = model;
%! m.wnVariance = 1;
%! [e, f] = meshresiduals ([phi; b0], m);
%! N = rows (y);
%! assert (D, N * log (sum (e .^ 2 ./ f)) + sum (log (f)), 1e-10);
%! ## The input moves the deviance.
%! assert (abs (meshdeviance ([-2 * atanh(phi); 0], model) - D) > 1e-3);
%!error <lacks the field 'nNodes'> meshdeviance ([0; 0], rmfield (model, 'nNodes'))
%!demo
%! ## One input series u feeding one AR(1) node y: the deviance is least near the input gain
%! ## the series was made with (0.8).
%! randn ("seed", 3);
%! u = randn (300, 1);
%! y = filter (1, [1 -0.5], 0.8 * u + randn (300, 1));
%! net = struct ("arOrder", 1, "maOrder", 0, "xOrder", 0, "TRAJ", [u, y, 0 * u, 0 * y], ...
%!               "connFrom", 1, "connTo", 2, "nExoIn", 1, "nNodes", 1);
%! gains = 0:0.2:1.6;
%! D = arrayfun (@(b) meshdeviance ([0.5; b], net), gains);
%! disp ([gains; D]')
