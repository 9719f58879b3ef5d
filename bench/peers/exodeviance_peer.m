function exodeviance_peer(directory, reps)
  % Octave side of exodeviance_peer.sh: times exodeviance and exoresiduals on every case of
  % cases.txt, one call at a time as an optimiser makes them, and prints "case key value" lines
  % with the log-likelihood -(N_obs log(2 pi) + L + S) / 2 and the largest gap between
  % exoresiduals' innovations and statsmodels', relative to the largest of these.
  fid = fopen(fullfile(directory, 'cases.txt'), 'r');
  cases = textscan(fid, '%s %d %d %d');
  fclose(fid);
  for c = 1:numel(cases{1})
    name = cases{1}{c}; N = double(cases{2}(c)); p = double(cases{3}(c)); q = double(cases{4}(c));
    y = peer_read(fullfile(directory, [name '.y']), 'double');
    z = peer_read(fullfile(directory, [name '.z']), 'double');
    coefficients = peer_read(fullfile(directory, [name '.c']), 'double');
    model = struct('arOrder', p, 'maOrder', q, 'xOrder', -1, 'TRAJ', [zeros(N, 1), y], ...
                   'wnVariance', 1, 'obsErrPresent', 0);
    [L, S, M] = exodeviance(z, model);   % first calls outside the timing
    e = exoresiduals(coefficients, model);
    for k = 1:reps
      t = tic;
      [L, S, M] = exodeviance(z, model);
      printf('%s exodeviance_s %.9g\n', name, toc(t));
      t = tic;
      e = exoresiduals(coefficients, model);
      printf('%s exoresiduals_s %.9g\n', name, toc(t));
    end
    printf('%s exodeviance_loglike %.17g\n', name, -((N - M) * log(2 * pi) + L + S) / 2);
    theirs = peer_read(fullfile(directory, [name '.e']), 'double');
    observed = ~isnan(y);
    printf('%s exoresiduals_gap %.17g\n', name, ...
           max(abs(e(observed) - theirs(observed))) / max(abs(theirs(observed))));
  end
end
