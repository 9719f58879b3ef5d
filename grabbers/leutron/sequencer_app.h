// Sequencer application classes over the library's LvDsyApplication: they hand the sequence
// configuration to the library, forward sequencer requests to the module "Daseq32.dll", and keep
// the module's named parameters with their ranges, converting between the values callers use
// and the codes the hardware takes. Only HighSpeedShutterApp is ever created.
//
// The order of the virtual operations is fixed (the vendor's UserFunction first); add new ones
// only at the end of the most derived class.
#ifndef MEXPLUGINS_LEUTRON_SEQUENCER_APP_H
#define MEXPLUGINS_LEUTRON_SEQUENCER_APP_H

#include "dsy_ms32.h"

// A parameter's last known value and the range it is clamped to.
struct ParamRange {
    DWORD value;
    DWORD min;
    DWORD max;
};

// What forwarders give when the module has no such entry (not loaded).
const int kNoModuleResult = 3330;

class SequencerApp : public LvDsyApplication {
public:
    SequencerApp();

    virtual int Activate(void* config);
    virtual int SetConfig(void* config);
    virtual const char* Name();
    virtual int LoadParameters();
    virtual int HasDualAdc();
    virtual int IsBoardInfoAZero();
    virtual int Start();
    virtual int Stop();
    virtual int ModuleOp9();
    virtual int Continue();
    virtual int Prepare();
    virtual int SetClamped(const char* name, ParamRange& range, DWORD value);
    virtual int GetValue(const char* name, ParamRange& range, DWORD* out);
    virtual DWORD GetRpsStatus();
    virtual DWORD SetExtEvent(DWORD value);
    virtual DWORD GetExtEvent();
    virtual DWORD SetFlowCtrlMode(DWORD value);
    virtual DWORD GetFlowCtrlMode();
    virtual DWORD GetCamSwitch();
    virtual const char* SwitchName(int i);
    virtual DWORD SetRestartSeq(DWORD value);
    virtual DWORD ClearRestartSeq();
    virtual int ModuleOp14(int value);
    virtual int ModuleOp15(int value);

    int IsRunning();
    // Position (x, y) of image `index` inside the sequence memory.
    int GetImagePosition(WORD index, DWORD* x, DWORD* y);
    int SetParameter(const char* name, DWORD value, int flags);
    int GetParameter(const char* name, DWORD* value, int flags);
    DWORD IsSeqPaused();

    int IsActivated() const { return activated; }
    int IsCoded() const { return coded; }
    int CameraCount() const { return cameras; }
    int BoardInfoA() const { return boardInfoA; }
    int BoardInfoB() const { return boardInfoB; }
    const ParamRange& ExtEventRange() const { return extEvent; }
    const ParamRange& FlowCtrlModeRange() const { return flowCtrlMode; }
    const ParamRange& RestartSeqRange() const { return restartSeq; }

protected:
    // Copies Name() into an empty application name of the record.
    void FillName(void* config);

    int activated;
    int coded;  // 1: ExtEvent, FlowCtrlMode and RestartSeq travel as register codes
    int boardInfoA;
    int boardInfoB;  // 0: two ADC channels
    int cameras;
    DWORD camSwitch;  // bits of the camera's switches, bit i named by SwitchName(i)
    ParamRange extEvent;
    ParamRange flowCtrlMode;
    ParamRange restartSeq;
};

class CameraSequencerApp : public SequencerApp {
public:
    CameraSequencerApp();

    int LoadParameters() override;

    virtual DWORD SetCamSel(DWORD value, int index);
    virtual DWORD GetCamSel(int index);
    virtual DWORD SetShutterTime(DWORD microseconds);
    virtual DWORD GetShutterTime();
    virtual int IsHighSpeedShutter();
    virtual int GetVariant();
    virtual DWORD FlashOn();
    virtual DWORD FlashOff();
    virtual DWORD GetFlash();
    virtual DWORD SetCamRstDelay(DWORD value);
    virtual DWORD GetCamRstDelay();
    virtual DWORD SetADCUpperLevel(DWORD level1, DWORD level2);
    virtual DWORD SetADCLowerLevel(DWORD level1, DWORD level2);
    virtual int GetADCUpperLevel(DWORD* out1, DWORD* out2);
    virtual int GetADCLowerLevel(DWORD* out1, DWORD* out2);

    const ParamRange& FlashRange() const { return flashEn; }
    const ParamRange& CamRstDelayRange() const { return camRstDelay; }
    const ParamRange& CamSelRange(int i) const { return camSel[i]; }

protected:
    DWORD SetAdcLevel(const char* single, const char* first, const char* second, DWORD level1, DWORD level2);
    int GetAdcLevel(const char* single, const char* first, const char* second, DWORD* out1, DWORD* out2);

    ParamRange flashEn;
    ParamRange camRstDelay;
    ParamRange camSel[8];
    int variant;  // shutter method: 0 none, 1 switch codes, 2 register steps
};

class SwitchShutterApp : public CameraSequencerApp {
public:
    SwitchShutterApp();

    int LoadParameters() override;
    const char* SwitchName(int i) override;
    DWORD SetShutterTime(DWORD microseconds) override;
    DWORD GetShutterTime() override;

    const ParamRange& ShutterRange() const { return shutterTime; }
    // Picks the long-exposure switch-code table.
    void SetLongShutter(int on) { longShutter = on; }

protected:
    ParamRange shutterTime;
    int longShutter;
};

class HighSpeedShutterApp final : public SwitchShutterApp {
public:
    HighSpeedShutterApp();

    const char* Name() override;
};

// Exposure time in microseconds of a ShutterTime register value (register steps of 79.8 us).
DWORD ShutterRegisterTime(DWORD value);

// Register codes of ExtEvent / RestartSeq and of FlowCtrlMode.
DWORD EncodeEvent(DWORD value);
DWORD DecodeEvent(DWORD code);
DWORD EncodeFlowCtrlMode(DWORD value);
DWORD DecodeFlowCtrlMode(DWORD code);

#endif
