#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_log.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_state.h"

#include "runtime/host/host_backtrace.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

struct registry_env {
    host_switch memfix{"ZARN_MEMFIX", host_switch_kind::flag, host_floor::ppu, "off",
                "replaces the title's memmove at 0x0036FA74 with the host's"};
};
HOST_SWITCHES(registry_env) s_switches;

} // namespace

std::atomic<ppu_recomp_fn> g_fn[PPU_FN_HASH_SLOTS];
std::atomic<uint32_t> g_addr[PPU_FN_HASH_SLOTS];
std::atomic<uint32_t> g_fn_count{0};
std::atomic<uint32_t> g_fn_gen{0};

namespace {

constexpr uint32_t kFullReportMax = 4;
constexpr uint32_t kUnliftedReportMax = 20;
constexpr uint32_t kMemfixReportMax = 8;
constexpr uint32_t kMemfixAddr = 0x0036FA74;
constexpr uint32_t kMemfixWatchedWord = 0x400240A8;
constexpr uint32_t kCallerFrames = 24;
constexpr uintptr_t kCallerReach = 128 * 1024;

// The host-to-guest map of one registry generation: host start -> guest
// address, sorted by host start. Never changed once published, so readers
// need no lock (a fault handler among them).
struct host_map {
    uint32_t gen;
    std::vector<ppu_host_guest_pair> rev;
};

struct registry_state {
    std::mutex insert_lock;   // writers only; lookups take no lock
    host_log_first full_reports{kFullReportMax};
    host_log_first unlifted_reports{kUnliftedReportMax};
    host_log_first memfix_reports{kMemfixReportMax};

    // The published map and the readers inside one; rebuilders take
    // rebuild_lock, and free a replaced map only once no reader is inside.
    std::atomic<const host_map*> map{nullptr};
    std::atomic<uint32_t> readers{0};
    std::mutex rebuild_lock;
    std::vector<const host_map*> retired;   // under rebuild_lock
};

// Never destroyed: diagnostics may run while the process exits.
registry_state& reg()
{
    static registry_state* s = new registry_state;
    return *s;
}

// Caller holds insert_lock. The address goes in before the function, which is
// published with release order: a reader that sees the function sees its address.
void insert_locked(registry_state& r, uint32_t addr, ppu_recomp_fn fn)
{
    uint32_t s = ppu_fn_slot(addr);
    for (uint32_t i = 0; i < PPU_FN_HASH_SLOTS; ++i, s = (s + 1) & PPU_FN_HASH_MASK) {
        ppu_recomp_fn cur = g_fn[s].load(std::memory_order_relaxed);
        if (!cur) {
            g_addr[s].store(addr, std::memory_order_relaxed);
            g_fn_count.fetch_add(1, std::memory_order_relaxed);
            g_fn[s].store(fn, std::memory_order_release);
            g_fn_gen.fetch_add(1, std::memory_order_acq_rel);
            return;
        }
        if (g_addr[s].load(std::memory_order_relaxed) == addr) {
            g_fn[s].store(fn, std::memory_order_release);
            g_fn_gen.fetch_add(1, std::memory_order_acq_rel);
            return;
        }
    }
    if (r.full_reports.take())
        host_log(ppu_log, "function table full (%u/%u) -- raise PPU_HASH_BITS; 0x%08X dropped\n",
                 g_fn_count.load(std::memory_order_relaxed), PPU_FN_HASH_SLOTS, addr);
}

// Holds the published map while it is read. Only atomic operations that are
// lock-free: usable inside a signal handler. The reader count is raised before
// the map is loaded, and a rebuilder reads the count after it replaced the
// map, both sequentially consistent, so a rebuilder that sees no reader knows
// every later reader loads the new map.
class map_reader {
public:
    explicit map_reader(registry_state& r) : r_(r)
    {
        r_.readers.fetch_add(1, std::memory_order_seq_cst);
        map_ = r_.map.load(std::memory_order_seq_cst);
    }
    ~map_reader() { r_.readers.fetch_sub(1, std::memory_order_release); }
    map_reader(const map_reader&) = delete;
    map_reader& operator=(const map_reader&) = delete;

    const host_map* map() const { return map_; }
    bool current(uint32_t gen) const { return map_ && map_->gen == gen; }

private:
    registry_state& r_;
    const host_map* map_;
};

// Caller holds rebuild_lock: frees the replaced maps while nobody reads one.
void free_retired_locked(registry_state& r)
{
    if (r.retired.empty() || r.readers.load(std::memory_order_seq_cst) != 0)
        return;
    for (const host_map* m : r.retired)
        delete m;
    r.retired.clear();
}

// Caller holds rebuild_lock; publishes the map of generation gen unless one is.
void publish_locked(registry_state& r, uint32_t gen)
{
    const host_map* cur = r.map.load(std::memory_order_acquire);
    if (cur && cur->gen == gen)
        return;
    auto* m = new host_map{gen, {}};
    uint32_t cap = ppu_registry_snapshot(nullptr, 0);
    m->rev.resize(cap);
    m->rev.resize(std::min(ppu_registry_snapshot(m->rev.data(), cap), cap));
    // One host function registered at several addresses is named after the lowest.
    std::sort(m->rev.begin(), m->rev.end(), [](const ppu_host_guest_pair& a, const ppu_host_guest_pair& b) {
        return a.host != b.host ? a.host < b.host : a.guest < b.guest;
    });
    m->rev.erase(
        std::unique(m->rev.begin(), m->rev.end(),
                    [](const ppu_host_guest_pair &a, const ppu_host_guest_pair &b) { return a.host == b.host; }),
        m->rev.end());
    if (const host_map* old = r.map.exchange(m, std::memory_order_seq_cst))
        r.retired.push_back(old);
    free_retired_locked(r);
}

void publish_current(registry_state& r)
{
    std::lock_guard<std::mutex> hold(r.rebuild_lock);
    publish_locked(r, g_fn_gen.load(std::memory_order_acquire));
}

bool function_in_map(const host_map& m, uintptr_t host, ppu_host_function* out)
{
    auto above = std::upper_bound(m.rev.begin(), m.rev.end(), host,
                                  [](uintptr_t v, const ppu_host_guest_pair& p) { return v < p.host; });
    if (above == m.rev.begin())
        return false;
    const ppu_host_guest_pair& fn = *std::prev(above);
    *out = {fn.host, fn.guest, above != m.rev.end() ? above->host : 0};
    return true;
}

// The map's answer read off the registry hash itself, without the map: the
// nearest host start at or below `host` (the lowest guest address among
// equal starts) and the next start above it.
bool function_in_hash(uintptr_t host, ppu_host_function* out)
{
    bool found = false;
    ppu_host_function best{0, 0, 0};
    for (uint32_t s = 0; s < PPU_FN_HASH_SLOTS; ++s) {
        const ppu_recomp_fn f = g_fn[s].load(std::memory_order_acquire);
        if (!f)
            continue;
        const uintptr_t start = reinterpret_cast<uintptr_t>(f);
        const uint32_t guest = g_addr[s].load(std::memory_order_relaxed);
        if (start > host) {
            if (best.next == 0 || start < best.next)
                best.next = start;
        } else if (!found || start > best.host || (start == best.host && guest < best.guest)) {
            best.host = start;
            best.guest = guest;
            found = true;
        }
    }
    if (found)
        *out = best;
    return found;
}

// The last answers of ppu_prof_resolve_host on this thread, valid for one
// registry generation.
struct resolve_memo {
    uintptr_t host;
    uint32_t guest;
    uint32_t gen;
};
constexpr uint32_t kResolveMemo = 256;
thread_local resolve_memo t_resolve_memo[kResolveMemo];

} // namespace

ppu_recomp_fn ppu_lookup_function(uint32_t addr)
{
    uint32_t s = ppu_fn_slot(addr);
    for (uint32_t i = 0; i < PPU_FN_HASH_SLOTS; ++i, s = (s + 1) & PPU_FN_HASH_MASK) {
        ppu_recomp_fn f = g_fn[s].load(std::memory_order_acquire);
        if (!f)
            return nullptr;
        if (g_addr[s].load(std::memory_order_relaxed) == addr)
            return f;
    }
    return nullptr;
}

void ppu_register_function(uint32_t addr, ppu_recomp_fn fn)
{
    if (!fn)
        return;
    registry_state& r = reg();
    std::lock_guard<std::mutex> hold(r.insert_lock);
    insert_locked(r, addr, fn);
}

void ppu_recomp_register(const ppu_function_entry* table, uint32_t count)
{
    registry_state& r = reg();
    {
        std::lock_guard<std::mutex> hold(r.insert_lock);
        for (uint32_t i = 0; i < count; ++i)
            if (table[i].fn)
                insert_locked(r, table[i].addr, table[i].fn);
    }
    if (s_switches.memfix.on()) {
        ppu_register_function(kMemfixAddr, zarn_memmove_0036FA74);
        host_log(ppu_log, "ZARN_MEMFIX: overrode func_0036FA74 with native memmove\n");
    }
}

uint32_t ppu_function_count()
{
    return g_fn_count.load(std::memory_order_relaxed);
}

uint32_t ppu_registry_snapshot(ppu_host_guest_pair* out, uint32_t cap)
{
    uint32_t n = 0;
    for (uint32_t s = 0; s < PPU_FN_HASH_SLOTS; ++s) {
        ppu_recomp_fn f = g_fn[s].load(std::memory_order_acquire);
        if (!f)
            continue;
        if (out && n < cap)
            out[n] = {reinterpret_cast<uintptr_t>(f), g_addr[s].load(std::memory_order_relaxed)};
        ++n;
    }
    return n;
}

bool ppu_registry_function_at_host(uintptr_t host, ppu_host_function* out)
{
    registry_state& r = reg();
    const uint32_t gen = g_fn_gen.load(std::memory_order_acquire);
    {
        map_reader rd(r);
        if (rd.current(gen))
            return function_in_map(*rd.map(), host, out);
    }
    publish_current(r);
    map_reader rd(r);
    return rd.map() && function_in_map(*rd.map(), host, out);
}

bool ppu_registry_function_at_host_async(uintptr_t host, ppu_host_function* out)
{
    registry_state& r = reg();
    const uint32_t gen = g_fn_gen.load(std::memory_order_acquire);
    map_reader rd(r);
    if (rd.current(gen))
        return function_in_map(*rd.map(), host, out);
    return function_in_hash(host, out);
}

void ppu_registry_publish_host_map()
{
    publish_current(reg());
}

uint32_t ppu_prof_resolve_host(uintptr_t a)
{
    const uint32_t gen = g_fn_gen.load(std::memory_order_acquire);
    resolve_memo& m = t_resolve_memo[(a >> 2) % kResolveMemo];
    if (m.host == a && a != 0 && m.gen == gen)
        return m.guest;
    ppu_host_function fn;
    const uint32_t guest = ppu_registry_function_at_host(a, &fn) ? fn.guest : 0;
    m = {a, guest, gen};
    return guest;
}

__attribute__((noinline)) void ppu_guest_caller(char* buf, size_t size)
{
    if (!buf || size == 0)
        return;
    uintptr_t frames[kCallerFrames];
    uint32_t n = host_backtrace_capture(frames, kCallerFrames, 1);   // from the caller on
    for (uint32_t i = 0; i < n; ++i) {
        ppu_host_function fn;
        if (!ppu_registry_function_at_host(frames[i], &fn))
            continue;
        const uintptr_t off = frames[i] - fn.host;
        if (off < kCallerReach) {
            std::snprintf(buf, size, "func_%08X+0x%llX", fn.guest, static_cast<unsigned long long>(off));
            return;
        }
    }
    std::snprintf(buf, size, "?");
}

void ppu_unlifted_stub(uint32_t addr)
{
    if (reg().unlifted_reports.take())
        host_log(ppu_log, "call to unlifted function 0x%08X\n", addr);
}

// A host memmove standing in for a guest one of another title: r3 destination,
// r4 source, r5 length; r3 stays the destination.
void zarn_memmove_0036FA74(ppu_context* ctx)
{
    const uint32_t dst = lo32(ctx->gpr[3]);
    const uint32_t src = lo32(ctx->gpr[4]);
    const uint32_t n = lo32(ctx->gpr[5]);
    if (!vm_base)
        return;
    if (dst <= kMemfixWatchedWord && uint64_t(dst) + n > kMemfixWatchedWord &&
        reg().memfix_reports.take()) {
        const uint32_t from = src + (kMemfixWatchedWord - dst);
        const uint32_t word = vm_checked_load32(from);
        host_log_raw(host_log_stream::err,
                     "[memfix] copy dst=0x%08X src=0x%08X n=0x%X -> 0x400240A8 gets src[0x%08X]=0x%08X\n", dst, src, n,
                     from, word);
    }
    if (n == 0)
        return;
    uint8_t* d = vm_span(dst, n);
    const uint8_t* s = vm_span(src, n);
    if (d && s)
        std::memmove(d, s, n);
}

void ppu_registry_reset_for_tests()
{
    registry_state& r = reg();
    {
        std::lock_guard<std::mutex> hold(r.insert_lock);
        for (uint32_t s = 0; s < PPU_FN_HASH_SLOTS; ++s) {
            g_fn[s].store(nullptr, std::memory_order_relaxed);
            g_addr[s].store(0, std::memory_order_relaxed);
        }
        g_fn_count.store(0, std::memory_order_relaxed);
        // Moves on rather than back to 0, so that no cached entry of any thread
        // can match a later generation.
        g_fn_gen.fetch_add(1, std::memory_order_acq_rel);
        r.full_reports.reset();
        r.unlifted_reports.reset();
        r.memfix_reports.reset();
    }
    {
        std::lock_guard<std::mutex> hold(r.rebuild_lock);
        if (const host_map* old = r.map.exchange(nullptr, std::memory_order_seq_cst))
            r.retired.push_back(old);
        free_retired_locked(r);
    }
}

void ppu_registry_lock_map_rebuild_for_tests()
{
    reg().rebuild_lock.lock();
}

void ppu_registry_unlock_map_rebuild_for_tests()
{
    reg().rebuild_lock.unlock();
}

HOST_STATE_UNIT(ppu_registry, host_floor::ppu, ppu_registry_reset_for_tests);
