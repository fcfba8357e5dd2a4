#pragma once
// Scoped environment changes for tests: set or unset variables through the
// guard, and every variable it touched gets its original value (or absence)
// back when the guard is destroyed. The guard does not reset the cached reader
// of runtime/host/host_env.h; tests of cached readers call
// ps3_env_reset_for_tests() themselves after changing variables.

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

    void set(const char* name, const char* value);
    void unset(const char* name);

private:
    struct saved_var {
        std::string name;
        bool was_set;
        std::string value;
    };
    void remember(const char* name);

    std::vector<saved_var> saved_;
};
