% SPANGRIDCUT  Sparse matrix of the distances between two point sets, up to a cut-off.
%
%   D = SPANGRIDCUT(X1, X2, CUTOFF) takes two point sets, X1 with M points and X2 with
%   N points, one point per row and one coordinate per column (1, 2 or 3 columns, the same
%   number in both), and returns the M-by-N sparse matrix D whose entry (i, j) is the
%   distance between point i of X1 and point j of X2 when that distance is at most CUTOFF.
%   Pairs farther apart are absent from D.
%
%   D = SPANGRIDCUT(X1, X2, CUTOFF, ZEROVALUE) stores ZEROVALUE for pairs at distance
%   exactly zero (default 1e-10), so that every pair within the cut-off has an entry.
%
%   In two and three dimensions the entries are Euclidean distances. In one dimension
%   they are the signed differences X2(j) - X1(i), so they are negative where the point
%   of X2 lies below the point of X1.
%
%   A pair whose coordinates include NaN is never stored. The cut-off test is inclusive.
%
%   Distances are computed without overflow or underflow of the squares, so points
%   1e200 apart, or 1e-170 apart, get their true distance.
%
%   X1 and X2 must be real, full double matrices with one point per row; CUTOFF and
%   ZEROVALUE real numeric or logical scalars. The matrix returned holds exactly its
%   entries (capacity 1 when there are none), and the memory a call takes follows its
%   result, not the number of pairs. Large sets are searched with a grid of cut-off-sized
%   cells, with the same result as testing every pair. Large searches run on several
%   threads: as many as the processors the process may use (its affinity, as taskset sets
%   it), at most 8, and at most OMP_NUM_THREADS when that environment variable holds a
%   positive whole number. The result does not depend on the number of threads. Between
%   calls the plug-in keeps its helper threads (idle, they take no processor time) and at
%   most 64 MiB of working memory for the whole process, reused by whichever call comes
%   next; CLEAR SPANGRIDCUT ends the helpers and releases that memory.
%
%   Error identifiers (ERR.identifier after try ... catch ERR), by kind of refusal:
%     mexplugins:spangridcut:nargin             not three or four inputs
%     mexplugins:spangridcut:nargout            more than one output
%     mexplugins:spangridcut:notDouble          X1 or X2 not a full double matrix
%     mexplugins:spangridcut:tooManyDimensions  more than 3 coordinates
%     mexplugins:spangridcut:dimensionMismatch  X1 and X2 with different numbers of coordinates
%     mexplugins:spangridcut:badInput           complex or N-D points, CUTOFF or ZEROVALUE not scalar
%     mexplugins:spangridcut:tooManyPoints      more than 2147483647 points
%     mexplugins:spangridcut:outOfMemory        the result does not fit in memory
%
%   Example:
%     X1 = [0 0; 1 0; 5 5];
%     X2 = [0 0; 1 1];
%     D = spangridcut(X1, X2, 1.5)
%
%   See also SPANGRID, OFFSETGRID.
