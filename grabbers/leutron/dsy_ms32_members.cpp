// Every member of DSY_MS32's classes that lvcapture calls by name, each referenced once, so that
// a compiler names them: clang for i686-pc-windows-msvc gives the decorations of Microsoft's
// compiler, with which the library is built; the build's own compiler gives the names its code
// imports. cmake/win32/class_imports.py pairs the two into the import library. Compiled only.
#include <cstddef>

#include "dsy_ms32.h"

// The layouts these classes have in the library: the virtual-table pointer first, then the
// members in order, no virtual destructor (Microsoft's ABI gives one slot where others give two).
struct AppLayout : LvDsyApplication {
    static void check() {
        static_assert(offsetof(AppLayout, seqEntries) == 4 && offsetof(AppLayout, loadStatus) == 8,
                      "LvDsyApplication: virtual-table pointer, module entries, load status, library");
    }
};
static_assert(sizeof(LvDsyApplication) == 16, "LvDsyApplication: four 32-bit words");
static_assert(offsetof(LvROI, info) == 0 && sizeof(LvROI) == 140, "LvROI: region block, then the library");
static_assert(sizeof(LvGrabberNode) == 4, "LvGrabberNode: the virtual-table pointer only");
static_assert(!__has_virtual_destructor(LvDsyApplication) && !__has_virtual_destructor(LvROI) &&
                  !__has_virtual_destructor(LvGrabberNode),
              "no virtual destructor: the two ABIs give it different slots");

void dsyMembers(char* text, void* block, WORD word, DWORD dword, BYTE byte, _tagLvROIInfo* info,
                _tagLvConnectionInfo* records, LvGrabberNode* node) {
    LvDsyApplication app(text);
    app.LvDsyApplication::UserFunction(0, dword, dword);
    app.SetConfig(block);
    app.GetConfig(block);
    app.Activate(block);

    LvROI region;
    region.SetTargetBuffer(word);
    region.SetDIBMode(0);
    region.SetColorFormat(byte);
    region.SetDimension(dword, dword);
    region.SetStartPosition(dword, dword, byte, dword, dword);
    region.SetROIInfo(info);
    region.GetBitmapInfo();
    region.SaveDIB(text);

    node->GetConnectedMonitor(word);
    node->GetConnectionInfo(word, &region, byte);
    node->GetNrFreeConnectorEx(word);
    node->GetFreeConnectorInfoEx(word, records);
    // Called through the virtual table, never imported: here so that both compilers lay it out.
    node->GetBoardName();
    node->ReserveSequenceMemory(dword, &dword, &dword, 0);
}
