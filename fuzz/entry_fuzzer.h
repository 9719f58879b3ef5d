// One harness for every plug-in entry: random bytes become a call through the embedded host
// with random input and output counts, classes, shapes and values, leaning towards the inputs
// the entry usually takes. Any fault the host detects, or anything a call leaves behind, aborts.
#ifndef MEXPLUGINS_FUZZ_ENTRY_FUZZER_H
#define MEXPLUGINS_FUZZ_ENTRY_FUZZER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "embedded_host.h"
#include "mex.h"

namespace entryfuzz {

// What an input slot usually holds.
struct UsualInput {
    mxClassID classId = mxDOUBLE_CLASS;
    mwSize maxRows = 1;
    mwSize maxCols = 1;
    // Texts for a char input; field names for a structure.
    std::vector<std::string> words;
    // An int32 input of small numbers (indices, counts) when above 0: one byte per element gives
    // -1 to smallInts - 1, or with `ascending` a step added to the element before (running sums
    // such as row starts); byte 255 gives a raw 32-bit value instead.
    int32_t smallInts = 0;
    bool ascending = false;
    // For a structure: what each named field usually holds (default: up to 6-by-6 doubles).
    std::vector<UsualInput> fields = {};
    // A sparse double matrix (about a third of its elements stored).
    bool sparse = false;
};

struct Entry {
    std::string plugin;  // file stem of the plug-in
    int maxInputs = 0;
    int maxOutputs = 1;
    std::vector<UsualInput> usual;
    // Runs once before the first call, e.g. to register host-side functions the entry calls.
    void (*setUp)() = nullptr;
};

// Defined by each target: the entry under test and its usual inputs.
const Entry& entryUnderTest();

// The array the harness makes of these bytes for an input slot (its usual kind when useUsual).
// Every number is read in a fixed byte order, so an input is the same call on every processor.
mexhost::ArrayPtr decodeInput(const uint8_t* data, size_t size, const UsualInput& usual, bool useUsual);

}  // namespace entryfuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#endif
