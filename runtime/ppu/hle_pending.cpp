// The shared stand-in of firmware functions not built yet: a lock-free set of
// the names seen so far, so each name is logged once however many threads call.
#include "runtime/ppu/hle_pending.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr uint32_t kNameSlots = 8192;   // well above the number of firmware names

struct name_slot {
    std::atomic<const char*> name;
    std::atomic<uint32_t> calls;
};

struct pending_state {
    name_slot names[kNameSlots];
    std::atomic<uint32_t> total;
    std::mutex record_lock;
};

pending_state s_pending;

uint32_t name_hash(const char* s)
{
    uint32_t h = 2166136261u;
    for (; *s; ++s)
        h = (h ^ static_cast<uint8_t>(*s)) * 16777619u;
    return h;
}

// The slot of `name`, claimed on its first call; `first` tells whether this
// call claimed it. Null when the set is full.
name_slot* find_slot(const char* name, bool claim, bool* first)
{
    *first = false;
    const uint32_t h = name_hash(name);
    for (uint32_t i = 0; i < kNameSlots; ++i) {
        name_slot& s = s_pending.names[(h + i) & (kNameSlots - 1)];
        const char* held = s.name.load(std::memory_order_acquire);
        if (!held) {
            if (!claim)
                return nullptr;
            if (s.name.compare_exchange_strong(held, name, std::memory_order_acq_rel)) {
                *first = true;
                return &s;
            }
            // Another thread took the slot meanwhile: `held` is its name.
        }
        if (std::strcmp(held, name) == 0)
            return &s;
    }
    return nullptr;
}

} // namespace

void hle_pending_note(const char* name)
{
    if (!name)
        name = "?";
    s_pending.total.fetch_add(1, std::memory_order_relaxed);
    bool first = false;
    name_slot* s = find_slot(name, true, &first);
    if (s)
        s->calls.fetch_add(1, std::memory_order_relaxed);
    if (first || !s)
        host_log_raw(host_log_stream::err, "[hle] %s is not implemented yet -- answering 0\n", name);
}

uint64_t hle_pending_handler(const char* name)
{
    hle_pending_note(name);
    return 0;
}

uint32_t hle_pending_calls(const char* name)
{
    if (!name)
        return s_pending.total.load(std::memory_order_relaxed);
    bool first = false;
    name_slot* s = find_slot(name, false, &first);
    return s ? s->calls.load(std::memory_order_relaxed) : 0;
}

int32_t hle_pending_record(hle_pending_args* rec, const char* fn, std::initializer_list<uint64_t> ints,
                        std::initializer_list<double> floats)
{
    std::lock_guard<std::mutex> guard(s_pending.record_lock);
    rec->fn = fn;
    rec->calls++;
    std::memset(rec->i, 0, sizeof rec->i);
    std::memset(rec->f, 0, sizeof rec->f);
    uint32_t n = 0;
    for (uint64_t v : ints)
        if (n < 8)
            rec->i[n++] = v;
    n = 0;
    for (double v : floats)
        if (n < 4)
            rec->f[n++] = v;
    return rec->answer;
}

hle_pending_args hle_pending_last(const hle_pending_args* rec)
{
    std::lock_guard<std::mutex> guard(s_pending.record_lock);
    return *rec;
}

namespace {

void hle_pending_reset()
{
    for (name_slot& s : s_pending.names) {
        s.name.store(nullptr);
        s.calls.store(0);
    }
    s_pending.total.store(0);
}

} // namespace

HOST_STATE_UNIT(hle_pending, host_floor::ppu, hle_pending_reset);
