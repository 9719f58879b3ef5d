// The simulated sequencer in the live window's mode: a started sequence acquires a cycle, signals
// the frame event, pauses until continued, and the pattern moves on from cycle to cycle. The
// test reads the images the way the display thread does: after the event, before continuing.
#include <gtest/gtest.h>

#include <cstring>

#include "sim_fixture.h"
#include "sim_library.h"
#include "windows.h"

namespace {

class SimLiveTest : public SimTest {
protected:
    // A live sequence of one image pair on the rig, activated, with `frameEvent` in its record.
    void activateLive(HighSpeedShutterApp& app, HANDLE frameEvent) {
        BoardList<8> list;
        std::memset(&list, 0, sizeof list);
        CameraTypeRecord camera;
        ASSERT_EQ(DiscoverBoards(list, &camera), 1);
        FillSequenceConfig(&app, &record, list.entries, list.count);
        LvROI roi;
        int32_t full[4] = {0, 0, 768, 574};
        SetRegion(&roi, &record, camera, full);
        record.imageCount = 2;
        record.mode13 = 1;
        record.continueMode = 1;
        record.frameEvent = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(frameEvent));
        DWORD available, allocated;
        ASSERT_EQ(ReserveSequenceBuffer(record, list.entries[1].node, &available, &allocated), 0);
        app.SetConfig(&record);
        ASSERT_EQ(app.Activate(nullptr), 0);
        app.GetConfig(&record);
    }

    // Whether image `index` of the pair holds the pattern of image number k.
    ::testing::AssertionResult holdsPattern(HighSpeedShutterApp& app, WORD index, uint32_t k) {
        DWORD x = 0, y = 0;
        if (app.GetImagePosition(index, &x, &y) != 0) return ::testing::AssertionFailure() << "no position";
        const unsigned char* image =
            LvBufferAddress(record.roi.bufferBase) + static_cast<std::size_t>(y) * record.roi.pitch + x;
        for (uint32_t line = 0; line < 574; line += 41)
            for (uint32_t column = 0; column < 768; column += 37)
                if (image[line * record.roi.pitch + column] != lvsim::patternPixel(k, line, column))
                    return ::testing::AssertionFailure() << "pixel (" << column << ", " << line << ") of image "
                                                         << index << " is not of pattern " << k;
        return ::testing::AssertionSuccess();
    }

    SequenceConfig record{};
};

TEST_F(SimLiveTest, CyclesSignalPauseUntilContinuedAndMoveThePattern) {
    HANDLE frame = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    {
        HighSpeedShutterApp app;
        activateLive(app, frame);
        ASSERT_EQ(app.Start(), 0);
        EXPECT_EQ(app.IsRunning(), 1);

        for (uint32_t cycle = 0; cycle < 3; ++cycle) {
            SCOPED_TRACE(cycle);
            ASSERT_EQ(WaitForSingleObject(frame, 10000), WAIT_OBJECT_0);
            ResetEvent(frame);
            EXPECT_EQ(lvsim_control()->liveCycles(), cycle + 1);
            EXPECT_TRUE(holdsPattern(app, 0, 2 * cycle));
            EXPECT_TRUE(holdsPattern(app, 1, 2 * cycle + 1));
            EXPECT_EQ(app.IsSeqPaused(), 1u);
            // Paused: no cycle comes until the sequence is continued.
            EXPECT_EQ(WaitForSingleObject(frame, 150), WAIT_TIMEOUT);
            EXPECT_EQ(app.Continue(), 0);
        }
        ASSERT_EQ(app.Stop(), 0);
        EXPECT_EQ(app.IsRunning(), 0);
        EXPECT_EQ(lvsim_control()->liveCycles(), 0u);
        ResetEvent(frame);
        EXPECT_EQ(WaitForSingleObject(frame, 150), WAIT_TIMEOUT);

        // Started again, it runs until the application goes, which ends the cycling too.
        ASSERT_EQ(app.Start(), 0);
        ASSERT_EQ(WaitForSingleObject(frame, 10000), WAIT_OBJECT_0);
        EXPECT_TRUE(holdsPattern(app, 1, 1));
    }
    EXPECT_EQ(observed().applications, 0);
    CloseHandle(frame);
}

TEST_F(SimLiveTest, WithoutAFrameEventTheSequenceAcquiresOnceAsForGrabbing) {
    HighSpeedShutterApp app;
    activateLive(app, nullptr);
    ASSERT_EQ(app.Start(), 0);
    while (app.IsRunning()) {
    }
    EXPECT_EQ(observed().acquisitions, 1);
    EXPECT_EQ(lvsim_control()->liveCycles(), 0u);
    EXPECT_TRUE(holdsPattern(app, 1, 1));
}

}  // namespace
