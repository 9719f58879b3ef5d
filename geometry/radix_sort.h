// The grid's sort: 64-bit keys with their indices, least significant digit first, free of host
// types. Its byte order does not matter: digits are taken by shifts of the key's value.
#ifndef MEXPLUGINS_GEOMETRY_RADIX_SORT_H
#define MEXPLUGINS_GEOMETRY_RADIX_SORT_H

#include <cstdint>
#include <cstring>
#include <utility>

namespace geometry {
namespace detail {

// Sorts keys (below 2^bits) with their indices, least significant digit first, stable; the
// result ends in `keys` and `index`.
inline void radixSort(uint64_t* keys, int32_t* index, uint64_t* spareKeys, int32_t* spareIndex, int32_t n, int bits,
                      int32_t* histogram) {
    constexpr int kDigit = 11;
    constexpr int32_t kBuckets = 1 << kDigit;
    uint64_t* from = keys;
    int32_t* fromIndex = index;
    uint64_t* to = spareKeys;
    int32_t* toIndex = spareIndex;
    for (int shift = 0; shift < bits; shift += kDigit) {
        std::memset(histogram, 0, (kBuckets + 1) * sizeof(int32_t));
        for (int32_t i = 0; i < n; ++i) ++histogram[((from[i] >> shift) & (kBuckets - 1)) + 1];
        for (int32_t b = 0; b < kBuckets; ++b) histogram[b + 1] += histogram[b];
        for (int32_t i = 0; i < n; ++i) {
            const int32_t at = histogram[(from[i] >> shift) & (kBuckets - 1)]++;
            to[at] = from[i];
            toIndex[at] = fromIndex[i];
        }
        std::swap(from, to);
        std::swap(fromIndex, toIndex);
    }
    if (from != keys) {
        std::memcpy(keys, from, static_cast<size_t>(n) * sizeof(uint64_t));
        std::memcpy(index, fromIndex, static_cast<size_t>(n) * sizeof(int32_t));
    }
}

}  // namespace detail
}  // namespace geometry

#endif
