// The SPU side of tasksets: task rows that give dispatch its task image, the
// taskset system call at LS 0xA70 (exit, wait), the event-flag bits owed to
// a wait object and the reply work-around, against recording SPURS hooks.
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_fn_registry.h"
#include "runtime/spu/spu_indirect.h"
#include "runtime/spu/spu_mfc.h"
#include "runtime/spu/spu_neighbour_hooks.h"
#include "runtime/spu/spu_overlay.h"
#include "runtime/spu/spu_recomp.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/spu/spu_test_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// The two images register different functions at the same address, 0x3500, so whichever function
// runs tells which image dispatch chose.
constexpr int32_t kOwn = 0x7E000431;
constexpr int32_t kTask = 0x7E000432;
constexpr int32_t kCri = 22;
constexpr uint32_t kTaskset = 0x00320000;
// The object starts on a 128-byte boundary, so its low 4 bits are clear and everything up to
// offset 0x7F lies in one reservation line.
constexpr uint32_t kWobj = 0x00330080;

// One integer carries two answers: f_task stores the plain call depth and f_own_at_task adds 100.
// A value of 101 therefore means the context's own code entered one call deep, and -1 set
// beforehand means neither ran.
int s_task_depth = -1;
void f_task(spu_context* ctx)
{
    s_task_depth = ctx->call_depth;
}

// The context's own code at the same address.
void f_own_at_task(spu_context* ctx)
{
    s_task_depth = 100 + ctx->call_depth;
}

// A caller one call deep that enters task code at 0x3500.
bool s_caller_resumed = false;
// The depth is set by hand so that the branch looks like one made inside a call. s_caller_resumed
// becomes true only if spu_indirect_branch comes back here; when the task restarts at depth zero,
// control leaves this frame and the flag stays false.
void f_enters_task(spu_context* ctx)
{
    ctx->call_depth = 1;
    ctx->pc = 0x3500;
    spu_indirect_branch(ctx);
    s_caller_resumed = true;
    ctx->call_depth = 0;
}

// Called from every SetUp, but the static initialiser runs its body once per process. Functions
// are registered under the image begun last, so the closing switch to image 0 keeps later
// registrations out of kTask.
void register_once()
{
    static const bool done = [] {
        spu_begin_image(kOwn);
        spu_register_function(0x0E00, f_enters_task);
        spu_register_function(0x3500, f_own_at_task);
        spu_begin_image(kTask);
        spu_register_function(0x3500, f_task);
        spu_begin_image(0);
        return true;
    }();
    (void)done;
}

// What the SPURS side was asked, in order.
std::vector<std::string> s_calls;
// The answer of the taskset_consume_wake hook: nonzero lets a wait go on without parking.
int s_wake_owed = 0;
uint32_t s_owed_bits = 0;

// The lambdas capture nothing and work on the file's static variables. Each call is logged as a
// word and its arguments in decimal, so a test can compare the whole sequence, order included.
void install_recording_hooks()
{
    g_spu_neighbour_hooks.taskset_consume_wake = [](uint32_t t) {
        s_calls.push_back("consume " + std::to_string(t));
        return s_wake_owed;
    };
    g_spu_neighbour_hooks.taskset_parked_add = [](uint32_t t, uint32_t k, uint32_t w) {
        s_calls.push_back("park " + std::to_string(t) + " " + std::to_string(k) + " " + std::to_string(w));
    };
    g_spu_neighbour_hooks.taskset_wait_signal = [](uint32_t t, uint32_t k) {
        s_calls.push_back("wait " + std::to_string(t) + " " + std::to_string(k));
        // Returns at once, so a wait that would block still finishes on the test's own thread.
        return 0u;
    };
    g_spu_neighbour_hooks.taskset_parked_del = [](uint32_t t, uint32_t k) {
        s_calls.push_back("unpark " + std::to_string(t) + " " + std::to_string(k));
    };
    g_spu_neighbour_hooks.ef_bits_take = [](uint32_t w) {
        s_calls.push_back("take " + std::to_string(w));
        // Owed bits are handed out once: the exchange clears them, and a second take gets 0. A
        // test that delivers repeatedly must set s_owed_bits again before each call.
        return std::exchange(s_owed_bits, 0u);
    };
    g_spu_neighbour_hooks.ef_set_from_spu = [](uint32_t f, uint32_t b) {
        s_calls.push_back("set " + std::to_string(f) + " " + std::to_string(b));
    };
}

class SpuTaskset : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        register_once();
        s_calls.clear();
        s_wake_owed = 0;
        s_owed_bits = 0;
        ctx = spu_test_context(kOwn);
    }
    void TearDown() override
    {
        // The hook table is global, so it is emptied here to keep recording hooks from serving the
        // next test.
        g_spu_neighbour_hooks = {};
        GuestMemoryTest::TearDown();
    }
    // The task's context words and the call number in r3.
    void task_call(uint32_t num, uint32_t taskset, uint32_t task, uint32_t wobj)
    {
        spu_test_put_be32(ctx.get(), 0x27BC, taskset);
        spu_test_put_be32(ctx.get(), 0x27D4, task);
        spu_test_put_be32(ctx.get(), 0x2FDC, wobj);
        ctx->gpr[3].w[0] = num;
    }
    // The call as the dispatcher serves it, under a driver; the standard error.
    std::string syscall()
    {
        // The lambda stores the driver's result in the member halted while the return value is
        // only the captured text. Read halted after this call, not before.
        return log_capture_run(LOG_CAPTURE_ERR, [&] {
                   halted = spu_run_with_halt([](spu_context* c) { spu_spurs_taskset_syscall(c); }, ctx.get());
               })
            .err;
    }
    std::unique_ptr<spu_context> ctx;
    uint32_t halted = 0;
};

TEST_F(SpuTaskset, ExitStopsTheTaskExceptImage22sFirstExitOfEachThread)
{
    struct row {
        const char* what;
        int32_t image;
        const char* exit_halt;
        uint32_t halted[2];   // the first and second exit
    };
    const row rows[] = {
        {"another image", kOwn, nullptr, {1, 1}},
        {"image 22", kCri, nullptr, {0, 1}},
        {"image 22, every exit halting", kCri, "1", {1, 1}},
    };
    for (const row& r : rows) {
        // The count of image 22's exits outlives a context, so it has to be reset for each row;
        // otherwise a row's first exit would be counted as a later one.
        runtime_reset_for_tests();
        EnvGuard env{{"ZARN_CRI_EXIT_HALT", r.exit_halt}};
        for (int i = 0; i < 2; ++i) {
            // Both exits use a fresh context, which shows that the count is not kept in the
            // context.
            ctx = spu_test_context(r.image);
            task_call(0, 0, 0, 0);
            // Replaces the number task_call just wrote: 0x10 & 0xF is 0, the exit call, while the
            // log line still prints the raw 0x10.
            ctx->gpr[3].w[0] = 0x10;   // the number is the low 4 bits
            const std::string err = syscall();
            EXPECT_EQ(halted, r.halted[i]) << r.what << " exit " << i;
            EXPECT_EQ(ctx->status.load(), r.halted[i] ? SPU_STATUS_STOPPED : SPU_STATUS_RUNNING) << r.what;
            // A task that goes on sees 0 in r3. The register held 0x10 before the call, so a
            // handler that left it alone would fail here.
            if (!r.halted[i]) {
                EXPECT_EQ(ctx->gpr[3].w[0], 0u) << r.what;
            }
            const bool cri_line = r.image == kCri && !r.exit_halt && i == 1;
            EXPECT_EQ(err.find("[spu] cri task EXIT #2 -- halting (was spinning)\n") != std::string::npos, cri_line)
                << r.what << ": " << err;
            EXPECT_NE(err.find("[spu] SPURS taskset syscall num=0 (raw=0x10 args=0x00000000)"), std::string::npos)
                << r.what;
        }
    }
}

TEST_F(SpuTaskset, WaitBlocksOnlyWithoutAnOwedWakeUpAndThenDeliversOwedBits)
{
    struct row {
        const char* what;
        bool hooks;
        int wake_owed;
        uint32_t taskset;
        std::vector<std::string> calls;
    };
    const std::string t = std::to_string(kTaskset), w = std::to_string(kWobj);
    // The last row fixes the order: ask for an owed wake-up, park before waiting, unpark
    // afterwards, and take the bits last. With taskset 0 none of the hooks is called, not even the
    // one that takes bits.
    const row rows[] = {
        {"no SPURS side: as with a wake-up owed", false, 0, kTaskset, {}},
        {"no taskset", true, 0, 0, {}},
        {"a wake-up owed", true, 1, kTaskset, {"consume " + t, "take " + w}},
        {"none owed",
         true,
         0,
         kTaskset,
         {"consume " + t, "park " + t + " 5 " + w, "wait " + t + " 5", "unpark " + t + " 5", "take " + w}},
    };
    EnvGuard env{{"SPURS_EF_OBJ_DELIVER", "1"}};
    for (const row& r : rows) {
        s_calls.clear();
        g_spu_neighbour_hooks = {};
        if (r.hooks)
            install_recording_hooks();
        s_wake_owed = r.wake_owed;
        // 0x0033008F is masked to 0x00330080, which is why the expected calls name kWobj itself.
        task_call(2, r.taskset, 5, kWobj | 0xF);   // the low 4 bits of the object are ignored
        syscall();
        EXPECT_EQ(halted, 0u) << r.what;
        EXPECT_EQ(ctx->gpr[3].w[0], 0u) << r.what;
        EXPECT_EQ(s_calls, r.calls) << r.what;
    }
}

TEST_F(SpuTaskset, OwedBitsAreStoredIntoTheObjectAndBreakItsReservation)
{
    install_recording_hooks();
    // With a wake-up owed each wait skips parking and goes straight to delivery.
    s_wake_owed = 1;
    // An SPU task holds a reservation on the object's first line.
    std::unique_ptr<spu_context> holder = spu_test_context(kOwn);
    spu_reg v{};
    // These channels take the local address, the low effective address and the MFC command, here
    // GETLLAR. The command goes last because writing it starts the transfer with the addresses
    // already set.
    for (auto [ch, val] : {std::pair{16u, 0x1000u}, {18u, kWobj}, {21u, 0xD0u}}) {
        v.w[0] = val;
        spu_wrch(holder.get(), ch, &v);
    }
    // Without a live reservation at this point, the check at the end that it is gone would prove
    // nothing.
    ASSERT_EQ(holder->resv_valid.load(), 1u);
    struct row {
        const char* deliver;
        uint32_t bits;
        bool stored;
    };
    // Memory is not cleared between rows, so the two rows that must store nothing come before the
    // one that does. Only the low 16 bits are delivered: 0xABCD0005 becomes the big-endian
    // halfword 00 05.
    for (const row& r : {row{nullptr, 0x1234, false}, row{"1", 0, false}, row{"1", 0xABCD0005, true}}) {
        EnvGuard env{{"SPURS_EF_OBJ_DELIVER", r.deliver}};
        s_owed_bits = r.bits;
        task_call(2, kTaskset, 1, kWobj);
        const std::string err = syscall();
        EXPECT_EQ(vm_base[kWobj] == 0x00 && vm_base[kWobj + 1] == 0x05, r.stored) << r.bits;
        // Checks the low byte of the 16 halfwords at offsets 0x30 to 0x4E, which all receive the
        // same bits.
        for (uint32_t i = 0x30; i < 0x50; i += 2)
            EXPECT_EQ(vm_base[kWobj + i + 1] == 0x05, r.stored) << i;
        EXPECT_EQ(err.find("[spu] delivered owed bits=0x0005 to object 0x00330080 \n") != std::string::npos, r.stored);
    }
    // The holder never ran again, so both the cleared reservation and the lost event were put into
    // its context by the delivery.
    EXPECT_EQ(holder->resv_valid.load(), 0u);
    EXPECT_NE(holder->event_status.load() & SPU_EVENT_RESV_LOST, 0u);
    spu_context_release(holder.get());
}

TEST_F(SpuTaskset, OwedBitsForAnObjectAtTheEndOfTheGuestSpaceAreNotStored)
{
    install_recording_hooks();
    EnvGuard env{{"SPURS_EF_OBJ_DELIVER", "1"}};
    s_owed_bits = 3;
    // 0xFFFFFFD0 + 0x30 is 0x100000000, so the halfwords at offset 0x30 would lie past the 32-bit
    // space. The bits are still taken, and so used up, before the store is given up; 4294967248 is
    // the same address in decimal.
    spu_ef_deliver_owed(0xFFFFFFD0);
    EXPECT_EQ(s_calls, std::vector<std::string>{"take 4294967248"});
}

TEST_F(SpuTaskset, TheReplyWorkAroundSetsTheFlagFromTheSecondWaitOnAnObject)
{
    install_recording_hooks();
    s_wake_owed = 1;
    const std::string set = "set " + std::to_string(kWobj + 0x100) + " 1";
    struct row {
        const char* reply;
        int sets_after[3];   // set calls after each of three waits on one object
    };
    // The counts add up over the three waits. Mode 1 skips the first wait on an object and sets on
    // each later one, mode 2 sets from the first, and mode 0 never does.
    for (const row& r : {row{"0", {0, 0, 0}}, row{"1", {0, 1, 2}}, row{"2", {1, 2, 3}}}) {
        // The tally of waits per object must start afresh for each mode, since all rows use the
        // same object.
        runtime_reset_for_tests();
        install_recording_hooks();
        s_calls.clear();
        EnvGuard env{{"SPURS_EF_SPU_REPLY", r.reply}};
        for (int i = 0; i < 3; ++i) {
            // Taskset 0 leaves parking out, and the work-around still acts.
            task_call(2, 0, 0, kWobj);
            syscall();
            EXPECT_EQ(std::count(s_calls.begin(), s_calls.end(), set), r.sets_after[i]) << r.reply << " wait " << i;
        }
    }
}

TEST_F(SpuTaskset, TaskRowsGiveDispatchItsTaskImage)
{
    // Task code at 0x3500 belongs to kTask; the context runs as kOwn.
    ctx->pc = 0x3500;
    spu_run_with_halt(spu_indirect_branch, ctx.get());
    EXPECT_EQ(s_task_depth, 100) << "without a row the context's own code runs";
    // 0x43500 keeps its low 18 bits, the local-store range, and becomes 0x3500. The result is the
    // number of rows now held, not an index.
    ASSERT_EQ(spu_taskset_register_task_entry(0x43500, kTask), 1u);   // masked to 0x3500
    ctx->pc = 0x3500;
    spu_run_with_halt(spu_indirect_branch, ctx.get());
    EXPECT_EQ(s_task_depth, 0);
    EXPECT_EQ(ctx->task_image, kTask);
    // Below 0x3000 the task image is dropped.
    ctx->pc = 0x0E00 + 4;
    // No function is registered at 0x0E04; the test only looks at what dispatch does to task_image
    // on the way.
    spu_run_with_halt(spu_indirect_branch, ctx.get());
    EXPECT_EQ(ctx->task_image, 0);
    // Starts at 1 because one row is already in, so the loop ends with the table exactly full.
    for (uint32_t i = 1; i < SPU_TASK_ROWS_MAX; ++i)
        spu_taskset_register_task_entry(0x3600 + 4 * i, kTask);
    // A full table reports its unchanged count instead of an error, so the return value alone does
    // not show that the row was refused; the lookup does.
    EXPECT_EQ(spu_taskset_register_task_entry(0x3700, kTask), SPU_TASK_ROWS_MAX);
    EXPECT_EQ(spu_task_entry_image(0x3700), 0);
}

TEST_F(SpuTaskset, ATaskElfRowEnteredFromACallRestartsAtDepthZero)
{
    struct row {
        const char* what;
        int32_t row_ovl;      // the row's overlay image
        int depth_seen;
        bool caller_resumed;
    };
    // The context has overlay image 0, so the row for image 7 is passed over. Its own code then
    // runs at depth 1, giving 101, and returns to the caller.
    const row rows[] = {
        {"the row matches", 0, 0, false},
        {"the row is for another overlay image", 7, 101, true},
    };
    for (const row& r : rows) {
        runtime_reset_for_tests();
        ASSERT_EQ(spu_taskset_register_task_elf(0x00340007, kTask, r.row_ovl), 1u);   // low 3 bits dropped
        ctx = spu_test_context(kOwn);
        // The context's word loses its low 3 bits as well: 0x00340003 and the registered
        // 0x00340007 both become 0x00340000 and match.
        spu_test_put_be32(ctx.get(), 0x2794, 0x00340003);
        s_task_depth = -1;
        s_caller_resumed = false;
        ctx->pc = 0x0E00;
        spu_run_with_halt(spu_indirect_branch, ctx.get());
        EXPECT_EQ(s_task_depth, r.depth_seen) << r.what;
        EXPECT_EQ(s_caller_resumed, r.caller_resumed) << r.what;
        EXPECT_EQ(ctx->task_image, r.depth_seen == 0 ? kTask : 0) << r.what;
    }
}

} // namespace
