/*
 * Controls a running image sequence through a table of numbered entries in a loaded module, where
 * most settings are parameters addressed by name. Activation must come first: it reads back the
 * configuration and the board's data, and LoadParameters then fills the value and range kept for
 * each setting. Setters clamp to that range, remember the result and send it; getters refresh the
 * remembered value from the module. The camera classes build on this with camera selection, flash,
 * reset delay and converter levels, and then with two ways of setting a shutter time, chosen by
 * variant.
 */
#include "sequencer_app.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

char kModuleName[] = "Daseq32.dll";

// Gives null for a missing table as well as for an empty slot, so callers need a single test. The
// cast is unchecked: Proc has to match the real signature of entry `number`.
template <typename Proc>
Proc moduleEntry(const LvSeqProc* entries, int number) {
    if (entries == nullptr || entries[number] == nullptr) return nullptr;
    return reinterpret_cast<Proc>(entries[number]);
}

// Runs module entry `number` with `args`, or gives `missing` when the module lacks it.
template <typename Proc, typename... Args>
int forward(const LvSeqProc* entries, int number, int missing, Args... args) {
    Proc op = moduleEntry<Proc>(entries, number);
    return op != nullptr ? op(args...) : missing;
}

// Switch-code shutter tables: the first row whose bound is not below the request wins.
struct ShutterRow {
    DWORD bound;  // microseconds; the last row takes everything above
    DWORD code;
    DWORD time;
};
// A request is rounded up to the next listed time: 200 takes the 333 row and code 1. Anything
// above 41667 takes the last row, 83333.
const ShutterRow kShortShutter[] = {{100, 5, 100},     {167, 9, 167},     {333, 1, 333},         {667, 14, 667},
                                    {1250, 6, 1250},   {2500, 10, 2500},  {5000, 2, 5000},       {10000, 12, 10000},
                                    {20000, 4, 20000}, {41667, 8, 41667}, {0xFFFFFFFF, 0, 83333}};
const ShutterRow kLongShutter[] = {
    {166667, 13, 166667}, {333333, 3, 333333}, {500000, 11, 500000}, {1000000, 7, 1000000}, {0xFFFFFFFF, 15, 2000000}};

template <std::size_t N>
const ShutterRow& rowFor(const ShutterRow (&table)[N], DWORD t) {
    // The rows must stay in ascending order of bound, because the first match is taken.
    for (const ShutterRow& row : table)
        if (t <= row.bound) return row;
    // Both tables end with the largest DWORD as bound, so the loop finds a row for every request;
    // this return only serves a table without such an end.
    return table[N - 1];
}

// The two tables share no code, so a code from the other table finds no row here and gives 0; code
// 13, for example, has a time only in the long table.
template <std::size_t N>
DWORD timeOfCode(const ShutterRow (&table)[N], DWORD code) {
    for (const ShutterRow& row : table)
        if (row.code == code) return row.time;
    return 0;
}

// A level has six bits and sits in bits 2 to 7 of the code: 63 becomes 252, and 64 wraps to 0
// because higher bits are dropped.
DWORD adcCode(DWORD level) {
    return (level & 0x3Fu) << 2;
}
DWORD adcLevel(DWORD code) {
    return (code >> 2) & 0x3Fu;
}

}  // namespace

// Values other than 0, 1 and 2 pass through unchanged, so a caller may also hand over a ready code
// such as 0x4000.
DWORD EncodeEvent(DWORD value) {
    switch (value) {
        case 0: return 0;
        case 1: return 0x4000;
        case 2: return 0x8000;
        default: return value;
    }
}

// Reverses EncodeEvent for its three codes; any other code is returned as it is.
DWORD DecodeEvent(DWORD code) {
    switch (code) {
        case 0: return 0;
        case 0x4000: return 1;
        case 0x8000: return 2;
        default: return code;
    }
}

// The seven modes become multiples of 0x2000, from 0 to 0xC000 for mode 6; a larger value is coded
// as 0.
DWORD EncodeFlowCtrlMode(DWORD value) {
    return value <= 6 ? value * 0x2000u : 0;
}

// Only exact multiples up to 0xC000 are modes: 0x6000 gives 3, while 0x2001 comes back unchanged.
DWORD DecodeFlowCtrlMode(DWORD code) {
    if (code % 0x2000u == 0 && code <= 0xC000u) return code / 0x2000u;
    return code;
}

DWORD ShutterRegisterTime(DWORD value) {
    // Register 0 lies below the shortest exposure; the formula would wrap there.
    if (value == 0) return 0;
    // One register step is 79.8 microseconds above a base of 24, kept in integers by multiplying
    // first: register 1 gives 24, and register 2 gives 79 + 24 = 103.
    return static_cast<DWORD>(static_cast<uint32_t>(value - 1) * 798u / 10u + 24u);
}

// ---- SequencerApp ----

SequencerApp::SequencerApp()
    : LvDsyApplication(kModuleName),
      activated(0),
      coded(1),
      boardInfoA(0),
      boardInfoB(0),
      cameras(1),
      camSwitch(0),
      extEvent{},
      flowCtrlMode{},
      restartSeq{} {}

// Writes into the caller's own record, but only when its name is empty, so a name the caller chose
// is kept. `config` must point to a whole SequenceConfig.
void SequencerApp::FillName(void* config) {
    if (config == nullptr) return;
    auto* record = static_cast<SequenceConfig*>(config);
    if (record->appName[0] != '\0') return;
    std::strncpy(record->appName, Name(), sizeof record->appName);
    // strncpy adds no NUL when the name fills the field, so the last byte is set here; at most 127
    // characters remain.
    record->appName[sizeof record->appName - 1] = '\0';
}

int SequencerApp::SetConfig(void* config) {
    FillName(config);
    return LvDsyApplication::SetConfig(config);
}

int SequencerApp::Activate(void* config) {
    FillName(config);
    int rc = LvDsyApplication::Activate(config);
    // A failed activation clears the flag, but the board data, camera count and ranges keep their
    // earlier values.
    activated = rc == 0;
    if (activated) {
        SequenceConfig current;
        std::memset(&current, 0, sizeof current);
        // The settings below come from the configuration read back, not from the caller's record.
        // It is zeroed first so that a field left unfilled reads as 0.
        GetConfig(&current);
        LvBoardInfo info;
        std::memset(&info, 0, sizeof info);
        DsyGetBoardInfo(current.handle, &info, 0);
        // On these board types events and flow control modes travel as codes (0x4000 for 1)
        // instead of plain numbers.
        coded = info.boardType == 12 || info.boardType == 15 || info.boardType == 16;
        if (current.boardCount != 0) {
            boardInfoA = DsyGetBoardInfoA(current.boards[0].handle, current.boards[0].port);
            boardInfoB = DsyGetBoardInfoB(current.boards[0].handle, current.boards[0].port);
        }
        cameras = current.cameras;
        // Has to come last: the limits depend on `coded`, and the camera class also needs
        // `cameras`.
        LoadParameters();
    }
    return rc;
}

const char* SequencerApp::Name() {
    return "";
}

// Reads each current value and sets its limits. Coded settings need the full 16 bits, since codes
// reach 0xC000, while plain ones stop at 2 or 6. The result is 0 even if a read fails, and without
// the module entry a value stays as it was.
int SequencerApp::LoadParameters() {
    const DWORD codedMax = 0xFFFF;
    GetParameter("ExtEvent", &extEvent.value, 0);
    extEvent.min = 0;
    extEvent.max = coded ? codedMax : 2;
    GetParameter("FlowCtrlMode", &flowCtrlMode.value, 0);
    flowCtrlMode.min = 0;
    flowCtrlMode.max = coded ? codedMax : 6;
    GetParameter("RestartSeq", &restartSeq.value, 0);
    restartSeq.min = 0;
    restartSeq.max = coded ? codedMax : 2;
    return 0;
}

// A zero second board word means two converters. Zero is also the constructor's value, so the
// answer counts only after an activation with at least one board.
int SequencerApp::HasDualAdc() {
    return boardInfoB == 0;
}
int SequencerApp::IsBoardInfoAZero() {
    return boardInfoA == 0;
}

int SequencerApp::Start() {
    // Start and Stop answer with loadStatus when the entry is missing, unlike the calls that give
    // kNoModuleResult.
    return forward<LvSeqAppProc>(seqEntries, kSeqStart, loadStatus, this);
}

int SequencerApp::Stop() {
    return forward<LvSeqAppProc>(seqEntries, kSeqStop, loadStatus, this);
}

int SequencerApp::ModuleOp9() {
    return forward<LvSeqAppProc>(seqEntries, kSeqOp9, kNoModuleResult, this);
}

int SequencerApp::Continue() {
    return forward<LvSeqAppProc>(seqEntries, kSeqContinue, kNoModuleResult, this);
}

int SequencerApp::Prepare() {
    return forward<LvSeqAppProc>(seqEntries, kSeqPrepare, kNoModuleResult, this);
}

int SequencerApp::ModuleOp14(int value) {
    return forward<LvSeqIntProc>(seqEntries, kSeqOp14, kNoModuleResult, this, value);
}

int SequencerApp::ModuleOp15(int value) {
    return forward<LvSeqIntProc>(seqEntries, kSeqOp15, kNoModuleResult, this, value);
}

int SequencerApp::IsRunning() {
    return forward<LvSeqAppProc>(seqEntries, kSeqIsRunning, 0, this);
}

// Without the module entry the result is 0 and x and y are not written.
int SequencerApp::GetImagePosition(WORD index, DWORD* x, DWORD* y) {
    return forward<LvSeqPositionProc>(seqEntries, kSeqImagePosition, 0, this, index, x, y);
}

int SequencerApp::SetParameter(const char* name, DWORD value, int flags) {
    return forward<LvSeqSetParameterProc>(seqEntries, kSeqSetParameter, kNoModuleResult, this, name, value, flags);
}

int SequencerApp::GetParameter(const char* name, DWORD* value, int flags) {
    return forward<LvSeqGetParameterProc>(seqEntries, kSeqGetParameter, kNoModuleResult, this, name, value, flags);
}

// Remembers the clamped value before sending it, so range.value holds it whatever the module
// answers. The limits must have been loaded first.
int SequencerApp::SetClamped(const char* name, ParamRange& range, DWORD value) {
    if (value < range.min) value = range.min;
    if (value > range.max) value = range.max;
    range.value = value;
    return SetParameter(name, value, 0);
}

// If the module lacks the entry, the last remembered value is handed out, and only the return
// value tells.
int SequencerApp::GetValue(const char* name, ParamRange& range, DWORD* out) {
    int r = GetParameter(name, &range.value, 0);
    if (out != nullptr) *out = range.value;
    return r;
}

DWORD SequencerApp::GetRpsStatus() {
    // Starts at 0 so that a missing entry reads as 0 rather than as garbage.
    DWORD word = 0;
    GetParameter("RPS_Status", &word, 0);
    return word;
}

DWORD SequencerApp::IsSeqPaused() {
    DWORD word = 0;
    GetParameter("SeqPaused", &word, 0);
    return word;
}

DWORD SequencerApp::SetExtEvent(DWORD value) {
    // Encoding comes before clamping because the limits are in the module's units. A coded 1 is
    // sent as 0x4000 and the caller gets 1 back; a plain 5 is clamped to 2 and 2 is returned.
    SetClamped("ExtEvent", extEvent, coded ? EncodeEvent(value) : value);
    return coded ? value : extEvent.value;
}

DWORD SequencerApp::GetExtEvent() {
    GetValue("ExtEvent", extEvent, nullptr);
    return coded ? DecodeEvent(extEvent.value) : extEvent.value;
}

DWORD SequencerApp::SetFlowCtrlMode(DWORD value) {
    // A coded 3 is sent as 0x6000 and 3 is returned; a plain 9 is clamped to 6, which is returned.
    SetClamped("FlowCtrlMode", flowCtrlMode, coded ? EncodeFlowCtrlMode(value) : value);
    return coded ? value : flowCtrlMode.value;
}

DWORD SequencerApp::GetFlowCtrlMode() {
    GetValue("FlowCtrlMode", flowCtrlMode, nullptr);
    return coded ? DecodeFlowCtrlMode(flowCtrlMode.value) : flowCtrlMode.value;
}

DWORD SequencerApp::GetCamSwitch() {
    // Answers from the remembered word without asking the module.
    return camSwitch;
}

const char* SequencerApp::SwitchName(int) {
    return "";
}

DWORD SequencerApp::SetRestartSeq(DWORD value) {
    SetClamped("RestartSeq", restartSeq, coded ? EncodeEvent(value) : value);
    return coded ? value : restartSeq.value;
}

DWORD SequencerApp::ClearRestartSeq() {
    return SetRestartSeq(0);
}

// ---- CameraSequencerApp ----

CameraSequencerApp::CameraSequencerApp() : flashEn{}, camRstDelay{}, camSel{}, variant(0) {
    camSwitch = 0;
}

int CameraSequencerApp::LoadParameters() {
    SequencerApp::LoadParameters();
    const DWORD camSelMax = coded ? 4 : 8;
    if (cameras > 1) {
        char name[] = "CamSel0";
        // The cap keeps the index at 0 to 7, a single digit that fits the one character replaced
        // in the name.
        int count = cameras < 8 ? cameras : 8;
        for (int i = 0; i < count; ++i) {
            name[6] = static_cast<char>('0' + i);
            GetParameter(name, &camSel[i].value, 0);
            camSel[i].min = 0;
            camSel[i].max = camSelMax;
        }
    } else {
        GetParameter("CamSel", &camSel[0].value, 0);
        camSel[0].min = 0;
        camSel[0].max = camSelMax;
    }
    GetParameter("FlashEn", &flashEn.value, 0);
    flashEn.min = 0;
    flashEn.max = 1;
    GetParameter("CamRstDelay", &camRstDelay.value, 0);
    // The delay's limits come from the module itself, so they are read along with the value.
    GetParameter("minCamRstDelay", &camRstDelay.min, 0);
    GetParameter("maxCamRstDelay", &camRstDelay.max, 0);
    // The switch word goes the other way: it is sent, not read, so the module starts with what the
    // object holds.
    SetParameter("CamSwitch", camSwitch, 0);
    return 0;
}

namespace {

// The camera selection of camera `index` and its parameter name: "CamSel<index>" with several
// cameras, "CamSel" with one; null for an index out of range or 8 cameras or more.
ParamRange* camSelSlot(ParamRange* camSel, int cameras, int index, char (&name)[8]) {
    if (index < 0 || index >= cameras || cameras >= 8) return nullptr;
    // "CamSel0" and its NUL fill the 8 bytes exactly; a NUL at position 6 later shortens it to
    // "CamSel".
    std::strcpy(name, "CamSel0");
    if (cameras > 1) {
        name[6] = static_cast<char>('0' + index);
        return &camSel[index];
    }
    name[6] = '\0';
    return &camSel[0];
}

}  // namespace

// Returns the selection after clamping: a plain 9 becomes 8, and a coded 6 becomes 4. A refused
// index also gives 0, which cannot be told from selection 0.
DWORD CameraSequencerApp::SetCamSel(DWORD value, int index) {
    char name[8];
    ParamRange* range = camSelSlot(camSel, cameras, index, name);
    if (range == nullptr) return 0;
    SetClamped(name, *range, value);
    return range->value;
}

DWORD CameraSequencerApp::GetCamSel(int index) {
    char name[8];
    ParamRange* range = camSelSlot(camSel, cameras, index, name);
    if (range == nullptr) return 0;
    GetValue(name, *range, nullptr);
    return range->value;
}

// There is no shutter control at this level, so the request is ignored; SwitchShutterApp supplies
// a working pair.
DWORD CameraSequencerApp::SetShutterTime(DWORD) {
    return 0;
}
DWORD CameraSequencerApp::GetShutterTime() {
    return 0;
}
int CameraSequencerApp::IsHighSpeedShutter() {
    return variant == 2;
}
int CameraSequencerApp::GetVariant() {
    return variant;
}

DWORD CameraSequencerApp::FlashOn() {
    SetClamped("FlashEn", flashEn, 1);
    return flashEn.value;
}

DWORD CameraSequencerApp::FlashOff() {
    SetClamped("FlashEn", flashEn, 0);
    return flashEn.value;
}

DWORD CameraSequencerApp::GetFlash() {
    GetValue("FlashEn", flashEn, nullptr);
    return flashEn.value;
}

DWORD CameraSequencerApp::SetCamRstDelay(DWORD value) {
    SetClamped("CamRstDelay", camRstDelay, value);
    return camRstDelay.value;
}

DWORD CameraSequencerApp::GetCamRstDelay() {
    GetValue("CamRstDelay", camRstDelay, nullptr);
    return camRstDelay.value;
}

// Returns the code last written, not the level: level 10 is sent and returned as 40. With one
// converter level2 is ignored.
DWORD CameraSequencerApp::SetAdcLevel(const char* single, const char* first, const char* second, DWORD level1,
                                      DWORD level2) {
    DWORD c1 = adcCode(level1);
    if (!HasDualAdc()) {
        SetParameter(single, c1, 0);
        return c1;
    }
    SetParameter(first, c1, 0);
    // 0xFFFF asks for the first level on both converters. It must be tested before encoding, which
    // would turn it into 252.
    DWORD c2 = level2 == 0xFFFF ? c1 : adcCode(level2);
    SetParameter(second, c2, 0);
    return c2;
}

// Each output is written only when its pointer is set and its read succeeds. The result is 0
// either way, so callers should preset the outputs.
int CameraSequencerApp::GetAdcLevel(const char* single, const char* first, const char* second, DWORD* out1,
                                    DWORD* out2) {
    DWORD code = 0;
    if (HasDualAdc()) {
        if (out1 != nullptr && GetParameter(first, &code, 0) == 0) *out1 = adcLevel(code);
        if (out2 != nullptr && GetParameter(second, &code, 0) == 0) *out2 = adcLevel(code);
    } else if (out1 != nullptr && GetParameter(single, &code, 0) == 0) {
        *out1 = adcLevel(code);
    }
    return 0;
}

DWORD CameraSequencerApp::SetADCUpperLevel(DWORD level1, DWORD level2) {
    return SetAdcLevel("ADCUpperLevel", "ADCUpperLevel1", "ADCUpperLevel2", level1, level2);
}

DWORD CameraSequencerApp::SetADCLowerLevel(DWORD level1, DWORD level2) {
    return SetAdcLevel("ADCLowerLevel", "ADCLowerLevel1", "ADCLowerLevel2", level1, level2);
}

int CameraSequencerApp::GetADCUpperLevel(DWORD* out1, DWORD* out2) {
    return GetAdcLevel("ADCUpperLevel", "ADCUpperLevel1", "ADCUpperLevel2", out1, out2);
}

int CameraSequencerApp::GetADCLowerLevel(DWORD* out1, DWORD* out2) {
    return GetAdcLevel("ADCLowerLevel", "ADCLowerLevel1", "ADCLowerLevel2", out1, out2);
}

// ---- SwitchShutterApp ----

SwitchShutterApp::SwitchShutterApp() : shutterTime{}, longShutter(0) {
    variant = 1;
}

int SwitchShutterApp::LoadParameters() {
    CameraSequencerApp::LoadParameters();
    GetParameter("ShutterTime", &shutterTime.value, 0);
    // Variant 1 has fixed limits; the other variant takes them from the module, in register steps
    // rather than microseconds.
    if (variant == 1) {
        shutterTime.min = 0;
        shutterTime.max = 1000000;
    } else {
        GetParameter("minShutterTime", &shutterTime.min, 0);
        GetParameter("maxShutterTime", &shutterTime.max, 0);
    }
    return 0;
}

const char* SwitchShutterApp::SwitchName(int i) {
    static const char* const kNames[] = {
        "SW1 Shutter speed (SW1-4)",     "SW2 Shutter speed (SW1-4)", "SW3 Shutter speed (SW1-4)",
        "SW4 Shutter speed (SW1-4)",     "SW5 Readout mode",          "SW6 Ext. trigger mode (SW6-7)",
        "SW7 Ext. trigger mode (SW6-7)", "SW8 Enable RS232"};
    // `i` counts from 0, so 4 names SW5; an index outside 0 to 7 gives an empty text, not null.
    return i >= 0 && i < 8 ? kNames[i] : "";
}

DWORD SwitchShutterApp::SetShutterTime(DWORD t) {
    if (variant == 1) {
        const ShutterRow& row = longShutter ? rowFor(kLongShutter, t) : rowFor(kShortShutter, t);
        // Only the low four bits carry the shutter code, so the other switches keep their setting.
        // A request of 200 on the short table puts 1 there and returns 333.
        camSwitch = (camSwitch & ~DWORD{0xF}) | row.code;
        SetParameter("CamSwitch", camSwitch, 0);
        return row.time;
    }
    if (t <= 100) t = 100;
    if (t >= 83333) t = 83333;
    // For 1000, (1000 - 24) / 79.8 is cut to 12 steps, so register 13 is sent and 981 is returned,
    // the time really set. Cutting makes the exposure no longer than the clamped request.
    const auto steps = static_cast<int64_t>(std::trunc((static_cast<double>(t) - 24.0) / 79.8));
    // Signed comparisons: a range edge of 0 reported by the module must not wrap to 0xFFFFFFFF.
    const int64_t lo = static_cast<int64_t>(shutterTime.min), hi = static_cast<int64_t>(shutterTime.max);
    DWORD reg;
    if (steps >= hi - 1)
        reg = shutterTime.max;
    else if (steps <= lo - 1)
        reg = shutterTime.min;
    else
        reg = static_cast<DWORD>(steps + 1);
    SetClamped("ShutterTime", shutterTime, reg);
    return ShutterRegisterTime(shutterTime.value);
}

DWORD SwitchShutterApp::GetShutterTime() {
    if (variant == 1) {
        DWORD value = 0;
        GetParameter("CamSwitch", &value, 0);
        // The code is read from the module, not from camSwitch, and looked up in the table
        // longShutter selects; a code found only in the other table gives 0.
        DWORD code = value & 0xF;
        return longShutter ? timeOfCode(kLongShutter, code) : timeOfCode(kShortShutter, code);
    }
    GetValue("ShutterTime", shutterTime, nullptr);
    return ShutterRegisterTime(shutterTime.value);
}

// ---- HighSpeedShutterApp ----

HighSpeedShutterApp::HighSpeedShutterApp() {
    // Runs after the base constructor has set 1, and so moves the inherited shutter methods from
    // switch codes to the register.
    variant = 2;
    camSwitch = 0x68;
}

const char* HighSpeedShutterApp::Name() {
    return "*Seq_LV1000_HighSpeedShutter";
}
