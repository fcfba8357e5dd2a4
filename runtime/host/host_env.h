#pragma once
// The process environment: the cached reader through which the runtime reads its
// configuration, and the platform-specific writes.

#include <cstdint>

// Sets a variable for the whole process (replacing any value); 0 on success.
int host_setenv(const char* name, const char* value);
// Removes a variable; 0 on success (also when it was not set).
int host_unsetenv(const char* name);
// The value as the process environment holds it now, or null: read on every
// call, never cached. For readers that run before the configuration settles
// (the launcher sets variables and reads them back; a restart marker is
// removed once seen) or that must see a later change.
const char* host_env_live(const char* name);

// Cached environment lookup: the runtime is configured by environment variables,
// many of them read on hot paths. Each name is looked up in the process
// environment once; the answer (a private copy of the value) stays for the run.
// Set variables before their first use, as the launcher does.

// The value, or null when the variable was unset at its first lookup. The
// returned text stays valid for the whole run.
const char* ps3_env_once(const char* name);

// Typed readers, all through the cache.
bool ps3_env_is_set(const char* name);     // set at all, also when empty
bool ps3_env_nonempty(const char* name);   // set and not empty
char ps3_env_first_char(const char* name); // first character, '\0' when unset or empty
// A decimal number that must be the whole text; false (out untouched) when unset,
// empty, not a number or out of the 64-bit range.
bool ps3_env_decimal(const char* name, int64_t* out);
// The leading number in any C base (base 0: 0x.. hex, 0.. octal, else decimal),
// as strtoll/strtoull read it; `fallback` when unset, empty or without digits.
int64_t ps3_env_int(const char* name, int base, int64_t fallback);
uint64_t ps3_env_uint(const char* name, int base, uint64_t fallback);

// Forgets every cached answer (tests only: not safe while other threads read).
void ps3_env_reset_for_tests();
// Counts the resets above, from 1: readers that keep what they parsed from the
// cache (host_switch.h) parse anew when it changes.
uint32_t ps3_env_generation();

// The user's interface language as the host names it: the first non-empty of
// LC_ALL, LC_MESSAGES and LANG (ll_CC[.codeset][@mod], or "C" / "POSIX"), read
// now; null when none is set.
const char* host_ui_locale();
