// Tasksets and tasks as the title creates them: the guest layouts byte for
// byte, the attribute records in both byte orders, the result codes, join and
// destroy.
#include "runtime/lv2/kernel/lv2_event_flag.h"
#include "runtime/spu/spu_spurs_hooks.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/spurs/test_spurs_task_fixture.h"

#include <cstring>
#include <string>

namespace {

using namespace spurs_task_test;

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class SpursTaskset : public SpursTaskTest {};

// The header and entries a fresh taskset holds: every byte but these is zero.
std::vector<uint8_t> expected_taskset(uint32_t size, uint64_t argument)
{
    std::vector<uint8_t> b(size, 0);
    // Writes the low n bytes of v with the highest first: 6400, which is 0x1900, in four bytes
    // becomes 00 00 19 00.
    auto be = [&](uint32_t at, uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    };
    be(TS_SPURS, k_spurs, 8);
    be(TS_ARGUMENT, argument, 8);
    // Apart from the length of the block, this word is the only place where the two sizes differ
    // in the expected bytes.
    be(TS_SIZE_WORD, size, 4);
    return b;
}

TEST_F(SpursTaskset, BothSizesAreLaidOutByteForByte)
{
    const uint32_t ts = taskset_at(0), ts2 = taskset_at(1), big = taskset_at(2);
    // Filled with 0xAA so that a byte the creation should have zeroed, or one it wrote past the
    // end, shows up. The stride of 16384 bytes holds even the 10496-byte taskset, so the three do
    // not overlap.
    for (uint32_t at : {ts, ts2, big})
        std::memset(vm_base + at, 0xAA, k_ts_stride);
    ASSERT_EQ(create_taskset(ts, 0x1122334455667788ull), 0u);
    std::vector<uint8_t> got(vm_base + ts, vm_base + ts + SPURS_TASKSET_SIZE);
    EXPECT_EQ(got, expected_taskset(SPURS_TASKSET_SIZE, 0x1122334455667788ull));
    EXPECT_EQ(vm_base[ts + SPURS_TASKSET_SIZE], 0xAA) << "nothing past the 6400 bytes";

    // A taskset2 with its argument from the attribute and two event flags.
    std::memset(vm_base + k_attr, 0, 128);
    // In this attribute the argument is big-endian. The plain taskset attribute keeps its argument
    // at the same offset in host order.
    poke_be64(k_attr + 8, 0xCAFEF00D12345678ull);
    ASSERT_EQ(create_taskset2(ts2, k_attr), 0u);
    got.assign(vm_base + ts2, vm_base + ts2 + SPURS_TASKSET2_SIZE);
    std::vector<uint8_t> want = expected_taskset(SPURS_TASKSET2_SIZE, 0xCAFEF00D12345678ull);
    // The ids are handed out at run time and cannot be predicted. They are checked here for being
    // set and distinct, because the copy into the expected bytes below makes the comparison blind
    // to them.
    const uint32_t ef0 = peek_be32(ts2 + TS_EVENT_FLAG0), ef1 = peek_be32(ts2 + TS_EVENT_FLAG1);
    EXPECT_NE(ef0, 0u);
    EXPECT_NE(ef1, 0u);
    EXPECT_NE(ef0, ef1);
    // Eight bytes from the first flag word cover both ids.
    std::memcpy(want.data() + TS_EVENT_FLAG0, vm_base + ts2 + TS_EVENT_FLAG0, 8);
    EXPECT_EQ(got, want);
    EXPECT_EQ(vm_base[ts2 + SPURS_TASKSET2_SIZE], 0xAA);
    EXPECT_TRUE(spu_taskset2_is_registered(ts2));
    for (uint32_t id : {ef0, ef1}) {
        // The syscall takes the flag id in r3 and the address for the pattern in r4.
        ppu_context ctx = PpuContextBuilder().r(3, id).r(4, k_args).build();
        // Starts as all ones, so the 0 read afterwards must have been written by the call.
        poke_be64(k_args, ~0ull);
        EXPECT_EQ(sys_event_flag_get(&ctx), 0) << "flag " << id << " exists";
        EXPECT_EQ(peek_be64(k_args), 0u) << "its pattern starts at 0";
    }

    // The attribute form with 10496 bytes: that size, but neither a taskset2 nor flags.
    ASSERT_EQ(quiet([&] { return cellSpursTasksetAttributeInitialize(k_attr, 0, 0, 0, 0, 0, 0, 0); }), 0u);
    // Replaces the 6400 that the initializer stored at +24. It is copied as a host word because
    // this attribute is in host order.
    const uint32_t size2 = SPURS_TASKSET2_SIZE;
    std::memcpy(vm_base + k_attr + 24, &size2, 4);
    ASSERT_EQ(quiet([&] { return cellSpursCreateTasksetWithAttribute(k_spurs, big, k_attr, 0, 0, 0, 0, 0); }), 0u);
    got.assign(vm_base + big, vm_base + big + SPURS_TASKSET2_SIZE);
    EXPECT_EQ(got, expected_taskset(SPURS_TASKSET2_SIZE, 0));
    // The size alone does not make a taskset2; the registration comes from the call that created
    // it.
    EXPECT_FALSE(spu_taskset2_is_registered(big));
}

TEST_F(SpursTaskset, AttributesAreWrittenInTheirOwnByteOrder)
{
    // One field that a record must hold, at byte offset at. Fields that are not listed are
    // expected to be zero.
    struct word {
        uint32_t at;
        uint64_t value;
        int bytes;      // 4 or 8
        bool big_endian;
    };
    // A call, the size of the record it must fill and the environment variables it runs under.
    struct row {
        const char* what;
        std::function<uint64_t()> call;
        uint32_t size;
        std::vector<word> words;   // every other byte is zero
        std::vector<std::pair<const char*, const char*>> env;
    };
    // The arguments stand in for r3 to r10 in order, so in the task attribute rows 0x700000 is r6
    // and 0x740000 is r10. Their distinct values show which register ended up in which field.
    const std::vector<row> rows = {
        {"taskset attribute", [] { return cellSpursTasksetAttributeInitialize(k_attr, 0, 0, 0, 0, 0, 0, 0); }, 88,
         {{0, 1, 4, false}, {24, 6400, 4, false}}, {}},
        {"underscore taskset attribute: revision 0 becomes 1, argument r6",
         [] { return _cellSpursTasksetAttributeInitialize(k_attr, 0, 9, 0x0102030405060708ull, 0, 0, 0, 0); }, 88,
         {{0, 1, 4, false}, {8, 0x0102030405060708ull, 8, false}, {24, 6400, 4, false}}, {}},
        {"underscore taskset attribute keeps revision 3",
         [] { return _cellSpursTasksetAttributeInitialize(k_attr, 3, 0, 0, 0, 0, 0, 0); }, 88,
         {{0, 3, 4, false}, {24, 6400, 4, false}}, {}},
        {"taskset2 attribute", [] { return _cellSpursTasksetAttribute2Initialize(k_attr, 0x55, 0, 0, 0, 0, 0, 0); },
         128, {{0, 0x55, 4, true}, {16, 0x0101010101010101ull, 8, true}, {24, 8, 4, true}}, {}},
        {"task attribute", [] { return cellSpursTaskAttributeInitialize(k_attr, 0, 0, 0, 0, 0, 0, 0); }, 80,
         {{0, 1, 4, false}}, {}},
        {"underscore task attribute: r8 is the argument address, no pattern",
         [] { return _cellSpursTaskAttributeInitialize(k_attr, 2, 0, 0x700000, 0x710000, 0x720000, 0x730000, 0x740000); },
         80,
         {{0, 2, 4, false}, {4, 0x720000, 4, false}, {8, 0x710000, 8, false}, {16, 0x700000, 8, false},
          {28, 0x720000, 4, false}},
         {}},
        {"underscore task attribute, legacy: pattern r9, argument r10",
         [] { return _cellSpursTaskAttributeInitialize(k_attr, 2, 0, 0x700000, 0x710000, 0x720000, 0x730000, 0x740000); },
         80,
         {{0, 2, 4, false}, {4, 0x720000, 4, false}, {8, 0x710000, 8, false}, {16, 0x700000, 8, false},
          {24, 0x730000, 4, false}, {28, 0x740000, 4, false}},
         {{"SPURS_TASKATTR_LEGACY", "1"}}},
        {"underscore task attribute, descriptor form",
         [] {
             // With the descriptor switch r7 points at three big-endian words: the context
             // address, its size and the pattern address. They land at +8, +4 and +24, while r8
             // stays the argument address at +28.
             poke_be32(k_args, 0x00650000);
             poke_be32(k_args + 4, 0x4000);
             poke_be32(k_args + 8, 0x00660000);
             return _cellSpursTaskAttributeInitialize(k_attr, 2, 0, 0x700000, k_args, 0x720000, 0x730000, 0x740000);
         },
         80,
         {{0, 2, 4, false}, {4, 0x4000, 4, false}, {8, 0x00650000, 8, false}, {16, 0x700000, 8, false},
          {24, 0x00660000, 4, false}, {28, 0x720000, 4, false}},
         {{"SPURS_TASKATTR_DESC", "1"}}},
        {"task2 attribute", [] { return _cellSpursTaskAttribute2Initialize(k_attr, 0x77, 0, 0, 0, 0, 0, 0); }, 36,
         {{0, 0x77, 4, true}}, {}},
    };
    for (const row& r : rows) {
        // Made inside the loop, so that a row's variables hold for that row only. The legacy
        // switch would otherwise change the fields that the descriptor row expects.
        EnvGuard env;
        for (const auto& [name, value] : r.env)
            env.set(name, value);
        // The largest record is 128 bytes, so the fill always leaves marked bytes after it for the
        // check of the record's end.
        std::memset(vm_base + k_attr, 0xEE, 256);
        EXPECT_EQ(quiet(r.call), 0u) << r.what;
        std::vector<uint8_t> want(r.size, 0);
        for (const word& w : r.words)
            for (int i = 0; i < w.bytes; ++i) {
                // For 6400 in four bytes the 0x19 belongs at index 1 in host order, where the
                // shift is 8 * 1, and at index 2 in big-endian order, where it is 8 * (4 - 1 - 2).
                const int shift = w.big_endian ? 8 * (w.bytes - 1 - i) : 8 * i;
                want[w.at + i] = static_cast<uint8_t>(w.value >> shift);
            }
        // Compares the whole record, so a stray write to an unlisted field fails as well as a
        // wrong value.
        EXPECT_EQ(std::vector<uint8_t>(vm_base + k_attr, vm_base + k_attr + r.size), want) << r.what;
        EXPECT_EQ(vm_base[k_attr + r.size], 0xEE) << r.what << ": nothing past the record";
    }
}

// The rows run in table order against one guest memory. The first needs a state without tasksets,
// and later rows rely on none having been created, so a row that creates one does not belong here.
TEST_F(SpursTaskset, EveryCallAnswersItsResultCodes)
{
    const uint32_t ts = taskset_at(0);
    const uint64_t far = 0xFFFFFFC0;   // 8-aligned; a record of 88 bytes or more passes the end
    struct row {
        const char* what;
        std::function<uint64_t()> call;
        uint32_t rc;
    };
    // A call with several faults shows which check comes first: the null id of create2 answers
    // ENULL although no taskset exists, which alone would give ENOINIT. The rows at +0x40 show
    // that alignment to 64 bytes is not enough for a taskset2 or for the exit codes.
    const std::vector<row> rows = {
        {"create before any taskset", [&] { return cellSpursCreateTask(ts, k_id_out, k_elf, 0, 0, 0, 0, 0); },
         SPURS_TASK_ENOINIT},
        {"null spurs", [&] { return cellSpursCreateTaskset(0, ts, 0, 0, 0, 0, 0, 0); }, SPURS_TASK_ENULL},
        {"null taskset", [&] { return cellSpursCreateTaskset(k_spurs, 0, 0, 0, 0, 0, 0, 0); }, SPURS_TASK_ENULL},
        {"unregistered spurs", [&] { return cellSpursCreateTaskset(k_spurs + 0x1000, ts, 0, 0, 0, 0, 0, 0); },
         SPURS_TASK_EUNREG},
        {"taskset past guest memory", [&] { return cellSpursCreateTaskset(k_spurs, 0xFFFFF000, 0, 0, 0, 0, 0, 0); },
         SPURS_TASK_EFAULT},
        {"attribute null", [&] { return cellSpursCreateTasksetWithAttribute(k_spurs, ts, 0, 0, 0, 0, 0, 0); },
         SPURS_TASK_ENULL},
        {"attribute misaligned",
         [&] { return cellSpursCreateTasksetWithAttribute(k_spurs, ts, k_attr + 4, 0, 0, 0, 0, 0); },
         SPURS_TASK_EALIGN},
        {"attribute past guest memory",
         [&] { return cellSpursCreateTasksetWithAttribute(k_spurs, ts, far, 0, 0, 0, 0, 0); }, SPURS_TASK_EFAULT},
        {"attribute of another size", [&] {
             std::memset(vm_base + k_attr, 0, 88);
             // The size at +24 is a host-order word, so this byte makes it 16, which is neither
             // 6400 nor 10496.
             vm_base[k_attr + 24] = 0x10;
             return cellSpursCreateTasksetWithAttribute(k_spurs, ts, k_attr, 0, 0, 0, 0, 0);
         },
         SPURS_TASK_ESIZE},
        {"taskset2 attribute past guest memory",
         [&] { return cellSpursCreateTaskset2(k_spurs, ts, far, 0, 0, 0, 0, 0); }, SPURS_TASK_EFAULT},
        {"taskset2 attribute with low bits at +35", [&] {
             std::memset(vm_base + k_attr, 0, 128);
             // Offset 35 is the lowest byte of the big-endian word at +32, so that word becomes 1
             // and fails the alignment check.
             vm_base[k_attr + 35] = 0x01;
             return cellSpursCreateTaskset2(k_spurs, ts, k_attr, 0, 0, 0, 0, 0);
         },
         SPURS_TASK_EALIGN},
        {"taskset2 misaligned", [&] { return cellSpursCreateTaskset2(k_spurs, ts + 0x40, 0, 0, 0, 0, 0, 0); },
         SPURS_TASK_EALIGN},
        {"destroy null", [&] { return cellSpursDestroyTaskset(0, 0, 0, 0, 0, 0, 0, 0); }, SPURS_TASK_ENULL},
        {"shutdown null", [&] { return cellSpursShutdownTaskset(0, 0, 0, 0, 0, 0, 0, 0); }, SPURS_TASK_ENULL},
        {"join taskset null", [&] { return cellSpursJoinTaskset(0, 0, 0, 0, 0, 0, 0, 0); }, SPURS_TASK_ENULL},
        {"set name null", [&] { return cellSpursTasksetAttributeSetName(0, 0, 0, 0, 0, 0, 0, 0); }, SPURS_TASK_ENULL},
        {"set name", [&] { return cellSpursTasksetAttributeSetName(k_attr, 0, 0, 0, 0, 0, 0, 0); }, 0},
        {"attribute init null", [&] { return cellSpursTasksetAttributeInitialize(0, 0, 0, 0, 0, 0, 0, 0); },
         SPURS_TASK_ENULL},
        {"underscore attribute init null", [&] { return _cellSpursTasksetAttributeInitialize(0, 0, 0, 0, 0, 0, 0, 0); },
         SPURS_TASK_ENULL},
        {"attribute2 init null", [&] { return _cellSpursTasksetAttribute2Initialize(0, 0, 0, 0, 0, 0, 0, 0); },
         SPURS_TASK_ENULL},
        {"attribute2 init past guest memory",
         [&] { return _cellSpursTasksetAttribute2Initialize(far, 0, 0, 0, 0, 0, 0, 0); }, SPURS_TASK_EFAULT},
        {"task attribute init null", [&] { return cellSpursTaskAttributeInitialize(0, 0, 0, 0, 0, 0, 0, 0); },
         SPURS_TASK_ENULL},
        {"underscore task attribute init null",
         [&] { return _cellSpursTaskAttributeInitialize(0, 0, 0, 0, 0, 0, 0, 0); }, SPURS_TASK_ENULL},
        {"task2 attribute init null", [&] { return _cellSpursTaskAttribute2Initialize(0, 0, 0, 0, 0, 0, 0, 0); },
         SPURS_TASK_ENULL},
        {"task2 attribute past guest memory",
         [&] { return _cellSpursTaskAttribute2Initialize(0xFFFFFFF0, 0, 0, 0, 0, 0, 0, 0); }, SPURS_TASK_EFAULT},
        {"create task null taskset", [&] { return cellSpursCreateTask(0, k_id_out, k_elf, 0, 0, 0, 0, 0); },
         SPURS_TASK_ENULL},
        {"create with attribute null", [&] { return cellSpursCreateTaskWithAttribute(ts, k_id_out, 0, 0, 0, 0, 0, 0); },
         SPURS_TASK_ENULL},
        {"create2 null id", [&] { return cellSpursCreateTask2(ts, 0, k_elf, 0, 0, 0, 0, 0); }, SPURS_TASK_ENULL},
        {"create2 null elf", [&] { return cellSpursCreateTask2(ts, k_id_out, 0, 0, 0, 0, 0, 0); }, SPURS_TASK_ENULL},
        {"create2 attribute past guest memory",
         [&] { return cellSpursCreateTask2(ts, k_id_out, k_elf, 0, 0xFFFFFFF0, 0, 0, 0); }, SPURS_TASK_EFAULT},
        {"join of a free record", [&] { return cellSpursJoinTask(ts, 3, 0, 0, 0, 0, 0, 0); }, SPURS_TASK_ESRCH},
        {"join of id 128", [&] { return cellSpursJoinTask(ts, 128, 0, 0, 0, 0, 0, 0); }, SPURS_TASK_ESRCH},
        {"exit codes null", [&] { return cellSpursTaskExitCodeInitialize(0, 0, 0, 0, 0, 0, 0, 0); }, SPURS_TASK_ENULL},
        {"exit codes misaligned",
         [&] { return cellSpursTaskExitCodeInitialize(k_attr + 1, 0, 0, 0, 0, 0, 0, 0); }, SPURS_TASK_EALIGN},
        {"exit codes at 0x40",
         [&] { return cellSpursTaskExitCodeInitialize(k_attr + 0x40, 0, 0, 0, 0, 0, 0, 0); }, SPURS_TASK_EALIGN},
        {"exit codes past the accessor limit", [&] {
             const uint32_t limit = ppu_vm_size;
             // Leaves 64 bytes between k_attr and the end of memory, while the exit code area
             // takes 128.
             ppu_vm_size = k_attr + 0x40;
             const uint64_t rc = cellSpursTaskExitCodeInitialize(k_attr, 0, 0, 0, 0, 0, 0, 0);
             // Restored before the lambda returns, since the rows after this one and the teardown
             // need the full range. The result is held in rc for that reason.
             ppu_vm_size = limit;
             return rc;
         },
         SPURS_TASK_EFAULT},
        {"send signal to taskset 0", [&] { return cellSpursSendSignal(0, 3, 0, 0, 0, 0, 0, 0); }, 0},
    };
    for (const row& r : rows)
        EXPECT_EQ(quiet(r.call), r.rc) << r.what;
    // The first byte of the enabled set covers ids 0 to 7, and a create that got through would
    // have taken id 0.
    EXPECT_EQ(vm_base[ts + TS_ENABLED], 0) << "no rejected call wrote the taskset";
}

TEST_F(SpursTaskset, TheExitCodeAreaIsZeroed)
{
    // Marks 256 bytes, so that the test sees both that 128 are cleared and that the next one is
    // left alone.
    std::memset(vm_base + k_attr, 0x5A, 256);
    EXPECT_EQ(quiet([] { return cellSpursTaskExitCodeInitialize(k_attr, 0, 0, 0, 0, 0, 0, 0); }), 0u);
    EXPECT_EQ(std::vector<uint8_t>(vm_base + k_attr, vm_base + k_attr + 128), std::vector<uint8_t>(128, 0));
    EXPECT_EQ(vm_base[k_attr + 128], 0x5A);
}

TEST_F(SpursTaskset, ATaskIsAddedWithItsEntryAndStartedUnderItsOwnId)
{
    const uint32_t ts = taskset_at(0);
    ASSERT_EQ(create_taskset(ts), 0u);
    // Two separate runs of values, 0xA0 to 0xA3 for the arguments and 0xB0 to 0xB3 for the
    // pattern, so that a swap of the two pointers is noticed.
    for (uint32_t i = 0; i < 4; ++i) {
        poke_be32(k_args + 4 * i, 0xA0 + i);
        poke_be32(k_args + 0x10 + 4 * i, 0xB0 + i);
    }
    const uint32_t rc = static_cast<uint32_t>(
        quiet([&] { return cellSpursCreateTask(ts, k_id_out, k_elf, 0x00650000, 0, k_args + 0x10, k_args, 0); }));
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(peek_be32(k_id_out), 0u);
    // The entry of task 0. It holds four argument words at +0, the ELF address as 64 bits at +16,
    // the context address at +24 and four pattern words at +32.
    const uint32_t info = ts + TS_TASK_INFO;
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(peek_be32(info + 4 * i), 0xA0 + i);
        EXPECT_EQ(peek_be32(info + 32 + 4 * i), 0xB0 + i);
    }
    EXPECT_EQ(peek_be64(info + 16), k_elf);
    EXPECT_EQ(peek_be64(info + 24), 0x00650000u);
    // The enabled bit is cleared by the task's own thread when it ends, so the checks below have
    // to wait for it.
    wait_tasks_ended();
    const std::vector<seam_start> s = starts();
    ASSERT_EQ(s.size(), 1u);
    // The seam notes what it was handed at the start, so this checks the dispatch itself and not
    // just the entry in guest memory.
    EXPECT_EQ(s[0].taskset, ts);
    EXPECT_EQ(s[0].task, 0u);
    EXPECT_EQ(s[0].context, 0x00650000u);
    EXPECT_FALSE(bit(ts, TS_ENABLED, 0)) << "the exit freed the id";
    EXPECT_EQ(spu_spurs_real_taskset_ea(), ts) << "what the SPU runtime's work-around is told";
    // Task 0 was not joined, which shows that a finished task's id can be taken again without a
    // join.
    EXPECT_EQ(create_task(ts), 0u) << "and the next task takes it again";
}

TEST_F(SpursTaskset, TheAttributeFormsPassTheirFields)
{
    const uint32_t ts = taskset_at(0);
    ASSERT_EQ(create_taskset(ts), 0u);
    // Host order: ELF at +16, context at +8, pattern at +24, argument at +28.
    std::memset(vm_base + k_attr, 0, 80);
    // No unit is registered for this ELF, so the task does not start and keeps id 0. The second
    // creation therefore gets id 1.
    const uint64_t elf = k_other_elf, ctx = 0x00650000;
    std::memcpy(vm_base + k_attr + 16, &elf, 8);
    std::memcpy(vm_base + k_attr + 8, &ctx, 8);
    const uint32_t args = k_args;
    std::memcpy(vm_base + k_attr + 28, &args, 4);
    poke_be32(k_args, 0xD00D);
    // Captured here and not through quiet, because the text is checked. The context 0x00650000
    // lies in memory as 00 00 65 00 and so is logged as 00006500.
    const log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(cellSpursCreateTaskWithAttribute(ts, k_id_out, k_attr, 0, 0, 0, 0, 0), 0u);
    });
    // The raw words are read big-endian from the host-order record.
    EXPECT_NE(t.err.find("CreateTaskWithAttr attr=0x00620000 raw: 00000000 00000000 00006500 00000000 00006100 "
                         "00000000 00000000 00006300 00000000"),
              std::string::npos)
        << t.err;
    const uint32_t info = ts + TS_TASK_INFO;
    EXPECT_EQ(peek_be32(info), 0xD00Du);
    EXPECT_EQ(peek_be64(info + 16), k_other_elf);
    EXPECT_EQ(peek_be64(info + 24), 0x00650000u);

    // The task2 form: context from the attribute's big-endian word at +12, pattern at +16.
    std::memset(vm_base + k_attr, 0, 36);
    // Written big-endian, unlike the attribute above. Reading it in host order would give
    // 0x00006700.
    poke_be32(k_attr + 12, 0x00670000);
    poke_be32(k_attr + 16, 0x1234);
    EXPECT_EQ(quiet([&] { return cellSpursCreateTask2(ts, k_id_out, k_other_elf, k_args, k_attr, 0, 0, 0); }), 0u);
    // The second entry follows the first at the fixed entry size.
    const uint32_t info1 = info + TS_TASK_INFO_SIZE;
    EXPECT_EQ(peek_be32(k_id_out), 1u);
    EXPECT_EQ(peek_be64(info1 + 24), 0x00670000u);
    EXPECT_EQ(peek_be32(info1 + 32), 0x1234u);
    // CreateTask2 takes the argument address directly, and k_args still holds the word written for
    // the first task.
    EXPECT_EQ(peek_be32(info1), 0xD00Du);
}

TEST_F(SpursTaskset, The129thTaskFindsNoFreeId)
{
    const uint32_t ts = taskset_at(0);
    ASSERT_EQ(create_taskset(ts), 0u);
    // With a null ELF nothing starts, so no exit frees an id and the ids come out in order from 0
    // to 127.
    for (uint32_t i = 0; i < 128; ++i)
        ASSERT_EQ(create_task(ts, 0), i);
    std::string err;
    uint32_t rc = 0;
    // Calls the function directly, since create_task would discard the log line that is checked
    // below.
    err = log_capture_run(LOG_CAPTURE_ERR, [&] {
              rc = static_cast<uint32_t>(cellSpursCreateTask(ts, k_id_out, 0, 0, 0, 0, 0, 0));
          }).err;
    EXPECT_EQ(rc, SPURS_TASK_EFULL);
    EXPECT_NE(err.find("[cellSpurs] CreateTask: taskset 0x00200000 has no free task id (all 128 enabled)"),
              std::string::npos)
        << err;
}

TEST_F(SpursTaskset, CreateTaskRefusesATasksetThatLeavesGuestMemory)
{
    // With a taskset in place the next call cannot stop at ENOINIT and gets as far as the address
    // check.
    ASSERT_EQ(create_taskset(taskset_at(0)), 0u);
    // No creation call made this one: its bits would land past the end of the space.
    uint32_t rc = 0;
    // 0xFFFFF000 plus the 6400 bytes of a taskset passes 4 GiB. The code is fetched through rc
    // because the return value is only ~0u on failure.
    create_task(0xFFFFF000, k_elf, 0, 0, &rc);
    EXPECT_EQ(rc, SPURS_TASK_EFAULT);
    // Argument and pattern words near the end read as zeros.
    const uint32_t ts = taskset_at(0);
    EXPECT_EQ(quiet([&] { return cellSpursCreateTask(ts, k_id_out, 0, 0, 0, 0xFFFFFFFE, 0xFFFFFFFC, 0); }), 0u);
    // This task has a null ELF and does not start, so it keeps id 0; that is why the next creation
    // expects id 1.
    EXPECT_EQ(peek_be32(ts + TS_TASK_INFO), 0u);
    EXPECT_EQ(peek_be32(ts + TS_TASK_INFO + 32), 0u);
    // An ELF address past the end starts nothing.
    EXPECT_EQ(create_task(ts, 0xFFFFFFF0), 1u);
    wait_tasks_ended();
    EXPECT_TRUE(starts().empty());
}

TEST_F(SpursTaskset, JoinTaskOfOneTasksetLeavesTheOthersRecord)
{
    const uint32_t a = taskset_at(0), b = taskset_at(1);
    ASSERT_EQ(create_taskset(a), 0u);
    ASSERT_EQ(create_taskset(b), 0u);
    // Both tasks get id 0, so the join can tell them apart only by the taskset. Their null ELF
    // means that neither starts, and so neither join has to wait.
    ASSERT_EQ(create_task(a, 0), 0u);
    ASSERT_EQ(create_task(b, 0), 0u);
    // All ones beforehand, so the 0 below proves that the join stored an exit code.
    poke_be32(k_args, 0xFFFFFFFF);
    EXPECT_EQ(join(a, 0, k_args), 0u);
    EXPECT_EQ(peek_be32(k_args), 0u) << "the exit code is 0";
    EXPECT_EQ(join(b, 0), 0u) << "taskset b's task 0 still has its record";
    EXPECT_EQ(join(a, 0), SPURS_TASK_ESRCH) << "a joined record is gone";
}

TEST_F(SpursTaskset, JoinTaskWaitsForTheTasksExit)
{
    // Static because the role is a plain function pointer, so its lambda cannot capture locals.
    static std::atomic<bool> s_gate, s_done;
    s_gate = false;
    s_done = false;
    // Keeps the task running until the gate opens, so that a join that does not wait is caught
    // before s_done is set.
    g_seam.role.store([](spu_context*, uint32_t, uint32_t) {
        while (!s_gate.load())
            host_sleep_ms(1);
        s_done = true;
    });
    const uint32_t ts = taskset_at(0);
    ASSERT_EQ(create_taskset(ts), 0u);
    ASSERT_EQ(create_task(ts), 0u);
    // Each starts at the opposite of what is expected, so a value that the joiner did not store
    // fails the test.
    std::atomic<bool> done_at_join{false}, enabled_at_join{true};
    std::atomic<uint32_t> rc{~0u};
    host_thread_options opt;
    // Carries pointers to the test's locals, because the thread function takes a single argument
    // and cannot capture.
    struct joiner {
        std::atomic<bool>* done;
        std::atomic<bool>* enabled;
        std::atomic<uint32_t>* rc;
        uint32_t ts;
    } j{&done_at_join, &enabled_at_join, &rc, ts};
    host_thread* t = host_thread_create(
        [](void* p) {
            joiner* j = static_cast<joiner*>(p);
            // The join comes first and the two flags are sampled after it, which records the state
            // at the moment the join returned.
            j->rc->store(static_cast<uint32_t>(cellSpursJoinTask(j->ts, 0, 0, 0, 0, 0, 0, 0)));
            j->done->store(s_done.load());
            // Bits are counted from the top of each byte, so 0x80 in the first byte is task 0.
            j->enabled->store((vm_base[j->ts + TS_ENABLED] & 0x80) != 0);
        },
        &j, opt);
    ASSERT_NE(t, nullptr);
    host_sleep_ms(20);   // gives a join that does not wait the time to return early
    // Opened only after the delay; with the gate open earlier, a join that does not wait could
    // still find the task done.
    s_gate = true;
    ASSERT_TRUE(host_thread_join(t, 20000000));
    host_thread_close(t);
    EXPECT_EQ(rc.load(), 0u);
    EXPECT_TRUE(done_at_join.load()) << "the join returned before the task ran to its end";
    EXPECT_FALSE(enabled_at_join.load()) << "and before its exit step";

    // A task that never started (no ELF, or a miss) answers at once.
    ASSERT_EQ(create_task(ts, 0), 0u);
    EXPECT_EQ(join(ts, 0), 0u);
    // Gets id 1 because the task before it never ran: its join returned, but no exit cleared its
    // enabled bit.
    ASSERT_EQ(create_task(ts, k_other_elf), 1u);
    EXPECT_EQ(join(ts, 1), 0u);
}

TEST_F(SpursTaskset, DestroyDropsTheTasksetFromTheCommitList)
{
    const uint32_t ts = taskset_at(0);
    ASSERT_EQ(create_taskset(ts), 0u);
    EXPECT_EQ(quiet([&] { return cellSpursDestroyTaskset(ts, 0, 0, 0, 0, 0, 0, 0); }), 0u);
    // The memory is reused; it happens to look like a startable task.
    plant_task(ts, 3, k_elf, true, false);
    // A commit makes the runtime look for startable tasks in the taskset. Task 3 is enabled and
    // ready, so only the missing registration keeps it from starting. The 0 is there because quiet
    // expects a value.
    quiet([&] {
        spu_taskset_line_committed(ts);
        return 0;
    });
    wait_tasks_ended();
    EXPECT_TRUE(starts().empty()) << "a commit to a destroyed taskset started a task";
    // A taskset still registered starts the same task.
    const uint32_t live = taskset_at(1);
    // The control for the first half: without it, a planted task that could not start at all would
    // pass as well.
    ASSERT_EQ(create_taskset(live), 0u);
    plant_task(live, 3, k_elf, true, false);
    quiet([&] {
        spu_taskset_line_committed(live);
        return 0;
    });
    wait_tasks_ended();
    // One start in total, so the first commit had no late effect either.
    ASSERT_EQ(starts().size(), 1u);
    EXPECT_EQ(starts()[0].task, 3u);
}

TEST_F(SpursTaskset, SendSignalRaisesTheTasksBit)
{
    const uint32_t ts = taskset_at(0);
    ASSERT_EQ(create_taskset(ts), 0u);
    // No task has been created here, so the test shows that the bit is raised without checking
    // that id 33 is in use.
    const log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(cellSpursSendSignal(ts, 33, 0, 0, 0, 0, 0, 0), 0u);
    });
    EXPECT_NE(t.err.find("[cellSpurs] SendSignal(taskset=0x00200000 id=33)"), std::string::npos) << t.err;
    // Id 33 is bit 1 of the second word, counted from the top: 33 / 32 = 1 gives offset 4, and
    // 0x80000000 >> 1 is 0x40000000.
    EXPECT_EQ(peek_be32(ts + TS_SIGNALLED + 4), 0x40000000u);
    // Id 128 is one past the last task. The call still answers 0, and the 16 bytes of the
    // signalled set stay as they were.
    EXPECT_EQ(quiet([&] { return cellSpursSendSignal(ts, 128, 0, 0, 0, 0, 0, 0); }), 0u);
    EXPECT_EQ(std::vector<uint8_t>(vm_base + ts + TS_SIGNALLED, vm_base + ts + TS_SIGNALLED + 16),
              std::vector<uint8_t>({0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

} // namespace

namespace {

using namespace spurs_task_test;

TEST_F(SpursTaskset, TheTraceSwitchDumpsWhatTheArgumentWordsPointAt)
{
    // Switched on before the call whose dump is checked, and held by a local so that it lasts for
    // this test.
    EnvGuard env{{"SPURS_TASKSET_TRACE", "1"}};
    const uint32_t ts = taskset_at(0);
    ASSERT_EQ(create_taskset(ts), 0u);
    constexpr uint32_t obj = 0x00680000, desc = 0x00690040;
    // Words 0 and 2 share one object, so both must be dumped, while word 3 points 0x40 bytes into
    // the descriptor block.
    poke_be32(k_args, obj);
    poke_be32(k_args + 4, 0x5);        // below 0x10000: no dump
    poke_be32(k_args + 8, obj);
    poke_be32(k_args + 12, desc);
    // Each word holds 0x1000 plus its own offset, so a dumped line proves which address it was
    // read from: the line at +150 must begin with 00001150. The first word, 0x1000, is the 4096
    // shown as the count.
    for (uint32_t i = 0; i < 0x160; i += 4)
        poke_be32(obj + i, 0x1000 + i);
    // The block is dumped from 0x40 below the pointer, at 0x00690000, so the marker goes there and
    // not at desc itself.
    poke_be32(desc - 0x40, 0xDE5C0000);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                // The id pointer is null on purpose. The task is still created and
                                // traced, but the dump that belongs to that pointer must be
                                // missing.
                                cellSpursCreateTask(ts, 0, 0, 0, 0, 0, k_args, 0);
                            }).err;
    for (const char* line : {"[argdump] arg[0]=0x00680000 -> 00001000 00001004 00001008",
                             "[argdump] arg[2]=0x00680000 ->", "[heapobj] 0x00680000 count=4096\n",
                             "  +150: 00001150 00001154 00001158 0000115C\n", "[descblk] v10+1344=0x00690000\n",
                             "  +00: DE5C0000 00000000 00000000 00000000\n"})
        EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    // Word 1 holds 5, which is too low to be followed as an address.
    EXPECT_EQ(err.find("arg[1]"), std::string::npos);
    EXPECT_EQ(err.find("[a1obj]"), std::string::npos) << "no id pointer";
}

} // namespace
