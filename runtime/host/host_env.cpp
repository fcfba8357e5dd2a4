#include "runtime/host/host_env.h"

#include "runtime/host/host_state.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>

int host_setenv(const char* name, const char* value)
{
    if (!name || !*name || !value)
        return -1;
    return ::setenv(name, value, 1);
}

int host_unsetenv(const char* name)
{
    if (!name || !*name)
        return -1;
    return ::unsetenv(name);
}

const char* host_env_live(const char* name)
{
    return name ? std::getenv(name) : nullptr;
}

namespace {

constexpr uint32_t kSlots = 64;
constexpr size_t kNameBytes = 48;   // name plus its terminating NUL

enum : uint32_t { kEmpty = 0, kFilling = 1, kFilled = 2 };

struct env_slot {
    std::atomic<uint32_t> state;
    uint32_t hash;
    char name[kNameBytes];
    const char* value;   // private copy, or null when the variable was unset
};

struct env_state {
    env_slot slots[kSlots];
};

// Constant-initialised: usable from static constructors of other units.
env_state s_env;

// Answers that bypass the slot table (long names, full table, a slot being
// filled) are still handed out as private copies, interned so that repeated
// lookups of the same text do not grow without bound. Built on first use and
// never destroyed, so lookups during static construction or exit stay valid.
struct env_intern {
    std::mutex lock;
    std::set<std::string> values;
};

env_intern& interned()
{
    static env_intern* table = new env_intern;
    return *table;
}

uint32_t fnv1a(const char* s, size_t* len)
{
    uint32_t h = 0x811C9DC5u;
    size_t n = 0;
    for (; s[n]; ++n) {
        h ^= static_cast<uint8_t>(s[n]);
        h *= 0x01000193u;
    }
    *len = n;
    return h;
}

const char* copy_value(const char* v)
{
    if (!v)
        return nullptr;
    size_t n = std::strlen(v) + 1;
    char* c = static_cast<char*>(std::malloc(n));
    if (c)
        std::memcpy(c, v, n);
    return c;
}

// The plain lookup: the current value, as an interned copy.
const char* plain_lookup(const char* name)
{
    const char* v = std::getenv(name);
    if (!v)
        return nullptr;
    env_intern& t = interned();
    std::lock_guard<std::mutex> lock(t.lock);
    return t.values.emplace(v).first->c_str();
}

} // namespace

const char* ps3_env_once(const char* name)
{
    if (!name)
        return nullptr;
    size_t len = 0;
    uint32_t h = fnv1a(name, &len);
    if (len >= kNameBytes)
        return plain_lookup(name);

    for (uint32_t i = 0; i < kSlots; ++i) {
        env_slot& slot = s_env.slots[(h + i) % kSlots];
        uint32_t st = slot.state.load(std::memory_order_acquire);
        if (st == kEmpty) {
            uint32_t expected = kEmpty;
            if (slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel)) {
                slot.hash = h;
                std::memcpy(slot.name, name, len + 1);
                slot.value = copy_value(std::getenv(name));
                slot.state.store(kFilled, std::memory_order_release);
                return slot.value;
            }
            st = expected;
        }
        if (st == kFilling)
            return plain_lookup(name);
        if (slot.hash == h && std::memcmp(slot.name, name, len + 1) == 0)
            return slot.value;
    }
    return plain_lookup(name);
}

bool ps3_env_is_set(const char* name)
{
    return ps3_env_once(name) != nullptr;
}

bool ps3_env_nonempty(const char* name)
{
    const char* v = ps3_env_once(name);
    return v && *v;
}

char ps3_env_first_char(const char* name)
{
    const char* v = ps3_env_once(name);
    return v ? v[0] : '\0';
}

bool ps3_env_decimal(const char* name, int64_t* out)
{
    const char* v = ps3_env_once(name);
    if (!v || !*v)
        return false;
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(v, &end, 10);
    if (errno == ERANGE || end == v || *end != '\0')
        return false;
    if (out)
        *out = n;
    return true;
}

int64_t ps3_env_int(const char* name, int base, int64_t fallback)
{
    const char* v = ps3_env_once(name);
    if (!v || !*v)
        return fallback;
    char* end = nullptr;
    long long n = std::strtoll(v, &end, base);
    return end == v ? fallback : n;
}

uint64_t ps3_env_uint(const char* name, int base, uint64_t fallback)
{
    const char* v = ps3_env_once(name);
    if (!v || !*v)
        return fallback;
    char* end = nullptr;
    unsigned long long n = std::strtoull(v, &end, base);
    return end == v ? fallback : n;
}

namespace {
constinit std::atomic<uint32_t> s_env_generation{1};
}

uint32_t ps3_env_generation()
{
    return s_env_generation.load(std::memory_order_acquire);
}

void ps3_env_reset_for_tests()
{
    s_env_generation.fetch_add(1, std::memory_order_acq_rel);
    for (env_slot& slot : s_env.slots) {
        if (slot.state.load(std::memory_order_acquire) == kFilled)
            std::free(const_cast<char*>(slot.value));
        slot.value = nullptr;
        slot.hash = 0;
        slot.name[0] = '\0';
        slot.state.store(kEmpty, std::memory_order_release);
    }
}

// The cache is the host floor's state: emptied after every floor above has
// forgotten what it decided from it, so each switch is read anew at its next use.
HOST_STATE_UNIT(host_env, host_floor::host, ps3_env_reset_for_tests);

const char* host_ui_locale()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = host_env_live(name); v && *v)
            return v;
    return nullptr;
}
