/*
 * Links every switch handle into one list as it is constructed and caches what it reads from the
 * environment. Each cached text or number carries the generation of the environment cache it came
 * from, and a changed generation makes the next read fetch it again. The list head, the text and
 * the parsed numbers are published through atomics, so readers take no lock here.
 */
#include "runtime/host/host_switch.h"

#include <cstring>

#include "runtime/host/host_env.h"

namespace {

// Constant-initialised, so handles of any static constructor find it.
constinit std::atomic<host_switch*> s_first{nullptr};
constinit std::atomic<size_t> s_duplicates{0};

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
    // Searched before this handle is linked, so it cannot find itself.
    if (host_switch_find(name))
        s_duplicates.fetch_add(1, std::memory_order_relaxed);
    host_switch* head = s_first.load(std::memory_order_relaxed);
    // A failed exchange reloads head, so next_ is set again in each round. The release order makes
    // the handle's fields visible to whoever reads the head through host_switch_first.
    do {
        next_ = head;
    } while (!s_first.compare_exchange_weak(head, this, std::memory_order_release, std::memory_order_relaxed));
}

bool host_switch::fresh() const
{
    // Pairs with the release store in load(): a thread that sees the current generation also sees
    // the text stored before it.
    return gen_.load(std::memory_order_acquire) == ps3_env_generation();
}

const char* host_switch::load() const
{
    // The generation is taken before the text. If the cache is emptied in between, the text is
    // filed under the older number and merely read again; the other order could mark an old text
    // as current.
    const uint32_t gen = ps3_env_generation();
    const char* t = ps3_env_once(name_);
    text_.store(t, std::memory_order_relaxed);
    gen_.store(gen, std::memory_order_release);
    return t;
}

// A parse is published once and never changed or freed, so a reader needs no
// lock: the list grows by one record for each (generation, base, fallback) a
// handle is asked with, which is one or two in a run.
struct host_switch::parse {
    uint32_t gen;
    int base;
    bool is_signed;
    uint64_t fallback;
    uint64_t value;
    const parse* older;
};

uint64_t host_switch::number(int base, uint64_t fallback, bool is_signed) const
{
    const uint32_t gen = ps3_env_generation();
    const parse* head = parsed_.load(std::memory_order_acquire);
    // Newest records come first, so the walk stops at the first one of another generation. A
    // missed match costs only another parse.
    for (const parse* p = head; p && p->gen == gen; p = p->older)
        if (p->base == base && p->is_signed == is_signed && p->fallback == fallback)
            return p->value;
    // A signed fallback travels as its 64-bit pattern: -1 arrives as 0xFFFFFFFFFFFFFFFF and is
    // cast back here.
    const uint64_t value = is_signed
                               ? static_cast<uint64_t>(ps3_env_int(name_, base, static_cast<int64_t>(fallback)))
                               : ps3_env_uint(name_, base, fallback);
    parse* rec = new parse{gen, base, is_signed, fallback, value, head};
    while (!parsed_.compare_exchange_weak(head, rec, std::memory_order_release, std::memory_order_acquire))
        rec->older = head;
    return value;
}

int64_t host_switch::int_or(int base, int64_t fallback) const
{
    return static_cast<int64_t>(number(base, static_cast<uint64_t>(fallback), true));
}

uint64_t host_switch::uint_or(int base, uint64_t fallback) const
{
    return number(base, fallback, false);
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
