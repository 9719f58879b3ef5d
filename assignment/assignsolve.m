% ASSIGNSOLVE  Optimal one-to-one assignment on a sparse square cost matrix, with duals.
%
%   [COLOFROW, ROWOFCOL, ROWDUAL, COLDUAL] = ASSIGNSOLVE(N, UNUSED, COSTS, COLINDEX, ROWSTART)
%   assigns each of the N rows to exactly one of the N columns, and each column to exactly
%   one row, so that the sum of the costs of the chosen (row, column) pairs is as small as
%   possible. Only pairs with an entry in the matrix may be chosen.
%
%   The matrix is given compressed by rows, in three arrays:
%     COSTS     double, the cost of each entry;
%     COLINDEX  int32, the column number (1..N) of each entry;
%     ROWSTART  int32 with at least N+2 elements: the entries of row i are the elements
%               ROWSTART(i+1)+1 to ROWSTART(i+2) of COSTS and COLINDEX. The first element
%               of ROWSTART is not read. Start it with 0, 0 when the first entry is the first
%               element of COSTS, or with 0, 1 to leave the first element unused.
%   N is a double (its first element, truncated toward zero); UNUSED must be given but is
%   not read. Exactly five inputs and four outputs.
%
%   The outputs are columns of N+1 elements: element k+1 holds the value for row or column
%   k, and the first element is 0.
%     COLOFROW  int32, the column assigned to each row;
%     ROWOFCOL  int32, the row assigned to each column;
%     ROWDUAL   double, the row duals: the cost of the row's assigned entry minus the
%               column dual of its column;
%     COLDUAL   double, the column duals (prices).
%   The sum of the assigned costs is not returned: sum the costs of the chosen entries.
%
%   The method is the shortest augmenting path algorithm of Jonker and Volgenant for sparse
%   matrices. REALMAX serves as infinity: a row or column with a single entry drives its
%   duals to about plus and minus REALMAX, so keep the costs small against it. From cost
%   magnitudes of about 1e292 on (half the spacing of doubles at REALMAX), sums with those
%   duals can round to Inf and some duals come out infinite (their sums NaN); the
%   assignment itself stays optimal.
%
%   Two reduced costs within 2^-23 of each other count as equal in the initial reduction,
%   which may cost optimality by less than 2^-23 per such decision. When every cost is
%   below 1 in magnitude, that tolerance is scaled down by the largest cost magnitude, so
%   that tiny costs are solved as their scaled-up copies would be; costs of 1 or more use
%   2^-23 itself. Among equally cheap assignments, the order of the entries within a row
%   decides.
%
%   In the initial reduction a row that loses its column to a cheaper one is retried at
%   once only within a work budget (64 entry visits per entry of the matrix per pass);
%   beyond it the row waits for the shortest path search. This keeps infeasible problems
%   and long price wars from running without end. On such price wars the duals can differ
%   from those of the textbook form; the assignment, its total and the validity of the
%   duals (reduced costs not negative, zero on the assignment) stay.
%
%   Every row and every column needs at least one entry, a (row, column) pair may occur only
%   once, column numbers must lie in 1..N and costs must be finite; a matrix whose entries
%   admit no complete assignment ends in an error saying it is infeasible. N of 0 gives
%   outputs of one element, N below 0 empty outputs.
%
%   Error identifiers (ERR.identifier after try ... catch ERR), by kind of refusal:
%     mexplugins:assignsolve:nargin       not five inputs
%     mexplugins:assignsolve:nargout      not four outputs
%     mexplugins:assignsolve:badInput     N, COSTS, COLINDEX or ROWSTART of the wrong kind or size
%     mexplugins:assignsolve:badProblem   a matrix the solver cannot take (empty row, repeated pair)
%     mexplugins:assignsolve:infeasible   no complete assignment exists
%     mexplugins:assignsolve:outOfMemory  the solver's working memory does not fit
%
%   Example: rows (1, 2) and (3, 4); row 1 takes column 2, row 2 column 1, total 5.
%     [colOfRow, rowOfCol, rowDual, colDual] = ...
%         assignsolve(2, [], [1 2 3 4], int32([1 2 1 2]), int32([0 0 2 4]))
%     % colOfRow = [0; 2; 1], rowOfCol = [0; 2; 1], rowDual = [0; 0; 2], colDual = [0; 1; 2]
%
%   See also SPANGRIDCUT.
