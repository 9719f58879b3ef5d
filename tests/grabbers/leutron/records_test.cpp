// The records exchanged with the library, compared byte for byte with images written field by
// field at their offsets, and the status message table.
#include <gtest/gtest.h>

#include "leutron_grabber.h"
#include "lvcapture_status.h"
#include "sim_fixture.h"

namespace {

class RecordsTest : public SimTest {};

TEST_F(RecordsTest, CameraTypeRecordCarriesTheTimingAtItsOffsets) {
    CameraTypeRecord record;
    ASSERT_EQ(DsyGetCameraType(2, &record), 0);
    // The comparison is bytewise, so the float fields get no tolerance: the library has to hold
    // exactly the bit pattern of the literal given here. A value that differs in its last bit
    // fails the test.
    EXPECT_TRUE(sameBytes(record, Bytes(203)
                                      .text(0, "Leutron_LV1000_Slave")
                                      .u16(31, 7)
                                      .f32(45, 10.2e-6f)
                                      .f32(49, 62.25e-6f)
                                      .u16(62, 22)
                                      .u16(64, 596)
                                      .f32(190, 14.75f)));
    EXPECT_NE(DsyGetCameraType(4, &record), 0) << "past the end of the list";
}

TEST_F(RecordsTest, ConnectionRecordsCarryNameAndIdentifier) {
    LvGrabberNode* node = DsyGetGrabberNode(1);
    ASSERT_NE(node, nullptr);
    // The count is asserted before the fill call because the array below has room for exactly two
    // records. With more free connectors the test stops here instead of passing on an array that
    // may be too small.
    ASSERT_EQ(node->GetNrFreeConnectorEx(7), 2);
    _tagLvConnectionInfo records[2];
    ASSERT_EQ(node->GetFreeConnectorInfoEx(7, records), 0);
    EXPECT_TRUE(sameBytes(records[0], Bytes(102).text(0, "HiRose 0 (camera 0)").u16(99, 0x30)));
    EXPECT_TRUE(sameBytes(records[1], Bytes(102).text(0, "HiRose 1 (camera 1)").u16(99, 0x31)));
}

TEST_F(RecordsTest, RegionBlockIsTheFirst135BytesOfTheRegionObject) {
    LvROI roi;
    roi.SetStartPosition(10, 20, 0, 0, 0);
    roi.SetDimension(641, 481);
    roi.SetColorFormat(3);
    // Lines of 8-bit pixels padded to whole 32-bit words: pitch 644.
    EXPECT_TRUE(sameBytes(
        roi.info,
        Bytes(135).u32(0, 641).u32(4, 481).u32(8, 10).u32(12, 20).u8(16, 3).u32(25, 20 * 644 + 10).u32(42, 644)));
    EXPECT_EQ(static_cast<const void*>(&roi), static_cast<const void*>(&roi.info));
    BITMAPINFO* header = roi.GetBitmapInfo();
    EXPECT_EQ(header->bmiHeader.biWidth, 641);
    // A negative height marks a top-down bitmap in GDI: the first line in memory is the top line
    // of the image.
    EXPECT_EQ(header->bmiHeader.biHeight, -481);
    EXPECT_EQ(header->bmiHeader.biBitCount, 8);
}

// The record of the grabber object before and after the library has activated it.
TEST_F(RecordsTest, SequenceConfigOfTheGrabberObject) {
    HighSpeedShutterApp app;
    BoardList<4> list;
    std::memset(&list, 0, sizeof list);
    CameraTypeRecord camera;
    ASSERT_EQ(DiscoverBoards(list, &camera), 1);
    SequenceConfig record;
    FillSequenceConfig(&app, &record, list.entries, list.count);
    LvROI roi;
    int32_t full[4] = {0, 0, 768, 574};
    ASSERT_EQ(SetRegion(&roi, &record, camera, full), 1);
    record.imageCount = 2;

    // The record begins with its own size, 769. The region block is embedded at 182, so its fields
    // keep their relative offsets: colour format at 182 + 16 = 198, pitch at 182 + 42 = 224. Its
    // 135 bytes end where the field at 317 begins.
    Bytes expected(769);
    expected.u16(0, 769)
        .u16(2, 0x101)
        .u8(4, 1)
        .u16(5, 0xFFFF)
        .u16(9, 2)
        .u16(11, 2)
        .u16(13, 0)
        .u16(15, 0)
        .u32(21, 16)
        .u16(25, 0)
        .u16(27, 1)
        .u16(173, 0x8066)
        .u16(175, 0x8066)
        .u16(177, 1)
        .u16(179, 0)
        .u32(182, 768)
        .u32(186, 574)
        .u8(182 + 16, 3)
        .u32(224, 768)
        .u16(317, 2)
        .u16(319, 0x100)
        .u16(321, 0x20)
        .u16(333, 0x101)
        .u16(335, 0x30);
    EXPECT_TRUE(sameBytes(record, expected));

    DWORD available, allocated;
    ASSERT_EQ(ReserveSequenceBuffer(record, list.entries[1].node, &available, &allocated), 0);
    ASSERT_EQ(app.SetConfig(&record), 0);
    ASSERT_EQ(app.Activate(nullptr), 0);
    // Read back only after the reservation, SetConfig and Activate have each returned 0. The
    // expected image is then reused, with just the fields that activation changes written over.
    SequenceConfig active;
    app.GetConfig(&active);
    // The application named itself; the library added the buffer, the ports and the cameras.
    expected.text(45, "*Seq_LV1000_HighSpeedShutter")
        .u32(281, active.roi.bufferBase)
        .u16(323, 0)
        .u16(337, 1)
        .u16(767, 1);
    EXPECT_TRUE(sameBytes(active, expected));
    // The expected image took the buffer base from the active record itself, so the byte
    // comparison cannot check that value. This line checks that it leads to an address.
    EXPECT_NE(LvBufferAddress(active.roi.bufferBase), nullptr);
}

TEST_F(RecordsTest, ApplicationNameFillsOnlyAnEmptyName) {
    HighSpeedShutterApp app;
    SequenceConfig record;
    std::memset(&record, 0, sizeof record);
    // Filled to the last byte, the name has no terminator, so the check below reads one character
    // instead of comparing strings.
    std::memset(record.appName, 'x', sizeof record.appName);
    app.SetConfig(&record);
    EXPECT_EQ(record.appName[0], 'x') << "a given name stays";
    std::memset(record.appName, 0, sizeof record.appName);
    app.SetConfig(&record);
    EXPECT_STREQ(record.appName, "*Seq_LV1000_HighSpeedShutter");
    SwitchShutterApp plain;
    // SetConfig writes into the caller's record, so the name left by the previous application has
    // to be cleared first. Otherwise it would count as a given name and stay.
    std::memset(record.appName, 0, sizeof record.appName);
    plain.SetConfig(&record);
    EXPECT_STREQ(record.appName, "") << "the other classes have an empty name";
}

TEST(StatusMessages, EveryStatusHasItsFixedText) {
    const std::pair<int, const char*> table[] = {
        {1001, "Out of memory error"},
        {1002, "Shutter not programmable error"},
        {1003, "Framegrabber activation error"},
        {1004, "Framegrabber is already open error"},
        {1005, "No framegrabber open error"},
        {1006, "No such framegrabber ID error"},
        {1007, "Wrong type or number of input arguments error"},
        {-1, "General status error -1"},
        {0, "General status error 0"},
        {1000, "General status error 1000"},
        {1008, "Live window error: no display to show it on"},
        {1009,
         "Live window error: this lvcapture was built without X11 (the Xlib headers, Debian's libx11-dev, were "
         "missing), so it has no window to show"},
        {1010, "General status error 1010"},
        {-2147483647 - 1, "General status error -2147483648"},
    };
    for (const auto& [status, text] : table) {
        char buffer[1024];
        FormatStatusMessage(status, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, text) << status;
    }
}

TEST(StatusMessages, EveryStatusHasItsIdentifier) {
    const std::pair<int, const char*> table[] = {
        {1001, "mexplugins:lvcapture:outOfMemory"},      {1002, "mexplugins:lvcapture:shutterNotProgrammable"},
        {1003, "mexplugins:lvcapture:activationFailed"}, {1004, "mexplugins:lvcapture:alreadyOpen"},
        {1005, "mexplugins:lvcapture:notOpen"},          {1006, "mexplugins:lvcapture:noSuchGrabber"},
        {1007, "mexplugins:lvcapture:badArguments"},     {1008, "mexplugins:lvcapture:noDisplay"},
        {1009, "mexplugins:lvcapture:builtWithoutX11"},  {-1, "mexplugins:lvcapture:generalStatus"},
        {1010, "mexplugins:lvcapture:generalStatus"},
    };
    for (const auto& [status, identifier] : table) EXPECT_STREQ(StatusIdentifier(status), identifier) << status;
    char small[8];
    FormatStatusMessage(1001, small, sizeof small);
    EXPECT_STREQ(small, "Out of ");
}

}  // namespace
