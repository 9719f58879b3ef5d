%!test
%! ## ARMA(1,1): R solves R = T*R*T' + psi*psi'.
%! phi = 0.5; theta = 0.3;
%! psi = [1; phi + theta];
%! R = covKalmanInit (phi, theta, psi, 1, 1, 2);
%! T = [0 1; 0 phi];
%! assert (R, T * R * T' + psi * psi', 1e-12);
%! assert (R, R');
%! ## AR(1): the variance 1 / (1 - phi^2).
%! assert (covKalmanInit (0.6, zeros (1, 0), 1, 1, 0, 1), 1 / (1 - 0.36), 1e-12);
%!error <not stationary> covKalmanInit (1.5, zeros (1, 0), 1, 1, 0, 1)
%!demo
%! ## The stationary start covariance of an ARMA(1,1) state: for phi = 0.5, theta = 0.3 its
%! ## first element is the variance of the series, (1 + 2*phi*theta + theta^2) / (1 - phi^2).
%! R = covKalmanInit (0.5, 0.3, [1; 0.8], 1, 1, 2)
%! printf ("variance of the series: %.4f\n", (1 + 2 * 0.5 * 0.3 + 0.3 ^ 2) / (1 - 0.5 ^ 2));
