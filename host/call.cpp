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
using detail::Runtime;

namespace {

struct Fingerprint {
    uint64_t hash = 1469598103934665603ull;
    void add(const void* bytes, std::size_t count) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        for (std::size_t i = 0; i < count; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    }
    template <typename T>
    void add(const T& value) {
        add(&value, sizeof value);
    }
};

void fingerprint(const HostArray* array, Fingerprint& print) {
    print.add(array->classId);
    print.add(array->sparse);
    for (mwSize d : array->dims) print.add(d);
    if (array->sparse) {
        print.add(array->nzmax);
        mwSize n = array->dims[1];
        if (array->jc == nullptr) return;
        print.add(array->jc, (static_cast<std::size_t>(n) + 1) * sizeof(mwIndex));
        auto stored = static_cast<std::size_t>(std::max<mwIndex>(array->jc[n], 0));
        if (array->ir != nullptr) print.add(array->ir, stored * sizeof(mwIndex));
        if (array->data != nullptr) print.add(array->data, stored * sizeof(double));
        return;
    }
    std::size_t count = 0;
    detail::elementCount(array->dims, count);
    if (array->classId == mxSTRUCT_CLASS) {
        for (const auto& name : array->fieldNames) print.add(name.data(), name.size());
        for (const HostArray* field : array->fields) {
            print.add(field != nullptr);
            if (field != nullptr) fingerprint(field, print);
        }
        return;
    }
    if (array->data != nullptr) print.add(array->data, count * detail::elementSize(array->classId));
}

uint64_t fingerprint(const HostArray* array) {
    Fingerprint print;
    fingerprint(array, print);
    return print.hash;
}

bool blockHolds(const Runtime& rt, const void* block, std::size_t bytes) {
    const detail::Block* info = rt.findBlock(block);
    return info != nullptr && info->bytes >= bytes;
}

// Checks that a returned array is well formed; says what is wrong, or nothing.
std::string malformed(const Runtime& rt, const HostArray* array) {
    if (array->sparse) {
        mwSize m = array->dims[0];
        mwSize n = array->dims[1];
        auto capacity = static_cast<std::size_t>(array->nzmax);
        if (array->nzmax < 1) return "sparse capacity below 1";
        if (!blockHolds(rt, array->data, capacity * sizeof(double))) return "value array smaller than its capacity";
        if (!blockHolds(rt, array->ir, capacity * sizeof(mwIndex))) return "row-index array smaller than its capacity";
        if (!blockHolds(rt, array->jc, (static_cast<std::size_t>(n) + 1) * sizeof(mwIndex)))
            return "column-start array smaller than the column count plus one";
        if (array->jc[0] != 0) return "first column start is not 0";
        for (mwSize j = 0; j < n; ++j) {
            if (array->jc[j + 1] < array->jc[j]) return "column starts decrease";
        }
        if (array->jc[n] > array->nzmax) return "more entries than capacity";
        for (mwSize j = 0; j < n; ++j) {
            for (mwIndex k = array->jc[j]; k < array->jc[j + 1]; ++k) {
                if (array->ir[k] < 0 || array->ir[k] >= m) return "row index out of range";
                if (k > array->jc[j] && array->ir[k] <= array->ir[k - 1]) return "row indices not ascending";
            }
        }
        return {};
    }
    if (array->classId == mxSTRUCT_CLASS) {
        for (const HostArray* field : array->fields) {
            if (field == nullptr) continue;
            std::string problem = malformed(rt, field);
            if (!problem.empty()) return problem;
        }
        return {};
    }
    std::size_t count = 0;
    detail::elementCount(array->dims, count);
    if (!blockHolds(rt, array->data, count * detail::elementSize(array->classId)))
        return "data block smaller than the element count";
    return {};
}

}  // namespace

CallResult call(const std::string& name, MexEntry entry, int nlhs, const std::vector<const mxArray*>& inputs) {
    Runtime& rt = Runtime::instance();
    if (rt.frame() != nullptr) throw std::logic_error("mexhost::call: a call is already running");
    if (nlhs < 0) throw std::invalid_argument("mexhost::call: negative output count");
    std::vector<uint64_t> before;
    for (const mxArray* input : inputs) {
        if (input == nullptr || !rt.isLive(input) || input->parent != nullptr)
            throw std::invalid_argument("mexhost::call: inputs must be live arrays owned by the caller");
        before.push_back(fingerprint(input));
    }

    CallResult result;
    Frame frame;
    rt.setFrame(&frame);
    const int asked = std::max(nlhs, 1);
    std::vector<mxArray*> plhs(static_cast<std::size_t>(asked + kGuardSlots), nullptr);
    std::vector<const mxArray*> prhs(inputs);
    try {
        entry(nlhs, plhs.data(), static_cast<int>(prhs.size()), prhs.data());
    } catch (const HostError& error) {
        result.error = error.message;
    } catch (const std::bad_alloc&) {
        result.error = "Out of memory.";
    } catch (const std::exception& error) {
        result.faults.push_back(std::string("The entry threw an exception: ") + error.what());
        result.error = "The plug-in failed.";
    } catch (...) {
        result.faults.push_back("The entry threw an unknown exception.");
        result.error = "The plug-in failed.";
    }

    for (std::size_t i = static_cast<std::size_t>(asked); i < plhs.size(); ++i) {
        if (plhs[i] != nullptr)
            frame.faults.push_back("Output slot " + std::to_string(i) + " written, but only " + std::to_string(asked) +
                                   " asked for.");
    }
    if (!result.error) {
        std::set<const mxArray*> seen;
        for (int i = 0; i < asked; ++i) {
            HostArray* out = plhs[static_cast<std::size_t>(i)];
            if (out == nullptr) {
                if (i < nlhs) {
                    result.error = "One or more output arguments not assigned during call to '" + name + "'.";
                    break;
                }
                continue;
            }
            std::string slot = "Output slot " + std::to_string(i);
            if (!rt.isLive(out) || !out->frameOwned || out->parent != nullptr || !seen.insert(out).second) {
                frame.faults.push_back(slot + " holds an array the call does not own.");
                result.error = "The plug-in failed.";
                break;
            }
            std::string problem = malformed(rt, out);
            if (!problem.empty()) frame.faults.push_back(slot + " is malformed: " + problem + ".");
        }
    }
    if (!result.error) {
        result.outputs.resize(static_cast<std::size_t>(asked));
        for (int i = 0; i < asked; ++i) {
            HostArray* out = plhs[static_cast<std::size_t>(i)];
            if (out == nullptr) continue;
            rt.release(out);
            result.outputs[static_cast<std::size_t>(i)].reset(out);
        }
    }

    // Reclaim whatever the call made and did not hand back.
    std::vector<HostArray*> leftovers(frame.arrays.begin(), frame.arrays.end());
    for (HostArray* array : leftovers) {
        if (rt.isLive(array) && array->parent == nullptr) rt.destroy(array);
    }
    std::vector<void*> blocks(frame.blocks.begin(), frame.blocks.end());
    for (void* block : blocks) rt.free(block);
    rt.setFrame(nullptr);

    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (fingerprint(inputs[i]) != before[i])
            frame.faults.push_back("Input " + std::to_string(i) + " was modified.");
    }
    result.faults.insert(result.faults.end(), frame.faults.begin(), frame.faults.end());
    return result;
}

void ArrayDeleter::operator()(mxArray* array) const noexcept {
    Runtime& rt = Runtime::instance();
    if (array != nullptr && rt.isLive(array) && array->parent == nullptr) rt.destroy(array);
}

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
