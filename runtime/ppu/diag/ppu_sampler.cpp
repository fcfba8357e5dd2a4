// The sampling profiler and the poke thread. The tables belong to the sampler
// thread; only the probe's counters are read elsewhere.
#include "runtime/ppu/diag/ppu_sampler.h"
#include "runtime/ppu/diag/ppu_diag_log.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_state.h"

#include "runtime/host/host_backtrace.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_module_path.h"
#include "runtime/host/host_thread.h"
#include "runtime/host/host_thread_suspend.h"
#include "runtime/ppu/diag/ppu_guard.h"
#include "runtime/ppu/diag/ppu_hang.h"
#include "runtime/ppu/ppu_hooks.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_resv.h"
#include "runtime/vm/vm.h"
#include "runtime/ppu/ppu_observe.h"
#include "runtime/ppu/diag/ppu_guard.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct sampler_env {
    host_switch sample{"PS3_SAMPLE", host_switch_kind::integer, host_floor::ppu, "",
                "starts the sampling profiler with this interval in milliseconds (0, above 60000 or not a number: 5)"};
    host_switch main_only{"PS3_SAMPLE_MAIN", host_switch_kind::flag, host_floor::ppu, "off",
                "samples only the thread that started the profiler (the main thread)"};
    host_switch drain_only{"PS3_SAMPLE_DRAIN", host_switch_kind::flag, host_floor::ppu, "off",
                "samples only the thread draining the command FIFO"};
    host_switch rvas{"PS3_SAMPLE_RVAS", host_switch_kind::flag, host_floor::ppu, "off",
                "writes every sampled host offset to samp_rvas.txt in the log folder"};
    host_switch poke_addr{"PPU_POKE_ADDR", host_switch_kind::integer, host_floor::ppu, "0",
                "the guest word the poke thread writes (hex)"};
    host_switch poke_ms{"PPU_POKE_MS", host_switch_kind::integer, host_floor::ppu, "10",
                "the poke thread's period in milliseconds (0 counts as 1)"};
    host_switch poke_val{"PPU_POKE_VAL", host_switch_kind::integer, host_floor::ppu, "0",
                "the value the poke thread writes (hex)"};
};
HOST_SWITCHES(sampler_env) s_switches;

} // namespace

namespace {

constexpr uint32_t DEFAULT_INTERVAL_MS = 5;
constexpr uint32_t HOLD_TIMEOUT_MS = 20;
constexpr uint64_t LAST_ENTRY_REACH = 0x20000;
constexpr uint32_t FN_SLOTS = 4096;
constexpr uint32_t GUEST_THREADS = 32;
constexpr uint32_t CAT_THREADS = 32;
constexpr uint32_t MODULES = 48;
constexpr uint32_t MODULE_CHARS = 40;
constexpr uint32_t RVA_SLOTS = 8192;
constexpr uint64_t RVA_MAX = 0x3FFFFFFF;
constexpr uint32_t RVA_FIRST_CAP = 65536;
constexpr uint32_t STACK_QWORDS = 512;
constexpr uint32_t THREADS_MAX = 1024;
constexpr uint32_t SPU_KEY = 0x80000000u;
constexpr const char* SYSTEM_MODULE = "libc.so.6";   // in the place of the system's own library

struct samp_entry {
    uint64_t host;
    uint32_t guest;
    uint32_t is_spu;
};

struct thread_guest {
    uint64_t tid;
    uint64_t guest;
};

struct thread_cats {
    uint64_t tid;
    uint64_t guest, system, other;
};

struct module_count {
    char name[MODULE_CHARS];
    uint64_t count;
};

// One sample's findings, taken while the thread was held and counted after.
struct sample {
    uint64_t tid;
    uintptr_t ip;
    bool found;
    uint32_t key;
};

struct samp_state {
    bool inited;
    bool main_only, drain_only;
    uint64_t boot_tid, self_tid, drain_tid;
    char program[MODULE_CHARS];
    uint64_t total, in_guest;
    uint32_t fn_key[FN_SLOTS];
    uint64_t fn_ct[FN_SLOTS];
    thread_guest gthreads[GUEST_THREADS];
    thread_cats cats[CAT_THREADS];
    module_count mods[MODULES];
    uint32_t rva_key[RVA_SLOTS];
    uint64_t rva_ct[RVA_SLOTS];
    host_file* rva_file;
    uint32_t* rvas;
    uint32_t rva_n, rva_cap;
    bool rva_failed;
    uint64_t stack[STACK_QWORDS];
    uint64_t threads[THREADS_MAX];
};
samp_state s_samp{};
// The map, built before any thread is held and not changed while sampling. It
// is never destroyed: the sampler thread reads it until the process ends, after
// the static destructors have run.
std::vector<samp_entry>& s_samp_map = *new std::vector<samp_entry>;

std::atomic<uint32_t> s_held{0};
std::atomic<uint64_t> s_probe_samples{0};
std::atomic<uint64_t> s_probe_unsafe{0};
std::atomic<uint32_t> s_started{0};

// Every step that may take a lock or allocate calls this first.
void unsafe_step()
{
    if (s_held.load(std::memory_order_relaxed))
        s_probe_unsafe.fetch_add(1, std::memory_order_relaxed);
}

// The map entry holding ip: the last whose start is not above it, below the
// next one's start (or within 128 KiB for the last).
bool map_find(uintptr_t ip, uint32_t* key)
{
    const std::vector<samp_entry>& m = s_samp_map;
    size_t lo = 0, hi = m.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (m[mid].host <= ip)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0)
        return false;
    const samp_entry& e = m[lo - 1];
    const bool inside = lo < m.size() ? ip < m[lo].host : ip - e.host < LAST_ENTRY_REACH;
    if (!inside || (!e.is_spu && e.guest == 0))
        return false;
    *key = e.is_spu ? (e.guest | SPU_KEY) : e.guest;
    return true;
}

void count_guest(uint64_t tid, uint32_t key)
{
    ++s_samp.in_guest;
    for (thread_guest& t : s_samp.gthreads)
        if (t.tid == tid || t.tid == 0) {
            t.tid = tid;
            ++t.guest;
            break;
        }
    uint32_t slot = (key >> 2) & (FN_SLOTS - 1);
    for (uint32_t i = 0; i < FN_SLOTS; ++i, slot = (slot + 1) & (FN_SLOTS - 1)) {
        if (s_samp.fn_key[slot] == key || s_samp.fn_key[slot] == 0) {
            s_samp.fn_key[slot] = key;
            ++s_samp.fn_ct[slot];
            return;
        }
    }
}

thread_cats* cats_of(uint64_t tid)
{
    for (thread_cats& t : s_samp.cats)
        if (t.tid == tid || t.tid == 0) {
            t.tid = tid;
            return &t;
        }
    return nullptr;
}

void count_module(const char* name)
{
    for (module_count& m : s_samp.mods) {
        if (m.count != 0 && std::strncmp(m.name, name, MODULE_CHARS - 1) == 0) {
            ++m.count;
            return;
        }
    }
    for (module_count& m : s_samp.mods)
        if (m.count == 0 && m.name[0] == '\0') {
            std::snprintf(m.name, sizeof m.name, "%s", name);
            m.count = 1;
            return;
        }
}

void count_rva(uint64_t off)
{
    if (off > RVA_MAX)
        return;
    const uint32_t key = static_cast<uint32_t>(off >> 4) + 1;
    uint32_t slot = (key * 0x19B1u) & (RVA_SLOTS - 1);
    for (uint32_t i = 0; i < RVA_SLOTS; ++i, slot = (slot + 1) & (RVA_SLOTS - 1)) {
        if (s_samp.rva_key[slot] == key || s_samp.rva_key[slot] == 0) {
            s_samp.rva_key[slot] = key;
            ++s_samp.rva_ct[slot];
            return;
        }
    }
}

void record_rva(uint32_t off)
{
    unsafe_step();
    if (!s_samp.rva_file || s_samp.rva_failed)
        return;
    if (s_samp.rva_n == s_samp.rva_cap) {
        const uint32_t cap = s_samp.rva_cap ? s_samp.rva_cap * 2 : RVA_FIRST_CAP;
        void* grown = cap > s_samp.rva_cap ? std::realloc(s_samp.rvas, sizeof(uint32_t) * cap) : nullptr;
        if (!grown) {
            s_samp.rva_failed = true;
            return;
        }
        s_samp.rvas = static_cast<uint32_t*>(grown);
        s_samp.rva_cap = cap;
    }
    s_samp.rvas[s_samp.rva_n++] = off;
}

bool same_name_nocase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// What is done once the thread runs again: the host module of a sample outside
// translated code (the loader's lookup takes its lock), the offset buckets and
// the offset file.
void count_after(const sample& s)
{
    const uintptr_t base = host_program_base();
    const uint64_t off = s.ip >= base ? s.ip - base : UINT64_MAX;
    if (s.found) {
        if (thread_cats* c = cats_of(s.tid))
            ++c->guest;
    } else {
        unsafe_step();
        char name[MODULE_CHARS];
        uintptr_t module_base = 0;
        if (!host_module_of(s.ip, name, sizeof name, &module_base))
            std::snprintf(name, sizeof name, "%s", off <= RVA_MAX ? s_samp.program : "?");
        count_module(name);
        const bool system = same_name_nocase(name, SYSTEM_MODULE);
        if (thread_cats* c = cats_of(s.tid))
            ++(system ? c->system : c->other);
        if (!system)
            count_rva(off);
    }
    if (s_samp.rva_file)
        record_rva(off <= RVA_MAX ? static_cast<uint32_t>(off) : 0);
}

void thread_name(uint64_t tid, char* out, size_t size)
{
    char raw[64] = "";
    if (!host_thread_name_of(tid, raw, sizeof raw))
        raw[0] = '\0';
    size_t i = 0;
    for (; raw[i] && i + 1 < size && i < 63; ++i)
        out[i] = static_cast<unsigned char>(raw[i]) > 127 ? '?' : raw[i];
    out[i] = '\0';
}

double share(uint64_t part, uint64_t whole)
{
    return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// The index of the largest non-zero count (the lowest index among equals), or -1.
template <typename T, typename F>
int take_largest(T* items, uint32_t n, F count)
{
    int best = -1;
    for (uint32_t i = 0; i < n; ++i)
        if (count(items[i]) != 0 && (best < 0 || count(items[i]) > count(items[best])))
            best = static_cast<int>(i);
    return best;
}

void sampler_thread(void* arg)
{
    const uint32_t interval = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    s_samp.self_tid = host_thread_current_id();
    const uint64_t t0 = host_clock_ms();
    uint64_t due = ppu_samp_next_due(0);
    for (;;) {
        ppu_samp_round();
        host_sleep_ms(interval);
        const uint64_t t = host_clock_ms() - t0;
        if (t >= due) {
            ppu_samp_report(t);
            while (due <= t)
                due = ppu_samp_next_due(due);
        }
    }
}

struct poke_args {
    uint32_t ea, value, ms;
};

void poke_thread(void* arg)
{
    const poke_args p = *static_cast<poke_args*>(arg);
    delete static_cast<poke_args*>(arg);
    host_log_raw(host_log_stream::err, "[poke] writing 0x%08X to guest 0x%08X every %ums (FABRICATED state)\n", p.value,
                 p.ea, p.ms);
    host_log_flush(host_log_stream::err);
    for (;;) {
        uint8_t* word = (p.ea & 3) == 0 ? vm_span(p.ea, 4) : nullptr;
        if (word) {
            std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(word))
                .exchange(__builtin_bswap32(p.value), std::memory_order_acq_rel);
            const int32_t n = std::min<int32_t>(g_resv_ctx_n.load(std::memory_order_acquire), PPU_RESV_MAX_CTXS);
            for (int32_t i = 0; i < n; ++i)
                if (ppu_context* ctx = g_resv_ctxs[i].load(std::memory_order_acquire))
                    if (ppu_resv_addr_load(ctx) == p.ea)
                        ppu_resv_addr_store(ctx, PPU_RESV_BROKEN);
        }
        host_sleep_ms(p.ms);
    }
}

void start_thread(host_thread_fn fn, void* arg, const char* name)
{
    host_thread_options opt;
    opt.name = name;
    if (host_thread* t = host_thread_create(fn, arg, opt))
        host_thread_close(t);
}

} // namespace

bool ppu_samp_init()
{
    s_samp.inited = true;
    s_samp.boot_tid = host_thread_current_id();
    s_samp.main_only = s_switches.main_only.on();
    s_samp.drain_only = s_switches.drain_only.on();
    const std::string exe = host_module_path();
    const size_t slash = exe.rfind('/');
    std::snprintf(s_samp.program, sizeof s_samp.program, "%s",
                  slash == std::string::npos ? exe.c_str() : exe.c_str() + slash + 1);

    std::vector<ppu_host_guest_pair> pairs(ppu_registry_snapshot(nullptr, 0));
    pairs.resize(std::min<size_t>(ppu_registry_snapshot(pairs.data(), static_cast<uint32_t>(pairs.size())),
                                  pairs.size()));
    s_samp_map.clear();
    for (const ppu_host_guest_pair& p : pairs)
        s_samp_map.push_back({p.host, p.guest, 0});
    std::vector<ppu_host_guest_pair> spu;
    if (g_ppu_hooks.spu_functions) {
        spu.resize(g_ppu_hooks.spu_functions(nullptr, 0));
        spu.resize(std::min<size_t>(g_ppu_hooks.spu_functions(spu.data(), static_cast<uint32_t>(spu.size())),
                                    spu.size()));
    }
    for (const ppu_host_guest_pair& p : spu)
        s_samp_map.push_back({p.host, p.guest, 1});
    std::sort(s_samp_map.begin(), s_samp_map.end(), [](const samp_entry& a, const samp_entry& b) {
        return a.host != b.host ? a.host < b.host : a.guest < b.guest;
    });
    s_samp_map.erase(std::unique(s_samp_map.begin(), s_samp_map.end(),
                                 [](const samp_entry& a, const samp_entry& b) { return a.host == b.host; }),
                     s_samp_map.end());
    const auto spu_entries = static_cast<uint32_t>(
        std::count_if(s_samp_map.begin(), s_samp_map.end(), [](const samp_entry& e) { return e.is_spu != 0; }));
    host_log(ppu_samp_log, "map: %llu PPU + %u SPU entries\n",
             static_cast<unsigned long long>(s_samp_map.size() - spu_entries), spu_entries);
    if (!s_samp_map.empty()) {
        const samp_entry& low = s_samp_map.front();
        uintptr_t start = 0;
        const bool covered = host_unwind_function_start(low.host, &start);
        host_log(ppu_samp_log, "pdata self-check: func_%08X at %p -> %s\n", low.guest,
                 reinterpret_cast<void*>(low.host),
                 !covered            ? "NO .pdata entry -- exact mode cannot see guest code"
                 : start == low.host ? "resolves, start MATCHES"
                 : "resolves, start differs");
    }
    if (s_switches.rvas.nonempty()) {
        char path[1200];
        if (ppu_diag_log_path("samp_rvas.txt", path, sizeof path))
            s_samp.rva_file = host_file_open_mode(path, "w");
    }
    host_log_flush(host_log_stream::err);
    return !s_samp_map.empty();
}

bool ppu_samp_take(uint64_t tid)
{
    host_thread_regs regs;
    if (!host_thread_hold(tid, &regs, HOLD_TIMEOUT_MS))
        return false;
    s_held.store(1, std::memory_order_relaxed);
    sample s{tid, regs.ip, false, 0};
    s.found = map_find(regs.ip, &s.key);
    if (!s.found && s_samp.main_only && regs.sp) {
        const size_t got = host_read_safe(regs.sp, s_samp.stack, sizeof s_samp.stack) / sizeof(uint64_t);
        for (size_t i = 0; i < got && !s.found; ++i)
            s.found = map_find(static_cast<uintptr_t>(s_samp.stack[i]), &s.key);
    }
    ++s_samp.total;
    if (s.found)
        count_guest(tid, s.key);
    s_held.store(0, std::memory_order_relaxed);
    host_thread_release();
    s_probe_samples.fetch_add(1, std::memory_order_relaxed);
    count_after(s);
    return true;
}

void ppu_samp_round()
{
    const uint64_t self = host_thread_current_id();
    if (s_samp.main_only) {
        if (s_samp.boot_tid != self)
            ppu_samp_take(s_samp.boot_tid);
        return;
    }
    if (s_samp.drain_only) {
        const uint64_t drain = g_ppu_hooks.gcm_drain_tid ? g_ppu_hooks.gcm_drain_tid() : 0;
        s_samp.drain_tid = drain;
        if (drain != 0 && drain != self)
            ppu_samp_take(drain);
        return;
    }
    const uint32_t n = host_thread_list(s_samp.threads, THREADS_MAX);
    for (uint32_t i = 0; i < n; ++i)
        if (s_samp.threads[i] != self)
            ppu_samp_take(s_samp.threads[i]);
}

uint64_t ppu_samp_next_due(uint64_t t_ms)
{
    for (uint64_t d : {500ull, 1000ull, 2000ull, 4000ull, 8000ull})
        if (t_ms < d)
            return d;
    return t_ms < 18000 ? 18000 : t_ms + 10000 - (t_ms - 8000) % 10000;
}

void ppu_samp_report(uint64_t t_ms)
{
    samp_state& s = s_samp;
    host_log(ppu_samp_log, "--- report at t=%llums ---\n", static_cast<unsigned long long>(t_ms));
    host_log(ppu_samp_log, "%llu samples, %llu in guest code (%.1f%%)\n", static_cast<unsigned long long>(s.total),
             static_cast<unsigned long long>(s.in_guest), share(s.in_guest, s.total));
    for (int k = 0; k < 12; ++k) {
        const int i = take_largest(s.fn_ct, FN_SLOTS, [](uint64_t c) { return c; });
        if (i < 0)
            break;
        const uint32_t key = s.fn_key[i];
        host_log(ppu_samp_log, "  %5.1f%%  %s%08X  (%llu)\n", share(s.fn_ct[i], s.in_guest),
                 (key & SPU_KEY) ? "spu_LS_" : "func_", key & ~SPU_KEY, static_cast<unsigned long long>(s.fn_ct[i]));
        s.fn_ct[i] = 0;
    }
    for (int k = 0; k < 8; ++k) {
        const int i = take_largest(s.mods, MODULES, [](const module_count& m) { return m.count; });
        if (i < 0)
            break;
        host_log(ppu_samp_log, "host %5.1f%%  %-30s (%llu)\n", share(s.mods[i].count, s.total), s.mods[i].name,
                 static_cast<unsigned long long>(s.mods[i].count));
        s.mods[i].count = 0;
    }
    char name[64];
    uint64_t guest_all = 0;
    for (const thread_guest& t : s.gthreads)
        guest_all += t.guest;
    for (int k = 0; k < 5; ++k) {
        const int i = take_largest(s.gthreads, GUEST_THREADS, [](const thread_guest& t) { return t.guest; });
        if (i < 0)
            break;
        thread_name(s.gthreads[i].tid, name, sizeof name);
        host_log(ppu_samp_log, "guest-tid %u: %llu samples (%5.1f%% of guest) '%s'\n",
                 static_cast<uint32_t>(s.gthreads[i].tid), static_cast<unsigned long long>(s.gthreads[i].guest),
                 share(s.gthreads[i].guest, guest_all), name);
        s.gthreads[i].guest = 0;
    }
    for (const thread_cats& t : s.cats) {
        if (t.tid == 0 || t.guest + t.system + t.other <= 19)
            continue;
        thread_name(t.tid, name, sizeof name);
        host_log(ppu_samp_log, "tid %-6u guest=%-5llu ntdll=%-5llu other=%-5llu '%s'\n",
                 static_cast<uint32_t>(t.tid), static_cast<unsigned long long>(t.guest),
                 static_cast<unsigned long long>(t.system), static_cast<unsigned long long>(t.other), name);
    }
    for (int k = 0; k < 25; ++k) {
        const int i = take_largest(s.rva_ct, RVA_SLOTS, [](uint64_t c) { return c; });
        if (i < 0)
            break;
        host_log(ppu_samp_log, "rva 0x%08X %5.1f%% (%llu)\n", (s.rva_key[i] - 1) << 4, share(s.rva_ct[i], s.total),
                 static_cast<unsigned long long>(s.rva_ct[i]));
        s.rva_ct[i] = 0;
    }
    std::memset(s.rva_key, 0, sizeof s.rva_key);
    std::memset(s.rva_ct, 0, sizeof s.rva_ct);
    std::memset(s.cats, 0, sizeof s.cats);
    s.total = 0;
    s.in_guest = 0;
    host_log_flush(host_log_stream::err);
    if (s.rva_file) {
        char line[32];
        const int n = std::snprintf(line, sizeof line, "# %llu ms\n", static_cast<unsigned long long>(host_clock_ms()));
        host_file_write(s.rva_file, line, static_cast<size_t>(n));
        for (uint32_t i = 0; i < s.rva_n; ++i) {
            const int m = std::snprintf(line, sizeof line, "%x\n", s.rvas[i]);
            host_file_write(s.rva_file, line, static_cast<size_t>(m));
        }
        host_file_flush(s.rva_file);
        s.rva_n = 0;
    }
}

void ps3_sampler_start()
{
    if (s_started.exchange(1, std::memory_order_acq_rel))
        return;
    const uint32_t poke_ea = static_cast<uint32_t>(s_switches.poke_addr.uint_or(16, 0));
    if (poke_ea != 0) {
        const uint64_t ms = s_switches.poke_ms.uint_or(10, 10);
        start_thread(poke_thread,
                     new poke_args{poke_ea, static_cast<uint32_t>(s_switches.poke_val.uint_or(16, 0)),
                                   ms == 0 ? 1u : static_cast<uint32_t>(std::min<uint64_t>(ms, UINT32_MAX))},
                     "ps3_poke");
    }
    if (!s_switches.sample.on())
        return;
    int64_t interval = 0;
    if (!s_switches.sample.decimal(&interval) || interval <= 0 || interval > 60000)
        interval = DEFAULT_INTERVAL_MS;
    ppu_samp_init();
    host_log(ppu_samp_log, "sampling every %u ms\n", static_cast<uint32_t>(interval));
    host_log_flush(host_log_stream::err);
    start_thread(sampler_thread, reinterpret_cast<void*>(static_cast<uintptr_t>(interval)), "ps3_sampler");
}

ppu_samp_probe ppu_samp_probe_read()
{
    return {s_probe_samples.load(), s_probe_unsafe.load()};
}

void ppu_samp_reset_for_tests()
{
    if (s_samp.rva_file)
        host_file_close(s_samp.rva_file);
    std::free(s_samp.rvas);
    std::vector<samp_entry>().swap(s_samp_map);
    std::memset(&s_samp, 0, sizeof s_samp);
    s_probe_samples.store(0);
    s_probe_unsafe.store(0);
}

HOST_STATE_UNIT(ppu_sampler, host_floor::ppu, ppu_samp_reset_for_tests);

// The observation points this family watches.
namespace {

void sampler_entry_run()
{
    ps3_sampler_start();
}

} // namespace

void ppu_samp_attach(ppu_observers& obs)
{
    if (s_switches.sample.on())
        obs.entry_run = sampler_entry_run;
}
