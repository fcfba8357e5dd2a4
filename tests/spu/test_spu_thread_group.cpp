// SPU thread groups and threads: the tables behind create, initialise and
// destroy, the arguments, configuration word and local-store calls, and the
// accessors the runners use.
#include "tests/spu/spu_group_fixture.h"

#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "tests/kit/env_guard.h"

#include <cstdio>
#include <string>

namespace {

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class SpuThreadGroup : public SpuGroupTest {};

TEST_F(SpuThreadGroup, CreateCutsTheCountAndTheNameAndHandsOutIdsInOrder)
{
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // A count of 12 is cut to 8, not refused, and the 40-character name keeps its first 31
        // characters.
        EXPECT_EQ(create(12, "a-group-name-of-forty-characters-exactly"), 0x1000u);
    });
    EXPECT_NE(text.err.find("[SPU] thread_group_create(num=8 prio=100)\n"), std::string::npos) << text.err;
    EXPECT_NE(text.err.find("num=8 prio=100 type=0x0 name=a-group-name-of-forty-character\n"), std::string::npos)
        << "31 characters: " << text.err;
    // A zero length word leaves the name empty even with a valid address.
    poke_be32(kAttr, 0);
    const log_capture_text empty = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(call(sys_spu_thread_group_create_handler, {kOut, 1, 0, kAttr}), 0);
    });
    EXPECT_EQ(peek_be32(kOut), 0x1001u);
    EXPECT_NE(empty.err.find("name=\n"), std::string::npos) << empty.err;
}

TEST_F(SpuThreadGroup, TheTablesHold32GroupsAnd256Threads)
{
    // An ASSERT that fails inside this lambda leaves only the lambda, so the test body goes on
    // after the capture.
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (uint32_t i = 0; i < 32; ++i)
            ASSERT_EQ(call(sys_spu_thread_group_create_handler, {kOut, 8, 0, 0}), 0);
        EXPECT_EQ(call(sys_spu_thread_group_create_handler, {kOut, 8, 0, 0}), lv2_error(LV2_EAGAIN));
        // Fills 32 groups of 8: thread i goes to group 0x1000 + i / 8 at index i % 8, so i = 255
        // lands in group 0x101F at index 7.
        for (uint32_t i = 0; i < 256; ++i)
            ASSERT_EQ(call(sys_spu_thread_initialize_handler, {kOut, 0x1000 + i / 8, i % 8, 0, 0, 0}), 0) << i;
        // Thread ids count up from 0x2000, so the 256th is 0x20FF.
        EXPECT_EQ(peek_be32(kOut), 0x20FFu);
        EXPECT_EQ(call(sys_spu_thread_initialize_handler, {kOut, 0x1000, 0, 0, 0, 0}), lv2_error(LV2_EAGAIN));
        // The thread table is still full here, so ESRCH shows that the group is looked up before a
        // free slot is sought.
        EXPECT_EQ(call(sys_spu_thread_initialize_handler, {kOut, 0x999, 0, 0, 0, 0}), lv2_error(LV2_ESRCH));
        // Destroy gives the slots back; ids go on counting.
        EXPECT_EQ(call(sys_spu_thread_group_destroy_handler, {0x1003}), 0);
        EXPECT_EQ(call(sys_spu_thread_group_create_handler, {kOut, 1, 0, 0}), 0);
        // 0x1000 + 32: the create that failed with EAGAIN used up no id. The thread id 0x2100
        // below shows the same for the failed initialise calls.
        EXPECT_EQ(peek_be32(kOut), 0x1020u);
        EXPECT_EQ(call(sys_spu_thread_initialize_handler, {kOut, 0x1020, 0, 0, 0, 0}), 0);
        EXPECT_EQ(peek_be32(kOut), 0x2100u);
    });
}

// The index is compared unsigned: -1 passes no "at most 7" test and never
// reaches the group's thread table (whose word before it is the count).
TEST_F(SpuThreadGroup, AThreadWithAnIndexOutsideTheGroupNeverRuns)
{
    const uint32_t g = create(1);
    // Initialise accepts an index outside the group and hands out an id. The last argument is the
    // exit value a run would report, so 9, 8 and 5 tell the three threads apart.
    const uint32_t outside_neg = thread(g, 0xFFFFFFFFu, kStopProgram, 0x102, 9);
    const uint32_t outside_9 = thread(g, 9, kStopProgram, 0x102, 8);
    const uint32_t inside = thread(g, 0, kStopProgram, 0x102, 5);
    EXPECT_NE(outside_neg, 0u);
    EXPECT_NE(outside_9, 0u);
    ASSERT_EQ(start(g), 0);
    const join_result j = join(g);
    // Join of a destroyed group answers cause 2 as well, so the real proof of a run is the exit
    // status of 5 below.
    EXPECT_EQ(j.cause, 2u);
    int32_t status = -1;
    EXPECT_EQ(exit_status(inside, &status), 0);
    EXPECT_EQ(status, 5) << "the group still counts its one thread";
    for (uint32_t tid : {outside_neg, outside_9}) {
        EXPECT_EQ(exit_status(tid, &status), 0);
        // Had either thread run, its status would be 9 or 8.
        EXPECT_EQ(status, 0) << "never ran";
    }
}

TEST_F(SpuThreadGroup, LocalStoreWritesAndReadsAreBigEndianAndBounded)
{
    const uint32_t g = create(1);
    const uint32_t tid = thread(g, 0, kUntranslated);
    // The first two rows straddle the limit: 0x3FFFC + 4 ends exactly at 0x40000, while 0x3FFFD +
    // 4 goes one byte over. In the last row 0xFFFFFFFC + 8 wraps to 4 in 32 bits, so a bound check
    // on a wrapped sum would wrongly let it through. A size of 1 keeps only the low byte, 0xCD.
    const struct {
        uint32_t address, size;
        uint64_t value;
        int64_t write_rc;
        uint64_t read_back;
    } cases[] = {
        {0x3FFFC, 4, 0x11223344, 0, 0x11223344},
        {0x3FFFD, 4, 0x11223344, lv2_error(LV2_EINVAL), 0},
        {0x100, 3, 0x112233, lv2_error(LV2_EINVAL), 0},
        {0x200, 8, 0x0102030405060708ull, 0, 0x0102030405060708ull},
        {0x300, 1, 0xABCD, 0, 0xCD},
        {0x400, 2, 0xABCD, 0, 0xABCD},
        {0xFFFFFFFC, 8, 1, lv2_error(LV2_EINVAL), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(sys_spu_thread_write_ls_handler, {tid, c.address, c.value, c.size}), c.write_rc) << c.address;
        // A refused write stored nothing, so there is nothing to read back.
        if (c.write_rc)
            continue;
        // A read fills the whole 64-bit result whatever its size; if it wrote only the bytes asked
        // for, leftover 0xEE bytes would show in the short rows.
        poke_be64(kOut, 0xEEEEEEEEEEEEEEEEull);
        EXPECT_EQ(call(sys_spu_thread_read_ls_handler, {tid, c.address, kOut, c.size}), 0);
        EXPECT_EQ(peek_be64(kOut), c.read_back) << c.address;
    }
    const uint8_t* ls = spu_thread_get_local_store(tid);
    ASSERT_NE(ls, nullptr);
    EXPECT_EQ(ls[0x200], 0x01);
    EXPECT_EQ(ls[0x207], 0x08);
    // A zero result address answers ESRCH, the same code as an unknown thread, whereas a bad size
    // answers EINVAL.
    EXPECT_EQ(call(sys_spu_thread_read_ls_handler, {tid, 0x200, 0, 8}), lv2_error(LV2_ESRCH)) << "no out address";
    EXPECT_EQ(call(sys_spu_thread_read_ls_handler, {tid, 0x200, kOut, 5}), lv2_error(LV2_EINVAL));
    EXPECT_EQ(call(sys_spu_thread_write_ls_handler, {0x9999, 0, 0, 4}), lv2_error(LV2_ESRCH));
    EXPECT_EQ(spu_thread_get_local_store(0x9999), nullptr);
    EXPECT_EQ(spu_thread_local_store_size(), 0x40000u);
}

TEST_F(SpuThreadGroup, ArgumentsConfigurationAndExitStatusOfAThreadAtRest)
{
    const uint32_t g = create(1);
    const uint32_t tid = thread(g, 0, kUntranslated, 1, 2);
    int32_t status = -1;
    // The thread was never started, yet the call succeeds and reports 0, so a status of 0 does not
    // prove a run.
    EXPECT_EQ(exit_status(tid, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(call(sys_spu_thread_get_exit_status_handler, {0x9999, kOut}), lv2_error(LV2_ESRCH));

    // 3 is accepted and 4 refused; the refused value must not reach the stored word, which is read
    // back below.
    EXPECT_EQ(call(sys_spu_thread_set_spu_cfg_handler, {tid, 4}), lv2_error(LV2_EINVAL));
    EXPECT_EQ(call(sys_spu_thread_set_spu_cfg_handler, {tid, 3}), 0);
    // Passed to the call so the registers can be seen afterwards: the handler returns the word in
    // r4 as well as in memory.
    ppu_context after{};
    poke_be64(kOut, 0xEEEEEEEEEEEEEEEEull);
    EXPECT_EQ(call(sys_spu_thread_get_spu_cfg_handler, {tid, kOut}, &after), 0);
    EXPECT_EQ(peek_be64(kOut), 3u);
    EXPECT_EQ(after.gpr[4], 3u);
    EXPECT_EQ(call(sys_spu_thread_set_spu_cfg_handler, {0x9999, 1}), lv2_error(LV2_ESRCH));

    EXPECT_EQ(spu_thread_get_group_id(tid), g);
    EXPECT_EQ(spu_thread_get_group_id(0x9999), 0u);
    EXPECT_EQ(spu_thread_take_pending_inmbox(0x9999), 0u);
    // Set argument of an unknown thread answers 0 all the same.
    EXPECT_EQ(quiet([&] { return call(sys_spu_thread_set_argument_handler, {0x9999, kArgs}); }), 0);
    // The address depends on the group id's low 5 bits. For id 0x1000 that is kArgs itself, and id
    // 0x1001 would give kArgs + 0x100.
    EXPECT_EQ(g_zarn_spurs_ctx_ea.load(), kArgs + (g & 0x1F) * 0x100) << "the argument block is noted";
    for (lv2_syscall_fn stub : {sys_spu_thread_stub})
        EXPECT_EQ(call(stub, {1, 2, 3}), 0);
    EXPECT_EQ(quiet([&] { return call(sys_spu_initialize_handler, {6, 0}); }), 0);
}

TEST_F(SpuThreadGroup, DestroyOfAnUnknownGroupAnswersZeroAndFreesTheThreadsOfAKnownOne)
{
    EXPECT_EQ(destroy(0x4444), 0);
    const uint32_t g = create(2);
    const uint32_t tid = thread(g, 1, kUntranslated);
    // Makes sure the thread really held a slot, so that the 0 after the destroy means it was
    // released.
    ASSERT_NE(spu_thread_get_local_store(tid), nullptr);
    EXPECT_EQ(destroy(g), 0);
    EXPECT_EQ(spu_thread_get_group_id(tid), 0u) << "the thread slot is free";
    EXPECT_EQ(join(g).cause, 2u) << "join of the gone group fakes success";
}

// The result becomes the thread's exit status. With an argument address of 0 it equals the thread
// id, which the test compares.
uint32_t kernel_stand_in(uint32_t tid, uint32_t arg_ea)
{
    return tid + arg_ea;
}

TEST_F(SpuThreadGroup, TheInitialiseDiagnosticsAndTheSpursKernelStandIn)
{
    EnvGuard env{{"SPU_IMG_DUMP", "1"}, {"ZARN_SPURSKERNEL", "1"}, {"SPU_LSREAD_TRACE", "1"}};
    const uint32_t g = create(2);
    const uint32_t img = image(0x818);
    // Word 8 of the image is the address of the segment table and word 12 its count. The one
    // segment has type 2, local address 0x400 and size 0x20, the values the expected dump prints.
    poke_be32(img + 8, 0x10003000);
    poke_be32(img + 12, 1);
    poke_be32(0x10003000, 2);
    poke_be32(0x10003004, 0x400);
    poke_be32(0x10003008, 0x20);
    const auto init = [&](uint32_t index) {
        return log_capture_run(LOG_CAPTURE_ERR, [&] {
            EXPECT_EQ(call(sys_spu_thread_initialize_handler, {kOut, g, index, img, 0, 0}), 0);
        });
    };
    const log_capture_text first = init(0);
    // The expected text takes about 135 characters. Enlarge the buffer if it grows: snprintf would
    // cut it, and the search would then match on less than the full dump.
    char line[160];
    std::snprintf(line, sizeof line,
                  "[SPUIMG] img=0x%08X type=0x0 entry=0x818 segs=0x10003000 nsegs=1\n"
                  "[SPUIMG]  seg0 type=0x2 ls=0x400 size=0x20 src=0x0000000000000000\n",
                  img);
    EXPECT_NE(first.err.find(line), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("entry=0x5B555253\n"), std::string::npos) << "the kernel's stand-in entry: " << first.err;
    // Must be read before the second init, which writes its own id to the same kOut.
    const uint32_t tid = peek_be32(kOut);
    EXPECT_EQ(init(1).err.find("[SPUIMG]"), std::string::npos) << "index 0 only";

    // Set after the threads were initialised and before the start, so the pointer is looked up no
    // earlier than the start.
    g_zarn_spurs_kernel_run = kernel_stand_in;
    ASSERT_EQ(start(g), 0);
    // Waits for the group to end, so that the status read next is final.
    join(g);
    int32_t status = 0;
    EXPECT_EQ(exit_status(tid, &status), 0);
    EXPECT_EQ(static_cast<uint32_t>(status), tid) << "the stand-in ran as the thread's fallback";

    const log_capture_text read = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(call(sys_spu_thread_read_ls_handler, {tid, 0x400, kOut, 4}), 0);
    });
    std::snprintf(line, sizeof line, "[spu-readls] tid=0x%08X off=0x00400 size=4 from ", tid);
    // rfind with position 0 tests for a prefix: the trace must open the output, and what follows
    // "from " is not compared.
    EXPECT_EQ(read.err.rfind(line, 0), 0u) << read.err;
}

} // namespace

namespace {

// A kept group (ZARN_KEEPGROUP, the first id) is not destroyed: the call says
// who asked and prints the asking thread's guest stack under its tag.
TEST_F(SpuThreadGroup, AKeptGroupsDestroyShowsTheCallersGuestStack)
{
    EnvGuard env{{"ZARN_KEEPGROUP", "1"}};
    const uint32_t g = create(1);
    // Only the first id is kept, so this group has to be the first one created in the test.
    ASSERT_EQ(g, 0x1000u);
    constexpr uint32_t kSp = 0x10004000;
    // The back chain is a 64-bit big-endian word at the stack pointer, so its low half sits at
    // offset 4.
    poke_be32(kSp + 4, 0);   // the back chain ends here
    // The handler is called directly with a built context because the report needs a stack pointer
    // in r1 and a link register, which the stack walk and caller_lr print.
    ppu_context ctx = PpuContextBuilder().r(3, g).r(1, kSp).build();
    ctx.lr = 0x12340;
    int64_t rc = -1;
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] { rc = sys_spu_thread_group_destroy_handler(&ctx); });
    // The skipped destroy still answers 0, so the guest cannot tell that its group was kept.
    EXPECT_EQ(rc, 0);
    EXPECT_NE(text.err.find("[SPU] group_destroy id=0x1000 SKIPPED (ZARN_KEEPGROUP) caller_lr=0x00012340"),
              std::string::npos)
        << text.err;
    EXPECT_NE(text.err.find("[GSTACK:group_destroy-caller] sp=0x10004000 "), std::string::npos) << text.err;
    EXPECT_NE(text.err.find("[GSTACK:group_destroy-caller] chain:"), std::string::npos) << text.err;
    EXPECT_EQ(start(g), 0) << "the group is still there";
}

} // namespace
