// Guest thread life: creation (context, stack, guard page, limits), the exit
// from deep inside translated code, join and detach, id reuse, records that
// outlive a join that gave up waiting, the start gate, the suppressed handler
// threads, and concurrent creators.
#include "tests/ppu/ppu_thread_fixture.h"

#include "runtime/host/host_thread.h"
#include "runtime/host/host_vm.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"
#include "runtime/ppu/ppu_thread_internal.h"
#include "runtime/vm/vm.h"
#include "tests/kit/log_capture.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ppu_thread_test;

// Guest code addresses for the host functions below. SetUp registers each function at its address,
// and an entry descriptor built by opd() leads a new thread to it. The addresses mean nothing
// until they are registered.
constexpr uint32_t kCodeProbe = 0x00010100;
constexpr uint32_t kCodeWait = 0x00010200;
constexpr uint32_t kCodeNestA = 0x00010300;
constexpr uint32_t kCodeNestB = 0x00010400;
constexpr uint32_t kCodeNestC = 0x00010500;
constexpr uint32_t kCodeLateExit = 0x00010600;
constexpr uint32_t kCodeExit = 0x00010700;
constexpr uint32_t kCodeEcho = 0x00010800;
constexpr uint32_t kProbeOut = 0x00033000;   // per-thread out words of the probe
constexpr uint32_t kTitleOpd = 0x00030000;   // in title code: the gate holds it
constexpr uint32_t kHeapOpd = 0x10010000;    // outside title code
constexpr uint32_t kHandlerOpd = 0x30000000; // a libsre handler entry
constexpr uint64_t kExitStatus = 0xDEAD;

// Reads a guest word straight from memory. Guest memory is big-endian, hence the byte swap, and
// the memcpy puts no alignment demand on the address.
uint32_t be32(uint32_t ea)
{
    uint32_t v;
    std::memcpy(&v, vm_base + ea, 4);
    return __builtin_bswap32(v);
}

// What a probe thread saw of itself; read after it was joined.
struct probe_seen {
    // Copied on entry, before the probe changes r3, so it shows the registers as thread creation
    // left them.
    ppu_context ctx;
    uint32_t stack_addr;
    uint32_t stack_size;
    uint32_t join_state;
    char host_name[64];
};
// Indexed by thread id, which starts at 1, so slot 0 stays unused. A thread writes just its own
// slot and the test reads it after the join, which is why no lock is needed.
probe_seen s_probe[PPU_THREAD_MAX + 1];
std::atomic<int> s_probe_runs{0};

void entry_probe(ppu_context* ctx)
{
    // Lets the start gate test tell a thread that is held from one that has run.
    s_probe_runs.fetch_add(1);
    probe_seen& p = s_probe[ctx->tid];
    p.ctx = *ctx;
    // Thread 2, for example, gets 0x00033020: stack address at +0, stack size at +4 and join state
    // at +8. Separate slots keep probes from overwriting each other's results.
    const uint32_t out = kProbeOut + 16 * static_cast<uint32_t>(ctx->tid);
    // The calls below take their output pointer in r3. Working on a copy keeps the thread's
    // argument intact in ctx, where the last line still needs it.
    ppu_context c = *ctx;
    c.gpr[3] = out;
    sys_ppu_thread_get_stack_information(&c);
    c.gpr[3] = out + 8;
    sys_ppu_thread_get_join_state(&c);
    p.stack_addr = be32(out);
    p.stack_size = be32(out + 4);
    p.join_state = be32(out + 8);
    host_thread_name_of(host_thread_current_id(), p.host_name, sizeof p.host_name);
    // The value left in r3 becomes the exit status, so an argument of 0x40 comes back from the
    // join as 0x5040.
    ctx->gpr[3] = 0x5000 + ctx->gpr[3];
}

void entry_wait(ppu_context* ctx)
{
    // The argument picks the event, so a test can release one thread at a time. r3 is not touched,
    // so the exit status equals the argument.
    host_event_wait(&g_release[ctx->gpr[3] % 64], -1);
}

// Three translated frames: A calls B directly, B calls C through bctrl, C
// makes the exit system call. Nothing after a call may run.
std::atomic<int> s_after_a{0}, s_after_b{0}, s_after_c{0}, s_frames_unwound{0};

// Counts how often a host frame is left, by return or by unwinding. The s_after flags tell the two
// apart: a frame that was unwound adds to this count but never sets its flag.
struct host_frame_guard {
    ~host_frame_guard() { s_frames_unwound.fetch_add(1); }
};

void nest_c(ppu_context* ctx)
{
    // r3 carries the exit status and r11 the system call number. The test points entry 42 of the
    // system call table at sys_ppu_thread_exit before this runs.
    ctx->gpr[3] = kExitStatus;
    ctx->gpr[11] = 42;
    lv2_syscall(ctx);
    s_after_c = 1;
}

void nest_b(ppu_context* ctx)
{
    host_frame_guard guard;
    // An indirect call takes its target from ctr, and lr holds the guest return address, here
    // 0x00010414. Going through the dispatcher puts its host frames between this one and nest_c,
    // and the exit has to get through those too.
    ctx->ctr = kCodeNestC;
    ctx->lr = kCodeNestB + 0x14;
    ps3_indirect_call(ctx);
    ppu_drain(ctx);
    s_after_b = 1;
}

void nest_a(ppu_context* ctx)
{
    host_frame_guard guard;
    ctx->lr = kCodeNestA + 0x10;
    nest_b(ctx);
    ppu_drain(ctx);
    s_after_a = 1;
}

// Exits (with PS3_NO_THREAD_EXIT_UNWIND the call returns), then keeps its
// host thread busy until released.
void entry_late_exit(ppu_context* ctx)
{
    // Read before the exit call, so that the choice of event does not depend on what the call
    // leaves in r3.
    const uint64_t index = ctx->gpr[3];
    sys_ppu_thread_exit(ctx);
    host_event_wait(&g_release[index], -1);
    // Differs from the status given to the exit call. If the late thread still wrote its result, a
    // join would see 0x1A7E instead of the argument.
    ctx->gpr[3] = 0x1A7E;
}

void entry_exit(ppu_context* ctx)
{
    ctx->gpr[3] = kExitStatus;
    sys_ppu_thread_exit(ctx);
    // Reached only when the exit call returns. Normally the call unwinds past this line.
    ctx->gpr[3] = 0xBAD;
}

void entry_echo(ppu_context* ctx)
{
    // Packs argument and thread id into one status. Ids go up to 64 and fit in the low 8 bits:
    // argument 3005 in thread 7 gives 3005 * 256 + 7 = 769287.
    ctx->gpr[3] = (ctx->gpr[3] << 8) | ctx->tid;
}

class PpuThread : public PpuThreadTest {
protected:
    void SetUp() override
    {
        PpuThreadTest::SetUp();
        ppu_register_function(kCodeProbe, entry_probe);
        ppu_register_function(kCodeWait, entry_wait);
        ppu_register_function(kCodeNestA, nest_a);
        ppu_register_function(kCodeNestB, nest_b);
        ppu_register_function(kCodeNestC, nest_c);
        ppu_register_function(kCodeLateExit, entry_late_exit);
        ppu_register_function(kCodeExit, entry_exit);
        ppu_register_function(kCodeEcho, entry_echo);
        // The probe results are static and outlive a test, so each test starts by clearing what an
        // earlier one left.
        std::memset(s_probe, 0, sizeof s_probe);
        s_probe_runs = 0;
    }

    // Tells whether a join is waiting on this thread. Tests poll it to be sure that a join on
    // another host thread has really begun. Record tid - 1 belongs to thread tid, so tid must lie
    // between 1 and PPU_THREAD_MAX.
    static bool join_pending(uint64_t tid)
    {
        ppu_thread_lock();
        const bool pending = g_ppu_threads[tid - 1].join_pending != 0;
        ppu_thread_unlock();
        return pending;
    }
    // Tells whether the host thread behind a record is still in its thread procedure. This can be
    // true although the record's state is already free, and such a record must not be handed out.
    // The same limits on tid apply.
    static bool proc_live(uint64_t tid)
    {
        ppu_thread_lock();
        const bool live = g_ppu_threads[tid - 1].proc_live != 0;
        ppu_thread_unlock();
        return live;
    }
};

// Stores one byte at the guest address in r3, as translated code's inline store.
void entry_store_at_arg(ppu_context* ctx)
{
    *static_cast<volatile uint8_t*>(vm_base + static_cast<uint32_t>(ctx->gpr[3])) = 0x5A;
    // Reached if the store did not fault. The test takes status 0 as proof that the thread
    // survived its store.
    ctx->gpr[3] = 0;
}

// Each store runs in a child process because two of the four must crash it. The child's exit code
// tells which step failed: 2 for the create, 3 for the join, 4 for a wrong status. The expected
// addresses are worked out once, which holds because the creates happen in the children and leave
// the cursor of this process alone.
TEST_F(PpuThread, ATouchOfTheGuardPageBelowAStackIsReportedAsItsOverflowAndCrashes)
{
    constexpr uint32_t kCodeStore = 0x00010900;
    ppu_register_function(kCodeStore, entry_store_at_arg);
    const uint32_t guard = g_vm_stack_alloc.cursor;   // the next stack's guard page
    // A new allocation puts the guard page at the cursor and the stack right above it, so a stack
    // growing down runs into the guard.
    const uint32_t stack = guard + PPU_THREAD_GUARD;
    const struct {
        uint32_t ea;
        bool overflows;
    } cases[] = {
        {stack, false},                          // the stack's lowest byte
        {stack - 1, true},                       // the guard's highest byte
        {guard + 0x10, true},
        {guard - 1, false},                      // below the guard: nobody's stack yet
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ea);
        log_capture_child child = log_capture_run_child([&]() -> int {
            uint64_t tid = 0;
            if (create({.opd = opd(0, kCodeStore), .arg = c.ea, .stack = 0x4000, .name = name(0, "deep")}, &tid) != 0)
                return 2;
            uint64_t status = 1;
            if (join(tid, &status) != 0)
                return 3;
            return status == 0 ? 0 : 4;
        });
        // The address was accessible, so the thread must finish normally and no overflow may be
        // reported.
        if (!c.overflows) {
            EXPECT_TRUE(child.exited) << child.text.err;
            EXPECT_EQ(child.exit_code, 0) << child.text.err;
            EXPECT_EQ(child.text.err.find("stack overflow"), std::string::npos) << child.text.err;
            continue;
        }
        // The report does not replace the crash: the child must still die from the signal after
        // the line was written.
        EXPECT_EQ(child.signal, SIGSEGV) << "exit code " << child.exit_code << ": " << child.text.err;
        char line[200];
        // Owner and storing thread are both 2 here because the thread stores below its own stack.
        // The reported range is the stack alone, without its guard page.
        std::snprintf(line, sizeof line,
                      "[ppu] stack overflow: store to 0x%08X in the guard page below the stack of thread 2 \"deep\" "
                      "(0x%08X..0x%08X), on thread 2\n",
                      c.ea, stack, stack + 0x4000);
        EXPECT_NE(child.text.err.find(line), std::string::npos) << child.text.err;
    }
}

TEST_F(PpuThread, CreateBuildsTheContextStackAndGuardPage)
{
    const struct {
        uint32_t stack_in;
        uint32_t size;
        uint32_t toc;
    } cases[] = {
        {0, 0x100000, 0},      // 0 asks for 1 MiB
        {100, 0x4000, 0},      // small sizes grow to 16 KiB
        {0x4000, 0x4000, 0},
        {0x12345, 0x12345, 0x00061234},   // a TOC in the descriptor replaces the creator's r2
    };
    uint32_t cursor = PPU_THREAD_STACK_BASE;
    uint32_t i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stack_in);
        const uint32_t base = cursor + PPU_THREAD_GUARD;
        // The next allocation starts at a page boundary, while the reported size stays exact: a
        // stack of 0x12345 bytes takes up 0x13000.
        cursor = base + ((c.size + 0xFFF) & ~0xFFFu);
        const uint32_t entry = opd(i, kCodeProbe, c.toc);
        uint64_t tid = 0;
        ASSERT_EQ(create({.opd = entry, .arg = 0x40 + i, .priority = 500, .stack = c.stack_in,
                          .name = name(i, "probe")},
                         &tid),
                  0);
        // Each thread is joined before the next create, yet the ids run 2, 3, 4, 5. The search
        // goes on from the last record taken instead of picking the lowest free one.
        EXPECT_EQ(tid, 2u + i) << "the next record in turn";
        uint64_t status = 0;
        ASSERT_EQ(join(tid, &status), 0);
        EXPECT_EQ(status, 0x5040u + i) << "an entry that returns leaves its r3 as exit status";

        const probe_seen& p = s_probe[tid];
        // The stack pointer starts at the top, rounded down to 16 bytes, less 48 bytes. For size
        // 0x12345 that is base + 0x12345, rounded to base + 0x12340, giving base + 0x12310.
        EXPECT_EQ(p.ctx.gpr[1], ((uint64_t(base) + c.size) & ~15ull) - 48);
        EXPECT_EQ(p.ctx.gpr[2], c.toc ? c.toc : kToc);
        EXPECT_EQ(p.ctx.gpr[3], 0x40u + i);
        // cia holds the address of the entry descriptor, not the code address stored in it.
        EXPECT_EQ(p.ctx.cia, entry);
        EXPECT_EQ(p.ctx.tid, tid);
        EXPECT_EQ(p.ctx.gpr[13], PPU_MAIN_TLS_POINTER) << "no TLS template: the primary block";
        EXPECT_EQ(p.stack_addr, base);
        EXPECT_EQ(p.stack_size, c.size);
        EXPECT_EQ(p.join_state, 1u);
        EXPECT_STREQ(p.host_name, "ppu probe");
        // Checked after the join, so this also shows that the guard page stays protected once its
        // thread is gone.
        EXPECT_FALSE(host_vm_allows(vm_base + base - PPU_THREAD_GUARD, PPU_THREAD_GUARD, false)) << "guard page";
        EXPECT_TRUE(host_vm_allows(vm_base + base, 0x1000, true));
        EXPECT_EQ(state_of(tid), PPU_THREAD_FREE) << "joined";
        ++i;
    }
    // The cursor counts all four allocations although their threads were joined: a join frees the
    // record but does not move the cursor back.
    EXPECT_EQ(g_vm_stack_alloc.cursor, cursor);
}

TEST_F(PpuThread, StackAreaExhaustionRefusesTheCreateWithoutWritingTheId)
{
    // Exactly room for a 16 KiB stack and its guard page.
    g_vm_stack_alloc.cursor = PPU_THREAD_STACK_LIMIT - 0x5000;
    uint64_t tid = 0;
    // 0x4001 rounds up to 0x5000, and the guard page makes it 0x6000, more than the 0x5000 bytes
    // left. The refusal must leave the id word, the record and the cursor untouched, or the create
    // below would not fit.
    EXPECT_EQ(create({.opd = opd(0, kCodeWait), .arg = 0, .stack = 0x4001}, &tid), lv2_error(LV2_ENOMEM));
    EXPECT_EQ(tid, 0u);
    EXPECT_EQ(state_of(2), PPU_THREAD_FREE);
    // Set before the create, so the thread passes its wait as soon as it starts.
    host_event_set(&g_release[0]);
    ASSERT_EQ(create({.opd = opd(0, kCodeWait), .arg = 0, .stack = 0x4000}, &tid), 0);
    EXPECT_EQ(g_vm_stack_alloc.cursor, PPU_THREAD_STACK_LIMIT);
    EXPECT_EQ(join(tid), 0);
    // Size 0 asks for 1 MiB and nothing is left. The join above did not give its stack back to the
    // area.
    EXPECT_EQ(create({.opd = opd(0, kCodeWait), .arg = 0, .stack = 0}, &tid), lv2_error(LV2_ENOMEM));
}

TEST_F(PpuThread, SixtyThreeThreadsFillTheTableAndAJoinedIdIsTakenAgain)
{
    const uint32_t entry = opd(0, kCodeWait);
    // One record belongs to the primary thread, which leaves 63 of the 64. Argument i goes to
    // thread i + 2, so event i releases that thread.
    for (uint64_t i = 0; i < PPU_THREAD_MAX - 1; ++i) {
        uint64_t tid = 0;
        ASSERT_EQ(create({.opd = entry, .arg = i}, &tid), 0) << i;
        ASSERT_EQ(tid, i + 2);
    }
    uint64_t tid = 0;
    EXPECT_EQ(create({.opd = entry, .arg = 63}, &tid), lv2_error(LV2_EAGAIN));
    EXPECT_EQ(tid, 0u) << "no id for a missing record";

    // Event 10 belongs to thread 12. Its record becomes the one free place in a full table, so the
    // next create has to come round to it.
    host_event_set(&g_release[10]);
    uint64_t status = 0;
    ASSERT_EQ(join(12, &status), 0);
    EXPECT_EQ(status, 10u);
    ASSERT_EQ(create({.opd = entry, .arg = 63}, &tid), 0);
    EXPECT_EQ(tid, 12u) << "the freed record, same thread id";

    // Thread 12 now waits on event 63 instead of 10. Setting the whole array releases the threads
    // whatever their argument.
    for (host_event& e : g_release)
        host_event_set(&e);
    for (uint64_t t = 2; t <= PPU_THREAD_MAX; ++t)
        EXPECT_EQ(join(t), 0) << t;
}

TEST_F(PpuThread, JoinAndDetachRefusals)
{
    uint64_t joinable = 0, plain = 0, detached = 0;
    ASSERT_EQ(create({.opd = opd(0, kCodeWait), .arg = 0}, &joinable), 0);
    ASSERT_EQ(create({.opd = opd(0, kCodeWait), .arg = 1, .flags = 0}, &plain), 0);
    ASSERT_EQ(create({.opd = opd(0, kCodeWait), .arg = 2}, &detached), 0);
    ASSERT_EQ(call(sys_ppu_thread_detach, 1, {detached}), 0);

    // The third argument of join is the calling thread's id. Naming the target itself is enough
    // for the refusal, so no guest thread has to block here.
    EXPECT_EQ(join(joinable, nullptr, joinable), lv2_error(LV2_EDEADLK)) << "a thread joining itself";
    EXPECT_EQ(join(plain), lv2_error(LV2_EINVAL)) << "not joinable";
    EXPECT_EQ(join(detached), lv2_error(LV2_EINVAL)) << "detached";
    // In turn: below the first id, in range but never created, one past the table's 64 records,
    // and an id of the kind used by host threads outside the table.
    for (uint64_t t : {0ull, 40ull, 65ull, 0x7FFF0001ull})
        EXPECT_EQ(join(t), lv2_error(LV2_ESRCH)) << t;
    for (uint64_t t : {0ull, 40ull, 65ull})
        EXPECT_EQ(call(sys_ppu_thread_detach, 1, {t}), lv2_error(LV2_ESRCH)) << t;

    // A second join while the first waits.
    std::thread first([&] { EXPECT_EQ(join(joinable, nullptr, 1, kOutArea + 0x40), 0); });
    // Without this wait the join below could arrive first and become the one that succeeds. The
    // first join writes its status to a separate place, so the two calls share no output words.
    while (!join_pending(joinable))
        host_sleep_ms(1);
    EXPECT_EQ(join(joinable), lv2_error(LV2_EINVAL));
    host_event_set(&g_release[0]);
    first.join();
    EXPECT_EQ(join(joinable), lv2_error(LV2_ESRCH)) << "joined threads are gone";
}

TEST_F(PpuThread, ExitFromNestedTranslatedCallsUnwindsToTheThreadProcedure)
{
    // The system call table is shared by the whole process, so the entry is saved here and put
    // back after the run.
    const lv2_syscall_fn saved = g_lv2_syscalls[42];
    g_lv2_syscalls[42] = sys_ppu_thread_exit;
    ppu_register_function(kCodeNestC, nest_c);
    s_after_a = s_after_b = s_after_c = s_frames_unwound = 0;

    uint64_t tid = 0, status = 0;
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // A failed ASSERT leaves just this lambda, so the table entry below is still restored.
        ASSERT_EQ(create({.opd = opd(0, kCodeNestA)}, &tid), 0);
        ASSERT_EQ(join(tid, &status), 0);
    });
    g_lv2_syscalls[42] = saved;

    EXPECT_EQ(status, kExitStatus);
    EXPECT_EQ(s_after_c + s_after_b + s_after_a, 0) << "nothing after the exit ran";
    // nest_a and nest_b each hold a guard and nest_c holds none, hence two.
    EXPECT_EQ(s_frames_unwound, 2) << "host frames in between were unwound";
    const std::string t = std::to_string(tid);
    // 57005 is 0xDEAD in decimal. This line prints the status in decimal and the one about the
    // finished thread prints it in hex.
    EXPECT_NE(log.err.find("[SYS] sys_ppu_thread_exit(tid=" + t + " status=57005)\n"), std::string::npos) << log.err;
    EXPECT_NE(log.err.find("[THREAD " + t + "] unwound out of sys_ppu_thread_exit\n"), std::string::npos);
    EXPECT_NE(log.err.find("[THREAD " + t + "] entry RETURNED (r3=0xDEAD) -- thread finished\n"), std::string::npos);
    EXPECT_EQ(state_of(tid), PPU_THREAD_FREE);
}

TEST_F(PpuThread, PrimaryThreadExitReturnsAndLeavesItsRecordExited)
{
    // The context is built by hand and the exit is called on the test's own host thread. There is
    // no thread procedure to unwind to, so the call must return. It stores r3 as status and leaves
    // the record exited instead of free.
    ppu_context ctx = PpuContextBuilder().r(3, 7).thread(1).build();
    EXPECT_EQ(sys_ppu_thread_exit(&ctx), 0) << "no exit point on the primary thread";
    EXPECT_EQ(state_of(1), PPU_THREAD_EXITED);
    EXPECT_EQ(g_ppu_threads[0].exit_status, 7u);
}

TEST_F(PpuThread, DetachedAndNonJoinableThreadsFreeTheirRecordsThemselves)
{
    uint64_t running = 0, plain = 0, ended = 0;
    ASSERT_EQ(create({.opd = opd(0, kCodeWait), .arg = 0}, &running), 0);
    ASSERT_EQ(call(sys_ppu_thread_detach, 1, {running}), 0);
    EXPECT_EQ(state_of(running), PPU_THREAD_DETACHED);
    host_event_set(&g_release[0]);
    // The thread frees its own record at some moment after the event is set, so the state has to
    // be polled.
    EXPECT_TRUE(wait_state(running, PPU_THREAD_FREE)) << "detached, then exited";

    ASSERT_EQ(create({.opd = opd(1, kCodeExit), .flags = 0}, &plain), 0);
    EXPECT_TRUE(wait_state(plain, PPU_THREAD_FREE)) << "non-joinable, after sys_ppu_thread_exit";

    ASSERT_EQ(create({.opd = opd(1, kCodeExit)}, &ended), 0);
    // A joinable thread stays in the exited state until someone collects it. Waiting for that
    // state makes sure the detach meets a finished thread and not a running one.
    ASSERT_TRUE(wait_state(ended, PPU_THREAD_EXITED));
    EXPECT_EQ(call(sys_ppu_thread_detach, 1, {ended}), 0);
    EXPECT_EQ(state_of(ended), PPU_THREAD_FREE) << "detaching an exited thread frees it at once";
}

TEST_F(PpuThread, DetachDuringAPendingJoinLeavesTheRecordToTheJoiner)
{
    uint64_t tid = 0, status = 0;
    ASSERT_EQ(create({.opd = opd(0, kCodeWait), .arg = 5}, &tid), 0);
    std::thread joiner([&] { EXPECT_EQ(join(tid, &status, 1, kOutArea + 0x40), 0); });
    // The detach must come second. If it won the race, the join would be refused with LV2_EINVAL,
    // as for any detached thread.
    while (!join_pending(tid))
        host_sleep_ms(1);
    EXPECT_EQ(call(sys_ppu_thread_detach, 1, {tid}), 0);
    host_event_set(&g_release[5]);
    joiner.join();
    // Written by the joiner's host thread and read after that thread was joined. The detach did
    // not cost the joiner its exit status.
    EXPECT_EQ(status, 5u);
    EXPECT_EQ(state_of(tid), PPU_THREAD_FREE);
}

// A join or detach gives up on a host thread that still runs 5 s after the
// thread's exit: its record is freed, but must not be handed out again while
// that host thread can still write it.
TEST_F(PpuThread, RecordsGivenUpOnALateHostThreadAreNotReusedUntilItEnds)
{
    // Makes sys_ppu_thread_exit return, so that entry_late_exit can mark its record exited and
    // still keep its host thread busy.
    with_env({{"PS3_NO_THREAD_EXIT_UNWIND", "1"}});
    uint64_t joined = 0, detached = 0, tid = 0;
    ASSERT_EQ(create({.opd = opd(0, kCodeLateExit), .arg = 0}, &joined), 0);
    ASSERT_EQ(create({.opd = opd(0, kCodeLateExit), .arg = 1}, &detached), 0);
    // Arguments 2 to 62 make 61 threads. With the primary thread and the two late ones, all 64
    // records are in use.
    for (uint64_t i = 2; i < PPU_THREAD_MAX - 1; ++i)
        ASSERT_EQ(create({.opd = opd(1, kCodeWait), .arg = i}), 0);
    ASSERT_TRUE(wait_state(joined, PPU_THREAD_EXITED));
    ASSERT_TRUE(wait_state(detached, PPU_THREAD_EXITED));

    uint64_t status = 1;
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Runs beside the join so that the two waits of 5 s overlap instead of adding up.
        std::thread detacher([&] { EXPECT_EQ(call(sys_ppu_thread_detach, 1, {detached}), 0); });
        EXPECT_EQ(join(joined, &status), 0);
        detacher.join();
    });
    // The status is the argument 0 given to the exit call, not the 0x1A7E that the entry sets
    // later.
    EXPECT_EQ(status, 0u);
    EXPECT_NE(log.err.find("[SYS] ppu_thread_join(tid=2): host thread still running 5 s after exit -- freeing the "
                           "slot anyway\n"),
              std::string::npos)
        << log.err;
    EXPECT_EQ(state_of(joined), PPU_THREAD_FREE);
    EXPECT_EQ(state_of(detached), PPU_THREAD_FREE);

    EXPECT_EQ(create({.opd = opd(1, kCodeWait), .arg = 63}, &tid), lv2_error(LV2_EAGAIN))
        << "the only free records still belong to running host threads";

    host_event_set(&g_release[0]);
    host_event_set(&g_release[1]);
    // The host threads end some time after their events are set. The loop gives them about 10 s,
    // so a hang shows up as a failure below and not as an endless test.
    for (int i = 0; i < 10000 && (proc_live(joined) || proc_live(detached)); ++i)
        host_sleep_ms(1);
    EXPECT_EQ(state_of(joined), PPU_THREAD_FREE) << "the late thread left the given-up record alone";
    ASSERT_EQ(create({.opd = opd(1, kCodeWait), .arg = 63}, &tid), 0);
    // Both given-up records are usable again. The search wraps round after record 64 and meets
    // thread 2 before thread 3.
    EXPECT_EQ(tid, joined);
    EXPECT_EQ(state_of(tid), PPU_THREAD_RUNNING);
}

// Eight host threads each create and join 40 guest threads, with no more than one alive per
// creator. The table therefore cannot fill up, and a failure points to a mixed-up record or
// result.
TEST_F(PpuThread, ConcurrentCreatorsGetDistinctRecords)
{
    constexpr int kCreators = 8;
    constexpr int kRounds = 40;
    const uint32_t entry = opd(0, kCodeEcho);
    std::atomic<int> failures{0};
    std::vector<std::thread> creators;
    for (int c = 0; c < kCreators; ++c) {
        creators.emplace_back([&, c] {
            // Each creator has 32 bytes of its own, with the thread id at +0 and the exit status
            // at +8. Creator 2, for example, uses kOutArea + 0x240.
            const uint32_t out = kOutArea + 0x200 + 32 * c;
            const uint64_t me = kOutsideTid + c;
            for (int r = 0; r < kRounds; ++r) {
                // Unique over the whole test, since r stays below 1000. If two creators got the
                // same record, argument and id in the status would no longer match.
                const uint64_t arg = uint64_t(c) * 1000 + r;
                uint64_t tid = 0, status = 0;
                if (create({.opd = entry, .arg = arg, .out = out, .caller = me}, &tid) != 0 ||
                    join(tid, &status, me, out + 8) != 0 || status != ((arg << 8) | tid))
                    failures.fetch_add(1);
            }
        });
    }
    for (std::thread& t : creators)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Starts at 2 because record 1 belongs to the primary thread and stays taken.
    for (uint64_t t = 2; t <= PPU_THREAD_MAX; ++t)
        EXPECT_EQ(state_of(t), PPU_THREAD_FREE) << t;
}

TEST_F(PpuThread, StartGateHoldsTitleThreadsUntilARelease)
{
    with_env({{"PPU_THREADGATE", "1"}});
    // This descriptor is written by hand because its address decides the outcome: it lies outside
    // title code, so the gate lets the thread start. The first word is the code address, the
    // second the TOC.
    poke_be32(kHeapOpd, kCodeProbe);
    poke_be32(kHeapOpd + 4, 0);
    uint64_t held = 0, free_running = 0;
    ASSERT_EQ(create({.opd = opd(0, kCodeProbe), .arg = 1}, &held), 0);
    ASSERT_EQ(create({.opd = kHeapOpd, .arg = 2}, &free_running), 0);
    EXPECT_EQ(join(free_running), 0) << "entries outside title code are not held";
    // Gives the held thread time to run by mistake. The one run counted below is that of the other
    // thread.
    host_sleep_ms(20);
    EXPECT_EQ(s_probe_runs.load(), 1) << "the title thread is held";

    uint64_t status = 0;
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        zarn_release_pending_threads();
        EXPECT_EQ(join(held, &status), 0);
    });
    EXPECT_NE(log.err.find("[THREADGATE] released 1 pending worker thread(s) on first block\n"), std::string::npos)
        << log.err;
    EXPECT_EQ(status, 0x5001u);
    // The first release emptied the list, so a second one finds no thread and stays silent.
    log = log_capture_run(LOG_CAPTURE_ERR, [] { zarn_release_pending_threads(); });
    EXPECT_EQ(log.err, "") << "nothing left to release";
}

// The counterpart of the gate test: with no switch set, the same title entry runs to its end
// without a release, and the release finds nothing to report.
TEST_F(PpuThread, WithoutTheGateThreadsStartAtOnceAndAReleaseSaysNothing)
{
    uint64_t tid = 0;
    ASSERT_EQ(create({.opd = opd(0, kCodeProbe), .arg = 1}, &tid), 0);
    EXPECT_EQ(join(tid), 0);
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [] { zarn_release_pending_threads(); });
    EXPECT_EQ(log.err, "");
}

TEST_F(PpuThread, SuppressedHandlerThreadsTakeARecordButNeverRun)
{
    // With this switch a create for a handler entry succeeds and hands out an id but starts no
    // host thread. The id must not be joined, since no thread will ever end it.
    with_env({{"ZARN_NOHDLR", "1"}});
    poke_be32(kHandlerOpd, kCodeProbe);
    uint64_t tid = 0;
    log_capture_text log =
        log_capture_run(LOG_CAPTURE_ERR, [&] { ASSERT_EQ(create({.opd = kHandlerOpd, .arg = 3}, &tid), 0); });
    EXPECT_NE(log.err.find("[SYS]   (suppressed libsre handler thread entry=0x30000000)\n"), std::string::npos)
        << log.err;
    EXPECT_EQ(tid, 2u);
    EXPECT_EQ(state_of(tid), PPU_THREAD_RUNNING) << "the record stays taken";
    EXPECT_EQ(g_ppu_threads[tid - 1].host, nullptr);

    // Entries just outside the handler range run.
    poke_be32(kHandlerOpd + 0x40000, kCodeProbe);
    // 0x30040000 lies past the suppressed range although the switch is still on. Status 0x5004
    // proves that the probe ran with its argument 4.
    uint64_t other = 0;
    ASSERT_EQ(create({.opd = kHandlerOpd + 0x40000, .arg = 4}, &other), 0);
    uint64_t status = 0;
    EXPECT_EQ(join(other, &status), 0);
    EXPECT_EQ(status, 0x5004u);
}

TEST_F(PpuThread, CreateLogsTheNewThread)
{
    with_env({{"PPU_THREADARG", "1"}});
    // The argument is treated as a pointer and the words at +0, +8 and +0xC are logged. Three
    // different values show that each is read from its own offset.
    poke_be32(0x00040000, 0x11111111);
    poke_be32(0x00040008, 0x22222222);
    poke_be32(0x0004000C, 0x33333333);
    uint64_t tid = 0;
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        ASSERT_EQ(create({.opd = opd(0, kCodeWait), .arg = 0x00040000, .priority = 77, .stack = 0x8000,
                          .flags = 1, .name = name(0, "logger")},
                         &tid),
                  0);
    });
    EXPECT_NE(log.err.find("[SYS] sys_ppu_thread_create tid=2 name=\"logger\" entry=0x00030000 arg=0x40000 "
                           "stack=0x8000 prio=77 flags=0x1\n"
                           "[THREADARG] arg=0x00040000 [+0]=0x11111111 this[+8]=0x22222222 vtbl[+C]=0x33333333\n"),
              std::string::npos)
        << log.err;
    // The thread waits on release 0x40000 % 64 == 0.
    host_event_set(&g_release[0]);
    EXPECT_EQ(join(tid), 0);
}

} // namespace
