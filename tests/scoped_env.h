// Sets or clears an environment variable for a scope and puts back what was
// there when the scope ends, however the test leaves it: a variable left
// behind would reach every later test of the process and the programs they
// start.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace hm::testing {

struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(std::string n, const char* value) : name(std::move(n)) {
        if (const char* o = std::getenv(name.c_str())) old = o;
        set(value);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { set(old ? old->c_str() : nullptr); }
    void set(const char* value) const {
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }
};

}  // namespace hm::testing
