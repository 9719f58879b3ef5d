%!shared y, phi, model
%! ## One AR(1) node without inputs or observation error.
%! y = [0.3; -1.2; 0.8; 1.5; -0.4; 0.1; 2.0; -0.7];
%! phi = 0.6;
%! model = struct ('arOrder', 1, 'maOrder', 0, 'xOrder', 0, 'TRAJ', [y, zeros(8, 1)], ...
%!                 'connFrom', zeros (1, 0), 'connTo', zeros (1, 0), 'nExoIn', 0, 'nNodes', 1, ...
%!                 'wnVariance', 1);
%!test
%! [e, f, d] = meshresiduals (phi, model);
%! assert (e, [y(1); y(2:end) - phi * y(1:end-1)], 1e-12);
%! assert (f, [1 / (1 - phi ^ 2); ones(7, 1)], 1e-12);
%! assert (d, e, 1e-12);
%!error <lacks the field 'wnVariance'> meshresiduals (phi, rmfield (model, 'wnVariance'))
%!demo
%! ## The innovations of a node fed by an input series, at the coefficients that made it: close
%! ## to the node's own noise.
%! randn ("seed", 4);
%! u = randn (6, 1);
%! noise = randn (6, 1);
%! y = filter (1, [1 -0.5], 0.8 * u + noise);
%! net = struct ("arOrder", 1, "maOrder", 0, "xOrder", 0, "TRAJ", [u, y, 0 * u, 0 * y], ...
%!               "connFrom", 1, "connTo", 2, "nExoIn", 1, "nNodes", 1, "wnVariance", 1);
%! [e, f] = meshresiduals ([0.5; 0.8], net);
%! disp ([noise, e, f])
