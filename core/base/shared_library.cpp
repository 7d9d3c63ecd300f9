/*
 * Wraps dlopen and dlsym so that a failure comes back as null plus a readable reason.
 */
#include "core/base/shared_library.h"

#include <dlfcn.h>

namespace hm::core {

namespace {

std::string loader_error(const std::string& fallback) {
    const char* e = dlerror();
    return e ? std::string(e) : fallback;
}

}  // namespace

void* open_shared_library(const std::string& soname, std::string& why) {
    void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) why = loader_error("cannot open " + soname);
    return handle;
}

void* find_library_symbol(void* handle, const std::string& library, const char* name, std::string& why) {
    // Clears an error left by an earlier call, so that loader_error below reports this lookup and
    // not an old failure.
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol) why = loader_error(library + ": undefined symbol: " + name);
    return symbol;
}

}  // namespace hm::core
