// The simulated library itself where the plug-in does not exercise it: status texts, bitmap
// files of a region, acquisition only into reserved memory, and buffer handles.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "sim_fixture.h"
#include "sim_library.h"

namespace {

// Adds nothing to SimTest. The separate name groups the tests that look at the library rather than
// at the application classes.
class SimLibraryTest : public SimTest {};

TEST_F(SimLibraryTest, StatusTextsOfLibraryCodes) {
    char text[1024];
    ASSERT_EQ(DsyGetErrorText(lvsim::kErrBufferTooSmall, text, sizeof text), 0);
    EXPECT_STREQ(text, "Not enough sequence memory");
    DsyGetErrorText(3330, text, sizeof text);
    EXPECT_STREQ(text, "No sequencer module loaded");
    DsyGetErrorText(0x1234, text, sizeof text);
    EXPECT_STREQ(text, "Unknown error code 0x1234");
    // Five bytes leave room for four characters and the terminator, so a longer text must be cut
    // to "Hard" and still be terminated.
    char small[5];
    DsyGetErrorText(lvsim::kErrHardware, small, sizeof small);
    EXPECT_STREQ(small, "Hard");
}

// 0 and 12345 were not handed out, so they have no address. A handle counts only until the next
// reservation on its node.
TEST_F(SimLibraryTest, BuffersAreReachedOnlyThroughLiveHandles) {
    EXPECT_EQ(LvBufferAddress(0), nullptr);
    EXPECT_EQ(LvBufferAddress(12345), nullptr);
    LvGrabberNode* node = DsyGetGrabberNode(1);
    DWORD available, allocated;
    ASSERT_EQ(node->ReserveSequenceMemory(1000, &available, &allocated, 1), 0);
    // The reservation call does not return the handle, so it is read from the library's own node
    // object.
    uint32_t first = lvsim::library().node(1)->bufferHandle;
    ASSERT_NE(LvBufferAddress(first), nullptr);
    // Offset 999 is the last of the 1000 bytes, which shows that the fill reaches the end of the
    // block.
    EXPECT_EQ(LvBufferAddress(first)[999], lvsim::kFreshMemoryByte);
    ASSERT_EQ(node->ReserveSequenceMemory(2000, &available, &allocated, 1), 0);
    EXPECT_EQ(LvBufferAddress(first), nullptr) << "a new reservation releases the old memory";
    EXPECT_NE(LvBufferAddress(lvsim::library().node(1)->bufferHandle), nullptr);
}

TEST_F(SimLibraryTest, ImagesBeyondTheReservedMemoryAreNotAcquired) {
    HighSpeedShutterApp app;
    ASSERT_EQ(activateOnRig(app, 3), 0);
    // That is 2 * 440832 + 100 = 881764 bytes. Shrinking the board after the first activation
    // forces a second reservation, and the 100 spare bytes give a place where a partly written
    // third image would show.
    rig().availableBuffer = 2 * 768 * 574 + 100;  // room for two images only
    DWORD available, allocated;
    SequenceConfig record;
    app.GetConfig(&record);
    // The reservation reports an error but still allocates what there is. The changed record must
    // then go back through SetConfig and a new activation before the start.
    ASSERT_EQ(ReserveSequenceBuffer(record, DsyGetGrabberNode(1), &available, &allocated), lvsim::kErrBufferTooSmall);
    ASSERT_EQ(allocated, 2u * 768 * 574 + 100);
    app.SetConfig(&record);
    ASSERT_EQ(app.Activate(nullptr), 0);
    ASSERT_EQ(app.Start(), 0);
    while (app.IsRunning()) {
    }
    app.GetConfig(&record);
    const unsigned char* memory = LvBufferAddress(record.roi.bufferBase);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory[768 * 574 + 768 * 3 + 5], lvsim::patternPixel(1, 3, 5));
    EXPECT_EQ(memory[2 * 768 * 574 + 99], lvsim::kFreshMemoryByte) << "the third image did not fit";
}

// Reads the resident size from Linux's process status, in KiB: the number follows the six
// characters of "VmRSS:". Without such a line the result is -1.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A board takes no more memory than it has, however much is asked for: a request far beyond it
// is refused at once, holding the board's 16 MiB at most.
TEST_F(SimLibraryTest, AReservationBeyondTheBoardTakesOnlyTheBoardsMemory) {
    LvGrabberNode* node = DsyGetGrabberNode(1);
    DWORD available, allocated;
    // Taken before the large request, so that only the growth caused by it is measured.
    const long before = residentKiB();
    ASSERT_EQ(node->ReserveSequenceMemory(256u << 20, &available, &allocated, 1), lvsim::kErrBufferTooSmall);
    EXPECT_EQ(available, 16u << 20);
    EXPECT_EQ(allocated, 16u << 20);
    // 48 << 10 KiB is 48 MiB: room for the board's 16 MiB and some overhead, yet far below the 256
    // MiB requested.
    EXPECT_LT(residentKiB() - before, 48L << 10) << "resident memory grew by more than the board has";
    unsigned char* memory = LvBufferAddress(lvsim::library().node(1)->bufferHandle);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory[(16u << 20) - 1], lvsim::kFreshMemoryByte);
    EXPECT_EQ(memory[(256u << 20) - 1], 0) << "beyond the board: readable, never written";

    // An allocation that fails keeps the memory the board had.
    const uint32_t handle = lvsim::library().node(1)->bufferHandle;
    // Switched off again right after the throwing call, so that later allocations work. The old
    // handle must still lead to memory, which means the old block may be given up only once the
    // new one exists.
    rig().outOfMemory = true;
    EXPECT_THROW(node->ReserveSequenceMemory(1000, &available, &allocated, 1), std::bad_alloc);
    rig().outOfMemory = false;
    EXPECT_EQ(lvsim::library().node(1)->bufferHandle, handle);
    EXPECT_NE(LvBufferAddress(handle), nullptr);
}

TEST_F(SimLibraryTest, SaveDIBWritesTheRegionAsATopDownBitmap) {
    HighSpeedShutterApp app;
    ASSERT_EQ(activateOnRig(app, 2), 0);
    ASSERT_EQ(app.Start(), 0);
    while (app.IsRunning()) {
    }
    SequenceConfig record;
    app.GetConfig(&record);
    LvROI roi;
    roi.SetROIInfo(&record.roi);
    DWORD x = 0, y = 0;
    ASSERT_EQ(app.GetImagePosition(1, &x, &y), 0);
    // Moves the region to the second image of the buffer, so the saved pixels must be those of
    // pattern 1.
    roi.SetStartPosition(x, y, 0, 0, 0);
    char name[] = "lvsim_savedib_test.bmp";
    ASSERT_EQ(roi.SaveDIB(name), 0);
    std::ifstream file(name, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Removed before the checks, so a failing assertion leaves no file behind.
    std::remove(name);
    // File header, info header and a palette of 256 entries of 4 bytes. Rows of 768 bytes are a
    // multiple of 4 already and need no padding, so the file has 1078 + 440832 bytes.
    const std::size_t headers = 14 + 40 + 1024;
    ASSERT_EQ(bytes.size(), headers + 768u * 574u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    // The height lies 8 bytes into the info header. It is copied out because offset 22 is not
    // aligned for an int32_t.
    int32_t height;
    std::memcpy(&height, &bytes[14 + 8], 4);
    EXPECT_EQ(height, -574);
    EXPECT_EQ(bytes[headers + 768 * 10 + 20], lvsim::patternPixel(1, 10, 20));
}

}  // namespace
