// Working memory of the pair search, free of host types: blocks from the system, the stages the
// grid's threads write their entries to, and the workspaces a process keeps between calls.
//
// Fresh pages cost a fault each (on a virtual machine several microseconds, about what the
// search of 20,000 points a set spends on 4 KiB of its result), so a finished call's workspace is
// kept for the next, whichever thread makes it: the process keeps at most kKeptWorkspaces of
// them and kKeptBytes in all; the rest goes back to the system at once. Large blocks are mapped
// from the system directly, so that giving them back returns them (malloc would keep them in
// the arena of the thread that used them).
#ifndef MEXPLUGINS_GEOMETRY_WORKSPACE_H
#define MEXPLUGINS_GEOMETRY_WORKSPACE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "column_threads.h"
#include "huge_pages.h"
#include "run_kernels.h"

#if defined(__linux__) || defined(__APPLE__)
#include <sys/mman.h>
#endif

namespace geometry {

// Kept between calls by a process: this many bytes of working memory at most, in at most this
// many workspaces (calls at the same time beyond those use workspaces of their own).
constexpr size_t kKeptBytes = size_t{64} << 20;
constexpr int kKeptWorkspaces = 2;

// A block of at least `bytes` from the system, uninitialised; nullptr when there is none. From
// kMappedBytes up it is mapped, so that release() gives it back to the system.
constexpr size_t kMappedBytes = size_t{256} << 10;

inline void* allocateBlock(size_t bytes) {
#if defined(__linux__) || defined(__APPLE__)
    if (bytes >= kMappedBytes) {
        void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return nullptr;
        adviseHugePages(block, bytes);
        return block;
    }
#endif
    return std::malloc(bytes);
}

inline void releaseBlock(void* block, size_t bytes) {
    if (block == nullptr) return;
#if defined(__linux__) || defined(__APPLE__)
    if (bytes >= kMappedBytes) {
        munmap(block, bytes);
        return;
    }
#endif
    std::free(block);
}

// One block that grows on request; its owner releases it.
class Block {
public:
    Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { release(); }

    // At least `bytes`, the first `keep` of them as they were; nullptr (the block unchanged)
    // when the system has no more, or when refusing (tests).
    void* reserve(size_t bytes, size_t keep = 0) {
        if (bytes <= bytes_) return data_;
        void* grown = refuse ? nullptr : allocateBlock(bytes);
        if (grown == nullptr) return nullptr;
        if (keep > 0) std::memcpy(grown, data_, std::min(keep, bytes_));
        release();
        data_ = grown;
        bytes_ = bytes;
        return data_;
    }
    void release() {
        releaseBlock(data_, bytes_);
        data_ = nullptr;
        bytes_ = 0;
    }
    void* data() const { return data_; }
    size_t bytes() const { return bytes_; }

    bool refuse = false;  // tests: every reserve that needs more fails

private:
    void* data_ = nullptr;
    size_t bytes_ = 0;
};

// What a thread of the grid's passes stages into, with its own scratch for one query. A cache
// line of its own: each thread updates its stage with every query, and stages side by side
// would pass their line back and forth.
class alignas(64) ThreadStage {
public:
    // Empty, with scratch for `scratch` entries (none for the calling thread, which has its own)
    // and room for about `expected` entries; false when there is no memory.
    bool prepare(size_t scratch, double expected) {
        used_ = 0;
        if (scratch > 0 && scratch_.reserve(scratch * (sizeof(double) + sizeof(int32_t))) == nullptr) return false;
        scratchEntries_ = scratch;
        const auto wanted = static_cast<size_t>(std::fmin(std::fmax(expected, 0.0), 0x1p40));
        return wanted == 0 || entries_.reserve(wanted * sizeof(Entry)) != nullptr;
    }

    Entry* room(int32_t n) {
        const size_t needed = used_ + static_cast<size_t>(n);
        if (needed * sizeof(Entry) > entries_.bytes() &&
            entries_.reserve(std::max<size_t>(2 * needed, 4096) * sizeof(Entry), used_ * sizeof(Entry)) == nullptr)
            return nullptr;
        return data() + used_;
    }
    void commit(int32_t n) { used_ += static_cast<size_t>(n); }
    size_t used() const { return used_; }
    Entry* data() const { return static_cast<Entry*>(entries_.data()); }

    double* values() const { return static_cast<double*>(scratch_.data()); }
    int32_t* rows() const { return reinterpret_cast<int32_t*>(values() + scratchEntries_); }

    size_t bytes() const { return entries_.bytes() + scratch_.bytes(); }
    void release() {
        entries_.release();
        scratch_.release();
        used_ = scratchEntries_ = 0;
    }
    void refuse(bool refusing) { entries_.refuse = scratch_.refuse = refusing; }

private:
    Block entries_;
    Block scratch_;
    size_t used_ = 0;
    size_t scratchEntries_ = 0;
};

// All the working memory of one search: the search's own block, the columns gathered by all
// pairs, the stages of the grid's threads, and room for copies of the two point sets where a
// caller needs them in another layout.
struct Workspace {
    Block work;
    Block columns;
    Block points[2];
    ThreadStage stages[kMaxThreads];

    size_t bytes() const {
        size_t total = work.bytes() + columns.bytes() + points[0].bytes() + points[1].bytes();
        for (const ThreadStage& stage : stages) total += stage.bytes();
        return total;
    }
};

// The workspaces a process keeps between calls. take() hands one out (a kept one where there is
// one, else a new one), give() takes it back and keeps it while the limits allow.
class KeptWorkspaces {
public:
    KeptWorkspaces() = default;
    KeptWorkspaces(const KeptWorkspaces&) = delete;
    KeptWorkspaces& operator=(const KeptWorkspaces&) = delete;
    ~KeptWorkspaces() { clear(); }

    Workspace* take() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (count_ > 0) {
                Workspace* kept = kept_[--count_];
                bytes_ -= kept->bytes();
                return kept;
            }
        }
        return new (std::nothrow) Workspace;
    }

    void give(Workspace* workspace) {
        if (workspace == nullptr) return;
        const size_t bytes = workspace->bytes();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (keep_ && count_ < kKeptWorkspaces && bytes_ + bytes <= kKeptBytes) {
                kept_[count_++] = workspace;
                bytes_ += bytes;
                return;
            }
        }
        delete workspace;
    }

    // Gives every kept workspace back to the system.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        while (count_ > 0) delete kept_[--count_];
        bytes_ = 0;
    }

    // Bytes kept now.
    size_t bytes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }

    // Tests: whether anything is kept at all.
    void keep(bool keeping) {
        if (!keeping) clear();
        std::lock_guard<std::mutex> lock(mutex_);
        keep_ = keeping;
    }

private:
    mutable std::mutex mutex_;
    Workspace* kept_[kKeptWorkspaces] = {};
    int count_ = 0;
    size_t bytes_ = 0;
    bool keep_ = true;
};

// A workspace of `kept` for the length of a scope.
class WorkspaceLease {
public:
    explicit WorkspaceLease(KeptWorkspaces& kept) : kept_(kept), workspace_(kept.take()) {}
    WorkspaceLease(const WorkspaceLease&) = delete;
    WorkspaceLease& operator=(const WorkspaceLease&) = delete;
    ~WorkspaceLease() { kept_.give(workspace_); }
    Workspace* get() const { return workspace_; }

private:
    KeptWorkspaces& kept_;
    Workspace* workspace_;
};

}  // namespace geometry

#endif
