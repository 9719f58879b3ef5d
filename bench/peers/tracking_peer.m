function tracking_peer(directory, reps)
  % Octave side of tracking_peer.sh: times exodeviance or meshdeviance on every case of cases.txt
  % and the 2-step call of the same model (its first two rows, observed), and prints "case key value"
  % lines: each timed run's time a call and the value statsmodels must match (exodeviance: the
  % log-likelihood -(N_obs log(2 pi) + L + S) / 2; meshdeviance: D). A run repeats the call
  % for about 2 ms, so that a short series' call is timed well above the clock's resolution.
  fid = fopen(fullfile(directory, 'cases.txt'), 'r');
  cases = textscan(fid, '%s %s %d %d %d %d %d');
  fclose(fid);
  for c = 1:numel(cases{1})
    name = cases{1}{c}; kind = cases{2}{c};
    N = double(cases{3}(c)); p = double(cases{4}(c)); q = double(cases{5}(c));
    withError = cases{6}(c) ~= 0; nodes = double(cases{7}(c));
    Y = peer_read(fullfile(directory, [name '.y']), 'double', [N, nodes]);
    R = peer_read(fullfile(directory, [name '.r']), 'double', [N, nodes]);
    z = peer_read(fullfile(directory, [name '.z']), 'double');
    if strcmp(kind, 'exo')
      if withError
        model = struct('arOrder', p, 'maOrder', q, 'xOrder', -1, 'TRAJ', [zeros(N, 1), Y, zeros(N, 1), R], ...
                       'wnVariance', 1, 'obsErrPresent', 1);
      else
        model = struct('arOrder', p, 'maOrder', q, 'xOrder', -1, 'TRAJ', [zeros(N, 1), Y], ...
                       'wnVariance', 1, 'obsErrPresent', 0);
      end
      z(end + 1) = 0;   % the error sd of PARAMS, not read with obsErrPresent = 1
    else
      model = struct('arOrder', p, 'maOrder', q, 'xOrder', -1, 'TRAJ', [Y, R], ...
                     'connFrom', zeros(0, 1), 'connTo', zeros(0, 1), 'nExoIn', 0, 'nNodes', nodes);
    end
    % The 2-step call: the fixed cost of a call of this model, both steps observed.
    two = model;
    two.TRAJ = model.TRAJ(1:2, :);
    two.TRAJ(isnan(two.TRAJ)) = 0;
    inner = repeats(kind, z, model);
    innerTwo = repeats(kind, z, two);
    % The two take turns, so that a slow spell hits both.
    for k = 1:reps
      printf('%s ours_s %.9g\n', name, timed(kind, z, model, inner));
      printf('%s two_step_s %.9g\n', name, timed(kind, z, two, innerTwo));
    end
    if strcmp(kind, 'exo')
      [L, S, M] = exodeviance(z, model);
      printf('%s ours_value %.17g\n', name, -((N - M) * log(2 * pi) + L + S) / 2);
    else
      printf('%s ours_value %.17g\n', name, meshdeviance(z, model));
    end
  end
end

function inner = repeats(kind, z, model)
  % How many calls make one timed run of about 2 ms.
  timed(kind, z, model, 1);   % first call outside the timing
  inner = max(1, min(2000, floor(2e-3 / max(timed(kind, z, model, 1), 1e-7))));
end

function seconds = timed(kind, z, model, inner)
  % The time of one call, from INNER calls in a row.
  if strcmp(kind, 'exo')
    t = tic;
    for k = 1:inner
      [L, S, M] = exodeviance(z, model);
    end
    seconds = toc(t) / inner;
  else
    t = tic;
    for k = 1:inner
      D = meshdeviance(z, model);
    end
    seconds = toc(t) / inner;
  end
end
