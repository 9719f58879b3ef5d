function D = summed_distances(X1, X2)
  % SUMMED_DISTANCES(X1, X2)  Distances between the rows of X1 and of X2 (2-D or 3-D points), the
  % squared differences summed y, then x, then z, as the geometry plug-ins sum them: bit for bit
  % what they give.
  s = zeros(rows(X1), rows(X2));
  order = [2 1 3];
  for k = order(1:columns(X1))
    delta = X2(:, k).' - X1(:, k);
    s = s + delta .* delta;
  end
  D = sqrt(s);
end
