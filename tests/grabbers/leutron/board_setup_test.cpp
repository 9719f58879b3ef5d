// Board discovery, the full-frame size, region clamping and the sequence buffer size.
#include <gtest/gtest.h>

#include <climits>

#include "sim_fixture.h"
#include "sim_library.h"

namespace {

// Checks the steps that lead from a simulated rig to a sequence set-up: finding the boards,
// reading the camera type, clamping a region, writing it into a record and sizing the buffer. A
// test changes the rig first and then calls discover(), which fills the list and camera that the
// later steps take as input. The clamping and size tables run without discovery. Failing calls are
// also checked for what they leave in their output arguments.
class BoardSetupTest : public SimTest {
protected:
    int discover() {
        // The fill pattern makes a field that discovery does not write stand out. The count is
        // then set to 0, so that a failed discovery can be seen to leave it alone.
        std::memset(&list, 0xAB, sizeof list);
        list.count = 0;
        return DiscoverBoards(list, &camera);
    }
    lvsim::Board board(const std::string& name, std::vector<lvsim::Connector> connectors) {
        return lvsim::Board{name, 12, 0, 1, std::move(connectors)};
    }
    BoardList<4> list;
    CameraTypeRecord camera;
};

TEST_F(BoardSetupTest, DefaultRigGivesTwoBoardsAndTheFullFrame) {
    ASSERT_EQ(discover(), 1);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(list.matching, 2);
    EXPECT_EQ(list.entries[0].handle, 0x100);
    EXPECT_EQ(list.entries[1].handle, 0x101);
    EXPECT_EQ(list.entries[0].connector, 0x20);
    EXPECT_EQ(list.entries[1].connector, 0x30);
    EXPECT_EQ(list.entries[1].node, DsyGetGrabberNode(1));
    // The unary plus makes a temporary value, so EXPECT_EQ's reference parameter does not bind to
    // the record's own field.
    EXPECT_EQ(+camera.id, 7);
    int32_t W, H;
    FullFrameSize(camera, &W, &H);
    EXPECT_EQ(W, 768);
    EXPECT_EQ(H, 574);
}

TEST_F(BoardSetupTest, NamesMatchInAnyCaseAndConnectorsByTheirFirstEightCharacters) {
    rig().cameraTypes[2].name = "LEUTRON_lv1000_slave";
    // Handles are 0x100 plus the position in this list, so the matches at 1 and 3 give 0x101 and
    // 0x103. On board 1, "hirose 0 and more" equals "HiRose 0" over eight characters and comes
    // before the exact name, so 0x22 wins over 0x23. On board 3, "HiRose" is too short to match,
    // which leaves 0x42.
    rig().nodes = {board("PicPort Color", {{"HiRose 0", 0x10}}),
                   board("picport mono h4", {{"HiRose 1", 0x21}, {"hirose 0 and more", 0x22}, {"HiRose 0", 0x23}}),
                   board("PicPort Mono H4 ", {{"HiRose 0", 0x30}}),  // a trailing blank is another name
                   board("PICPORT MONO H4", {{"HiRose", 0x41}, {"HiRose 0", 0x42}})};
    ASSERT_EQ(discover(), 1);
    EXPECT_EQ(+camera.id, 7);
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.entries[0].handle, 0x101);
    EXPECT_EQ(list.entries[0].connector, 0x22);
    EXPECT_EQ(list.entries[1].handle, 0x103);
    EXPECT_EQ(list.entries[1].connector, 0x42);
}

TEST_F(BoardSetupTest, ABoardWithoutAFreeConnectorEndsDiscovery) {
    // The first board still has its connector, yet the whole discovery fails: one matching board
    // without a connector is enough.
    rig().nodes[1].freeConnectors.clear();
    EXPECT_EQ(discover(), -1);
    EXPECT_EQ(list.count, 0) << "the count is not updated";
    lvsim_control()->reset();
    rig().cameraTypes.erase(rig().cameraTypes.begin() + 2);  // no such camera type: no connectors
    EXPECT_EQ(discover(), -1);
    EXPECT_EQ(+camera.id, 9) << "the camera record keeps the last type read";
}

TEST_F(BoardSetupTest, BoardsBeyondTheListAreCountedNotStored) {
    rig().nodes.assign(6, rig().nodes[0]);
    ASSERT_EQ(discover(), 1);
    // The list holds four entries, so count stops at 4 while matching goes on to 6. A caller can
    // tell from the difference that boards were left out.
    EXPECT_EQ(list.count, 4);
    EXPECT_EQ(list.matching, 6);
    EXPECT_EQ(list.entries[3].handle, 0x103);
    BoardList<8> wide;
    std::memset(&wide, 0, sizeof wide);
    ASSERT_EQ(DiscoverBoards(wide, &camera), 1);
    EXPECT_EQ(wide.count, 6);
}

// A negative origin becomes 0 before the size is cut to what remains of the frame: for {-5, 10,
// 2000, 2000} the width becomes 768 - 0 = 768 and the height 574 - 10 = 564. An origin past the
// edge gives a negative size, 768 - 800 = -32.
TEST(RegionClamp, RegionsAreClampedToTheFrame) {
    struct Case {
        int32_t in[4];
        int32_t out[4];
    };
    const Case cases[] = {
        {{-5, 10, 2000, 2000}, {0, 10, 768, 564}},
        {{10, 10, 5000, 5000}, {10, 10, 758, 564}},
        {{0, 0, 641, 481}, {0, 0, 641, 481}},
        {{0, 0, 768, 574}, {0, 0, 768, 574}},
        {{800, 0, 10, 10}, {800, 0, -32, 10}},  // no lower bound: the caller refuses it
        {{0, 0, -4, 10}, {0, 0, -4, 10}},
        {{10, 10, INT_MAX, INT_MAX}, {10, 10, 758, 564}},  // no overflow in width + x
        {{INT_MIN, INT_MIN, 5, 5}, {0, 0, 5, 5}},
    };
    for (const Case& c : cases) {
        // ClampRegion works in place, so it gets a copy and the failure message can still show the
        // input.
        int32_t r[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        ClampRegion(r, 768, 574);
        EXPECT_EQ(std::vector<int32_t>(r, r + 4), std::vector<int32_t>(c.out, c.out + 4))
            << c.in[0] << " " << c.in[1] << " " << c.in[2] << " " << c.in[3];
    }
}

TEST_F(BoardSetupTest, SetRegionWritesTheClampedRegionIntoTheRecord) {
    ASSERT_EQ(discover(), 1);
    SequenceConfig record;
    std::memset(&record, 0, sizeof record);
    LvROI roi;
    int32_t r[4] = {-5, 10, 2000, 2000};
    ASSERT_EQ(SetRegion(&roi, &record, camera, r), 1);
    EXPECT_EQ(std::vector<int32_t>(r, r + 4), (std::vector<int32_t>{0, 10, 768, 564}));
    EXPECT_EQ(+record.roi.width, 768u);
    EXPECT_EQ(+record.roi.height, 564u);
    EXPECT_EQ(+record.roi.pitch, 768u);
    // The offset is the region's first byte in the frame: 10 lines of 768 bytes, plus 0 for the
    // left edge.
    EXPECT_EQ(+record.roi.startOffset, 10u * 768u);

    rig().nodes.clear();
    SequenceConfig untouched;
    // A non-zero fill shows up a stray write of zeros as well. With no boards in the rig the call
    // must leave both the record and the caller's region as they were.
    std::memset(&untouched, 0x5A, sizeof untouched);
    SequenceConfig copy = untouched;
    int32_t again[4] = {-5, 10, 2000, 2000};
    EXPECT_EQ(SetRegion(&roi, &untouched, camera, again), -1);
    EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof copy), 0);
    EXPECT_EQ(again[0], -5);
}

TEST(SequenceBuffer, OneFrameMoreForEveryWhole4MiB) {
    SequenceConfig record;
    std::memset(&record, 0, sizeof record);
    record.roi.pitch = 768;
    record.roi.height = 574;
    struct Case {
        uint16_t images;
        uint32_t size;
    };
    // A frame is 768 * 574 = 440832 bytes. Twenty frames take 8816640 bytes, which holds two whole
    // 4 MiB, so 22 frames are reserved: 9698304. Nine frames stay below 4 MiB and get no spare
    // one; ten pass it and get one.
    for (Case c : {Case{2, 881664}, Case{20, 9698304}, Case{0, 0}, Case{9, 3967488}, Case{10, 4408320 + 440832}}) {
        record.imageCount = c.images;
        uint32_t size = 0;
        ASSERT_TRUE(SequenceBufferSize(record, &size)) << c.images;
        EXPECT_EQ(size, c.size) << c.images;
    }
    record.imageCount = 65534;  // 28 GiB: no 32-bit size
    uint32_t size = 0;
    EXPECT_FALSE(SequenceBufferSize(record, &size));
    // Starting from 1 proves that the failing call itself sets allocated to 0.
    DWORD available = 1, allocated = 1;
    EXPECT_EQ(ReserveSequenceBuffer(record, DsyGetGrabberNode(1), &available, &allocated), -1);
    EXPECT_EQ(allocated, 0u);
}

TEST_F(BoardSetupTest, TheSecondBoardReserves) {
    ASSERT_EQ(discover(), 1);
    HighSpeedShutterApp app;
    SequenceConfig record;
    FillSequenceConfig(&app, &record, list.entries, list.count);
    LvROI roi;
    int32_t full[4] = {0, 0, 768, 574};
    SetRegion(&roi, &record, camera, full);
    // The count must be in the record before reserving, since the size is worked out from it.
    record.imageCount = 20;
    DWORD available = 0, allocated = 0;
    EXPECT_EQ(ReserveSequenceBuffer(record, list.entries[1].node, &available, &allocated), 0);
    EXPECT_EQ(available, 16u << 20);
    EXPECT_EQ(allocated, 9698304u);
    EXPECT_EQ(observed().reservations, std::vector<uint32_t>{9698304});
    EXPECT_EQ(lvsim::library().node(0)->bufferHandle, 0u);
    EXPECT_NE(lvsim::library().node(1)->bufferHandle, 0u);

    // With 1 MiB available the call reports an error but still reserves what there is, so
    // allocated is the granted size and not the 9698304 bytes asked for.
    rig().availableBuffer = 1u << 20;
    EXPECT_EQ(ReserveSequenceBuffer(record, list.entries[1].node, &available, &allocated), lvsim::kErrBufferTooSmall);
    EXPECT_EQ(available, 1u << 20);
    EXPECT_EQ(allocated, 1u << 20);
}

}  // namespace
