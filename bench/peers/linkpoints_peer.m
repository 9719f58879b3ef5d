function linkpoints_peer(reps, sizes)
  % Octave side of linkpoints_peer.sh: for each size n, two sets of n points in the plane (the
  % second the first moved a little, shuffled, 2% replaced), linked by linkpoints and, taking
  % turns with it, the two plug-in calls alone on the same problem (the square problem that
  % linkpoints has its helper linkpoints_augment build and solve, here built beforehand). Prints
  % the best and median times and the ratio linkpoints / (spangridcut + assignsolve), and the ratio
  % the two extractions of the pairs alone would give (find on the matrix and on its transpose,
  % both needed since the square problem lists the pairs by the points of either set): the
  % least any glue built on find can reach.
  rand('seed', 11);
  randn('seed', 11);
  cutoff = 6;
  for n = sizes
    % About three candidates per point within the cut-off.
    side = sqrt(n * pi * cutoff ^ 2 / 3);
    XA = side * rand(n, 2);
    XB = XA(randperm(n), :) + 1.5 * randn(n, 2);
    fresh = rand(n, 1) < 0.02;
    XB(fresh, :) = side * rand(nnz(fresh), 2);
    c = 0.6 * cutoff ^ 2;
    [cost, col, rowStart] = kernel_inputs(XA, XB, cutoff, c);
    linkpoints(XA, XB, cutoff, c);
    times = zeros(reps, 4);
    for r = 1:reps
      t = tic;
      [M, uA, uB] = linkpoints(XA, XB, cutoff, c);
      times(r, 1) = toc(t);
      t = tic;
      D = spangridcut(XA, XB, cutoff, realmin);
      times(r, 2) = toc(t);
      t = tic;
      [~, rowOfCol, ~, ~] = assignsolve(2 * n, [], cost, col, rowStart);
      times(r, 3) = toc(t);
      t = tic;
      [iA, jB, d] = find(D);
      [jT, iT] = find(D.');
      times(r, 4) = toc(t);
    end
    % The same problem: as many links from the plug-in call alone.
    if nnz(rowOfCol(2:n + 1) <= n) ~= rows(M)
      error('linkpoints_peer: the plug-in calls and linkpoints disagree');
    end
    kernels = times(:, 2) + times(:, 3);
    printf('%6d points, %d candidate pairs, %d links: linkpoints %.2f ms (best %.2f), spangridcut %.2f ms + assignsolve %.2f ms\n', ...
           n, nnz(D), rows(M), 1e3 * median(times(:, 1)), 1e3 * min(times(:, 1)), 1e3 * median(times(:, 2)), ...
           1e3 * median(times(:, 3)));
    printf('        ratio linkpoints / the two calls: %.2f median, %.2f best\n', ...
           median(times(:, 1)) / median(kernels), min(times(:, 1)) / min(kernels));
    printf('        the two extractions alone %.2f ms: ratio %.2f median, %.2f best\n', 1e3 * median(times(:, 4)), ...
           1 + median(times(:, 4)) / median(kernels), 1 + min(times(:, 4)) / min(kernels));
  end
end

% The square problem linkpoints_augment solves for linkpoints, made in Octave code (outside the
% timing).
function [cost, col, rowStart] = kernel_inputs(XA, XB, cutoff, c)
  nA = rows(XA);
  nB = rows(XB);
  D = spangridcut(XA, XB, cutoff, realmin);
  [iA, jB, d] = find(D);
  [jT, iT] = find(D.');
  p = numel(iA);
  kA = (1:nA)';
  kB = (1:nB)';
  endB = cumsum(accumarray(jB, 1, [nB, 1])) + kB;
  endA = (p + nB) + cumsum(accumarray(iT, 1, [nA, 1])) + kA;
  startA = [p + nB + 1; endA(1:end-1) + 1];
  at = jB + ((1:p)' - 1);
  cost = zeros(2 * p + nA + nB, 1);
  cost(at) = d .^ 2;
  cost(endB) = c;
  cost(startA) = c;
  col = zeros(2 * p + nA + nB, 1, 'int32');
  col(at) = iA;
  col(endB) = nA + kB;
  col(startA) = kA;
  col((p + nB) + iT + (1:p)') = nA + jT;
  rowStart = int32([0; 0; endB; endA]);
end
