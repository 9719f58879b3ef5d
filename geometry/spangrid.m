% SPANGRID  Matrix of the distances between all points of two point sets.
%
%   D = SPANGRID(X1, X2) takes two point sets, X1 with M points and X2 with N points,
%   one point per row and one coordinate per column (1, 2 or 3 columns, the same number
%   in both), and returns the full M-by-N matrix D whose element (i, j) is the distance
%   between point i of X1 and point j of X2.
%
%   In two and three dimensions the distances are Euclidean, computed without overflow
%   or underflow of the squares. In one dimension D(i, j) = abs(X2(j) - X1(i)).
%   Point sets with no columns give an M-by-N matrix of zeros. A NaN coordinate gives NaN
%   for every pair of its point.
%
%   X1 and X2 must be real, full double matrices.
%
%   Results of 8 MB and more are filled by several threads, a range of columns each: as
%   many as the processors the process may use (its affinity, as taskset sets it), at most
%   8, and at most OMP_NUM_THREADS when that environment variable holds a positive whole
%   number, as numerical libraries do. The
%   values do not depend on the number of threads.
%
%   Octave copies a returned matrix into fresh memory; for results of many megabytes on
%   Linux, starting Octave with GLIBC_TUNABLES=glibc.malloc.hugetlb=1 makes that copy
%   several times faster.
%
%   Error identifiers (ERR.identifier after try ... catch ERR), by kind of refusal:
%     mexplugins:spangrid:nargin             not two inputs
%     mexplugins:spangrid:nargout            more than one output
%     mexplugins:spangrid:notDouble          X1 or X2 not a full double matrix
%     mexplugins:spangrid:tooManyDimensions  more than 3 coordinates
%     mexplugins:spangrid:dimensionMismatch  X1 and X2 with different numbers of coordinates
%     mexplugins:spangrid:badInput           complex or N-D point sets
%     mexplugins:spangrid:tooManyPoints      more than 2147483647 points
%     mexplugins:spangrid:outOfMemory        the result does not fit in memory
%
%   Example:
%     D = spangrid([0 0; 3 4], [0 0])     % [0; 5]
%
%   See also SPANGRIDCUT, OFFSETGRID.
