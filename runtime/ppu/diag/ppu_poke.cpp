// The loader's diagnostic poke and keep threads. Each holds its entries in a
// heap record that lives as long as the process, wakes every 2 ms and writes the
// held values back; nothing joins them and their handles are closed at once.
#include "runtime/ppu/diag/ppu_poke.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_thread.h"
#include "runtime/ppu/diag/ppu_guard.h"
#include "runtime/vm/vm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct poke_env {
    host_switch poke8{"PPU_POKE8", host_switch_kind::text, host_floor::ppu, "",
                "holds up to 8 guest bytes at fixed values (\"address:value,...\", hex)"};
    host_switch poke{"PPU_POKE", host_switch_kind::text, host_floor::ppu, "",
                "holds up to 8 guest words at fixed values (\"address:value,...\", hex)"};
    host_switch keep_ea{"PPU_KEEP_EA", host_switch_kind::text, host_floor::ppu, "",
                "restores a guest range to its loaded bytes whenever it changes"};
    host_switch after_ms{"PPU_POKE_AFTER_MS", host_switch_kind::integer, host_floor::ppu, "0",
                "milliseconds before the byte pokes begin"};
};
HOST_SWITCHES(poke_env) s_switches;

} // namespace

namespace {

constexpr uint32_t kHoldPeriodMs = 2;
constexpr uint32_t kKeepDefaultLen = 4096;
constexpr uint32_t kKeepReportMax = 8;

struct poke_list {
    uint32_t n = 0;
    ppu_poke_entry e[PPU_POKE_MAX_ENTRIES];
    uint64_t after_ms = 0;
};

struct keep_range {
    uint32_t ea = 0;
    uint64_t len = 0;
    uint8_t* snapshot = nullptr;
};

// The limit the held addresses are checked against: ppu_vm_size, or the whole space.
uint64_t guest_limit()
{
    return ppu_vm_size ? uint64_t(ppu_vm_size) : VM_GUEST_SPACE;
}

void start_detached(host_thread_fn fn, void* arg, const char* name)
{
    host_thread_options opt;
    opt.stack_size = 64 * 1024;
    opt.name = name;
    if (host_thread* t = host_thread_create(fn, arg, opt))
        host_thread_close(t);
}

// PPU_POKE8: bytes stored straight into guest memory.
struct P8 {
    static void go(void* arg)
    {
        const poke_list* p = static_cast<const poke_list*>(arg);
        if (p->after_ms)
            host_sleep_ms(p->after_ms);
        for (;;) {
            for (uint32_t i = 0; i < p->n; ++i) {
                if (ppu_vm_size == 0 || p->e[i].ea < ppu_vm_size)
                    __atomic_store_n(vm_base + p->e[i].ea, static_cast<uint8_t>(p->e[i].value), __ATOMIC_RELAXED);
            }
            host_sleep_ms(kHoldPeriodMs);
        }
    }
};

// PPU_POKE: words stored through the slow-path writer.
struct P {
    static void go(void* arg)
    {
        const poke_list* p = static_cast<const poke_list*>(arg);
        for (;;) {
            for (uint32_t i = 0; i < p->n; ++i) {
                if (uint64_t(p->e[i].ea) + 4 <= guest_limit())
                    vm_write32(p->e[i].ea, p->e[i].value);
            }
            host_sleep_ms(kHoldPeriodMs);
        }
    }
};

// PPU_KEEP_EA: the range is put back whenever it differs from the snapshot.
struct R {
    static void go(void* arg)
    {
        const keep_range* k = static_cast<const keep_range*>(arg);
        uint8_t* live = vm_base + k->ea;
        uint32_t restored = 0;
        for (;;) {
            if (std::memcmp(live, k->snapshot, k->len) != 0) {
                std::memcpy(live, k->snapshot, k->len);
                if (restored < kKeepReportMax) {
                    ++restored;
                    host_log_raw(host_log_stream::err, "[keep] restored 0x%08X%c", k->ea, '\n');
                }
            }
            host_sleep_ms(kHoldPeriodMs);
        }
    }
};

const char* switch_text(const host_switch& sw)
{
    const char* v = sw.text();
    return v && *v ? v : nullptr;
}

void start_poke8(const char* text)
{
    poke_list* p = new poke_list;
    p->n = ppu_poke_parse(text, p->e);
    if (p->n == 0) {
        delete p;
        return;
    }
    p->after_ms = s_switches.after_ms.uint_or(0, 0);
    for (uint32_t i = 0; i < p->n; ++i)
        host_log_raw(host_log_stream::err, "[poke8] holding 0x%08X = 0x%02X%c", p->e[i].ea, p->e[i].value & 0xFF, '\n');
    start_detached(P8::go, p, "ppu poke8");
}

void start_poke(const char* text)
{
    poke_list* p = new poke_list;
    p->n = ppu_poke_parse(text, p->e);
    if (p->n == 0) {
        delete p;
        return;
    }
    for (uint32_t i = 0; i < p->n; ++i)
        host_log_raw(host_log_stream::err, "[poke] holding 0x%08X = 0x%X%c", p->e[i].ea, p->e[i].value, '\n');
    start_detached(P::go, p, "ppu poke");
}

void start_keep(const char* text)
{
    char* end = nullptr;
    const uint32_t ea = static_cast<uint32_t>(std::strtoul(text, &end, 16));
    uint64_t len = kKeepDefaultLen;
    if (*end == ':')
        len = std::strtoull(end + 1, nullptr, 0);
    const uint64_t limit = guest_limit();
    if (len == 0 || ea > limit || len > limit - ea)
        return;
    keep_range* k = new keep_range;
    k->ea = ea;
    k->len = len;
    k->snapshot = new (std::nothrow) uint8_t[k->len];
    if (!k->snapshot) {
        delete k;
        return;
    }
    std::memcpy(k->snapshot, vm_base + ea, k->len);
    host_log_raw(host_log_stream::err, "[keep] snapshotting 0x%08X..0x%08X and restoring it%c", ea,
                 static_cast<uint32_t>(ea + len), '\n');
    start_detached(R::go, k, "ppu keep");
}

} // namespace

uint32_t ppu_poke_parse(const char* text, ppu_poke_entry* out)
{
    uint32_t n = 0;
    const char* p = text;
    while (n < PPU_POKE_MAX_ENTRIES) {
        while (*p == ',' || *p == ' ')
            ++p;
        char* end = nullptr;
        unsigned long ea = std::strtoul(p, &end, 16);
        if (end == p)
            break;
        p = end;
        if (*p == ':')
            ++p;
        unsigned long value = std::strtoul(p, &end, 16);
        p = end;
        out[n++] = {static_cast<uint32_t>(ea), static_cast<uint32_t>(value)};
    }
    return n;
}

void ppu_load_diag_switches()
{
    if (!vm_base)
        return;
    if (const char* t = switch_text(ppu_guard_switch_ea()))
        ppu_guard_page(static_cast<uint32_t>(std::strtoul(t, nullptr, 16)));
    if (const char* t = switch_text(s_switches.poke8))
        start_poke8(t);
    if (const char* t = switch_text(s_switches.poke))
        start_poke(t);
    if (const char* t = switch_text(s_switches.keep_ea))
        start_keep(t);
}
