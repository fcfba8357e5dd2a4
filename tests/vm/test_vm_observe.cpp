// The observation points of the slow-path accessors: each one hands its event
// to an attached observer, a detached one leaves the access as it would be
// without any observer (same value, same memory, nothing printed), and the
// diagnostics' install attaches each family where its switch is on.
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_diag.h"
#include "runtime/vm/vm_observe.h"
#include "tests/kit/text.h"
#include "tests/vm/vm_diag_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFullPathLimit = 0xF0000000;   // nonzero: every access takes the full path

std::vector<std::string> s_events;
bool s_drop = false;   // what the recording null_store and sweep_store observers answer

void record(const char* point, uint32_t ea, uint64_t value, int width)
{
    char line[96];
    std::snprintf(line, sizeof line, "%s 0x%08X 0x%llX w%d", point, ea, static_cast<unsigned long long>(value), width);
    s_events.emplace_back(line);
}

// One recording observer per point.
vm_access_observers recorders()
{
    vm_access_observers o{};
    o.out_of_range = [](uint32_t ea, int width) { record("out_of_range", ea, 0, width); };
    o.read_begin = [](uint32_t ea, int width, uintptr_t) { record("read_begin", ea, 0, width); };
    o.read_done = [](uint32_t ea, uint64_t value, int width, uintptr_t) { record("read_done", ea, value, width); };
    o.null_read = [](uint32_t ea, int width, uintptr_t) { record("null_read", ea, 0, width); };
    o.store_begin = [](uint32_t ea, uint64_t value, int width, uintptr_t) { record("store_begin", ea, value, width); };
    o.store_made = [](uint32_t ea, uint64_t value, int width, uintptr_t) { record("store_made", ea, value, width); };
    o.null_store = [](uint32_t ea, uint64_t value, int width, uintptr_t) {
        record("null_store", ea, value, width);
        return s_drop;
    };
    o.sweep_store = [](uint32_t ea) {
        record("sweep_store", ea, 0, 0);
        return s_drop;
    };
    o.window_store = [](uint32_t ea, uint64_t value, int width) { record("window_store", ea, value, width); };
    return o;
}

class VmObserve : public VmDiagTest {
protected:
    void SetUp() override
    {
        VmDiagTest::SetUp();
        s_events.clear();
        s_drop = false;
    }
    // Every point detached but `keep`.
    template <typename F>
    static void attach_only(F vm_access_observers::*keep)
    {
        const vm_access_observers all = recorders();
        vm_access_observers o{};
        o.*keep = all.*keep;
        g_vm_observers = o;
    }
    static void detach_all() { g_vm_observers = {}; }
};

// Each read point: the event an attached observer sees, then the same read
// with every observer detached, which answers the same value and prints nothing.
TEST_F(VmObserve, ReadPointsShowTheirEventAndCostNothingDetached)
{
    poke_be32(0x10000100, 0x11223344);
    poke_be32(0x00000100, 0x55667788);
    struct read_case {
        const char* point;
        void (*attach)();
        void (*arm)();
        uint32_t (*read)();
        uint32_t expect_value;
        const char* expect_event;
    };
    const read_case cases[] = {
        {"out_of_range", [] { attach_only(&vm_access_observers::out_of_range); },
         [] { ppu_vm_size = 0x20000000; }, [] { return vm_read32(0x30000000); }, 0, "out_of_range 0x30000000 0x0 w4"},
        {"read_begin", [] { attach_only(&vm_access_observers::read_begin); }, [] { g_vm_read_watch = 1; },
         [] { return static_cast<uint32_t>(vm_read16(0x10000100)); }, 0x1122, "read_begin 0x10000100 0x0 w2"},
        {"read_done", [] { attach_only(&vm_access_observers::read_done); }, [] { ppu_vm_size = kFullPathLimit; },
         [] { return vm_read32(0x10000100); }, 0x11223344, "read_done 0x10000100 0x11223344 w4"},
        {"null_read", [] { attach_only(&vm_access_observers::null_read); }, [] { ppu_vm_size = kFullPathLimit; },
         [] { return static_cast<uint32_t>(vm_read64(0x00000100) >> 32); }, 0x55667788, "null_read 0x00000100 0x0 w8"},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.point);
        s_events.clear();
        c.attach();
        c.arm();
        uint32_t seen = 0;
        std::string err = err_of([&] { seen = c.read(); });
        EXPECT_EQ(seen, c.expect_value);
        ASSERT_EQ(s_events.size(), 1u);
        EXPECT_EQ(s_events[0], c.expect_event);
        EXPECT_EQ(err, "");

        s_events.clear();
        detach_all();
        err = err_of([&] { seen = c.read(); });
        EXPECT_EQ(seen, c.expect_value) << "a detached point changes nothing";
        EXPECT_TRUE(s_events.empty());
        EXPECT_EQ(err, "");
        ppu_vm_size = 0;
        g_vm_read_watch = 0;
    }
}

// Each store point likewise: the event, the store's fate when the observer
// decides it, and the store as the accessor's own rule makes it when detached.
TEST_F(VmObserve, StorePointsShowTheirEventAndCostNothingDetached)
{
    struct store_case {
        const char* point;
        void (*attach)();
        void (*arm)();
        void (*store)();
        uint32_t ea;
        uint32_t attached_word;   // the word after the store with the observer attached
        uint32_t detached_word;   // and with every observer detached
        std::vector<std::string> expect_events;
    };
    const store_case cases[] = {
        {"store_begin", [] { attach_only(&vm_access_observers::store_begin); }, [] { g_vm_store_watch = 1; },
         [] { vm_write64(0x10000200, 0x0102030405060708ull); }, 0x10000204, 0x05060708, 0x05060708,
         {"store_begin 0x10000200 0x1020304 w4", "store_begin 0x10000204 0x5060708 w4"}},
        {"store_made", [] { attach_only(&vm_access_observers::store_made); }, [] { ppu_vm_size = kFullPathLimit; },
         [] { vm_write32(0x10000300, 0xCAFEF00D); }, 0x10000300, 0xCAFEF00D, 0xCAFEF00D,
         {"store_made 0x10000300 0xCAFEF00D w4"}},
        // The observer lets the null-page store through; detached, the rule drops it.
        {"null_store", [] { attach_only(&vm_access_observers::null_store); }, [] { s_drop = false; },
         [] { vm_write32(0x00000020, 0x12345678); }, 0x00000020, 0x12345678, 0,
         {"null_store 0x00000020 0x12345678 w4"}},
        // The observer drops a store of the sweep; detached, it is made.
        {"sweep_store", [] { attach_only(&vm_access_observers::sweep_store); },
         [] {
             s_drop = true;
             g_null_sweep_hi = 1;
         },
         [] { vm_write32(0x10000400, 0x9ABCDEF0); }, 0x10000400, 0, 0x9ABCDEF0, {"sweep_store 0x10000400 0x0 w0"}},
        {"window_store", [] { attach_only(&vm_access_observers::window_store); },
         [] {
             g_ww_lo = 0x10000500;
             g_ww_hi = 0x10000520;
         },
         [] { vm_rt::vm_write32(0x10000510, 0x0BADC0DE); }, 0x10000510, 0x0BADC0DE, 0x0BADC0DE,
         {"window_store 0x10000510 0xBADC0DE w4"}},
    };
    for (const store_case& c : cases) {
        SCOPED_TRACE(c.point);
        poke_be32(c.ea, 0);
        s_events.clear();
        c.attach();
        c.arm();
        std::string err = err_of(c.store);
        EXPECT_EQ(peek_be32(c.ea), c.attached_word);
        EXPECT_EQ(s_events, c.expect_events);
        EXPECT_EQ(err, "");

        poke_be32(c.ea, 0);
        s_events.clear();
        detach_all();
        err = err_of(c.store);
        EXPECT_EQ(peek_be32(c.ea), c.detached_word) << "a detached point leaves the accessor's own rule";
        EXPECT_TRUE(s_events.empty());
        EXPECT_EQ(err, "");
        ppu_vm_size = 0;
        g_vm_store_watch = 0;
        g_null_sweep_hi = 0;
        g_ww_lo = 0;
        g_ww_hi = 0;
    }
}

// With every switch off the common case raises no point at all: plain reads
// and stores never reach an observer.
TEST_F(VmObserve, TheCommonCaseRaisesNoPoint)
{
    with_env({});
    poke_be32(0x10000600, 0x01020304);
    // The first read and store decide the gates that wait for them.
    vm_read32(0x10000600);
    vm_write32(0x10000604, 0);
    g_vm_observers = recorders();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(vm_read32(0x10000600), 0x01020304u);
        vm_write32(0x10000604, 7);
    }
    EXPECT_EQ(peek_be32(0x10000604), 7u);
    EXPECT_TRUE(s_events.empty());
}

// Which families the install attaches, by switch; the rest stay detached and
// cost their accessors one test of a null entry.
TEST_F(VmObserve, TheInstallAttachesEachDiagnosticWhereItsSwitchIsOn)
{
    struct attach_case {
        const char* var;
        const char* value;
        bool read_begin, null_read, store_made;
    };
    const attach_case cases[] = {
        {nullptr, nullptr, false, true, false},
        {"PPU_RWATCH", "10001000", true, true, false},
        {"PPU_RWATCH", "", false, true, false},   // empty: the watch is off
        {"PS3_NULL_READ", "0", false, false, false},
        {"PS3_NULL_READ", "1", false, true, false},
        {"PT", "1234", false, true, true},
    };
    for (const attach_case& c : cases) {
        SCOPED_TRACE(c.var ? c.var : "none");
        with_env({{"PPU_RWATCH", nullptr}, {"PS3_NULL_READ", nullptr}, {"PT", nullptr}});
        if (c.var)
            with_env({{c.var, c.value}});
        EXPECT_EQ(g_vm_observers.read_begin != nullptr, c.read_begin);
        EXPECT_EQ(g_vm_observers.null_read != nullptr, c.null_read);
        EXPECT_EQ(g_vm_observers.store_made != nullptr, c.store_made);
        EXPECT_EQ(g_vm_read_watch.load() == 0, !c.read_begin) << "a detached read watch leaves the reads' gate shut";
        // The reports that are on by default, and the store watches, always attach.
        EXPECT_NE(g_vm_observers.out_of_range, nullptr);
        EXPECT_NE(g_vm_observers.read_done, nullptr);
        EXPECT_NE(g_vm_observers.store_begin, nullptr);
        EXPECT_NE(g_vm_observers.null_store, nullptr);
        EXPECT_NE(g_vm_observers.sweep_store, nullptr);
        EXPECT_NE(g_vm_observers.window_store, nullptr);
    }
}

} // namespace
