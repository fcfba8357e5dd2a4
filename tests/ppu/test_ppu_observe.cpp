// The PPU core's observation points: an attached observer sees each event with
// its arguments at the moment the core raises it, and a point nobody watches
// leaves no trace: the same output, the same registers and guest words as a
// run with a silent observer attached.
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_loader.h"
#include "runtime/ppu/ppu_observe.h"
#include "runtime/ppu/ppu_observe_probe.h"
#include "runtime/ppu/ppu_prx.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_run.h"
#include "runtime/ppu/ppu_syscall_table.h"
#include "runtime/ppu/ppu_thread.h"
#include "runtime/vm/vm.h"
#include "tests/kit/elf_builder.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// run() registers fn_a here, and the descriptors built for the module and the ELF image carry this
// address as their code word.
constexpr uint32_t kFnA = 0x00010100;
constexpr uint32_t kUnknown = 0x00500000;   // never registered
constexpr uint32_t kGarbage = 0x20000000;   // no code at all
constexpr uint32_t kSp = 0x0FE80000;
constexpr uint32_t kLr = 0x00012344;
constexpr uint32_t kBuf = 0x00300000;
constexpr uint32_t kNidPlain = 0x12345678;
constexpr uint32_t kNidCtx = 0x23456789;
constexpr uint32_t kNidMissing = 0x0BADBAD0;
constexpr uint32_t kNidModule = 0x11111111;
constexpr uint32_t kNidProcessExit = 0xE6F2C1E7;
constexpr uint32_t kModuleBase = 0x00040000;
constexpr uint32_t kScUserMemorySize = 352;
constexpr uint32_t kScSleep = 141;            // sleeps r3 microseconds
constexpr uint32_t kScTest = 500;             // an empty slot of the kernel's table
// span_begin hands this value out and the two span observers must get it back unchanged, as
// begin=42.
constexpr uint64_t kSpanBegin = 42;

// The observers are lambdas without captures, so they have no place of their own for results and
// share this list. run() empties it before raising a point and copies it afterwards.
std::vector<std::string> g_events;

// The attribute lets the compiler check the arguments against the format. A line longer than 159
// characters is cut, which would make it differ from the expected text.
__attribute__((format(printf, 1, 2))) void note(const char* fmt, ...)
{
    char line[160];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    g_events.emplace_back(line);
}

// Registers are 64 bits wide. Cutting them to an unsigned int makes them fit %u and %08X, at the
// price of hiding the upper half.
unsigned lo(uint64_t v)
{
    return static_cast<unsigned>(v & 0xFFFFFFFFu);
}

// The result differs from the 7 that guest() puts in r3, so a note tells whether it was taken
// before the function ran (0x7) or after (0xA).
void fn_a(ppu_context* ctx)
{
    ctx->gpr[3] = 0xA;
}

// Called with r3 = 7 it answers 8, the value import_result must report.
uint64_t plain_handler(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return r3 + 1;
}

void ctx_handler(ppu_context* ctx)
{
    ctx->gpr[3] = 0xC;
}

// Doubling makes a second execution visible: 7 becomes 0xE after one run and would become 0x1C
// after two.
int64_t table_handler(ppu_context* ctx)
{
    return static_cast<int64_t>(ctx->gpr[3] * 2);
}

// The expected strings in cases() rest on these values: tid=5, lr=0x00012344 and r3=0x7. Changing
// one here means changing them there.
ppu_context guest()
{
    return PpuContextBuilder().stack(kSp).lr(kLr).thread(5).r(3, 7).build();
}

// bctrl: the call, then the drain loop.
void bctrl(ppu_context* ctx, uint32_t target)
{
    // ps3_indirect_call takes nothing but the context, so the target has to be in ctr before the
    // call.
    ctx->ctr = target;
    ps3_indirect_call(ctx);
    ppu_drain(ctx);
}

// The syscall number travels in r11 and the first argument in r3, replacing the 7 that guest()
// left there.
ppu_context sc(uint32_t num, uint64_t r3 = 7)
{
    ppu_context ctx = guest();
    ctx.gpr[11] = num;
    ctx.gpr[3] = r3;
    return ctx;
}

// The registers a point could touch, as text.
std::string regs(const ppu_context& ctx)
{
    // The six values take at most 16 hex digits each, 96 in all, and the labels and spaces add 24,
    // so 160 bytes hold the line without cutting it.
    char line[160];
    std::snprintf(line, sizeof line, "r1=%llX r2=%llX r3=%llX r4=%llX ctr=%llX lr=%llX",
                  static_cast<unsigned long long>(ctx.gpr[1]), static_cast<unsigned long long>(ctx.gpr[2]),
                  static_cast<unsigned long long>(ctx.gpr[3]), static_cast<unsigned long long>(ctx.gpr[4]),
                  static_cast<unsigned long long>(ctx.ctr), static_cast<unsigned long long>(ctx.lr));
    return line;
}

// A module whose export kNidModule is served by kFnA.
void load_module()
{
    // The descriptor is copied to offset 0x10 of a 0x20-byte image with no bounds check, so it
    // must not exceed 16 bytes. The export entry below names the same offset, and the two have to
    // move together.
    uint8_t image[0x20] = {};
    const std::vector<uint8_t> opd = elf_opd(kFnA, 0x00028000);
    std::copy(opd.begin(), opd.end(), image + 0x10);
    const prx_export_entry exports[] = {{kNidModule, 0x10}};
    prx_module_desc d{"libobserved", kModuleBase, image, sizeof image, nullptr, 0, exports, 1};
    prx_load_module(&d, nullptr);
}

// One observation point: how to watch it, how to raise it, what the watcher
// sees. The action answers the state it left.
struct point_case {
    const char* name;
    // A plain function pointer, so that it can be kept in g_watch. It fills in the handlers its
    // case needs and leaves the others as they are.
    void (*watch)(ppu_observers& obs);
    std::function<std::string()> raise;
    // Compared as a whole list, so an extra event, a missing one or a swapped order fails the
    // case.
    std::vector<std::string> seen;
};

std::string icall(uint32_t target)
{
    ppu_context ctx = guest();
    bctrl(&ctx, target);
    return regs(ctx);
}

// Besides the registers, the state holds the doubleword at kSp + 40, so an observer that changes
// what the import leaves in that stack slot shows up in the comparison.
std::string import(uint32_t nid)
{
    ppu_context ctx = guest();
    ps3_hle_call(nid, &ctx);
    return regs(ctx) + " spill=" + std::to_string(vm_read64(kSp + 40));
}

// 352 writes its answer where r3 points: r3 0 asks nothing.
std::string syscall(uint32_t num)
{
    ppu_context ctx = sc(num, num == kScUserMemorySize ? 0 : 7);
    lv2_syscall(&ctx);
    return regs(ctx);
}

std::string console_write(const char* text)
{
    const size_t n = std::strlen(text);
    // The text is copied straight into guest memory. Bytes need no swapping, and the terminating
    // zero is left out because the length goes along in r5.
    std::memcpy(vm_base + kBuf, text, n);
    ppu_context ctx = sc(403, 0);
    ctx.gpr[4] = kBuf;
    ctx.gpr[5] = n;
    lv2_syscall(&ctx);
    return regs(ctx);
}

// Leaves a note of its own, so the span cases also check that the start is asked for before the
// end is reported.
bool span_begin(uint64_t* begin)
{
    note("span_begin");
    *begin = kSpanBegin;
    return true;
}

// Built once, on the first call, and then walked by both table tests. Each raise runs after run()
// has reset the runtime and registered the handlers, and must work with or without its watch
// attached.
const std::vector<point_case>& cases()
{
    static const std::vector<point_case> all = {
        {"icall_enter",
         [](ppu_observers& o) {
             o.icall_enter = [](ppu_context* c) { note("icall_enter tid=%u ctr=0x%08X", lo(c->tid), lo(c->ctr)); };
         },
         [] { return icall(kFnA); }, {"icall_enter tid=5 ctr=0x00010100"}},
        {"icall_target",
         [](ppu_observers& o) {
             // Answering true must leave the call to go on as usual, because the detached test
             // expects the same registers from a run without this handler. The r3 of 7 shows that
             // the target has not run yet.
             o.icall_target = [](ppu_context* c, uint32_t t) {
                 note("icall_target 0x%08X r3=0x%X", t, lo(c->gpr[3]));
                 return true;
             };
         },
         [] { return icall(kFnA); }, {"icall_target 0x00010100 r3=0x7"}},
        {"icall_resolved",
         [](ppu_observers& o) {
             o.icall_resolved = [](ppu_context*, uint32_t t) { note("icall_resolved 0x%08X", t); };
         },
         [] { return icall(kFnA); }, {"icall_resolved 0x00010100"}},
        {"icall_around",
         [](ppu_observers& o) {
             // The handler is called twice for one call: phase 0 sees the argument 7, phase 1 sees
             // the 0xA left by fn_a.
             o.icall_around = [](ppu_context* c, uint32_t t, int phase) {
                 note("icall_around 0x%08X %d r3=0x%X", t, phase, lo(c->gpr[3]));
             };
         },
         [] { return icall(kFnA); }, {"icall_around 0x00010100 0 r3=0x7", "icall_around 0x00010100 1 r3=0xA"}},
        {"icall_return",
         [](ppu_observers& o) {
             o.icall_return = [](ppu_context* c, uint32_t t) { note("icall_return 0x%08X r3=0x%X", t, lo(c->gpr[3])); };
         },
         [] { return icall(kFnA); }, {"icall_return 0x00010100 r3=0xA"}},
        {"icall_garbage",
         [](ppu_observers& o) {
             // 0x20000000 has to be told apart from 0x00500000 in the next case: neither has a
             // function registered, yet each raises an event of its own.
             o.icall_garbage = [](ppu_context* c) { note("icall_garbage ctr=0x%08X", lo(c->ctr)); };
         },
         [] { return icall(kGarbage); }, {"icall_garbage ctr=0x20000000"}},
        {"icall_unresolved",
         [](ppu_observers& o) {
             o.icall_unresolved = [](ppu_context* c) { note("icall_unresolved ctr=0x%08X", lo(c->ctr)); };
         },
         [] { return icall(kUnknown); }, {"icall_unresolved ctr=0x00500000"}},
        {"icall_null",
         [](ppu_observers& o) {
             // The action first makes a good call to kFnA and then one to 0. A single expected
             // note proves that the good call does not raise this point.
             o.icall_null = [](ppu_context* c) {
                 note("icall_null tid=%u lr=0x%08X r3=0x%X", lo(c->tid), lo(c->lr), lo(c->gpr[3]));
                 return false;
             };
         },
         [] { return icall(kFnA) + " " + icall(0); }, {"icall_null tid=5 lr=0x00012344 r3=0x7"}},
        // The null call's report asks for the stack beside it.
        {"guest_stack",
         [](ppu_observers& o) {
             // Answers true without a note, so the expected list holds nothing but the event from
             // guest_stack.
             o.icall_null = [](ppu_context*) { return true; };
             o.guest_stack = [](ppu_context* c, const char* tag) { note("guest_stack %s tid=%u", tag, lo(c->tid)); };
         },
         [] { return icall(0); }, {"guest_stack nc tid=5"}},
        {"host_chain",
         [](ppu_observers& o) { o.host_chain = [](const char* tag) { note("host_chain %s", tag); }; },
         [] { return console_write("Bad signature in block\n"); }, {"host_chain pool-corrupt"}},
        {"import_enter",
         [](ppu_observers& o) {
             o.import_enter = [](ppu_context* c, uint32_t nid) {
                 note("import_enter 0x%08X r3=0x%X", nid, lo(c->gpr[3]));
             };
         },
         [] { return import(kNidPlain); }, {"import_enter 0x12345678 r3=0x7"}},
        {"import_served (argument handler)",
         [](ppu_observers& o) {
             // The flag tells the two kinds of registration apart: true for a handler added with
             // ps3_hle_register, false for one added with ps3_hle_register_ctx, as in the next
             // case.
             o.import_served = [](ppu_context*, uint32_t nid, const char* name, bool plain) {
                 note("import_served 0x%08X %s %s", nid, name, plain ? "plain" : "ctx");
             };
         },
         [] { return import(kNidPlain); }, {"import_served 0x12345678 plainHandler plain"}},
        {"import_served (context handler)",
         [](ppu_observers& o) {
             o.import_served = [](ppu_context*, uint32_t nid, const char* name, bool plain) {
                 note("import_served 0x%08X %s %s", nid, name, plain ? "plain" : "ctx");
             };
         },
         [] { return import(kNidCtx); }, {"import_served 0x23456789 ctxHandler ctx"}},
        {"import_args",
         [](ppu_observers& o) {
             // Raised for an import that nothing serves, with the argument and the return address
             // still as guest() set them.
             o.import_args = [](ppu_context* c, uint32_t nid, uint32_t lr) {
                 note("import_args 0x%08X r3=0x%X lr=0x%08X", nid, lo(c->gpr[3]), lr);
             };
         },
         [] { return import(kNidMissing); }, {"import_args 0x0BADBAD0 r3=0x7 lr=0x00012344"}},
        {"import_result",
         [](ppu_observers& o) {
             // The result arrives as a parameter of its own: plain_handler turned 7 into 8.
             o.import_result = [](ppu_context*, uint32_t nid, const char* name, uint64_t result) {
                 note("import_result 0x%08X %s 0x%llX", nid, name, static_cast<unsigned long long>(result));
             };
         },
         [] { return import(kNidPlain); }, {"import_result 0x12345678 plainHandler 0x8"}},
        {"import_unresolved",
         [](ppu_observers& o) {
             o.import_unresolved = [](ppu_context*, uint32_t nid) { note("import_unresolved 0x%08X", nid); };
         },
         [] { return import(kNidMissing); }, {"import_unresolved 0x0BADBAD0"}},
        {"import_module",
         [](ppu_observers& o) { o.import_module = [](uint32_t nid) { note("import_module 0x%08X", nid); }; },
         [] {
             // The module is loaded as part of the action, because run() resets the runtime just
             // before it.
             load_module();
             return import(kNidModule);
         },
         {"import_module 0x11111111"}},
        {"import_process_exit",
         [](ppu_observers& o) {
             o.import_process_exit = [](const ppu_context* c) { note("import_process_exit r3=0x%X", lo(c->gpr[3])); };
         },
         [] { return import(kNidProcessExit); }, {"import_process_exit r3=0x7"}},
        {"import_span",
         [](ppu_observers& o) {
             // Both handlers are needed: span_begin supplies the start value and import_span gets
             // it back along with the caller's address and thread.
             o.span_begin = span_begin;
             o.import_span = [](uint32_t nid, uint32_t lr, uint32_t thread, uint64_t begin) {
                 note("import_span 0x%08X lr=0x%08X thread=%u begin=%llu", nid, lr, thread,
                      static_cast<unsigned long long>(begin));
             };
         },
         [] { return import(kNidPlain); }, {"span_begin", "import_span 0x12345678 lr=0x00012344 thread=5 begin=42"}},
        {"syscall_enter",
         [](ppu_observers& o) {
             o.syscall_enter = [](ppu_context* c, uint32_t num) {
                 note("syscall_enter %u r3=0x%X", num, lo(c->gpr[3]));
             };
         },
         [] { return syscall(kScUserMemorySize); }, {"syscall_enter 352 r3=0x0"}},
        {"syscall_handoff",
         [](ppu_observers& o) {
             // The host return address differs between builds and runs, so the note tells just
             // whether there is one. The action makes two syscalls, and the expected list has 141
             // but not 500.
             o.syscall_handoff = [](ppu_context* c, uint32_t num, uintptr_t host_ret, uint32_t lr) {
                 note("syscall_handoff %u lr=0x%08X r3=0x%X host_ret=%s", num, lr, lo(c->gpr[3]),
                      host_ret ? "set" : "0");
             };
         },
         [] { return syscall(kScSleep) + " " + syscall(kScTest); },
         {"syscall_handoff 141 lr=0x00012344 r3=0x7 host_ret=set"}},
        // Only the calls that go to the kernel's table: not the ones the
        // front end serves itself.
        {"syscall_kernel",
         [](ppu_observers& o) {
             o.syscall_kernel = [](ppu_context* c, uint32_t num, uint32_t lr) {
                 note("syscall_kernel %u lr=0x%08X r3=0x%X", num, lr, lo(c->gpr[3]));
             };
         },
         [] { return syscall(kScUserMemorySize) + " " + syscall(kScTest); },
         {"syscall_kernel 500 lr=0x00012344 r3=0x7"}},
        {"syscall_dispatch",
         [](ppu_observers& o) {
             // This handler carries out the call itself and passes its answer on. The final state
             // must still equal that of an unwatched run, in which table_handler doubles r3 once,
             // from 7 to 0xE.
             o.syscall_dispatch = [](uint32_t num, ppu_context* c, uintptr_t, uint32_t lr) {
                 note("syscall_dispatch %u lr=0x%08X", num, lr);
                 return lv2_dispatch_syscall(num, c);
             };
         },
         [] { return syscall(kScTest); }, {"syscall_dispatch 500 lr=0x00012344"}},
        {"syscall_done",
         [](ppu_observers& o) {
             // By now r3 holds the result, so the original argument comes separately as a3: 7 went
             // in and 0xE came out.
             o.syscall_done = [](uint32_t num, ppu_context* c, uint64_t a3) {
                 note("syscall_done %u a3=0x%X r3=0x%X", num, lo(a3), lo(c->gpr[3]));
             };
         },
         [] { return syscall(kScTest); }, {"syscall_done 500 a3=0x7 r3=0xE"}},
        {"syscall_span",
         [](ppu_observers& o) {
             // The same pairing as for imports, keyed by the syscall number instead of the
             // import's identifier.
             o.span_begin = span_begin;
             o.syscall_span = [](uint32_t num, uint32_t lr, uint32_t thread, uint64_t begin) {
                 note("syscall_span %u lr=0x%08X thread=%u begin=%llu", num, lr, thread,
                      static_cast<unsigned long long>(begin));
             };
         },
         [] { return syscall(kScTest); }, {"span_begin", "syscall_span 500 lr=0x00012344 thread=5 begin=42"}},
        {"thread_named",
         [](ppu_observers& o) {
             o.thread_named = [](uint64_t tid, const char* name) { note("thread_named %u %s", lo(tid), name); };
         },
         [] { return std::to_string(ppu_thread_register_main()); }, {"thread_named 1 main"}},
        {"image_loaded",
         [](ppu_observers& o) {
             // Reading guest memory from inside the handler proves that the segment is already in
             // place when the event is raised: its first word is the code address kFnA.
             o.image_loaded = [] { note("image_loaded word=0x%08X", vm_read32(0x00020000)); };
         },
         [] {
             ElfBuilder b;
             // The single segment is a function descriptor, and the entry point names the
             // descriptor rather than the code.
             b.entry(0x00020000).load(0x00020000, elf_opd(kFnA, 0x00028000));
             const std::vector<uint8_t> elf = b.build();
             return std::to_string(ppu_load_elf_image(elf.data(), elf.size(), "t.elf"));
         },
         {"image_loaded word=0x00010100"}},
    };
    return all;
}

// The table the attach function hands the core: the watch of the case under
// test, or nothing at all.
void (*g_watch)(ppu_observers& obs) = nullptr;

// With no watch chosen the table stays untouched, which is how the detached runs are made.
void attach_watch(ppu_observers& obs)
{
    if (g_watch)
        g_watch(obs);
}

struct run_result {
    std::vector<std::string> seen;
    std::string state;
    log_capture_text text;
};

// Swaps in this file's attach function and one syscall slot for the length of a test. Both are
// process-wide, so TearDown has to put them back or later tests would run with them.
class ObservationPoint : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        // Setting an attach function answers the one it replaces, which is kept for TearDown.
        installed_ = ppu_observe_set_attach(attach_watch);
        saved_slot_ = g_lv2_syscalls[kScTest];
    }
    void TearDown() override
    {
        g_lv2_syscalls[kScTest] = saved_slot_;
        g_watch = nullptr;
        ppu_observe_set_attach(installed_);
        GuestMemoryTest::TearDown();
    }

    // A fresh runtime with the case's handlers, then the point raised with the
    // watch attached or with nothing attached.
    run_result run(const point_case& c, bool attached)
    {
        // The reset comes first so that nothing from the previous run survives, and the
        // registrations and the table slot have to follow it.
        runtime_reset_for_tests();
        ppu_register_function(kFnA, fn_a);
        ps3_hle_register(kNidPlain, "plainHandler", plain_handler);
        ps3_hle_register_ctx(kNidCtx, "ctxHandler", ctx_handler);
        g_lv2_syscalls[kScTest] = table_handler;
        // Must be set before the point is raised: observers are attached during the action, and
        // attach_watch reads this pointer at that moment.
        g_watch = attached ? c.watch : nullptr;
        // Emptied last, so that no note made during the setup counts as an event of the case.
        g_events.clear();
        run_result r;
        r.text = log_capture_run(LOG_CAPTURE_BOTH, [&] { r.state = c.raise(); });
        // Copied, because the next run clears the shared list while this result is still being
        // compared.
        r.seen = g_events;
        g_watch = nullptr;
        return r;
    }

    ppu_observe_attach_fn installed_ = nullptr;
    lv2_syscall_fn saved_slot_ = nullptr;
    // The exit trace stamps its lines with the time; off, two runs print alike.
    EnvGuard env_{{"RT_EXIT_TRACE", "0"}};
};

TEST_F(ObservationPoint, AnAttachedObserverSeesTheEventWithItsArguments)
{
    for (const point_case& c : cases()) {
        // All cases share one test, so the trace is what names the failing one.
        SCOPED_TRACE(c.name);
        const run_result r = run(c, true);
        EXPECT_EQ(r.seen, c.seen) << r.text.err;
    }
}

TEST_F(ObservationPoint, ADetachedPointLeavesNoTrace)
{
    for (const point_case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Both runs go through the same reset and setup, which leaves the watch as their only
        // intended difference. That is why state and output can be compared for equality.
        const run_result watched = run(c, true);
        const run_result alone = run(c, false);
        EXPECT_TRUE(alone.seen.empty());
        EXPECT_EQ(alone.state, watched.state) << "registers and guest words as with a silent observer";
        EXPECT_EQ(alone.text.out, watched.text.out);
        EXPECT_EQ(alone.text.err, watched.text.err);
    }
}

TEST_F(ObservationPoint, ObserversAttachOncePerRunAndAgainAfterADetach)
{
    static int attaches;
    // A static keeps its value when the test is repeated within one process, so it is set back to
    // zero here.
    attaches = 0;
    // Replaces the fixture's attach function for this test. TearDown restores the one saved in
    // SetUp, so nothing needs undoing here.
    ppu_observe_set_attach([](ppu_observers& obs) {
        ++attaches;
        obs.syscall_enter = [](ppu_context*, uint32_t num) { note("syscall_enter %u", num); };
    });
    runtime_reset_for_tests();
    g_events.clear();
    log_capture_run(LOG_CAPTURE_BOTH, [] {
        syscall(kScUserMemorySize);
        syscall(kScUserMemorySize);
    });
    // Two syscalls were made and both were seen, yet the attach function ran once: the decision
    // holds until a detach.
    EXPECT_EQ(attaches, 1);
    EXPECT_EQ(g_events, (std::vector<std::string>{"syscall_enter 352", "syscall_enter 352"}));
    ppu_observe_detach_for_tests();
    EXPECT_EQ(g_ppu_observers.syscall_enter, nullptr) << "detached until the next decision";
    // Attaching by hand after the detach runs the function a second time and fills the table
    // again.
    ppu_observe_attach();
    EXPECT_EQ(attaches, 2);
    EXPECT_NE(g_ppu_observers.syscall_enter, nullptr);
}

// The entry run: ppu_run installs the process's console buffers, so it runs in a child.
int g_entry_seen_after_run = 0;

// Stands in for the title's entry code. It records 1 if exactly one event had been noted by the
// time the guest was entered and 2 otherwise, while 0 means it was never reached.
void entry_probe(ppu_context* ctx)
{
    g_entry_seen_after_run = g_events.size() == 1 ? 1 : 2;
    ctx->gpr[3] = 0;
}

// Runs in a child process, where the return value becomes the exit code. Each failure has its own
// number from 10 to 14, so the code alone tells which step went wrong.
int run_entry(bool attached)
{
    if (!kit_guest_memory_ensure())
        return 10;
    kit_guest_memory_clear();
    EnvGuard env{{"PS3_ARGV", nullptr}, {"PS3_BOOT_PATH", nullptr}, {"PS3_SAMPLE", nullptr}};
    ppu_observe_set_attach(attach_watch);
    g_watch = nullptr;
    if (attached)
        g_watch = [](ppu_observers& o) { o.entry_run = [] { note("entry_run"); }; };
    ElfBuilder b;
    b.entry(0x00020000).load(0x00020000, elf_opd(0x00020100, 0x00028000), 0x400);
    const std::vector<uint8_t> elf = b.build();
    // Loading has to answer the entry address from the ELF header, which is also what ppu_run is
    // given below.
    if (ppu_load_elf_image(elf.data(), elf.size(), "t.elf") != 0x00020000)
        return 11;
    // The registry is emptied before entry_probe goes in at 0x00020100, the code address held in
    // the descriptor at the entry point.
    ppu_registry_reset_for_tests();
    ppu_register_function(0x00020100, entry_probe);
    // Cleared after loading and just before the run, so the count taken by entry_probe covers
    // ppu_run alone.
    g_events.clear();
    if (ppu_run(0x00020000, VM_MAIN_STACK_TOP) != 0)
        return 12;
    // The list proves that the event came once, and the recorded 1 proves that it came before the
    // guest was entered.
    if (attached)
        return g_events == std::vector<std::string>{"entry_run"} && g_entry_seen_after_run == 1 ? 0 : 13;
    // The recorded 2 is needed besides the empty list: it shows that the entry code did run, with
    // no event noted.
    return g_events.empty() && g_entry_seen_after_run == 2 ? 0 : 14;
}

TEST_F(ObservationPoint, EntryRunIsSeenBeforeTheTitleEntersAndOnlyWhenWatched)
{
    const log_capture_child watched = log_capture_run_child([] { return run_entry(true); });
    // The exit code means something only if the child ended normally, so a crash stops the test
    // here and prints the child's error text.
    ASSERT_TRUE(watched.exited) << watched.text.err;
    EXPECT_EQ(watched.exit_code, 0) << watched.text.err;
    const log_capture_child alone = log_capture_run_child([] { return run_entry(false); });
    ASSERT_TRUE(alone.exited) << alone.text.err;
    EXPECT_EQ(alone.exit_code, 0) << alone.text.err;
    // The two children differ in the watch alone, so their output has to match to the letter.
    EXPECT_EQ(alone.text.err, watched.text.err);
    EXPECT_EQ(alone.text.out, watched.text.out);
}

} // namespace
