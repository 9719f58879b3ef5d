// "Daseq32.dll" of the simulation: the module DSY_MS32 loads by name and calls by entry number.
// The entries run inside the simulated library, whose rig and sequence memory they share; this
// DLL gives them the numbers its .def exports them under.
#include "sim_library.h"

namespace {

template <typename Proc>
Proc entry(int number) {
    return reinterpret_cast<Proc>(lvsim::kSequencerEntries[number]);
}

}  // namespace

extern "C" {

int LV_CALL daseqStart(LvDsyApplication* app) {
    return entry<LvSeqAppProc>(kSeqStart)(app);
}
int LV_CALL daseqStop(LvDsyApplication* app) {
    return entry<LvSeqAppProc>(kSeqStop)(app);
}
int LV_CALL daseqIsRunning(LvDsyApplication* app) {
    return entry<LvSeqAppProc>(kSeqIsRunning)(app);
}
int LV_CALL daseqImagePosition(LvDsyApplication* app, WORD index, DWORD* x, DWORD* y) {
    return entry<LvSeqPositionProc>(kSeqImagePosition)(app, index, x, y);
}
int LV_CALL daseqOp9(LvDsyApplication* app) {
    return entry<LvSeqAppProc>(kSeqOp9)(app);
}
int LV_CALL daseqContinue(LvDsyApplication* app) {
    return entry<LvSeqAppProc>(kSeqContinue)(app);
}
int LV_CALL daseqPrepare(LvDsyApplication* app) {
    return entry<LvSeqAppProc>(kSeqPrepare)(app);
}
int LV_CALL daseqSetParameter(LvDsyApplication* app, const char* name, DWORD value, int flags) {
    return entry<LvSeqSetParameterProc>(kSeqSetParameter)(app, name, value, flags);
}
int LV_CALL daseqGetParameter(LvDsyApplication* app, const char* name, DWORD* value, int flags) {
    return entry<LvSeqGetParameterProc>(kSeqGetParameter)(app, name, value, flags);
}
int LV_CALL daseqOp14(LvDsyApplication* app, int value) {
    return entry<LvSeqIntProc>(kSeqOp14)(app, value);
}
int LV_CALL daseqOp15(LvDsyApplication* app, int value) {
    return entry<LvSeqIntProc>(kSeqOp15)(app, value);
}
}
