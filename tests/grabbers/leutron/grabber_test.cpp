// LeutronGrabber as a state machine over the simulated rig: open, grab, configure, read-out and
// close, with every refused step and the set-ups it cannot run.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "leutron_grabber.h"
#include "sim_fixture.h"

namespace {

// Drives a LeutronGrabber through its life on the simulated rig and compares its return values and
// status with what the simulation observed. A test prepares the rig, calls make() to construct the
// grabber, then goes through Open, Configure, Grab and Close. Rig changes that concern
// construction must come before make(), because the boards are looked up there. Faults set later
// act on the calls that follow, and the tests then check whether the earlier sequence survives or
// a new configuration is needed. Pixel checks against the test pattern show that the right region
// was acquired, beyond what the status codes tell.
class GrabberTest : public SimTest {
protected:
    std::unique_ptr<LeutronGrabber> grabber = nullptr;
    // Construction is left to the test so that it can change the rig first. On a repeated call the
    // new grabber is constructed before the assignment destroys the earlier one, so for a moment
    // both exist.
    void make() { grabber = std::make_unique<LeutronGrabber>(); }

    // Every pixel of image k of the current sequence against the pattern of a region at (x0, y0).
    ::testing::AssertionResult imageMatches(WORD k, uint32_t x0, uint32_t y0, int32_t width, int32_t height) {
        // The null pointers let the check below recognise a GetFrame that gave no image.
        unsigned char* address = nullptr;
        DWORD pitch = 0;
        BITMAPINFO* header = nullptr;
        grabber->GetFrame(k, &address, &pitch, &header);
        if (address == nullptr || header == nullptr) return ::testing::AssertionFailure() << "no image " << k;
        if (header->bmiHeader.biWidth != width || header->bmiHeader.biHeight != -height)
            return ::testing::AssertionFailure()
                   << "header " << header->bmiHeader.biWidth << " x " << header->bmiHeader.biHeight;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                uint8_t want = lvsim::patternPixel(k, y0 + static_cast<uint32_t>(y), x0 + static_cast<uint32_t>(x));
                // Lines are pitch bytes apart, not width: a 641-pixel line occupies 644 bytes. The
                // padding is not compared.
                if (address[static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(x)] != want)
                    return ::testing::AssertionFailure() << "image " << k << " pixel " << x << "," << y;
            }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(GrabberTest, ConstructionFindsTheBoardsAndFillsTheRecord) {
    make();
    EXPECT_EQ(grabber->Status(), 0);
    EXPECT_EQ(grabber->BoardCount(), 2);
    EXPECT_EQ(grabber->ShutterTime(), 100000);
    EXPECT_EQ(grabber->WaitLimit(), 10000u);
    // 0x101 is the handle of the second board found, so that is the board the record is set up
    // for.
    EXPECT_EQ(+grabber->Config().handle, 0x101);
    EXPECT_EQ(+grabber->Config().boardCount, 2);
    EXPECT_EQ(observed().applications, 1);
    grabber.reset();
    EXPECT_EQ(observed().applications, 0) << "the destructor releases the application";
}

TEST_F(GrabberTest, OpenActivatesAFullFrameSequenceOfTwoAndAcquiresOnce) {
    make();
    ASSERT_EQ(grabber->Open(), 1);
    EXPECT_EQ(grabber->Status(), 0);
    // Two full frames of 768 * 574 bytes, with no spare frame because they stay below 4 MiB.
    EXPECT_EQ(observed().reservations, std::vector<uint32_t>{881664});
    EXPECT_EQ(observed().activations, 1);
    EXPECT_EQ(observed().acquisitions, 1);
    EXPECT_EQ(grabber->SequenceImages(), 2);
    EXPECT_EQ(lastSent("ExtEvent"), 0);
    EXPECT_EQ(lastSent("FlowCtrlMode"), 0);
    EXPECT_EQ(lastSent("FlashEn"), 0);
    EXPECT_EQ(lastSent("ShutterTime"), 1044) << "100000 us is past the longest exposure";
    EXPECT_TRUE(imageMatches(0, 0, 0, 768, 574));
    EXPECT_TRUE(imageMatches(1, 0, 0, 768, 574));
    ASSERT_EQ(grabber->Grab(), 1);
    // Open has already acquired once, so this Grab makes the second acquisition.
    EXPECT_EQ(observed().acquisitions, 2);
    EXPECT_EQ(grabber->Close(), 1);
    EXPECT_GE(observed().stops, 1);
}

TEST_F(GrabberTest, ConfigureClampsReservesAndAcquires) {
    make();
    ASSERT_EQ(grabber->Open(), 1);
    int32_t region[4] = {10, 10, 5000, 5000};
    ASSERT_EQ(grabber->Configure(region, 3, 40000), 1);
    EXPECT_EQ(std::vector<int32_t>(region, region + 4), (std::vector<int32_t>{10, 10, 758, 564}));
    // Configure counts in pairs: 3 frames asked for become 6 images.
    EXPECT_EQ(grabber->SequenceImages(), 6);
    // Lines are padded to a multiple of 4 bytes, so 758 pixels take 760. The total of 2571840
    // bytes is below 4 MiB and adds no spare frame.
    EXPECT_EQ(observed().reservations.back(), 760u * 564u * 6u);
    EXPECT_EQ(lastSent("ShutterTime"), 501);
    EXPECT_EQ(grabber->ShutterTime(), 40000);
    for (WORD k = 0; k < 6; ++k) EXPECT_TRUE(imageMatches(k, 10, 10, 758, 564));

    int32_t small[4] = {0, 0, 641, 481};
    ASSERT_EQ(grabber->Configure(small, 1, 40000), 1);
    EXPECT_EQ(grabber->SequenceImages(), 2);
    unsigned char* address;
    DWORD pitch;
    BITMAPINFO* header;
    grabber->GetFrame(1, &address, &pitch, &header);
    EXPECT_EQ(pitch, 644u);
    EXPECT_TRUE(imageMatches(1, 0, 0, 641, 481));
}

TEST_F(GrabberTest, ARegionOutsideTheFrameIsRefusedWithoutTouchingTheSequence) {
    make();
    ASSERT_EQ(grabber->Open(), 1);
    const int starts = observed().starts;
    // The first and last regions start beyond the frame and clamp to a negative size (768 - 800 =
    // -32 and 574 - 600 = -26); the other two are empty or negative as given. All are refused with
    // 1007, and the caller's array keeps its values, whereas a successful Configure writes the
    // clamped region back.
    for (auto r : {std::vector<int32_t>{800, 0, 10, 10}, {0, 0, -5, 10}, {0, 0, 0, 10}, {0, 600, 10, 10}}) {
        int32_t region[4] = {r[0], r[1], r[2], r[3]};
        EXPECT_EQ(grabber->Configure(region, 3, 40000), 1007);
        EXPECT_EQ(std::vector<int32_t>(region, region + 4), r);
    }
    EXPECT_EQ(observed().starts, starts);
    EXPECT_EQ(grabber->Grab(), 1) << "the earlier sequence still works";
    EXPECT_EQ(grabber->SequenceImages(), 2);
}

TEST_F(GrabberTest, GrabWhileTheSequencerRunsStartsNothing) {
    make();
    ASSERT_EQ(grabber->Open(), 1);
    // Starting the application directly puts the sequencer in the running state behind the
    // grabber's back. The starts are counted after this, so that only one made by Grab would show.
    ASSERT_EQ(grabber->Application()->Start(), 0);
    const int starts = observed().starts;
    EXPECT_EQ(grabber->Grab(), 1);
    EXPECT_EQ(observed().starts, starts);
}

TEST_F(GrabberTest, RefusedStepsGiveTheirStatusAndBlockGrabUntilAReconfiguration) {
    struct Case {
        lvsim::Step step;
        // How many calls of the step succeed before it begins to fail; 0 fails the first one.
        int passes;
        int openStatus;
    };
    // Open reserves, activates and prepares once, then grabs: start once, prepare again.
    const Case cases[] = {
        {lvsim::kReserve, 0, 1001},
        {lvsim::kActivate, 0, 1003},
        {lvsim::kPrepare, 0, -1},
        {lvsim::kStart, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // Clears the previous case's faults and counts. It has to precede the new fault and
        // make().
        lvsim_control()->reset();
        rig().failures[c.step] = {lvsim::kErrHardware, c.passes};
        make();
        EXPECT_EQ(grabber->Open(), c.openStatus);
        EXPECT_NE(grabber->Status(), 0);
        EXPECT_EQ(grabber->Grab(), -1);
        // With the fault gone, Grab would still be refused until Configure has set up a sequence
        // again.
        rig().failures[c.step] = {};
        int32_t region[4] = {0, 0, 100, 100};
        EXPECT_EQ(grabber->Configure(region, 1, 40000), 1) << "a later configuration rewrites the status";
        EXPECT_EQ(grabber->Grab(), 1);
        EXPECT_EQ(grabber->Close(), 1);
    }
}

TEST_F(GrabberTest, AFailingPrepareInsideGrabShowsAtTheNextGrab) {
    // The third prepare is the one at the end of the first Grab. That Grab has its images and
    // returns 1; the failure is kept and turns the second Grab into -1.
    rig().failures[lvsim::kPrepare] = {lvsim::kErrHardware, 2};  // Open's two prepares pass
    make();
    ASSERT_EQ(grabber->Open(), 1);
    EXPECT_EQ(grabber->Grab(), 1);
    EXPECT_EQ(grabber->Grab(), -1);
}

TEST_F(GrabberTest, ASequenceTooLargeForTheBoardIsRefusedAtOnceAndChangesNothing) {
    make();
    ASSERT_EQ(grabber->Open(), 1);
    // Open has already reserved, written registers and started, so the refused calls are measured
    // against these figures and not against zero.
    const std::size_t reservations = observed().reservations.size();
    const std::size_t sent = observed().parametersSet.size();
    const int starts = observed().starts;
    struct Case {
        int32_t region[4];
        WORD frames;
        int status;
    };
    const Case cases[] = {
        {{0, 0, 768, 574}, 20, 1001},    // 40 full frames exceed 16 MiB
        {{0, 0, 768, 574}, 4400, 1001},  // 8800 full frames: refused before any memory is taken
        {{0, 0, 768, 574}, 0x8000, 1007},  // 65536 images do not fit the record's count
        {{0, 0, 768, 574}, 0, 1007},
    };
    // The case is copied because Configure takes the region as a writable array.
    for (Case c : cases) {
        SCOPED_TRACE(c.frames);
        EXPECT_EQ(grabber->Configure(c.region, c.frames, 100), c.status);
        EXPECT_EQ(observed().reservations.size(), reservations) << "the board was not asked";
        EXPECT_EQ(observed().parametersSet.size(), sent) << "no register was written";
        EXPECT_EQ(observed().starts, starts);
        EXPECT_EQ(grabber->ShutterTime(), 100000);
        EXPECT_EQ(grabber->Status(), 0);
        EXPECT_EQ(grabber->SequenceImages(), 2);
    }
    EXPECT_EQ(grabber->Grab(), 1) << "the full-frame pair still runs";
    EXPECT_TRUE(imageMatches(1, 0, 0, 768, 574));
    int32_t region[4] = {0, 0, 768, 574};
    // 34 frames hold three whole 4 MiB, so 37 * 440832 = 16310784 bytes are reserved, just under
    // the 16777216 available. With 18 the total would be 39 frames, or 17192448 bytes, which is
    // too much.
    EXPECT_EQ(grabber->Configure(region, 17, 40000), 1) << "34 frames and 3 spare ones fit";
    EXPECT_EQ(grabber->SequenceImages(), 34);
}

TEST_F(GrabberTest, AReservationTheBoardRefusesLeavesTheSequenceAsItWas) {
    struct Case {
        const char* name;
        std::function<void()> fail;
    };
    const Case cases[] = {
        {"refused", [] { lvsim_control()->rig().failures[lvsim::kReserve] = {lvsim::kErrHardware, 0}; }},
        {"allocation throws", [] { lvsim_control()->rig().outOfMemory = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lvsim_control()->reset();
        make();
        ASSERT_EQ(grabber->Open(), 1);
        int32_t region[4] = {10, 10, 100, 100};
        // A region away from the origin and an exposure unlike the one from Open make the kept
        // sequence recognisable: falling back to the full frame or to 100000 us would fail the
        // checks below.
        ASSERT_EQ(grabber->Configure(region, 1, 40000), 1);
        c.fail();
        int32_t other[4] = {0, 0, 200, 200};
        // Region, frame count and exposure all differ from the working set-up, so a value that was
        // taken over in spite of the refusal would show afterwards.
        EXPECT_EQ(grabber->Configure(other, 3, 1000), 1001);
        // The faults are lifted before Grab, which must run on the old sequence without another
        // Configure.
        rig().failures[lvsim::kReserve] = {};
        rig().outOfMemory = false;
        EXPECT_EQ(grabber->Status(), 0);
        EXPECT_EQ(grabber->ShutterTime(), 40000);
        EXPECT_EQ(lastSent("ShutterTime"), 501) << "the exposure is back";
        ASSERT_EQ(grabber->Grab(), 1);
        EXPECT_EQ(grabber->SequenceImages(), 2);
        EXPECT_TRUE(imageMatches(1, 10, 10, 100, 100));
    }
}

TEST_F(GrabberTest, AnAllocationFailureInTheConstructorIsOutOfMemoryAtOpen) {
    rig().outOfMemory = true;
    ASSERT_NO_THROW(make());
    // Memory is available again before Open, so its 1001 can only come from the failure kept since
    // construction.
    rig().outOfMemory = false;
    EXPECT_EQ(grabber->Open(), 1001);
    EXPECT_EQ(grabber->Grab(), -1);
    EXPECT_EQ(grabber->Close(), 1);
    EXPECT_EQ(observed().applications, 0);
}

// The limit is twice the sequence's duration plus 1000 ms, but at least 10000 ms, with at least 40
// ms counted for an image. For 122 images of 83333 us the duration is 10166 ms after rounding
// down, which gives 20332 + 1000 = 21332. For 65534 images of 1000 us the 40 ms apply: 2621360 ms,
// doubled, plus 1000. The last case is held at 0xFFFFFFFE, one below the Win32 value INFINITE, so
// that the wait still ends.
TEST_F(GrabberTest, TheWaitLimitFollowsTheSequence) {
    struct Case {
        uint32_t images;
        int32_t shutter;
        DWORD limit;
    };
    const Case cases[] = {
        {2, 100000, 10000},       // 0.2 s of exposures: the least limit
        {6, 1000, 10000},         // 40 ms frames
        {122, 83333, 21332},      // 61 pairs of 83.3 ms: 10.2 s of exposures, twice that and 1 s
        {250, 40000, 21000},      // 10 s of frames
        {65534, 1000, 5243720},   // 32767 pairs of frames
        {65534, 2147483647, 0xFFFFFFFEu},
    };
    for (Case c : cases) {
        SCOPED_TRACE(testing::Message() << c.images << " images of " << c.shutter << " us");
        EXPECT_EQ(LeutronGrabber::WaitLimitFor(c.images, c.shutter), c.limit);
    }
    make();
    ASSERT_EQ(grabber->Open(), 1);
    EXPECT_EQ(grabber->WaitLimit(), 10000u);
    int32_t region[4] = {0, 0, 100, 100};
    ASSERT_EQ(grabber->Configure(region, 61, 83333), 1);
    EXPECT_GT(grabber->WaitLimit(), 122u * 83333u / 1000u) << "longer than the exposures themselves";
    EXPECT_EQ(grabber->WaitLimit(), 21332u);
}

TEST_F(GrabberTest, ASequencerThatNeverStopsTimesOut) {
    make();
    ASSERT_EQ(grabber->Open(), 1);
    rig().neverStops = true;
    // A short limit makes the test wait 50 ms instead of the 10 s that Open's sequence would
    // allow.
    grabber->SetWaitLimit(50);
    const int stops = observed().stops;
    EXPECT_EQ(grabber->Grab(), -1);
    // Grab has to stop the sequencer itself after the timeout; otherwise the next Grab would find
    // it running and start nothing.
    EXPECT_EQ(observed().stops, stops + 1) << "the sequencer is stopped";
    rig().neverStops = false;
    // Back to the limit of the sequence: 50 ms may not cover a slow (sanitized) acquisition.
    grabber->SetWaitLimit(0);
    EXPECT_EQ(grabber->Grab(), 1) << "and can run again";
}

TEST_F(GrabberTest, SetUpsItCannotRunFailAtOpen) {
    struct Case {
        const char* name;
        void (*change)(lvsim::Rig&);
        int status;
    };
    // Two to four matching boards are accepted. Fewer, more, or a board without a free connector
    // gives 1006, while a missing module gives 1003.
    const Case cases[] = {
        {"one board", [](lvsim::Rig& r) { r.nodes.resize(1); }, 1006},
        {"no board", [](lvsim::Rig& r) { r.nodes.clear(); }, 1006},
        {"five boards", [](lvsim::Rig& r) { r.nodes.assign(5, r.nodes[0]); }, 1006},
        {"no free connector", [](lvsim::Rig& r) { r.nodes[0].freeConnectors.clear(); }, 1006},
        {"four boards", [](lvsim::Rig& r) { r.nodes.assign(4, r.nodes[0]); }, 1},
        {"module missing", [](lvsim::Rig& r) { r.moduleLoaded = false; }, 1003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lvsim_control()->reset();
        // The change must be in place before make(), since the constructor does the discovery.
        c.change(rig());
        make();
        EXPECT_EQ(grabber->Open(), c.status);
        int32_t region[4] = {0, 0, 100, 100};
        // For these set-ups a later Configure cannot help, unlike after a failed reservation: it
        // repeats 1006 and asks the board for no memory.
        if (c.status == 1006) {
            EXPECT_EQ(grabber->Configure(region, 1, 40000), 1006);
            EXPECT_EQ(grabber->Grab(), -1);
            EXPECT_TRUE(observed().reservations.empty());
        }
        // Close succeeds even after a failed Open, so a caller can close without checking first.
        EXPECT_EQ(grabber->Close(), 1);
    }
}

}  // namespace
