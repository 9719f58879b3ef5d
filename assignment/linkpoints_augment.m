% LINKPOINTS_AUGMENT  Internal to LINKPOINTS: not meant to be called on its own.
%
%   [COLOFROW, ROWOFCOL] = LINKPOINTS_AUGMENT(D, COSTUNMATCHED) solves the square assignment
%   problem LINKPOINTS builds from D, the sparse nA-by-nB distance matrix SPANGRIDCUT gives
%   for XA and XB: rows 1..nB are the points of XB, each with its candidates (columns 1..nA,
%   at the squared distance) and its own "unlinked" column nA + j (at COSTUNMATCHED); rows
%   nB + 1..nB + nA are the points of XA, each with its "unlinked" column i (at
%   COSTUNMATCHED) and the columns nA + j of its candidates (at 0). The problem is solved by
%   the solver of ASSIGNSOLVE.
%
%   COLOFROW and ROWOFCOL are double columns of nA + nB elements, counted from 1: the column
%   assigned to each row and the row assigned to each column. Point i of XA is linked to
%   point j <= nB of XB where ROWOFCOL(i) is j.
%
%   D must be a real sparse double matrix, each stored distance with a finite square;
%   COSTUNMATCHED a real finite double scalar. Refusals have the identifiers
%   "mexplugins:linkpoints_augment:REASON" (nargin, nargout, badInput, tooLarge, outOfMemory).
%
%   Example:
%     D = spangridcut([0 0; 9 9], [0.5 0; 20 0], 1, realmin);
%     [~, rowOfCol] = linkpoints_augment(D, 0.5);
%     rowOfCol(1:2)'   % 1 4: point 1 of XA takes point 1 of XB, point 2 its "unlinked" row
%
%   See also LINKPOINTS, ASSIGNSOLVE, SPANGRIDCUT.
