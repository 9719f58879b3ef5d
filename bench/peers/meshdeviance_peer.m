function meshdeviance_peer(directory, reps)
  % Octave side of meshdeviance_peer.sh: times meshdeviance and meshresiduals on every case of
  % cases.txt (unconnected nodes, observation error from TRAJ) and prints "case key value" lines
  % with each entry's largest gap to statsmodels' values, relative to the largest of these.
  fid = fopen(fullfile(directory, 'cases.txt'), 'r');
  cases = textscan(fid, '%s %d %d %d %f');
  fclose(fid);
  for c = 1:numel(cases{1})
    name = cases{1}{c}; N = double(cases{2}(c)); p = double(cases{3}(c)); q = double(cases{4}(c));
    sd = cases{5}(c);
    z = peer_read(fullfile(directory, [name '.z']), 'double');
    coefficients = peer_read(fullfile(directory, [name '.c']), 'double');
    nodes = 0;
    Y = [];
    while exist(fullfile(directory, sprintf('%s.y%d', name, nodes)), 'file')
      Y(:, end + 1) = peer_read(fullfile(directory, sprintf('%s.y%d', name, nodes)), 'double');
      nodes = nodes + 1;
    end
    model = struct('arOrder', p, 'maOrder', q, 'xOrder', -1, 'TRAJ', [Y, sd * ones(N, nodes)], ...
                   'connFrom', zeros(0, 1), 'connTo', zeros(0, 1), 'nExoIn', 0, 'nNodes', nodes, ...
                   'wnVariance', 1);
    D = meshdeviance(z, model);   % first calls outside the timing
    e = meshresiduals(coefficients, model);
    for k = 1:reps
      t = tic;
      D = meshdeviance(z, model);
      printf('%s meshdeviance_s %.9g\n', name, toc(t));
      t = tic;
      e = meshresiduals(coefficients, model);
      printf('%s meshresiduals_s %.9g\n', name, toc(t));
    end
    theirs = peer_read(fullfile(directory, [name '.D']), 'double');
    printf('%s meshdeviance_gap %.17g\n', name, abs(D - theirs) / abs(theirs));
    theirs = reshape(peer_read(fullfile(directory, [name '.e']), 'double'), N, nodes);
    observed = ~isnan(Y);
    printf('%s meshresiduals_gap %.17g\n', name, ...
           max(abs(e(observed) - theirs(observed))) / max(abs(theirs(observed))));
  end
end
