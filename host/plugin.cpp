// Loading and unloading plug-ins by file name, as a host does on first use and on `clear`.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <stdexcept>

#include "runtime.h"

namespace mexhost {

namespace {

#if defined(_WIN32)
// The Windows loader: a module handle stands where dlopen's handle does.
void* openLibrary(const std::string& path) {
    return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
}
void* librarySymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeLibrary(void* handle) {
    FreeLibrary(static_cast<HMODULE>(handle));
}
std::string loadError() {
    return "Windows error " + std::to_string(GetLastError());
}
#else
void* openLibrary(const std::string& path) {
    // RTLD_NOW makes an unresolved symbol fail the load instead of a later call. RTLD_LOCAL keeps
    // a plug-in's symbols out of the lookup for others, which matters as every plug-in exports
    // mexFunction.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void* librarySymbol(void* handle, const char* name) {
    return dlsym(handle, name);
}
void closeLibrary(void* handle) {
    dlclose(handle);
}
std::string loadError() {
    // dlerror returns null when no error is pending and clears the one it reports, so call this
    // once, straight after a failed load.
    return dlerror();
}
#endif

// Cuts at the first dot after the last separator of either kind: "lib/blur.v2.mex" gives "blur".
std::string stem(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = file.find('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

// Has the shape of a plug-in entry so that callIn can run the exit function in a frame. It takes
// that function from the frame's module, as an entry has no argument to carry it.
void exitEntry(int, mxArray**, int, const mxArray**) {
    detail::Runtime& rt = detail::Runtime::instance();
    void (*atExit)() = rt.frame()->module->atExit;
    if (atExit != nullptr) atExit();
}

}  // namespace

Plugin::Plugin(const std::string& path) : path_(path), name_(stem(path)), module_(new detail::Module) {
    module_->name = name_;
    handle_ = openLibrary(path);
    if (handle_ == nullptr) throw std::runtime_error("cannot load plug-in: " + loadError());
    entry_ = reinterpret_cast<MexEntry>(librarySymbol(handle_, "mexFunction"));
    if (entry_ == nullptr) {
        // The destructor does not run when a constructor throws, so the library is closed by hand.
        closeLibrary(handle_);
        handle_ = nullptr;
        throw std::runtime_error("plug-in has no mexFunction: " + path);
    }
}

Plugin::~Plugin() {
    // Goes to close directly, not unload, so a lock does not keep the library. The result, faults
    // included, is dropped.
    if (handle_ != nullptr) close();
}

std::string Plugin::version() const {
    using VersionFunction = const char* (*)();
    auto function = reinterpret_cast<VersionFunction>(symbol("mexVersion"));
    // Copies the text, so it stays valid after the library is unloaded.
    return function == nullptr ? std::string() : std::string(function());
}

void* Plugin::symbol(const char* exportedName) const {
    if (handle_ == nullptr) throw std::logic_error("mexhost::Plugin: " + name_ + " is not loaded");
    return librarySymbol(handle_, exportedName);
}

CallResult Plugin::call(int nlhs, const std::vector<const mxArray*>& inputs) const {
    if (handle_ == nullptr) throw std::logic_error("mexhost::Plugin: " + name_ + " is not loaded");
    return detail::callIn(module_.get(), name_, entry_, nlhs, inputs);
}

bool Plugin::locked() const {
    return module_->locks > 0;
}

UnloadResult Plugin::unload() {
    if (handle_ == nullptr) throw std::logic_error("mexhost::Plugin: " + name_ + " is not loaded");
    if (locked()) {
        UnloadResult refused;
        refused.faults.push_back("Plug-in '" + name_ + "' is locked (mexLock) and stays loaded.");
        return refused;
    }
    return close();
}

// The order matters: the exit function needs its code still mapped and may free what the plug-in
// kept, so it runs first; only what remains then is reclaimed and counted, and the library is
// closed last.
UnloadResult Plugin::close() {
    UnloadResult result;
    detail::Runtime& rt = detail::Runtime::instance();
    if (module_->atExit != nullptr) {
        // The exit function runs like a call: what it makes and does not keep is reclaimed.
        CallResult exit = detail::callIn(module_.get(), name_, exitEntry, 0, {});
        result.error = exit.error;
        result.faults = std::move(exit.faults);
    }
    if (std::size_t kept = rt.reclaimPersistent(module_.get()); kept > 0)
        result.faults.push_back("Plug-in '" + name_ + "' kept " + std::to_string(kept) +
                                " persistent arrays or blocks it never freed.");
    module_->atExit = nullptr;
    module_->locks = 0;
    closeLibrary(handle_);
    handle_ = nullptr;
    entry_ = nullptr;
    // Closing only drops one reference, so a second Plugin on the same path keeps the library
    // mapped. That is reported here, and loaded() is false all the same because the handle is
    // already cleared.
    if (isLoaded(path_)) result.faults.push_back("Plug-in '" + name_ + "' could not be unloaded.");
    result.unloaded = !isLoaded(path_);
    return result;
}

bool isLoaded(const std::string& path) {
#if defined(_WIN32)
    return GetModuleHandleA(path.c_str()) != nullptr;
#else
    // RTLD_NOLOAD gives a handle only if the library is already mapped, but that handle counts as
    // a reference; without the dlclose below, asking would itself keep the library loaded.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
#endif
}

}  // namespace mexhost
