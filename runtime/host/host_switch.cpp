#include "runtime/host/host_switch.h"

#include <cstring>

#include "runtime/host/host_env.h"

namespace {

// Constant-initialised, so handles of any static constructor find it.
constinit std::atomic<host_switch*> s_first{nullptr};
constinit std::atomic<size_t> s_duplicates{0};

// (generation, base, signedness) of one parse; never 0.
uint64_t parse_key(uint32_t gen, int base, bool is_signed)
{
    return (static_cast<uint64_t>(gen) << 16) | (static_cast<uint64_t>(base & 0xFF) << 1) | (is_signed ? 1u : 0u);
}

} // namespace

HOST_STATE_NONE(host_switch, "the register's list only grows while handles are constructed; the cached values follow "
                             "the environment cache's generation");

const char* host_switch_kind_name(host_switch_kind kind)
{
    switch (kind) {
    case host_switch_kind::flag:
        return "flag";
    case host_switch_kind::integer:
        return "integer";
    case host_switch_kind::text:
        return "text";
    }
    return "?";
}

host_switch::host_switch(const char* name, host_switch_kind kind, host_floor floor, const char* default_text,
                         const char* help)
    : name_(name), default_(default_text ? default_text : ""), help_(help ? help : ""), kind_(kind), floor_(floor)
{
    if (host_switch_find(name))
        s_duplicates.fetch_add(1, std::memory_order_relaxed);
    host_switch* head = s_first.load(std::memory_order_relaxed);
    do {
        next_ = head;
    } while (!s_first.compare_exchange_weak(head, this, std::memory_order_release, std::memory_order_relaxed));
}

bool host_switch::fresh() const
{
    return gen_.load(std::memory_order_acquire) == ps3_env_generation();
}

const char* host_switch::load() const
{
    const uint32_t gen = ps3_env_generation();
    const char* t = ps3_env_once(name_);
    text_.store(t, std::memory_order_relaxed);
    gen_.store(gen, std::memory_order_release);
    return t;
}

int64_t host_switch::int_or(int base, int64_t fallback) const
{
    const uint32_t gen = ps3_env_generation();
    const uint64_t key = parse_key(gen, base, true);
    // A small sequence lock: the key is cleared while the value and fallback
    // change, so a reader never pairs one parse's key with another's value.
    const uint64_t k1 = parsed_key_.load(std::memory_order_acquire);
    if (k1 == key) {
        const int64_t v = parsed_.load(std::memory_order_relaxed);
        const uint64_t f = parsed_fallback_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (parsed_key_.load(std::memory_order_relaxed) == key && f == static_cast<uint64_t>(fallback))
            return v;
    }
    const int64_t v = ps3_env_int(name_, base, fallback);
    parsed_key_.store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    parsed_.store(v, std::memory_order_relaxed);
    parsed_fallback_.store(static_cast<uint64_t>(fallback), std::memory_order_relaxed);
    parsed_key_.store(key, std::memory_order_release);
    return v;
}

uint64_t host_switch::uint_or(int base, uint64_t fallback) const
{
    const uint32_t gen = ps3_env_generation();
    const uint64_t key = parse_key(gen, base, false);
    const uint64_t k1 = parsed_key_.load(std::memory_order_acquire);
    if (k1 == key) {
        const int64_t v = parsed_.load(std::memory_order_relaxed);
        const uint64_t f = parsed_fallback_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (parsed_key_.load(std::memory_order_relaxed) == key && f == fallback)
            return static_cast<uint64_t>(v);
    }
    const uint64_t v = ps3_env_uint(name_, base, fallback);
    parsed_key_.store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    parsed_.store(static_cast<int64_t>(v), std::memory_order_relaxed);
    parsed_fallback_.store(fallback, std::memory_order_relaxed);
    parsed_key_.store(key, std::memory_order_release);
    return v;
}

bool host_switch::decimal(int64_t* out) const
{
    return ps3_env_decimal(name_, out);
}

const char* host_switch::live() const
{
    return host_env_live(name_);
}

const host_switch* host_switch_first()
{
    return s_first.load(std::memory_order_acquire);
}

const host_switch* host_switch_find(const char* name)
{
    if (!name)
        return nullptr;
    for (const host_switch* s = host_switch_first(); s; s = s->next_registered())
        if (std::strcmp(s->name(), name) == 0)
            return s;
    return nullptr;
}

size_t host_switch_duplicates()
{
    return s_duplicates.load(std::memory_order_relaxed);
}
