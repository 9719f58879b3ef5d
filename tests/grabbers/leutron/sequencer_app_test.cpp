// The sequencer application classes: what activation reads, the parameter ranges, encodings,
// shutter tables and register steps, the switch names, and forwarding without a module.
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace {

// SimTest puts the rig back to its defaults before each test, but not between the cases of a loop,
// so tests that loop call reset themselves.
class SequencerAppTest : public SimTest {};

// A switch-code application whose camera switches start as the high-speed one's.
struct SwitchAppFrom0x68 : SwitchShutterApp {
    // The switches start with high bits set, so a shutter code written into the low four bits can
    // be told from one that overwrites the whole value.
    SwitchAppFrom0x68() { camSwitch = 0x68; }
};

// Nothing is activated here, so these values come from the constructors alone. IsCoded is 1 before
// the type of a board is known.
TEST_F(SequencerAppTest, ConstructedStateBeforeActivation) {
    HighSpeedShutterApp app;
    EXPECT_EQ(app.IsActivated(), 0);
    EXPECT_EQ(app.IsCoded(), 1);
    EXPECT_EQ(app.CameraCount(), 1);
    EXPECT_EQ(app.GetCamSwitch(), 0x68u);
    EXPECT_EQ(app.GetVariant(), 2);
    EXPECT_EQ(app.IsHighSpeedShutter(), 1);
    SwitchShutterApp switching;
    EXPECT_EQ(switching.GetVariant(), 1);
    EXPECT_EQ(switching.IsHighSpeedShutter(), 0);
    EXPECT_EQ(switching.GetCamSwitch(), 0u);
    CameraSequencerApp camera;
    EXPECT_EQ(camera.GetVariant(), 0);
    EXPECT_EQ(camera.SetShutterTime(40000), 0u) << "no shutter method";
    EXPECT_EQ(camera.GetShutterTime(), 0u);
}

// The rig must be filled in before activateOnRig, because activation copies board information,
// values and limits into the application. Node 0 supplies the two information values, and an infoB
// of 0 means two ADC channels.
TEST_F(SequencerAppTest, ActivationReadsBoardInformationAndParameters) {
    rig().nodes[0].infoA = 7;
    rig().nodes[0].infoB = 0;
    rig().parameters["CamRstDelay"] = 250;
    rig().parameters["minCamRstDelay"] = 5;
    rig().parameters["maxCamRstDelay"] = 900;
    HighSpeedShutterApp app;
    ASSERT_EQ(activateOnRig(app), 0);
    EXPECT_EQ(app.IsActivated(), 1);
    EXPECT_EQ(app.IsCoded(), 1);
    EXPECT_EQ(app.BoardInfoA(), 7);
    EXPECT_EQ(app.BoardInfoB(), 0);
    EXPECT_EQ(app.HasDualAdc(), 1);
    EXPECT_EQ(app.IsBoardInfoAZero(), 0);
    EXPECT_EQ(app.CameraCount(), 1);
    // Flattens a range to value, minimum, maximum, so that one comparison checks all three and a
    // failure prints them.
    auto range = [](const ParamRange& r) { return std::vector<DWORD>{r.value, r.min, r.max}; };
    EXPECT_EQ(range(app.ExtEventRange()), (std::vector<DWORD>{0, 0, 0xFFFF}));
    EXPECT_EQ(range(app.FlowCtrlModeRange()), (std::vector<DWORD>{0, 0, 0xFFFF}));
    EXPECT_EQ(range(app.RestartSeqRange()), (std::vector<DWORD>{0, 0, 0xFFFF}));
    EXPECT_EQ(range(app.CamSelRange(0)), (std::vector<DWORD>{0, 0, 4}));
    EXPECT_EQ(range(app.FlashRange()), (std::vector<DWORD>{0, 0, 1}));
    // The three numbers are those planted above: CamRstDelay 250, its minimum 5 and its maximum
    // 900.
    EXPECT_EQ(range(app.CamRstDelayRange()), (std::vector<DWORD>{250, 5, 900}));
    EXPECT_EQ(range(app.ShutterRange()), (std::vector<DWORD>{1045, 1, 1045}));
    EXPECT_EQ(lastSent("CamSwitch"), 0x68) << "the camera switches are sent last";
}

// The type of node 1 decides whether parameters are coded: 0, 5 and 13 are not, 12, 15 and 16 are.
// Uncoded boards also get tighter limits, such as 6 instead of 0xFFFF for the flow control mode.
TEST_F(SequencerAppTest, UncodedBoardsKeepPlainValuesAndNarrowRanges) {
    for (int type : {0, 5, 13}) {
        SCOPED_TRACE(type);
        // Must come before the rig is written, since it would wipe the board type and the
        // parameter, and it drops values recorded in the previous round.
        lvsim_control()->reset();
        rig().nodes[1].boardType = static_cast<uint16_t>(type);
        // A coded board would decode 0x4000 to 1. Here it has to come back unchanged.
        rig().parameters["ExtEvent"] = 0x4000;
        HighSpeedShutterApp app;
        ASSERT_EQ(activateOnRig(app), 0);
        EXPECT_EQ(app.IsCoded(), 0);
        EXPECT_EQ(app.ExtEventRange().max, 2u);
        EXPECT_EQ(app.FlowCtrlModeRange().max, 6u);
        EXPECT_EQ(app.RestartSeqRange().max, 2u);
        EXPECT_EQ(app.CamSelRange(0).max, 8u);
        EXPECT_EQ(app.GetExtEvent(), 0x4000u);
        EXPECT_EQ(app.SetFlowCtrlMode(9), 6u) << "clamped and the stored value returned";
        EXPECT_EQ(lastSent("FlowCtrlMode"), 6);
    }
    for (int type : {12, 15, 16}) {
        lvsim_control()->reset();
        rig().nodes[1].boardType = static_cast<uint16_t>(type);
        HighSpeedShutterApp app;
        ASSERT_EQ(activateOnRig(app), 0);
        EXPECT_EQ(app.IsCoded(), 1) << type;
    }
}

// The application keeps plain values and translates them only at the module: 0x4000 read at
// activation becomes 1, and a flow control mode of 5 is sent as 5 * 0x2000 = 0xA000.
TEST_F(SequencerAppTest, CodedParametersTravelAsRegisterCodes) {
    rig().parameters["ExtEvent"] = 0x4000;
    HighSpeedShutterApp app;
    ASSERT_EQ(activateOnRig(app), 0);
    EXPECT_EQ(app.GetExtEvent(), 1u);
    // 7 lies within the coded range of 0 to 0xFFFF, so it is stored and returned, but it has no
    // register code and 0 is sent in its place.
    EXPECT_EQ(app.SetFlowCtrlMode(7), 7u);
    EXPECT_EQ(lastSent("FlowCtrlMode"), 0);
    EXPECT_EQ(app.SetFlowCtrlMode(5), 5u);
    EXPECT_EQ(lastSent("FlowCtrlMode"), 0xA000);
    EXPECT_EQ(app.GetFlowCtrlMode(), 5u);
    EXPECT_EQ(app.SetExtEvent(2), 2u);
    EXPECT_EQ(lastSent("ExtEvent"), 0x8000);
    EXPECT_EQ(app.SetRestartSeq(1), 1u);
    EXPECT_EQ(lastSent("RestartSeq"), 0x4000);
    EXPECT_EQ(app.ClearRestartSeq(), 0u);
    EXPECT_EQ(lastSent("RestartSeq"), 0);
}

// Uses no fixture because the encoders are plain functions that need neither rig nor activation.
TEST(Encodings, EventAndFlowControlCodes) {
    // Only 1 and 2 have event codes. Other values pass through in both directions, so 3 stays 3,
    // and 0x4000 is not encoded a second time.
    const std::pair<DWORD, DWORD> event[] = {{0, 0}, {1, 0x4000}, {2, 0x8000}, {3, 3}, {0x4000, 0x4000}};
    for (auto [value, code] : event) EXPECT_EQ(EncodeEvent(value), code) << value;
    const std::pair<DWORD, DWORD> eventBack[] = {{0, 0}, {0x4000, 1}, {0x8000, 2}, {0x2000, 0x2000}, {7, 7}};
    for (auto [code, value] : eventBack) EXPECT_EQ(DecodeEvent(code), value) << code;
    // The code of mode v is v * 0x2000, for example 6 gives 0xC000, and decoding must return the
    // same v.
    const DWORD flow[] = {0, 0x2000, 0x4000, 0x6000, 0x8000, 0xA000, 0xC000};
    for (DWORD v = 0; v < 7; ++v) {
        EXPECT_EQ(EncodeFlowCtrlMode(v), flow[v]);
        EXPECT_EQ(DecodeFlowCtrlMode(flow[v]), v);
    }
    // Modes from 7 up encode to 0 rather than passing through. Decoding does pass unknown codes
    // through: 0xE000, which would be 7 * 0x2000, stays as it is, and so does 0x2001 with its
    // stray low bit.
    EXPECT_EQ(EncodeFlowCtrlMode(7), 0u);
    EXPECT_EQ(EncodeFlowCtrlMode(0xFFFFFFFF), 0u);
    EXPECT_EQ(DecodeFlowCtrlMode(0xE000), 0xE000u);
    EXPECT_EQ(DecodeFlowCtrlMode(0x2001), 0x2001u);
}

// The expected times fit 24 + 79.8 * (register - 1), cut to a whole number: register 501 gives 24
// + 39900 = 39924. The highest register whose time does not exceed the request is taken, then held
// within the limits.
TEST_F(SequencerAppTest, HighSpeedShutterInRegisterSteps) {
    // min and max limit the register, not the time. request is the time asked for, reg the value
    // the module must receive, and time what that register really gives.
    struct Case {
        DWORD min, max, request, reg, time;
    };
    // A request of 100 stays at register 1, since register 2 would take 103.8. Requests above
    // 83333 act like 83333 and end at 1044, because 1045 takes 83335. With a minimum of 10, a
    // request of 500 would give register 6 and is raised to 10.
    const Case cases[] = {
        {1, 1045, 40000, 501, 39924},
        {1, 1045, 50, 1, 24},
        {1, 1045, 90000, 1044, 83255},
        {1, 1045, 100, 1, 24},
        {1, 1045, 83333, 1044, 83255},
        {1, 1045, 100000, 1044, 83255},
        {1, 1045, 0xFFFFFFFF, 1044, 83255},
        {1, 600, 83333, 600, 47824},
        {10, 1045, 500, 10, 742},
        // A minimum of 0 must not wrap the comparison: the usual register follows.
        {0, 1045, 40000, 501, 39924},
        {0, 1045, 50, 1, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " t=" << c.request);
        lvsim_control()->reset();
        // The limits are read during activation, so they have to be on the rig before it.
        rig().parameters["minShutterTime"] = c.min;
        rig().parameters["maxShutterTime"] = c.max;
        HighSpeedShutterApp app;
        ASSERT_EQ(activateOnRig(app), 0);
        // The setter returns the time reached, not the one requested, and the getter must agree
        // with it.
        EXPECT_EQ(app.SetShutterTime(c.request), c.time);
        EXPECT_EQ(lastSent("ShutterTime"), c.reg);
        EXPECT_EQ(app.GetShutterTime(), c.time);
    }
    // The conversion itself covers both ends of the range, and register 0 gives 0 instead of
    // following the formula.
    EXPECT_EQ(ShutterRegisterTime(1), 24u);
    EXPECT_EQ(ShutterRegisterTime(1045), 83335u);
    EXPECT_EQ(ShutterRegisterTime(0), 0u);
}

// Each row pairs a switch code with a time, and the first time not below the request wins: 100
// still fits the 100 row, 101 moves on to 167. A request beyond the last row gets that last row.
TEST_F(SequencerAppTest, SwitchShutterPicksTheFirstRowThatCoversTheRequest) {
    struct Case {
        // Chooses the table: 0 for times from 100 to 83333, 1 for times from 166667 to 2000000.
        int longShutter;
        DWORD request, code, time;
    };
    const Case cases[] = {
        {0, 0, 5, 100},           {0, 100, 5, 100},          {0, 101, 9, 167},
        {0, 333, 1, 333},         {0, 667, 14, 667},         {0, 1250, 6, 1250},
        {0, 2500, 10, 2500},      {0, 3000, 2, 5000},        {0, 10000, 12, 10000},
        {0, 20000, 4, 20000},     {0, 41667, 8, 41667},      {0, 41668, 0, 83333},
        {1, 1, 13, 166667},       {1, 333333, 3, 333333},    {1, 500000, 11, 500000},
        {1, 1000000, 7, 1000000}, {1, 1000001, 15, 2000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "long " << c.longShutter << " t=" << c.request);
        lvsim_control()->reset();
        SwitchShutterApp app;
        app.SetLongShutter(c.longShutter);
        ASSERT_EQ(activateOnRig(app), 0);
        // The maximum is the same for both tables and does not cut the request: 1000001 still
        // reaches the 2000000 row.
        EXPECT_EQ(app.ShutterRange().max, 1000000u);
        EXPECT_EQ(app.SetShutterTime(c.request), c.time);
        EXPECT_EQ(app.GetCamSwitch(), c.code);
        EXPECT_EQ(lastSent("CamSwitch"), c.code);
        EXPECT_EQ(app.GetShutterTime(), c.time) << "read back from the camera switches";
    }
    // Only the low four bits carry the shutter code. 3000 picks code 2, so 0x68 becomes 0x62 and
    // the 0x60 part survives.
    SwitchAppFrom0x68 app;
    ASSERT_EQ(activateOnRig(app), 0);
    EXPECT_EQ(app.SetShutterTime(3000), 5000u);
    EXPECT_EQ(app.GetCamSwitch(), 0x62u);
    SwitchShutterApp shortTable;
    ASSERT_EQ(activateOnRig(shortTable), 0);
    // The getter ignores the 0x20 part and looks up code 3 in the table in use. A code with no row
    // there gives a time of 0.
    ASSERT_EQ(shortTable.SetParameter("CamSwitch", 0x23, 0), 0);  // code 3: only in the long table
    EXPECT_EQ(shortTable.GetShutterTime(), 0u);
}

// Index i names switch i + 1. Indexes outside 0 to 7, and classes without names, must give an
// empty string and not a null pointer, which EXPECT_STREQ would tell apart.
TEST_F(SequencerAppTest, SwitchNamesAndApplicationNames) {
    const char* names[] = {
        "SW1 Shutter speed (SW1-4)",     "SW2 Shutter speed (SW1-4)", "SW3 Shutter speed (SW1-4)",
        "SW4 Shutter speed (SW1-4)",     "SW5 Readout mode",          "SW6 Ext. trigger mode (SW6-7)",
        "SW7 Ext. trigger mode (SW6-7)", "SW8 Enable RS232"};
    HighSpeedShutterApp highSpeed;
    SwitchShutterApp switching;
    CameraSequencerApp camera;
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(highSpeed.SwitchName(i), names[i]);
        EXPECT_STREQ(switching.SwitchName(i), names[i]);
        EXPECT_STREQ(camera.SwitchName(i), "");
    }
    for (int i : {-1, 8, 100}) {
        EXPECT_STREQ(highSpeed.SwitchName(i), "") << i;
    }
    EXPECT_STREQ(highSpeed.Name(), "*Seq_LV1000_HighSpeedShutter");
    EXPECT_STREQ(switching.Name(), "");
    EXPECT_STREQ(camera.Name(), "");
}

// The number of cameras decides the parameter name: CamSel for one, CamSel0 and CamSel1 for two.
// With eight, nothing is sent.
TEST_F(SequencerAppTest, CameraSelectionByCameraCount) {
    {
        HighSpeedShutterApp app;
        ASSERT_EQ(activateOnRig(app), 0);
        EXPECT_EQ(app.SetCamSel(3, 0), 3u);
        EXPECT_EQ(observed().parametersSet.back(), (std::pair<std::string, uint32_t>{"CamSel", 3}));
        EXPECT_EQ(app.SetCamSel(9, 0), 4u) << "clamped to the coded range";
        // An index without a camera returns 0 and must leave camera 0 alone, which the next line
        // confirms by still reading 4.
        EXPECT_EQ(app.SetCamSel(1, 1), 0u) << "no second camera";
        EXPECT_EQ(app.GetCamSel(0), 4u);
    }
    lvsim_control()->reset();
    rig().cameras = 2;
    rig().parameters["CamSel1"] = 2;
    {
        HighSpeedShutterApp app;
        ASSERT_EQ(activateOnRig(app), 0);
        EXPECT_EQ(app.CameraCount(), 2);
        EXPECT_EQ(app.CamSelRange(1).value, 2u) << "read at activation";
        EXPECT_EQ(app.SetCamSel(3, 0), 3u);
        EXPECT_EQ(observed().parametersSet.back(), (std::pair<std::string, uint32_t>{"CamSel0", 3}));
        EXPECT_EQ(app.SetCamSel(1, 1), 1u);
        EXPECT_EQ(observed().parametersSet.back(), (std::pair<std::string, uint32_t>{"CamSel1", 1}));
        EXPECT_EQ(app.SetCamSel(1, -1), 0u);
    }
    lvsim_control()->reset();
    rig().cameras = 8;
    {
        HighSpeedShutterApp app;
        ASSERT_EQ(activateOnRig(app), 0);
        // Activation itself sends parameters, so the count is taken after it and compared once the
        // setter has run.
        std::size_t sent = observed().parametersSet.size();
        EXPECT_EQ(app.SetCamSel(1, 0), 0u);
        EXPECT_EQ(observed().parametersSet.size(), sent) << "eight cameras are not served";
    }
}

// Levels are masked to six bits and shifted left by two on the way out, and shifted back when
// read. Two channels use parameter names ending in 1 and 2, one channel a name without a number.
TEST_F(SequencerAppTest, FlashResetDelayAndAdcLevels) {
    rig().nodes[0].infoB = 0;  // two ADC channels
    HighSpeedShutterApp app;
    ASSERT_EQ(activateOnRig(app), 0);
    EXPECT_EQ(app.FlashOn(), 1u);
    EXPECT_EQ(lastSent("FlashEn"), 1);
    EXPECT_EQ(app.GetFlash(), 1u);
    EXPECT_EQ(app.FlashOff(), 0u);
    EXPECT_EQ(app.SetCamRstDelay(20000), 10000u) << "clamped to maxCamRstDelay";
    EXPECT_EQ(app.GetCamRstDelay(), 10000u);

    EXPECT_EQ(app.SetADCUpperLevel(0x41, 0xFFFF), 0x04u);  // (0x41 & 0x3F) << 2
    EXPECT_EQ(lastSent("ADCUpperLevel1"), 0x04);
    EXPECT_EQ(lastSent("ADCUpperLevel2"), 0x04) << "0xFFFF: the first level for both";
    // With two channels the return value is the second one as sent: 5 << 2 = 20. The first is sent
    // as 3 << 2 = 12.
    EXPECT_EQ(app.SetADCLowerLevel(3, 5), 20u);
    EXPECT_EQ(lastSent("ADCLowerLevel1"), 12);
    EXPECT_EQ(lastSent("ADCLowerLevel2"), 20);
    // 99 marks the outputs, so that a value left unwritten can be told from one read as 0.
    DWORD one = 99, two = 99;
    EXPECT_EQ(app.GetADCLowerLevel(&one, &two), 0);
    EXPECT_EQ(one, 3u);
    EXPECT_EQ(two, 5u);

    lvsim_control()->reset();
    HighSpeedShutterApp single;  // default rig: one ADC channel
    ASSERT_EQ(activateOnRig(single), 0);
    EXPECT_EQ(single.HasDualAdc(), 0);
    // With a single channel the second level, 20, is ignored: only 10 << 2 = 40 is sent and
    // returned.
    EXPECT_EQ(single.SetADCUpperLevel(10, 20), 40u);
    EXPECT_EQ(lastSent("ADCUpperLevel"), 40);
    EXPECT_EQ(lastSent("ADCUpperLevel2"), -1);
    one = two = 99;
    single.GetADCUpperLevel(&one, &two);
    EXPECT_EQ(one, 10u);
    EXPECT_EQ(two, 99u) << "untouched with one channel";
    EXPECT_EQ(single.GetRpsStatus(), 0u);
    EXPECT_EQ(single.IsSeqPaused(), 0u);
}

// The failure has to be planted before activation. A refusal must stop the sequence before
// parameters are read or sent, so the ranges keep their zeros.
TEST_F(SequencerAppTest, RefusedActivationLeavesTheApplicationUnread) {
    rig().failures[lvsim::kActivate] = {lvsim::kErrHardware, 0};
    HighSpeedShutterApp app;
    EXPECT_EQ(activateOnRig(app), lvsim::kErrHardware);
    EXPECT_EQ(app.IsActivated(), 0);
    EXPECT_EQ(app.ShutterRange().max, 0u) << "no parameters read";
    EXPECT_TRUE(observed().parametersSet.empty());
}

// Activation reports its own code for the absent module, while the forwarders return 3330.
// IsRunning, IsSeqPaused and GetImagePosition answer 0 instead, and the position outputs keep
// their values.
TEST_F(SequencerAppTest, ForwardersWithoutTheModule) {
    rig().moduleLoaded = false;
    HighSpeedShutterApp app;
    EXPECT_EQ(activateOnRig(app), lvsim::kErrNoModule);
    EXPECT_EQ(app.Start(), lvsim::kErrModuleMissing);
    EXPECT_EQ(app.Stop(), lvsim::kErrModuleMissing);
    EXPECT_EQ(app.IsRunning(), 0);
    DWORD x = 77, y = 88;
    EXPECT_EQ(app.GetImagePosition(0, &x, &y), 0);
    EXPECT_EQ(x, 77u);
    EXPECT_EQ(y, 88u);
    for (int r : {app.Continue(), app.Prepare(), app.ModuleOp9(), app.ModuleOp14(1), app.ModuleOp15(1),
                  app.SetParameter("ExtEvent", 0, 0), app.GetParameter("ExtEvent", &x, 0)})
        EXPECT_EQ(r, 3330);
    EXPECT_EQ(app.IsSeqPaused(), 0u);
}

TEST_F(SequencerAppTest, ForwardersReachTheModule) {
    HighSpeedShutterApp app;
    // Three images are set up, so valid indexes are 0 to 2 and index 3 must be refused below.
    ASSERT_EQ(activateOnRig(app, 3), 0);
    EXPECT_EQ(app.Prepare(), 0);
    EXPECT_EQ(app.Start(), 0);
    // Each poll lets the simulated acquisition advance by one image, so the loop ends by itself
    // after three rounds.
    int polls = 0;
    while (app.IsRunning()) ++polls;
    EXPECT_EQ(polls, 3) << "one image per test";
    EXPECT_EQ(observed().acquisitions, 1);
    DWORD x = 9, y = 9;
    EXPECT_EQ(app.GetImagePosition(2, &x, &y), 0);
    EXPECT_EQ(x, 0u);
    EXPECT_EQ(y, 2u * 574u);
    EXPECT_EQ(app.GetImagePosition(3, &x, &y), lvsim::kErrBadImage);
    EXPECT_EQ(app.SetParameter("NoSuchThing", 1, 0), lvsim::kErrUnknownParameter);
    EXPECT_EQ(app.Stop(), 0);
}

}  // namespace
