// Loading plug-ins by file name, as a host does on first use.
#include <dlfcn.h>

#include <stdexcept>

#include "embedded_host.h"

namespace mexhost {

namespace {

std::string stem(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = file.find('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

}  // namespace

Plugin::Plugin(const std::string& path) : path_(path), name_(stem(path)) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(std::string("cannot load plug-in: ") + dlerror());
    entry_ = reinterpret_cast<MexEntry>(dlsym(handle_, "mexFunction"));
    if (entry_ == nullptr) {
        dlclose(handle_);
        throw std::runtime_error("plug-in has no mexFunction: " + path);
    }
}

Plugin::~Plugin() {
    dlclose(handle_);
}

std::string Plugin::version() const {
    using VersionFunction = const char* (*)();
    auto function = reinterpret_cast<VersionFunction>(dlsym(handle_, "mexVersion"));
    return function == nullptr ? std::string() : std::string(function());
}

CallResult Plugin::call(int nlhs, const std::vector<const mxArray*>& inputs) const {
    return mexhost::call(name_, entry_, nlhs, inputs);
}

bool isLoaded(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

}  // namespace mexhost
