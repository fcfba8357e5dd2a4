#pragma once
// Scoped environment changes for tests: set or unset variables through the
// guard, and every variable it touched gets its original value (or absence)
// back when the guard is destroyed. Every change and the restore empty the
// cache of runtime/host/host_env.h, so no reader sees a stale value; like that
// reset, a change is not safe while other threads read switches. Units that
// keep their own decisions about switches still need their reset (or
// runtime_reset_for_tests) to read them again.

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

class EnvGuard {
public:
    EnvGuard() = default;
    // Applies each pair in order; a null value unsets the variable.
    EnvGuard(std::initializer_list<std::pair<const char*, const char*>> vars);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    // Applies each pair in order after construction; a null value unsets.
    void apply(std::initializer_list<std::pair<const char*, const char*>> vars);
    // A null value unsets the variable.
    void set(const char* name, const char* value);
    void unset(const char* name);
    // The same changes behind the cache's back (it keeps its answers), for
    // tests of the cache itself.
    void set_keeping_cache(const char* name, const char* value);
    void unset_keeping_cache(const char* name);

private:
    struct saved_var {
        std::string name;
        bool was_set;
        std::string value;
    };
    void remember(const char* name);

    std::vector<saved_var> saved_;
};
