function file = demo_linking(outdir)
  % Point linking: points moving over 20 images, some vanishing and some appearing; each pair of
  % consecutive images is linked with linkpoints (spangridcut for the candidate pairs within a
  % cut-off, assignsolve for the cheapest links, a "no match" cost for every point left apart).
  printf('\n== Point linking: spangridcut, assignsolve and linkpoints\n');
  X1 = [0 0; 1 0; 5 5];
  X2 = [0 0; 1 1];
  printf('spangridcut([0 0; 1 0; 5 5], [0 0; 1 1], 1.5): pairs within 1.5, the coincident one as 1e-10:\n');
  disp(full(spangridcut(X1, X2, 1.5)));
  printf('spangrid(...) every distance, offsetgrid(...) the x and y differences (second minus first):\n');
  disp(spangrid(X1, X2));
  [DX, DY] = offsetgrid(X1, X2);
  disp([DX, DY]);
  printf('spangrid([0 0], [3e200 4e200; 3e-170 4e-170]) = [%g; %g] (squares neither overflow nor underflow)\n', ...
         spangrid([0 0], [3e200 4e200; 3e-170 4e-170]));

  [frames, ids] = simulate_points(20);
  cutoff = 6;          % the largest step we expect a point to make
  noMatch = 0.6 * cutoff ^ 2;   % a link of squared length d^2 beats vanishing + appearing (2*noMatch)

  links = cell(numel(frames) - 1, 1);
  truth = 0; found = 0; wrong = 0; kept_apart = 0; absent = 0;
  for t = 1:numel(frames) - 1
    A = frames{t};
    B = frames{t + 1};
    [i, j] = link_pair(A, B, cutoff, noMatch);
    links{t} = [i, j];
    same = ids{t}(i) == ids{t + 1}(j);
    found += sum(same);
    wrong += sum(~same);
    continuing = ismember(ids{t}, ids{t + 1});
    truth += sum(continuing);
    % Points that really vanish and were left unlinked.
    absent += sum(~continuing);
    kept_apart += sum(~continuing & ~ismember((1:rows(A))', i));
  end

  nPoints = sum(cellfun(@rows, frames));
  printf('%d images, %d points in all (%d to %d per image), cut-off %g, no-match cost %g\n', numel(frames), ...
         nPoints, min(cellfun(@rows, frames)), max(cellfun(@rows, frames)), cutoff, noMatch);
  printf('links recovered: %d of %d true links (%.1f%%); wrong links: %d\n', found, truth, 100 * found / truth, wrong);
  printf('points that vanish left unlinked: %d of %d\n', kept_apart, absent);

  fig = figure('visible', 'off', 'position', [0 0 800 640]);
  hold on;
  for t = 1:numel(links)
    A = frames{t};
    B = frames{t + 1};
    i = links{t}(:, 1);
    j = links{t}(:, 2);
    same = ids{t}(i) == ids{t + 1}(j);
    if any(same)
      plot([A(i(same), 1), B(j(same), 1)]', [A(i(same), 2), B(j(same), 2)]', 'b-', 'linewidth', 1.5);
    end
    if any(~same)
      plot([A(i(~same), 1), B(j(~same), 1)]', [A(i(~same), 2), B(j(~same), 2)]', 'r-', 'linewidth', 2);
    end
  end
  all_points = vertcat(frames{:});
  plot(all_points(:, 1), all_points(:, 2), 'k.', 'markersize', 4);
  first = frames{1};
  plot(first(:, 1), first(:, 2), 'go', 'markersize', 5);
  hold off;
  axis equal tight;
  box on;
  xlabel('x   (blue: right links, red: wrong links, green circles: the points of image 1)');
  ylabel('y');
  title(sprintf('Linked paths over %d images: %.1f%% of the true links recovered', numel(frames), 100 * found / truth));
  file = fullfile(outdir, 'linking.png');
  print(fig, '-dpngcairo', '-r90', file);
  close(fig);
end

% Links points A (one per row) to points B: i(k) in A goes to j(k) in B.
function [i, j] = link_pair(A, B, cutoff, noMatch)
  M = linkpoints(A, B, cutoff, noMatch);
  i = M(:, 1);
  j = M(:, 2);
end

% Points drifting over a 100-by-100 field; each may vanish before an image, and new ones appear.
function [frames, ids] = simulate_points(nFrames)
  rand('state', 12);
  randn('state', 12);
  n = 40;
  pos = 100 * rand(n, 2);
  vel = 1.5 * randn(n, 2);
  id = (1:n)';
  next = n + 1;
  frames = cell(nFrames, 1);
  ids = cell(nFrames, 1);
  for t = 1:nFrames
    if t > 1
      pos = pos + vel + 0.4 * randn(size(pos));
      stay = rand(rows(pos), 1) > 0.04;
      pos = pos(stay, :);
      vel = vel(stay, :);
      id = id(stay);
      born = sum(rand(3, 1) < 0.5);
      pos = [pos; 100 * rand(born, 2)];
      vel = [vel; 1.5 * randn(born, 2)];
      id = [id; (next:next + born - 1)'];
      next += born;
    end
    order = randperm(rows(pos));   % the detector reports points in no particular order
    frames{t} = pos(order, :);
    ids{t} = id(order);
  end
end
