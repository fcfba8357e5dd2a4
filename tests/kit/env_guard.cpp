/*
 * Changes environment variables and puts them back on destruction. Each setter records the
 * variable's current state through remember before it touches the environment, and all but the
 * keeping_cache pair then empty the host_env cache. The destructor replays the records.
 */
#include "tests/kit/env_guard.h"

#include "runtime/host/host_env.h"

#include <cstdlib>

EnvGuard::EnvGuard(std::initializer_list<std::pair<const char*, const char*>> vars)
{
    apply(vars);
}

void EnvGuard::apply(std::initializer_list<std::pair<const char*, const char*>> vars)
{
    for (const auto& [name, value] : vars) {
        if (value)
            set(name, value);
        else
            unset(name);
    }
}

EnvGuard::~EnvGuard()
{
    // Reverse order, although each name is saved once, so any order would do.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->was_set)
            host_setenv(it->name.c_str(), it->value.c_str());
        else
            host_unsetenv(it->name.c_str());
    }
    // A guard that recorded nothing leaves the cache alone; one used only through the
    // keeping_cache calls still empties it here.
    if (!saved_.empty())
        ps3_env_reset_for_tests();
}

void EnvGuard::remember(const char* name)
{
    // Only the first change of a name is recorded: setting it to 1 and then 2 restores what it
    // held before the 1.
    for (const saved_var& s : saved_) {
        if (s.name == name)
            return;
    }
    const char* v = std::getenv(name);
    saved_.push_back({name, v != nullptr, v ? v : ""});
}

void EnvGuard::set(const char* name, const char* value)
{
    set_keeping_cache(name, value);
    ps3_env_reset_for_tests();
}

void EnvGuard::unset(const char* name)
{
    unset_keeping_cache(name);
    ps3_env_reset_for_tests();
}

void EnvGuard::set_keeping_cache(const char* name, const char* value)
{
    // Tables of cases name "unset" with a null value, as the constructor does.
    if (!value) {
        unset_keeping_cache(name);
        return;
    }
    remember(name);
    host_setenv(name, value);
}

void EnvGuard::unset_keeping_cache(const char* name)
{
    remember(name);
    host_unsetenv(name);
}
