function [M, uA, uB] = linkpoints(XA, XB, maxDistance, costUnmatched)
% LINKPOINTS  Links two point sets one to one: the cheapest links within a distance.
%
%   [M, UA, UB] = LINKPOINTS(XA, XB, MAXDISTANCE, COSTUNMATCHED) links points of XA (one
%   point per row, 1 to 3 coordinates) to points of XB (as many coordinates), each point to
%   at most one other, so that the sum of the squared distances of the links plus
%   COSTUNMATCHED for every point left without a link is as small as possible. Only pairs
%   at most MAXDISTANCE apart can be linked, so a link costs at most MAXDISTANCE^2 and a
%   pair is linked only where its squared distance is below 2*COSTUNMATCHED (at exactly
%   that, linking and leaving both apart cost the same).
%
%   The outputs follow MATLAB's MATCHPAIRS, with rows of XA and XB as its rows and columns:
%     M   P-by-2, one link per row: M(k, 1) is a row of XA, M(k, 2) the row of XB linked to
%         it; ordered by the rows of XA;
%     UA  the rows of XA left without a link, a column in ascending order;
%     UB  the rows of XB left without a link, likewise.
%   All numbers count from 1. LINKPOINTS(XA, XB, D, C) gives what
%   MATCHPAIRS(COST, C) gives for the squared distances as COST, with pairs farther apart
%   than D left out, wherever the optimum is unique.
%
%   LINKPOINTS finds the candidate pairs with SPANGRIDCUT and the optimum with the solver of
%   ASSIGNSOLVE (through its internal helper LINKPOINTS_AUGMENT), on a square problem of
%   size(XA, 1) + size(XB, 1) rows and columns: each point may take a candidate partner or an
%   "unlinked" entry of cost COSTUNMATCHED. Among equally cheap
%   linkings the result is one of them, the same on every call.
%
%   MAXDISTANCE is a real scalar (pairs at exactly that distance are candidates);
%   COSTUNMATCHED a real finite scalar, not negative. Refusals have the identifier
%   "mexplugins:linkpoints:badInput"; those of SPANGRIDCUT (such as XA and XB with
%   different numbers of columns) keep its own.
%
%   Example: the first point of each set is close, the second far from everything.
%     [M, uA, uB] = linkpoints([0 0; 9 9], [0.5 0; 20 0], 1, 0.5)
%     % M = [1 1], uA = 2, uB = 2 (the link costs 0.25, leaving both apart 1)
%
%   See also SPANGRIDCUT, ASSIGNSOLVE, MATCHPAIRS.

  if nargin ~= 4
    error('mexplugins:linkpoints:badInput', '%s', ...
          'linkpoints: four inputs required (XA, XB, maxDistance, costUnmatched).');
  end
  if ~(isnumeric(maxDistance) && isreal(maxDistance) && isscalar(maxDistance))
    error('mexplugins:linkpoints:badInput', '%s', 'linkpoints: maxDistance must be a real scalar.');
  end
  if ~(isnumeric(costUnmatched) && isreal(costUnmatched) && isscalar(costUnmatched) ...
       && isfinite(costUnmatched) && costUnmatched >= 0)
    error('mexplugins:linkpoints:badInput', '%s', ...
          'linkpoints: costUnmatched must be a real finite scalar, not negative.');
  end
  nA = size(XA, 1);
  nB = size(XB, 1);
  c = double(costUnmatched);

  % Candidate pairs, column by column of XB; coincident points stored as realmin, whose
  % square is 0.
  D = spangridcut(XA, XB, double(maxDistance), realmin);

  % The square problem of nB + nA rows, built and solved from D's own arrays by
  % LINKPOINTS_AUGMENT: rows 1..nB, the points of XB, each with its candidates (columns 1..nA,
  % the points of XA, cost d^2) and last its "unlinked" column nA + j; rows nB + 1..nB + nA, one
  % per point of XA, first its "unlinked" column i, then the unlinked columns of its candidates
  % at cost 0, so that two points left apart pair up their spare rows and columns. Every row has
  % an entry, and every linking of candidates extends to a complete assignment.
  [~, rowOfCol] = linkpoints_augment(D, c);

  % Column i of XA taken by row j <= nB: the link (i, j).
  partner = reshape(rowOfCol(1:nA), [], 1);
  linked = partner <= nB;
  linkedA = find(linked);
  M = [linkedA(:), reshape(partner(linked), [], 1)];
  uA = find(~linked);
  takenB = false(nB, 1);
  takenB(M(:, 2)) = true;
  uB = find(~takenB);
  uA = uA(:);
  uB = uB(:);
end
