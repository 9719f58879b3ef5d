function assignsolve_peer(directory, reps, varargin)
  % Octave side of assignsolve_peer.sh: times assignsolve on each problem and prints
  % "problem key value" lines: every repetition's time and the total of the assignment found.
  for k = 1:numel(varargin)
    name = varargin{k};
    costs = peer_read([directory '/' name '.costs'], 'double=>double');
    cols = peer_read([directory '/' name '.cols'], 'int32=>int32');
    starts = peer_read([directory '/' name '.starts'], 'int32=>int32');
    N = numel(starts) - 2;
    % First call outside the timing: it loads the .mex.
    [colOfRow, rowOfCol, rowDual, colDual] = assignsolve(N, [], costs, cols, starts);
    for r = 1:reps
      t = tic;
      [colOfRow, rowOfCol, rowDual, colDual] = assignsolve(N, [], costs, cols, starts);
      printf('%s octave_assignsolve_s %.9g\n', name, toc(t));
    end
    % The total of the assigned costs, row by row.
    first = double(starts(2)) + 1;
    rowOf = repelem((1:N)', diff(double(starts(2:end))));
    entries = (first:double(starts(end)))';
    chosen = entries(cols(entries) == colOfRow(rowOf + 1));
    printf('%s octave_assignsolve_total %.17g\n', name, sum(costs(chosen)));
    printf('%s octave_assignsolve_rows %d\n', name, numel(chosen));
    printf('%s entries %d\n', name, numel(entries));
  end
end
