// Libraries opened by their sonames when first needed, instead of by the
// program loader before main(): each library linked costs every start its
// load and relocation, and some bring dozens of others with them.
#pragma once

#include <string>

namespace hm::core {

// dlopen(soname) with its symbols kept to itself; null with the loader's
// own words in `why`. A handle is never closed: a library's dependencies
// may keep what their initialisers allocated.
void* open_shared_library(const std::string& soname, std::string& why);

// The address of `name` in the library; null with the loader's words (or
// "<library>: undefined symbol: <name>") in `why`.
void* find_library_symbol(void* handle, const std::string& library, const char* name, std::string& why);

// find_library_symbol into a function pointer of the caller's declared type.
template <typename F>
bool resolve_library_function(void* handle, const std::string& library, const char* name, F& function,
                              std::string& why) {
    function = reinterpret_cast<F>(find_library_symbol(handle, library, name, why));
    return function != nullptr;
}

}  // namespace hm::core
