function file = demo_models(outdir)
  % Models: an ARMA(2,1) series fitted with fminsearch on exodeviance, and a network of two
  % nodes driven by one input series fitted on meshdeviance; true and estimated coefficients
  % side by side; the figure shows the series, the one-step predictions and the residuals.
  printf('\n== Models: exodeviance, exoresiduals, meshdeviance, meshresiduals\n');
  randn('state', 3);
  N = 400;
  opts = optimset('TolX', 1e-6, 'TolFun', 1e-6, 'MaxFunEvals', 4000, 'MaxIter', 4000);

  % ARMA(2,1): y_t = 0.5 y_(t-1) - 0.3 y_(t-2) + e_t + 0.4 e_(t-1), noise variance 2.
  phi = [0.5, -0.3];
  theta = 0.4;
  sigma2 = 2;
  e = sqrt(sigma2) * randn(N + 200, 1);
  y = filter([1, theta], [1, -phi], e)(201:end);
  model = struct('arOrder', 2, 'maOrder', 1, 'xOrder', -1, 'TRAJ', [zeros(N, 1), y], ...
                 'wnVariance', 1, 'obsErrPresent', 0);
  % The noise variance is concentrated out: the deviance is N*log(S/N) + L (+ constants).
  deviance = @(z) arma_deviance(z, model);
  tic;
  [z, ~, ~, out] = fminsearch(deviance, zeros(3, 1), opts);
  [L, S] = exodeviance([z; 0], model);
  est = [durbin_levinson(z(1:2), -1); durbin_levinson(z(3), 1); S / N];
  printf('ARMA(2,1), %d steps, %d deviance evaluations in %.2f s\n', N, out.funcCount, toc);
  print_side_by_side({'phi_1', 'phi_2', 'theta_1', 'noise variance'}, [phi'; theta; sigma2], est);
  [res, f] = exoresiduals([est(1:3); 0], model);
  % The residuals' own deviance terms match exodeviance's at the estimate.
  printf('check: sum(log f) = %.6f (exodeviance L = %.6f), sum(e.^2./f) = %.6f (S = %.6f)\n', ...
         sum(log(f)), L, sum(res .^ 2 ./ f), S);
  prediction = y - res;

  % Network: input series u drives node 1 (b = 0.8, 0.5 at lags 0, 1); node 1 drives node 2
  % (b = -0.6, 0.3). Each node AR(1) with MA(1) noise of variance 1.
  u = filter(1, [1, -0.5], randn(N + 200, 1));
  y1 = filter([1, 0.3], [1, -0.7], randn(N + 200, 1)) + filter([0.8, 0.5], [1, -0.7], u);
  y2 = filter([1, -0.2], [1, 0.4], randn(N + 200, 1)) + filter([-0.6, 0.3], [1, 0.4], y1);
  keep = 201:N + 200;
  net = struct('arOrder', 1, 'maOrder', 1, 'xOrder', 1, ...
               'TRAJ', [u(keep), y1(keep), y2(keep), zeros(N, 3)], ...
               'connFrom', [1, 2], 'connTo', [2, 3], 'nExoIn', 1, 'nNodes', 2);
  tic;
  [w, ~, ~, out] = fminsearch(@(w) meshdeviance(w, net), zeros(8, 1), opts);
  printf('Network of 2 nodes and 1 input, %d steps, %d deviance evaluations in %.2f s\n', N, out.funcCount, toc);
  coefs = [durbin_levinson(w(1), -1); durbin_levinson(w(2), 1); durbin_levinson(w(3), -1); ...
           durbin_levinson(w(4), 1); w(5:8)];
  print_side_by_side({'node 1 phi', 'node 1 theta', 'node 2 phi', 'node 2 theta', ...
                      'u -> node 1 b_0', 'u -> node 1 b_1', 'node 1 -> 2 b_0', 'node 1 -> 2 b_1'}, ...
                     [0.7; 0.3; -0.4; -0.2; 0.8; 0.5; -0.6; 0.3], coefs);
  net.wnVariance = 1;
  [netRes, netF] = meshresiduals(coefs, net);
  z2 = netRes .^ 2 ./ netF;         % rows the filters skipped hold 0 in both
  printf('node noise variances from meshresiduals: %.3f and %.3f (true 1 and 1)\n', ...
         sum(z2(netF(:, 1) > 0, 1)) / sum(netF(:, 1) > 0), sum(z2(netF(:, 2) > 0, 2)) / sum(netF(:, 2) > 0));

  fig = figure('visible', 'off', 'position', [0 0 900 760]);
  shown = 1:150;
  subplot(3, 1, 1);
  plot(shown, y(shown), 'k.-', shown, prediction(shown), 'r-', 'linewidth', 1.2);
  xlim([1, shown(end)]);
  title(sprintf('ARMA(2,1) series, one-step predictions from exoresiduals (red); phi = [%.2f %.2f], theta = %.2f', ...
                est(1:3)));
  subplot(3, 1, 2);
  stem(shown, res(shown), 'b', 'marker', 'none');
  hold on; plot(shown, 2 * sqrt(f(shown) * est(4)), 'k--', shown, -2 * sqrt(f(shown) * est(4)), 'k--'); hold off;
  xlim([1, shown(end)]);
  title('residuals (innovations) from exoresiduals, with +-2 standard deviations');
  subplot(3, 1, 3);
  y2shown = net.TRAJ(shown, 3);
  plot(shown, y2shown, 'k.-', shown, y2shown - netRes(shown, 2), 'r-', 'linewidth', 1.2);
  xlim([1, shown(end)]);
  title('network: node 2 (black), driven by node 1, driven by the input; predictions from meshresiduals (red)');
  xlabel('step');
  file = fullfile(outdir, 'models.png');
  print(fig, '-dpngcairo', '-r90', file);
  close(fig);
end

function D = arma_deviance(z, model)
  [L, S] = exodeviance([z; 0], model);
  N = rows(model.TRAJ);
  D = N * log(S / N) + L;
end

% The plug-ins' map of unconstrained values onto coefficients: partial autocorrelations
% r = (1 - e^z) / (e^z + 1) through the Durbin-Levinson recursion (sign -1 AR, +1 MA).
function c = durbin_levinson(z, sign)
  c = zeros(numel(z), 1);
  for j = 1:numel(z)
    r = (1 - exp(z(j))) / (exp(z(j)) + 1);
    c(1:j-1) = c(1:j-1) + sign * r * c(j-1:-1:1);
    c(j) = r;
  end
end

function print_side_by_side(names, truth, estimate)
  printf('  %-18s %9s %9s\n', 'coefficient', 'true', 'estimate');
  for k = 1:numel(names)
    printf('  %-18s %9.3f %9.3f\n', names{k}, truth(k), estimate(k));
  end
end
