// The simulated DSY_MS32 library: camera types, grabber nodes with free connectors and sequence
// memory, region objects, sequencer applications over the simulated module, the functions the
// library exports by ordinal, and the control interface for tests.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "sim_library.h"

namespace lvsim {

namespace {

// Folds only the ASCII letters A to Z, independent of the locale. The length test comes first, so
// the loop can index b with a's positions.
bool sameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Clearing the whole field first leaves a terminator after the copy, which takes at most size - 1
// characters; a longer name is cut. size must be at least 1, since size - 1 would wrap at 0.
void copyName(char* out, std::size_t size, const std::string& name) {
    std::memset(out, 0, size);
    std::memcpy(out, name.data(), std::min(size - 1, name.size()));
}

// A newly built region has format 0 and so falls to the default of one byte per pixel.
uint32_t bytesPerPixel(uint8_t format) {
    switch (format) {
        case 4: return 3;
        case 5: return 4;
        default: return 1;
    }
}

// Region state kept beside the region block: position and format live in the block's private
// bytes (8, 12 and 16) so that a block copied whole carries them.
struct RoiState {
    WORD target = 0;
    int dibMode = 0;
    // Room for the 40-byte header and 256 colours, 1064 bytes or 266 words. Words rather than
    // bytes keep the storage aligned for the BITMAPINFO that GetBitmapInfo lays over it.
    std::vector<uint32_t> bitmapInfo = std::vector<uint32_t>((sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)) / 4);
};

// memcpy lets p have any alignment; the bytes are taken in the host's order.
uint32_t readU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void writeU32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

// private8 starts at byte 8 of the block, so index 0 holds x, index 4 holds y and index 8 the
// format.
uint32_t roiX(const _tagLvROIInfo& info) {
    return readU32(info.private8);
}
uint32_t roiY(const _tagLvROIInfo& info) {
    return readU32(info.private8 + 4);
}
uint8_t roiFormat(const _tagLvROIInfo& info) {
    return info.private8[8];
}

// Must run after each change of position, width or format, as both results depend on them. Lines
// are padded to a multiple of four bytes: a width of 101 at 3 bytes per pixel is 303 bytes and
// gets a pitch of 304. The start offset counts whole padded lines down to y, then x pixels along
// the line.
void updateOffsets(_tagLvROIInfo& info) {
    uint32_t bpp = bytesPerPixel(roiFormat(info));
    info.pitch = (info.width * bpp + 3u) & ~3u;
    info.startOffset = roiY(info) * info.pitch + roiX(info) * bpp;
}

}  // namespace

// Active pixels per line. Each edge is turned into a pixel count and rounded on its own before the
// subtraction, with the clock in MHz. For 10.2 us, 62.25 us and 14.75 MHz the edges are 150.45 and
// 918.19, rounded to 150 and 918, which gives 768 pixels.
uint32_t frameWidth(const CameraType& type) {
    auto R = [&](float t) {
        double counts = std::trunc(static_cast<double>(t) * 1000000.0 * static_cast<double>(type.pixelClock) + 0.5);
        return static_cast<uint16_t>(static_cast<int64_t>(counts) & 0xFFFF);
    };
    return static_cast<uint32_t>(static_cast<int32_t>(R(type.activeEnd)) - static_cast<int32_t>(R(type.activeStart)));
}

Rig defaultRig() {
    Rig rig;
    rig.cameraTypes = {
        {"CCIR_Standard", 1, 10.5e-6f, 62.5e-6f, 23, 310, 14.1875f},
        {"Leutron_LV1000_Master", 6, 10.2e-6f, 62.25e-6f, 22, 596, 14.75f},
        {"Leutron_LV1000_Slave", 7, 10.2e-6f, 62.25e-6f, 22, 596, 14.75f},
        {"RS170_Standard", 9, 9.4e-6f, 62.0e-6f, 16, 496, 12.2727f},
    };
    rig.nodes = {
        {"PicPort Mono H4", 12, 0, 1, {{"HiRose 0 (camera 0)", 0x20}, {"HiRose 1 (camera 1)", 0x21}}},
        {"PicPort Mono H4", 12, 0, 1, {{"HiRose 0 (camera 0)", 0x30}, {"HiRose 1 (camera 1)", 0x31}}},
    };
    rig.availableBuffer = 16u << 20;
    // Each application copies this table when it is constructed, so a later change in the rig
    // reaches only applications built afterwards. The module's set and get entries refuse a name
    // that is not in the application's copy.
    rig.parameters = {
        {"ExtEvent", 0},         {"FlowCtrlMode", 0},      {"RestartSeq", 0},         {"FlashEn", 0},
        {"CamRstDelay", 100},    {"minCamRstDelay", 0},    {"maxCamRstDelay", 10000}, {"CamSel", 0},
        {"CamSwitch", 0},        {"ShutterTime", 1045},    {"minShutterTime", 1},     {"maxShutterTime", 1045},
        {"ADCUpperLevel", 0xFC}, {"ADCUpperLevel1", 0xFC}, {"ADCUpperLevel2", 0xFC},  {"ADCLowerLevel", 0},
        {"ADCLowerLevel1", 0},   {"ADCLowerLevel2", 0},    {"RPS_Status", 0},         {"SeqPaused", 0},
    };
    // Adds CamSel0 to CamSel7 beside the plain CamSel above.
    for (int i = 0; i < 8; ++i) rig.parameters["CamSel" + std::to_string(i)] = 0;
    return rig;
}

Library::Library() : rig_(defaultRig()) {}

// Applications that are still alive stay registered and keep their own parameters, so their count
// is carried into the fresh record of observations. The node objects stay too, which keeps
// pointers handed out earlier valid, but addresses into sequence memory end here.
void Library::reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    rig_ = defaultRig();
    observed_ = Observed{};
    observed_.applications = static_cast<int>(apps_.size());
    // The nodes must forget their handles along with the memory, or Activate would accept a buffer
    // that is gone. Handle numbering goes on from where it was, so an old handle does not come to
    // name new memory.
    for (auto& node : nodes_) node->bufferHandle = 0;
    buffers_.clear();
}

bool Library::write(std::FILE* file, const void* data, std::size_t bytes) const {
    const std::size_t taken = rig_.diskTakes ? rig_.diskTakes(bytes) : bytes;
    const std::size_t written = std::fwrite(data, 1, taken < bytes ? taken : bytes, file);
    return written == bytes;
}

// Reads from the most recently created application that still exists. When the result is false,
// *value is left as it was.
bool Library::parameter(const std::string& name, uint32_t* value) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (apps_.empty()) return false;
    const auto& parameters = apps_.back().second->parameters;
    auto it = parameters.find(name);
    if (it == parameters.end()) return false;
    *value = it->second;
    return true;
}

// Counts down the calls that may still succeed, then fails each later one until the rig is
// changed. With passes = 2 the first two calls return 0 and the third returns the code. The count
// is changed without locking here, so callers hold the mutex.
int32_t Library::failure(Step step) {
    Failure& f = rig_.failures[step];
    if (f.code == 0) return 0;
    if (f.passes > 0) {
        --f.passes;
        return 0;
    }
    return f.code;
}

// Only ever adds nodes. They are held by pointer, so growing the vector does not move a node that
// a caller already has.
void Library::syncNodes() {
    while (nodes_.size() < rig_.nodes.size())
        nodes_.push_back(std::make_unique<SimNode>(static_cast<int>(nodes_.size())));
}

SimNode* Library::node(int index) {
    syncNodes();
    // The limit is the rig's list, not nodes_, which may be longer after the rig was given fewer
    // boards.
    if (index < 0 || static_cast<std::size_t>(index) >= rig_.nodes.size()) return nullptr;
    return nodes_[static_cast<std::size_t>(index)].get();
}

// Grabber handles are 0x100 plus the node index; 0 is never a handle.
SimNode* Library::nodeOfHandle(WORD handle) {
    // Handle 0x100 is node 0 and 0x101 is node 1; a handle past the last node gives null through
    // node().
    if (handle < 0x100) return nullptr;
    return node(handle - 0x100);
}

const CameraType* Library::cameraType(uint16_t id) const {
    for (const auto& type : rig_.cameraTypes)
        if (type.id == id) return &type;
    return nullptr;
}

// The frame the simulated camera delivers is that of the slave type, whichever type a caller
// looked up. Without that type in the rig the size stays 0 by 0, and Activate then refuses every
// window.
void Library::cameraFrame(uint32_t* width, uint32_t* height) const {
    *width = *height = 0;
    for (const auto& type : rig_.cameraTypes) {
        if (sameNoCase(type.name, "Leutron_LV1000_Slave")) {
            *width = frameWidth(type);
            *height = static_cast<uint32_t>(type.endActiveLines - type.firstActiveLine) & 0xFFFFu;
            return;
        }
    }
}

// Maps the full size asked for but records only the granted part as usable. A size of 0 maps
// nothing and leaves data() null, which newBuffer reports as handle 0.
SequenceMemory::SequenceMemory(std::size_t size, std::size_t granted)
    : data_(nullptr), size_(size), granted_(granted < size ? granted : size) {
    if (size == 0) return;
#if defined(_WIN32)
    data_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
    // MAP_NORESERVE lets a very large request be mapped without swap being set aside for it; pages
    // take memory once they are touched.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
#endif
    // Only the granted part is filled, so the pages beyond it stay untouched.
    if (data_ != nullptr) std::memset(data_, kFreshMemoryByte, granted_);
}

SequenceMemory::~SequenceMemory() {
    if (data_ == nullptr) return;
#if defined(_WIN32)
    // MEM_RELEASE requires a size of 0 and frees the whole reservation.
    VirtualFree(data_, 0, MEM_RELEASE);
#else
    munmap(data_, size_);
#endif
}

// Two kinds of failure: the rig's outOfMemory setting throws, while a mapping that cannot be had
// returns 0. In both cases no existing buffer has been changed.
uint32_t Library::newBuffer(uint32_t size, uint32_t granted) {
    if (rig_.outOfMemory) throw std::bad_alloc();
    auto memory = std::make_unique<SequenceMemory>(size, granted);
    if (memory->data() == nullptr) return 0;
    uint32_t handle = nextBuffer_++;
    buffers_[handle] = std::move(memory);
    return handle;
}

void Library::freeBuffer(uint32_t handle) {
    buffers_.erase(handle);
}

// An unknown handle counts as 0 granted bytes, so no image fits into it.
uint32_t Library::grantedBytes(uint32_t handle) const {
    auto it = buffers_.find(handle);
    return it == buffers_.end() ? 0 : static_cast<uint32_t>(it->second->granted());
}

SequenceMemory* Library::buffer(uint32_t handle) {
    auto it = buffers_.find(handle);
    return it == buffers_.end() ? nullptr : it->second.get();
}

// Applications are told apart by their address. Null means the object is not registered, and
// callers have to test for it.
AppState* Library::app(const LvDsyApplication* app) {
    for (auto& entry : apps_)
        if (entry.first == app) return entry.second;
    return nullptr;
}

// Keeps a plain pointer; the application's destructor deletes the state. Appending matters,
// because parameter() and liveCycles() take the last entry as the current application.
void Library::addApp(const LvDsyApplication* app, AppState* state) {
    apps_.emplace_back(app, state);
    ++observed_.applications;
}

void Library::removeApp(const LvDsyApplication* app) {
    for (auto it = apps_.begin(); it != apps_.end(); ++it) {
        if (it->first == app) {
            apps_.erase(it);
            --observed_.applications;
            return;
        }
    }
}

// Built on first use, which C++ makes safe against several threads arriving at once. The sequencer
// entries reach the same rig, buffers and applications through it.
Library& library() {
    static Library instance;
    return instance;
}

}  // namespace lvsim

using lvsim::library;
using Lock = std::lock_guard<std::recursive_mutex>;

extern "C" LVSIM_EXPORT lvsim::Control* lvsim_control() {
    return &library();
}

// The lock covers only the lookup. The address stays valid until the board reserves memory again
// or the library is reset.
unsigned char* LvBufferAddress(uint32_t base) {
    Lock lock(library().mutex);
    lvsim::SequenceMemory* memory = library().buffer(base);
    return memory == nullptr ? nullptr : memory->data();
}

// ---- LvDsyApplication ----

LvDsyApplication::LvDsyApplication(char* moduleName) : seqEntries(nullptr), loadStatus(0), library_(nullptr) {
    Lock lock(library().mutex);
    // Thrown before anything is allocated or registered, so there is nothing to undo.
    if (library().rig().outOfMemory) throw std::bad_alloc();
    auto* state = new lvsim::AppState;
    // Activate compares this field with the structure's size, and SetConfig overwrites it with
    // whatever the caller's record holds.
    state->record.size = sizeof(SequenceConfig);
    state->parameters = library().rig().parameters;
    std::string name = moduleName != nullptr ? moduleName : "";
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#if defined(_WIN32)
    // As the real library: the module by name, its entries by number.
    HMODULE module = library().rig().moduleLoaded ? LoadLibraryA(moduleName) : nullptr;
    state->module = module;
    state->moduleLoaded = module != nullptr;
    if (module != nullptr) {
        // Export ordinals start at 1, so slot 0 is not looked up. An entry the module does not
        // export gets a null pointer.
        for (WORD n = 1; n < kSeqEntryCount; ++n)
            state->entries[n] = reinterpret_cast<LvSeqProc>(GetProcAddress(module, MAKEINTRESOURCEA(n)));
        // Points into the state, so the table lasts only as long as the application. Without a
        // module the constructor still succeeds: seqEntries stays null, loadStatus tells why, and
        // Activate returns kErrNoModule.
        seqEntries = state->entries;
    } else {
        loadStatus = static_cast<WORD>(lvsim::kErrModuleMissing);
    }
#else
    // No module file is loaded here: the lowercased name decides, and the entries come from the
    // table built into this library.
    state->moduleLoaded = library().rig().moduleLoaded && name == "daseq32.dll";
    if (state->moduleLoaded)
        seqEntries = lvsim::kSequencerEntries;
    else
        loadStatus = static_cast<WORD>(lvsim::kErrModuleMissing);
#endif
    library_ = state;
    library().addApp(this, state);
}

// The order matters. The live cycle is told to stop while the lock is held but joined after it is
// released, because its thread needs the same mutex to wake up and return; joining under the lock
// would hang. Only once the thread has ended may the state it reads be unregistered and deleted.
LvDsyApplication::~LvDsyApplication() {
    auto* state = static_cast<lvsim::AppState*>(library_);
    lvsim::LiveCycle* live;
    {
        Lock lock(library().mutex);
        live = lvsim::TakeLive(*state);
    }
    lvsim::EndLive(live);
    Lock lock(library().mutex);
    library().removeApp(this);
#if defined(_WIN32)
    if (state->module != nullptr) FreeLibrary(static_cast<HMODULE>(state->module));
#endif
    delete state;
}

int LvDsyApplication::UserFunction(int, DWORD, DWORD) {
    return 0;
}

// Copies a full SequenceConfig whatever its size field says, so the caller's block must be at
// least that long; the content is checked in Activate. The window takes effect at the next
// Activate, but the sequencer reads imageCount, continueMode and frameEvent straight from this
// record.
int LvDsyApplication::SetConfig(void* config) {
    if (config == nullptr) return lvsim::kErrBadConfig;
    Lock lock(library().mutex);
    std::memcpy(&static_cast<lvsim::AppState*>(library_)->record, config, sizeof(SequenceConfig));
    return 0;
}

// After a successful Activate the copy also carries what that call filled in: buffer base, camera
// count and board ports.
int LvDsyApplication::GetConfig(void* config) {
    if (config == nullptr) return lvsim::kErrBadConfig;
    Lock lock(library().mutex);
    std::memcpy(config, &static_cast<lvsim::AppState*>(library_)->record, sizeof(SequenceConfig));
    return 0;
}

int LvDsyApplication::Activate(void*) {
    using namespace lvsim;
    Library& lib = library();
    Lock lock(lib.mutex);
    auto* state = static_cast<AppState*>(library_);
    lib.called("Activate");
    if (int32_t code = lib.failure(kActivate)) return code;
    if (!state->moduleLoaded) return kErrNoModule;
    SequenceConfig& record = state->record;
    if (record.size != sizeof(SequenceConfig) || record.imageCount == 0) return kErrBadConfig;
    SimNode* node = lib.nodeOfHandle(record.handle);
    if (node == nullptr) return kErrBadHandle;
    uint32_t frameW, frameH;
    lib.cameraFrame(&frameW, &frameH);
    Window w{roiX(record.roi), roiY(record.roi), record.roi.width, record.roi.height, record.roi.pitch};
    if (w.width == 0 || w.height == 0 || w.pitch < w.width || w.x >= frameW || w.y >= frameH ||
        frameW - w.x < w.width || frameH - w.y < w.height)
        return kErrBadConfig;
    if (node->bufferHandle == 0) return kErrNoBuffer;

    record.roi.bufferBase = node->bufferHandle;
    record.roi.startOffset = 0;
    writeU32(record.roi.private8, 0);
    writeU32(record.roi.private8 + 4, 0);
    record.cameras = lib.rig().cameras;
    for (int b = 0; b < record.boardCount && b < kSequenceBoardSlots; ++b)
        record.boards[b].port = static_cast<uint16_t>(b);
    state->window = w;
    state->bufferHandle = node->bufferHandle;
    state->activated = true;
    state->running = false;
    state->acquired = 0;
    ++lib.observed().activations;
    return 0;
}

// ---- LvROI ----

LvROI::LvROI() : info{}, library_(new lvsim::RoiState) {}

LvROI::~LvROI() {
    delete static_cast<lvsim::RoiState*>(library_);
}

int LvROI::SetTargetBuffer(WORD target) {
    static_cast<lvsim::RoiState*>(library_)->target = target;
    return 0;
}

int LvROI::SetDIBMode(int mode) {
    static_cast<lvsim::RoiState*>(library_)->dibMode = mode;
    return 0;
}

int LvROI::SetColorFormat(BYTE format) {
    info.private8[8] = format;
    lvsim::updateOffsets(info);
    return 0;
}

int LvROI::SetDimension(DWORD width, DWORD height) {
    info.width = width;
    info.height = height;
    lvsim::updateOffsets(info);
    return 0;
}

// Only x and y are used; the other three arguments have no effect here.
int LvROI::SetStartPosition(DWORD x, DWORD y, BYTE, DWORD, DWORD) {
    lvsim::writeU32(info.private8, x);
    lvsim::writeU32(info.private8 + 4, y);
    lvsim::updateOffsets(info);
    return 0;
}

// Takes the block as it is, with its private position and format, and does not recompute pitch or
// start offset. That keeps the buffer base and zero offset of an activated record; a later call of
// a dimension, position or format setter works the offsets out anew.
int LvROI::SetROIInfo(_tagLvROIInfo* block) {
    if (block == nullptr) return lvsim::kErrBadConfig;
    std::memcpy(&info, block, sizeof info);
    return 0;
}

// The result belongs to the region: the next call rewrites it and the destructor frees it.
BITMAPINFO* LvROI::GetBitmapInfo() {
    auto* state = static_cast<lvsim::RoiState*>(library_);
    auto* bitmap = reinterpret_cast<BITMAPINFO*>(state->bitmapInfo.data());
    BITMAPINFOHEADER& h = bitmap->bmiHeader;
    uint32_t bpp = lvsim::bytesPerPixel(lvsim::roiFormat(info));
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = static_cast<LONG>(info.width);
    // A negative height marks a top-down bitmap, matching the memory, where the first line comes
    // first.
    h.biHeight = -static_cast<LONG>(info.height);
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(8 * bpp);
    h.biCompression = BI_RGB;
    h.biSizeImage = info.pitch * info.height;
    h.biXPelsPerMeter = h.biYPelsPerMeter = 0;
    // Only one-byte pixels need a palette, and SaveDIB writes as many colours as this says. The
    // grey ramp below is filled in for the other formats too.
    h.biClrUsed = bpp == 1 ? 256 : 0;
    h.biClrImportant = 0;
    for (int i = 0; i < 256; ++i) {
        RGBQUAD& c = bitmap->bmiColors[i];
        c.rgbBlue = c.rgbGreen = c.rgbRed = static_cast<BYTE>(i);
        c.rgbReserved = 0;
    }
    return bitmap;
}

int LvROI::SaveDIB(char* fileName) {
    if (fileName == nullptr) return lvsim::kErrBadConfig;
    // The sequencer may be acquiring into the buffer meanwhile.
    Lock lock(library().mutex);
    unsigned char* base = LvBufferAddress(info.bufferBase);
    if (base == nullptr) return lvsim::kErrNoBuffer;
    BITMAPINFO* bitmap = GetBitmapInfo();
    const uint32_t colors = bitmap->bmiHeader.biClrUsed;
    const uint32_t headerBytes = 14 + 40 + 4 * colors;
    const uint32_t imageBytes = info.pitch * info.height;
    lvsim::Library& lib = library();
    lib.called(std::string("SaveDIB ") + fileName);
    std::FILE* file = std::fopen(fileName, "wb");
    if (file == nullptr) return lvsim::kErrBadConfig;
    uint8_t fileHeader[14] = {'B', 'M'};
    lvsim::writeU32(fileHeader + 2, headerBytes + imageBytes);
    lvsim::writeU32(fileHeader + 10, headerBytes);
    bool ok = lib.write(file, fileHeader, 14);
    ok = ok && lib.write(file, &bitmap->bmiHeader, 40);
    ok = ok && lib.write(file, bitmap->bmiColors, 4 * colors);
    ok = ok && lib.write(file, base + info.startOffset, imageBytes);
    ok = std::fclose(file) == 0 && ok;
    return ok ? 0 : lvsim::kErrBadConfig;
}

// ---- LvGrabberNode ----

const char* LvGrabberNode::GetBoardName() {
    Lock lock(library().mutex);
    auto* self = static_cast<lvsim::SimNode*>(this);
    // The text belongs to the rig, so the pointer lasts only until the rig's nodes are changed or
    // reset.
    return library().rig().nodes[static_cast<std::size_t>(self->index())].name.c_str();
}

// A request above what is available still replaces the board's memory. With 16 MiB available,
// asking for 20 MiB returns kErrBufferTooSmall, yet *allocated is 16 MiB and the node holds the
// new buffer. Callers must look at *allocated as well as at the result.
int LvGrabberNode::ReserveSequenceMemory(DWORD size, DWORD* available, DWORD* allocated, int) {
    using namespace lvsim;
    Library& lib = library();
    Lock lock(lib.mutex);
    auto* self = static_cast<SimNode*>(this);
    // Noted before any check, so refused requests are counted too.
    lib.observed().reservations.push_back(size);
    const uint32_t have = lib.rig().availableBuffer;
    if (available != nullptr) *available = have;
    if (allocated != nullptr) *allocated = 0;
    if (int32_t code = lib.failure(kReserve)) return code;
    // The new memory is had before the old is given up: a reservation that cannot be had
    // leaves the board's sequence as it was.
    uint32_t granted = size <= have ? size : have;
    uint32_t handle = lib.newBuffer(size, granted);
    // Also the way out for a size of 0, which has no memory behind it.
    if (handle == 0) return kErrBufferTooSmall;
    if (self->bufferHandle != 0) lib.freeBuffer(self->bufferHandle);
    self->bufferHandle = handle;
    if (allocated != nullptr) *allocated = granted;
    return size <= have ? 0 : kErrBufferTooSmall;
}

WORD LvGrabberNode::GetConnectedMonitor(WORD) {
    return 0;
}

// Sets the region to the full camera frame at (0, 0), whichever connector is asked for.
int LvGrabberNode::GetConnectionInfo(WORD, LvROI* region, BYTE) {
    if (region == nullptr) return lvsim::kErrBadConfig;
    uint32_t width, height;
    {
        Lock lock(library().mutex);
        library().cameraFrame(&width, &height);
    }
    region->SetStartPosition(0, 0, 0, 0, 0);
    region->SetDimension(width, height);
    return 0;
}

// The camera id only has to be known; the count is then all of the node's free connectors,
// whatever the camera type.
WORD LvGrabberNode::GetNrFreeConnectorEx(WORD cameraId) {
    Lock lock(library().mutex);
    if (library().cameraType(cameraId) == nullptr) return 0;
    auto* self = static_cast<lvsim::SimNode*>(this);
    return static_cast<WORD>(library().rig().nodes[static_cast<std::size_t>(self->index())].freeConnectors.size());
}

// No array length is passed, so records must have room for as many entries as GetNrFreeConnectorEx
// returns for the same node.
int LvGrabberNode::GetFreeConnectorInfoEx(WORD cameraId, _tagLvConnectionInfo* records) {
    Lock lock(library().mutex);
    if (records == nullptr || library().cameraType(cameraId) == nullptr) return lvsim::kErrBadConfig;
    auto* self = static_cast<lvsim::SimNode*>(this);
    const auto& connectors = library().rig().nodes[static_cast<std::size_t>(self->index())].freeConnectors;
    for (std::size_t i = 0; i < connectors.size(); ++i) {
        std::memset(&records[i], 0, sizeof records[i]);
        lvsim::copyName(records[i].name, sizeof records[i].name, connectors[i].name);
        records[i].id = connectors[i].id;
    }
    return 0;
}

// ---- functions exported by ordinal ----

extern "C" int LV_CALL DsyRescanSystem(void) {
    Lock lock(library().mutex);
    library().syncNodes();
    return 0;
}

extern "C" int LV_CALL DsyGetCameraType(WORD index, CameraTypeRecord* record) {
    Lock lock(library().mutex);
    const auto& types = library().rig().cameraTypes;
    // A caller can list the types by counting index up from 0 until the result is not 0.
    if (record == nullptr || index >= types.size()) return 1;
    const lvsim::CameraType& type = types[index];
    std::memset(record, 0, sizeof *record);
    lvsim::copyName(record->name, sizeof record->name, type.name);
    record->id = type.id;
    record->activeStart = type.activeStart;
    record->activeEnd = type.activeEnd;
    record->firstActiveLine = type.firstActiveLine;
    record->endActiveLines = type.endActiveLines;
    record->pixelClock = type.pixelClock;
    return 0;
}

extern "C" LvGrabberNode* LV_CALL DsyGetGrabberNode(WORD index) {
    Lock lock(library().mutex);
    return library().node(index);
}

// The handle is computed from the index and nothing is counted, so opening a board twice gives the
// same handle.
extern "C" WORD LV_CALL DsyOpenGrabber(WORD nodeIndex) {
    Lock lock(library().mutex);
    return library().node(nodeIndex) == nullptr ? 0 : static_cast<WORD>(0x100 + nodeIndex);
}

extern "C" LvGrabberNode* LV_CALL DsyGetGrabberNodeOf(WORD handle) {
    Lock lock(library().mutex);
    return library().nodeOfHandle(handle);
}

// Writes a whole LvBoardInfo into the block, with everything except the board type set to 0.
extern "C" int LV_CALL DsyGetBoardInfo(WORD handle, void* block, int) {
    Lock lock(library().mutex);
    lvsim::SimNode* node = library().nodeOfHandle(handle);
    if (node == nullptr || block == nullptr) return lvsim::kErrBadHandle;
    LvBoardInfo info{};
    info.boardType = library().rig().nodes[static_cast<std::size_t>(node->index())].boardType;
    std::memcpy(block, &info, sizeof info);
    return 0;
}

extern "C" WORD LV_CALL DsyGetBoardInfoA(WORD handle, WORD) {
    Lock lock(library().mutex);
    lvsim::SimNode* node = library().nodeOfHandle(handle);
    // 0 can mean an unknown handle as well as a board whose value is 0.
    return node == nullptr ? 0 : library().rig().nodes[static_cast<std::size_t>(node->index())].infoA;
}

extern "C" WORD LV_CALL DsyGetBoardInfoB(WORD handle, WORD) {
    Lock lock(library().mutex);
    lvsim::SimNode* node = library().nodeOfHandle(handle);
    return node == nullptr ? 0 : library().rig().nodes[static_cast<std::size_t>(node->index())].infoB;
}

// Returns 1 only when there is no room to write. An unknown code still succeeds and is shown in
// hexadecimal, so an unlisted 255 would read 0xFF. snprintf cuts a long text to the buffer and
// always terminates it.
extern "C" int LV_CALL DsyGetErrorText(int code, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 1;
    const char* text = nullptr;
    switch (code) {
        case lvsim::kOk: text = "No error"; break;
        case lvsim::kErrModuleMissing: text = "The sequencer module could not be loaded"; break;
        case lvsim::kErrNoModule: text = "No sequencer module loaded"; break;
        case lvsim::kErrNotActivated: text = "The sequencer application is not activated"; break;
        case lvsim::kErrBadConfig: text = "Invalid sequence configuration"; break;
        case lvsim::kErrBadHandle: text = "Invalid grabber handle"; break;
        case lvsim::kErrNoBuffer: text = "No sequence memory reserved"; break;
        case lvsim::kErrUnknownParameter: text = "Unknown sequencer parameter"; break;
        case lvsim::kErrBadImage: text = "No such image in the sequence"; break;
        case lvsim::kErrBufferTooSmall: text = "Not enough sequence memory"; break;
        case lvsim::kErrHardware: text = "Hardware failure"; break;
        default: break;
    }
    if (text != nullptr)
        std::snprintf(buffer, static_cast<std::size_t>(size), "%s", text);
    else
        std::snprintf(buffer, static_cast<std::size_t>(size), "Unknown error code 0x%X", static_cast<unsigned>(code));
    return 0;
}
