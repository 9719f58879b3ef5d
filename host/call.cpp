// One call of an entry: the call frame, the guarded output slots, and the checks the host
// makes on what the entry hands back.
#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>

#include "runtime.h"

namespace mexhost {

using detail::Frame;
using detail::kGuardSlots;
using detail::Module;
using detail::Owner;
using detail::Runtime;

namespace {

// What an input looked like before the call: its header and the bytes of the blocks it owns,
// read within each block's recorded size, so a corrupted sparse structure is never trusted.
std::vector<unsigned char> snapshot(const Runtime& rt, const HostArray* array) {
    std::vector<unsigned char> bytes;
    auto add = [&bytes](const void* from, std::size_t count) {
        const auto* p = static_cast<const unsigned char*>(from);
        bytes.insert(bytes.end(), p, p + count);
    };
    // Header fields go in as raw bytes, so a change of class, sparsity, capacity or shape alters
    // the snapshot even when the data stays the same.
    add(&array->classId, sizeof array->classId);
    add(&array->sparse, sizeof array->sparse);
    add(&array->nzmax, sizeof array->nzmax);
    add(array->dims.data(), array->dims.size() * sizeof(mwSize));
    for (const void* block : {static_cast<const void*>(array->data), static_cast<const void*>(array->ir),
                              static_cast<const void*>(array->jc)}) {
        // The address is recorded as well as the contents, so swapping a block for an identical
        // copy still counts as a modification.
        add(&block, sizeof block);
        const detail::Block* info = block == nullptr ? nullptr : rt.findBlock(block);
        // A block the runtime does not know contributes its address only, because there is no
        // recorded size to bound the read.
        if (info != nullptr) add(block, info->bytes);
    }
    // The terminating null is included to keep names apart: without it, fields "ab" and "c" would
    // give the same bytes as "a" and "bc".
    for (const auto& name : array->fieldNames) add(name.c_str(), name.size() + 1);
    for (const HostArray* field : array->fields) {
        add(&field, sizeof field);
        if (field != nullptr) {
            // Nested arrays are captured in full, so a change deep inside a struct shows up in the
            // snapshot of the outermost input.
            std::vector<unsigned char> inner = snapshot(rt, field);
            bytes.insert(bytes.end(), inner.begin(), inner.end());
        }
    }
    return bytes;
}

// True only for a block the runtime has on record with at least the given size; a larger block is
// fine.
bool blockHolds(const Runtime& rt, const void* block, std::size_t bytes) {
    const detail::Block* info = rt.findBlock(block);
    return info != nullptr && info->bytes >= bytes;
}

}  // namespace

namespace detail {

// Returns a description of the first problem found, or an empty string for a sound array. The
// order of the checks matters: each one establishes what the next needs in order to read memory
// within bounds.
std::string malformed(const Runtime& rt, const HostArray* array) {
    // Storage pointers first: nothing below may read a freed or moved block.
    std::string dangling = rt.danglingStorage(array);
    if (!dangling.empty()) return dangling;
    if (array->sparse) {
        mwSize m = array->dims[0];
        mwSize n = array->dims[1];
        auto capacity = static_cast<std::size_t>(array->nzmax);
        if (array->nzmax < 1) return "sparse capacity below 1";
        // The three block sizes are confirmed before any index is read, since the checks below
        // dereference jc and ir.
        if (!blockHolds(rt, array->data, capacity * sizeof(double))) return "value array smaller than its capacity";
        if (!blockHolds(rt, array->ir, capacity * sizeof(mwIndex))) return "row-index array smaller than its capacity";
        if (!blockHolds(rt, array->jc, (static_cast<std::size_t>(n) + 1) * sizeof(mwIndex)))
            return "column-start array smaller than the column count plus one";
        if (array->jc[0] != 0) return "first column start is not 0";
        // Starting at 0, never decreasing and ending within nzmax together keep every k in the row
        // loop below inside the ir block.
        for (mwSize j = 0; j < n; ++j) {
            if (array->jc[j + 1] < array->jc[j]) return "column starts decrease";
        }
        if (array->jc[n] > array->nzmax) return "more entries than capacity";
        for (mwSize j = 0; j < n; ++j) {
            for (mwIndex k = array->jc[j]; k < array->jc[j + 1]; ++k) {
                if (array->ir[k] < 0 || array->ir[k] >= m) return "row index out of range";
                // Rows are compared only within one column, so they may drop at a column boundary:
                // column starts 0, 2, 3 with rows 0, 2, 1 pass. The comparison also rejects equal
                // rows, so duplicates count as malformed.
                if (k > array->jc[j] && array->ir[k] <= array->ir[k - 1]) return "row indices not ascending";
            }
        }
        return {};
    }
    if (array->classId == mxSTRUCT_CLASS) {
        for (const HostArray* field : array->fields) {
            // An unset field is acceptable; the others are checked recursively, and the first
            // problem inside any of them is reported for the whole struct.
            if (field == nullptr) continue;
            std::string problem = malformed(rt, field);
            if (!problem.empty()) return problem;
        }
        return {};
    }
    std::size_t count = 0;
    detail::elementCount(array->dims, count);
    // Real hosts accept an empty array without data.
    if (count == 0 && array->data == nullptr) return {};
    if (!blockHolds(rt, array->data, count * detail::elementSize(array->classId)))
        return "data block smaller than the element count";
    return {};
}

CallResult callIn(Module* module, const std::string& name, MexEntry entry, int nlhs,
                  const std::vector<const mxArray*>& inputs) {
    Runtime& rt = Runtime::instance();
    if (rt.frame() != nullptr) throw std::logic_error("mexhost::call: a call is already running");
    if (nlhs < 0) throw std::invalid_argument("mexhost::call: negative output count");
    std::vector<std::vector<unsigned char>> before;
    for (const mxArray* input : inputs) {
        if (input == nullptr || !rt.isLive(input) || input->owner != Owner::Test)
            throw std::invalid_argument("mexhost::call: inputs must be live arrays owned by the caller");
        before.push_back(snapshot(rt, input));
    }

    CallResult result;
    Frame frame;
    frame.module = module;
    frame.name = name;
    rt.beginFrame(frame);
    const int asked = std::max(nlhs, 1);
    std::vector<mxArray*> plhs(static_cast<std::size_t>(asked + kGuardSlots), nullptr);
    std::vector<const mxArray*> prhs(inputs);
    try {
        entry(nlhs, plhs.data(), static_cast<int>(prhs.size()), prhs.data());
        if (frame.raised) {
            rt.fault("The plug-in caught the host error \"" + *frame.raised + "\" and went on.");
            result.error = *frame.raised;
        }
    } catch (const HostError& error) {
        result.error = error.message;
        result.errorId = error.identifier;
    } catch (const Interrupt&) {
        result.error = "Interrupted.";
        result.errorId = "mexhost:interrupted";
    } catch (const std::bad_alloc&) {
        result.error = "Out of memory.";
        result.errorId = "mexhost:outOfMemory";
    } catch (const std::exception& error) {
        rt.fault(std::string("The entry threw an exception: ") + error.what());
        result.error = "The plug-in failed.";
        result.errorId = "mexhost:pluginFailed";
    } catch (...) {
        rt.fault("The entry threw an unknown exception.");
        result.error = "The plug-in failed.";
        result.errorId = "mexhost:pluginFailed";
    }

    for (std::size_t i = static_cast<std::size_t>(asked); i < plhs.size(); ++i) {
        if (plhs[i] != nullptr)
            rt.fault("Output slot " + std::to_string(i) + " written, but only " + std::to_string(asked) +
                     " asked for.");
    }
    if (!result.error) {
        std::set<const mxArray*> seen;
        for (int i = 0; i < asked; ++i) {
            HostArray* out = plhs[static_cast<std::size_t>(i)];
            if (out == nullptr) {
                if (i < nlhs) {
                    result.error = "One or more output arguments not assigned during call to '" + name + "'.";
                    result.errorId = "mexhost:unassignedOutputs";
                    break;
                }
                continue;
            }
            std::string slot = "Output slot " + std::to_string(i);
            if (!rt.isLive(out) || out->owner != Owner::Call || !seen.insert(out).second) {
                rt.fault(slot + " holds an array the call does not own.");
                result.error = "The plug-in failed.";
                break;
            }
            std::string problem = malformed(rt, out);
            if (!problem.empty()) {
                rt.fault(slot + " is malformed: " + problem + ".");
                rt.dropDanglingStorage(out);
                result.error = "The plug-in failed.";
                break;
            }
        }
    }
    if (!result.error) {
        result.outputs.resize(static_cast<std::size_t>(asked));
        for (int i = 0; i < asked; ++i) {
            HostArray* out = plhs[static_cast<std::size_t>(i)];
            if (out == nullptr) continue;
            rt.handToCaller(out);
            result.outputs[static_cast<std::size_t>(i)].reset(out);
        }
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (snapshot(rt, inputs[i]) != before[i]) rt.fault("Input " + std::to_string(i) + " was modified.");
    }

    rt.endFrame();
    result.faults = std::move(frame.faults);
    for (auto& fault : rt.takeForeignFaults()) result.faults.push_back(std::move(fault));
    return result;
}

}  // namespace detail

CallResult call(const std::string& name, MexEntry entry, int nlhs, const std::vector<const mxArray*>& inputs) {
    return detail::callIn(nullptr, name, entry, nlhs, inputs);
}

// Acts only on a live array that has no parent, so null, an array already destroyed and one held
// inside another are all left alone.
void ArrayDeleter::operator()(mxArray* array) const noexcept {
    Runtime& rt = Runtime::instance();
    if (array != nullptr && rt.isLive(array) && array->owner != Owner::Parent) rt.destroy(array);
}

// Returns the former limit so that the caller can put it back afterwards.
std::size_t setAllocationLimit(std::size_t bytes) {
    std::size_t previous = Runtime::instance().allocationLimit();
    Runtime::instance().allocationLimit() = bytes;
    return previous;
}

std::size_t liveArrayCount() {
    return Runtime::instance().liveArrays();
}
std::size_t liveBlockCount() {
    return Runtime::instance().liveBlocks();
}

}  // namespace mexhost
