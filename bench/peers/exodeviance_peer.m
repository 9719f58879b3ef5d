function exodeviance_peer(directory, reps)
  % Octave side of exodeviance_peer.sh: times exodeviance on every case of cases.txt, one call at
  % a time as an optimiser makes them, and prints "case key value" lines with the log-likelihood
  % -(N log(2 pi) + L + S) / 2.
  fid = fopen(fullfile(directory, 'cases.txt'), 'r');
  cases = textscan(fid, '%s %d %d %d');
  fclose(fid);
  for c = 1:numel(cases{1})
    name = cases{1}{c}; N = double(cases{2}(c)); p = double(cases{3}(c)); q = double(cases{4}(c));
    y = peer_read(fullfile(directory, [name '.y']), 'double');
    z = peer_read(fullfile(directory, [name '.z']), 'double');
    model = struct('arOrder', p, 'maOrder', q, 'xOrder', -1, 'TRAJ', [zeros(N, 1), y], ...
                   'wnVariance', 1, 'obsErrPresent', 0);
    [L, S, M] = exodeviance(z, model);   % first call outside the timing
    for k = 1:reps
      t = tic;
      [L, S, M] = exodeviance(z, model);
      printf('%s exodeviance_s %.9g\n', name, toc(t));
    end
    printf('%s exodeviance_loglike %.17g\n', name, -((N - M) * log(2 * pi) + L + S) / 2);
  end
end
