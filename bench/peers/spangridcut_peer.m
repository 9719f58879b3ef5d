function spangridcut_peer(file1, file2, M, N, dims, cutoff, reps, vectorised_too)
  % Octave side of spangridcut_peer.sh: times the plug-in and (when vectorised_too, for sizes
  % whose full matrix fits in memory) Octave's own vectorised code on the same points and prints
  % "key value" lines. A plug-in named spangridcut_previous on the path (an earlier build) is
  % timed too.
  X1 = peer_read(file1, 'double', [M, dims]);
  X2 = peer_read(file2, 'double', [N, dims]);

  % Each is timed in a block of its own, after a first call outside the timing that loads the
  % .mex: a loop that calls one plug-in over and over is what a user runs, and a big allocation
  % of another plug-in in between would change what the host's allocator hands out. Rounds in
  % turn with scipy spread a slow spell of the machine over both; every repetition's time is
  % printed.
  P = time_block("octave_plugin", @() spangridcut(X1, X2, cutoff), reps);
  if exist("spangridcut_previous") == 3
    Q = time_block("octave_previous", @() spangridcut_previous(X1, X2, cutoff), reps);
  end
  if vectorised_too
    V = time_block("octave_vectorised", @() vectorised(X1, X2, cutoff), reps);
  end

  printf("octave_plugin_nnz %d\n", nnz(P));
  print_sums("octave_plugin", P);
  if exist("spangridcut_previous") == 3
    printf("octave_previous_nnz %d\n", nnz(Q));
    print_sums("octave_previous", Q);
  end
  if vectorised_too
    printf("octave_vectorised_nnz %d\n", nnz(V));
    % Same pairs and bit-equal values: both take the correctly rounded sqrt of the same sum.
    same = isequal(P, V);
    printf("octave_same_entries %d\n", same);
  end
end

% 0-based row and column index sums of the stored entries, as the Python side prints them.
function print_sums(key, S)
  [i, j] = find(S);
  printf("%s_sums %d:%d\n", key, sum(i - 1), sum(j - 1));
end

% One untimed call (it loads a .mex), then reps timed calls, each result replacing the last as
% in a user's loop; prints "KEY_s seconds" for each and returns the last result.
function R = time_block(key, f, reps)
  R = f();
  for k = 1:reps
    t = tic;
    R = f();
    printf("%s_s %.9g\n", key, toc(t));
  end
end

% The full distance matrix, then the pairs within the cut-off (2-D and 3-D; zero distances drop
% out, which the plug-in would store as 1e-10; uniform random points have none).
function S = vectorised(X1, X2, cutoff)
  D2 = zeros(rows(X1), rows(X2));
  for d = 1:columns(X1)
    D2 = D2 + (X1(:, d) - X2(:, d)') .^ 2;
  end
  D = sqrt(D2);
  S = sparse(D .* (D <= cutoff));
end
