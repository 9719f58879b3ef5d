% OFFSETGRID  Coordinate differences between all points of two point sets in the plane.
%
%   [DX, DY] = OFFSETGRID(X1, X2) takes two point sets in the plane, X1 with M points and
%   X2 with N points, one point per row (two columns: x and y), and returns two M-by-N
%   matrices: DX(i, j) = X2(j, 1) - X1(i, 1) and DY(i, j) = X2(j, 2) - X1(i, 2), the
%   second set minus the first.
%
%   Both outputs must be asked for. X1 and X2 must be real, full double matrices with
%   exactly two columns.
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
%     mexplugins:offsetgrid:nargin         not two inputs
%     mexplugins:offsetgrid:nargout        not two outputs
%     mexplugins:offsetgrid:not2D          X1 or X2 without exactly two columns
%     mexplugins:offsetgrid:notDouble      X1 or X2 not a full double matrix
%     mexplugins:offsetgrid:badInput       complex or N-D point sets
%     mexplugins:offsetgrid:tooManyPoints  more than 2147483647 points
%     mexplugins:offsetgrid:outOfMemory    the results do not fit in memory
%
%   Example:
%     [DX, DY] = offsetgrid([0 0; 1 2], [3 5])   % DX = [3; 2], DY = [5; 3]
%
%   See also SPANGRID, SPANGRIDCUT.
