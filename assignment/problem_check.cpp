/*
 * Walks a sparse square cost matrix, stored as compressed rows, and stops at the first thing that
 * would break the solver, with a message naming the position. The order matters: the length of
 * rowStart is settled before it is read, its values before they bound the other two arrays, and
 * those lengths before any entry is read. One pass over the entries then checks columns, repeats
 * and costs, and leaves behind the record from which empty columns are found.
 */
#include "problem_check.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>

namespace assignment {

namespace {

CheckStatus refuse(char* message, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Returns the status as well as writing the text, so a failed check is a single return statement.
// Text longer than the buffer is cut, still terminated.
CheckStatus refuse(char* message, std::size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, size, format, arguments);
    va_end(arguments);
    return CheckStatus::refused;
}

}  // namespace

CheckStatus checkProblem(int32_t n, const double* costs, int64_t costCount, const int32_t* colIndex,
                         int64_t colIndexCount, const int32_t* rowStart, int64_t rowStartCount, char* message,
                         std::size_t messageSize) {
    // Leaves an empty string for the results that write no message; with size 0 the buffer is
    // never touched.
    if (messageSize > 0) message[0] = '\0';
    if (n < 1) return CheckStatus::fine;
    // Row i occupies positions rowStart[i] up to but excluding rowStart[i + 1], with i from 1, so
    // the last index read is n + 1. For n = 3 that is index 4, hence 5 elements; element 0 is
    // never read.
    if (rowStartCount < static_cast<int64_t>(n) + 2)
        return refuse(message, messageSize,
                      "Error: rowStart (input 5) must have at least n + 2 = %" PRId64 " elements; it has %" PRId64 ".",
                      static_cast<int64_t>(n) + 2, rowStartCount);
    for (int32_t k = 1; k <= n + 1; ++k) {
        if (rowStart[k] < 0)
            return refuse(message, messageSize,
                          "Error: rowStart (input 5) must not be negative from its second element on; element %" PRId64
                          " is %" PRId32 ".",
                          static_cast<int64_t>(k) + 1, rowStart[k]);
        if (k > 1 && rowStart[k] < rowStart[k - 1])
            return refuse(message, messageSize,
                          "Error: rowStart (input 5) must not decrease from its second element on; element %" PRId64
                          " is %" PRId32 ", below the %" PRId32 " before it.",
                          static_cast<int64_t>(k) + 1, rowStart[k], rowStart[k - 1]);
    }
    // As rowStart does not decrease, this is its largest bound, so comparing both lengths with it
    // covers every position t read below.
    const int32_t end = rowStart[n + 1];
    if (costCount < end)
        return refuse(message, messageSize,
                      "Error: costs (input 3) must have at least %" PRId32
                      " elements, the last row end rowStart(n + 2); it has %" PRId64 ".",
                      end, costCount);
    if (colIndexCount < end)
        return refuse(message, messageSize,
                      "Error: colIndex (input 4) must have at least %" PRId32
                      " elements, the last row end rowStart(n + 2); it has %" PRId64 ".",
                      end, colIndexCount);

    // Per column: the last row that held it and where, for repeats and empty columns.
    const auto columns = static_cast<std::size_t>(n) + 1;
    // The trailing () zeroes the array, and 0 can mean "not seen yet" because rows count from 1.
    std::unique_ptr<int32_t[]> lastRow(new (std::nothrow) int32_t[columns]());
    std::unique_ptr<int32_t[]> lastPosition(new (std::nothrow) int32_t[columns]());
    if (!lastRow || !lastPosition) return CheckStatus::outOfMemory;
    for (int32_t i = 1; i <= n; ++i) {
        if (rowStart[i] == rowStart[i + 1])
            return refuse(message, messageSize,
                          "Error: row %" PRId32 " has no entries (rowStart elements %" PRId64 " and %" PRId64
                          " are equal); every row needs at least one.",
                          i, static_cast<int64_t>(i) + 1, static_cast<int64_t>(i) + 2);
        for (int32_t t = rowStart[i]; t < rowStart[i + 1]; ++t) {
            const int32_t j = colIndex[t];
            const int64_t element = static_cast<int64_t>(t) + 1;
            // Must precede the use of j as an index into lastRow and lastPosition.
            if (j < 1 || j > n)
                return refuse(message, messageSize,
                              "Error: colIndex (input 4) element %" PRId64 ", in row %" PRId32 ", is %" PRId32
                              "; column numbers must lie in 1..n = 1..%" PRId32 ".",
                              element, i, j, n);
            // Storing the row number avoids clearing the array between rows. With colIndex {1, 2,
            // 1, 1} and rowStart {0, 0, 2, 4}, position 2 finds row 1 stored for column 1 and
            // passes as row 2; position 3 then finds row 2 and is refused, naming elements 3 and
            // 4.
            if (lastRow[j] == i)
                return refuse(message, messageSize,
                              "Error: row %" PRId32 " holds column %" PRId32 " twice (colIndex elements %" PRId64
                              " and %" PRId64 "); each (row, column) pair may occur only once.",
                              i, j, static_cast<int64_t>(lastPosition[j]) + 1, element);
            lastRow[j] = i;
            lastPosition[j] = t;
            if (!std::isfinite(costs[t]))
                return refuse(message, messageSize,
                              "Error: costs (input 3) element %" PRId64 ", in row %" PRId32
                              ", is %s; costs must be finite.",
                              element, i,
                              std::isnan(costs[t]) ? "NaN"
                              : costs[t] > 0       ? "Inf"
                                                   : "-Inf");
        }
    }
    // Passing this does not prove that an assignment exists: if rows 1 and 2 both hold only column
    // 1 and row 3 holds all three, every check succeeds.
    for (int32_t j = 1; j <= n; ++j)
        if (lastRow[j] == 0)
            return refuse(message, messageSize,
                          "Error: column %" PRId32 " has no entries; every column needs at least one.", j);
    return CheckStatus::fine;
}

}  // namespace assignment
