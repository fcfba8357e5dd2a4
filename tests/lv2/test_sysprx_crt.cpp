// The title's C-runtime start: TLS blocks and r13, the stack test, the system
// time, the thread-id import, and the memory-object IDs and sockets handed out
// to several threads at once.
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/sys_memory_mapper.h"
#include "runtime/lv2/sysprx/sysprx_crt.h"
#include "runtime/lv2/sysprx/sysprx_mmapper.h"
#include "runtime/lv2/sysprx/sysprx_net_stubs.h"
#include "runtime/lv2/sysprx/sysprx_threads.h"
#include "runtime/ppu/ppu_thread.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/log_capture.h"
#include "tests/lv2/sysprx_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

// Calls the C-runtime start imports with their arguments in registers from r3 up, then checks r3,
// r13 and guest memory. The TLS tests go through a helper that also sets r13; the others use the
// fixture's call. TLS blocks, memory-object IDs and socket numbers are handed out from running
// state, and the system time counts from its first call, so the expected values hold for the order
// of calls written here and for a test that begins at the start state.
constexpr uint32_t kImage = 0x00020000;
// Lies outside the TLS area, so finding it in r13 afterwards shows that the call left the register
// alone.
constexpr uint64_t kR13Before = 0x10F07000;

class SysprxTls : public SysprxTest {
protected:
    // One set-up call; the context afterwards.
    static ppu_context tls(uint32_t image, uint32_t file_size, uint32_t mem_size)
    {
        PpuContextBuilder b;
        // r3 goes in as 0xDEAD, so a 0 or an error code found there afterwards was put there by
        // the call.
        ppu_context ctx = b.r(3, 0xDEAD).r(4, image).r(5, file_size).r(6, mem_size).r(13, kR13Before).build();
        sys_initialize_tls(&ctx);
        return ctx;
    }
};

TEST_F(SysprxTls, BlocksFollowEachOtherWithTheImageCopiedAndTheRestZeroed)
{
    const std::vector<uint8_t> image = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    poke_bytes(kImage, image.data(), image.size());
    // The pattern makes zeroing visible. It reaches up to 0x0E01FFFF and so covers both blocks
    // whose fill is checked below, at 0x0E000000 and 0x0E011000.
    std::memset(vm_base + 0x0E000000, 0xAA, 0x20000);   // what an earlier run might have left

    ppu_context first;
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { first = tls(kImage, 12, 0x100); }).err;
    EXPECT_EQ(first.gpr[3], 0u);
    // r13 points 0x7000 past the start of the block, not at the image.
    EXPECT_EQ(first.gpr[13], 0x0E007000u);
    EXPECT_EQ(err, "[crt] sys_initialize_tls: block 0x0E000000, r13=0x0E007000 (seg 0x20000+12, mem 256)\n");
    EXPECT_EQ(std::memcmp(vm_base + 0x0E000000, image.data(), image.size()), 0);
    for (uint32_t i = 12; i < 0x100; ++i)
        ASSERT_EQ(vm_base[0x0E000000 + i], 0) << i;
    EXPECT_EQ(vm_base[0x0E000100], 0xAA) << "the memory size ends the fill";

    // 0x100 + 0x8000 rounded up to 4 KiB further on.
    const struct {
        // Each block address follows from the memory size of the call before it. After 0x100 bytes
        // the step is 0x8100 rounded up to 0x9000, giving 0x0E009000; after 0 it is 0x8000, giving
        // 0x0E011000; after 0x1000 it is 0x9000, giving 0x0E01A000; after 0x1001 it is 0x9001
        // rounded up to 0xA000, giving 0x0E024000.
        uint32_t mem, block;
    } next[] = {{0, 0x0E009000}, {0x1000, 0x0E011000}, {0x1001, 0x0E01A000}, {0, 0x0E024000}};
    for (const auto& n : next) {
        const ppu_context ctx = tls(0, 0, n.mem);
        EXPECT_EQ(ctx.gpr[13], n.block + 0x7000u) << std::hex << n.mem;
    }
    EXPECT_EQ(vm_base[0x0E011000], 0) << "a block without image is zeroed up to its memory size";
    EXPECT_EQ(vm_base[0x0E012000], 0xAA);
}

TEST_F(SysprxTls, RefusalsLeaveR13AndTheNextBlockAlone)
{
    // The whole TLS area, 0x01800000 bytes. A block takes 0x8000 bytes on top of its memory size,
    // so room - 0x8000 is the largest size that fits.
    const uint32_t room = 0x0F800000 - 0x0E000000;
    const struct {
        const char* what;
        uint32_t image, file_size, mem_size;
        // The last row needs a sum wider than 32 bits: 0xFFFFF000 + 0x8000 would wrap to 0x7000
        // and look like a small block that fits.
        uint32_t code;
    } cases[] = {
        {"image larger than its memory", kImage, 0x101, 0x100, LV2_EINVAL},
        {"image past the guest space", 0xFFFFFFF0, 0x20, 0x100, LV2_EINVAL},
        {"block past the TLS area", 0, 0, room - 0x8000 + 1, LV2_ENOMEM},
        {"memory size that would wrap in 32 bits", 0, 0, 0xFFFFF000, LV2_ENOMEM},
    };
    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
    for (const auto& c : cases) {
        const ppu_context ctx = tls(c.image, c.file_size, c.mem_size);
        EXPECT_EQ(ctx.gpr[3], static_cast<uint64_t>(lv2_error(c.code))) << c.what;
        EXPECT_EQ(ctx.gpr[13], kR13Before) << c.what;
    }
    // Nothing was handed out: the whole area is still there, exactly.
    const ppu_context whole = tls(0, 0, room - 0x8000);
    // The block before it filled the area to its last byte, so even a memory size of 0 is refused,
    // as it still needs 0x8000 bytes.
    const ppu_context after = tls(0, 0, 0);
    const std::string err = log_capture_stop(&cap).err;
    EXPECT_EQ(whole.gpr[13], 0x0E007000u);
    EXPECT_EQ(after.gpr[3], static_cast<uint64_t>(lv2_error(LV2_ENOMEM)));
    EXPECT_EQ(after.gpr[13], kR13Before);
    EXPECT_NE(err.find("refused"), std::string::npos) << err;
}

TEST_F(SysprxTest, StackTestCoversEveryGuestStack)
{
    // The stack allocator is a global that the test overwrites, so it is put back at the end. The
    // checks in between are EXPECTs, which carry on after a failure and so don't skip the restore.
    const ppu_stack_alloc saved = g_vm_stack_alloc;
    const struct {
        uint64_t address;
        bool before_threads;   // no thread stack handed out yet
        bool with_threads;     // thread stacks handed out up to 0xD0105000
    } cases[] = {
        {0x0DFFFFFF, false, false},
        {0x0E000000, true, true},            // the primary stack's window ...
        {0x0FE80000, true, true},
        {0x0FFFFFFF, true, true},            // ... up to its end
        {0x1'0FE80000ull, true, true},       // high register bits are not part of the address
        {0x10000000, false, false},
        {0xCFFFFFFF, false, false},
        {0xD0000000, false, true},           // created threads' stacks, guard pages included
        {0xD0104FFF, false, true},
        {0xD0105000, false, false},          // not handed out yet
        {0xDEFFFFFF, false, false},
        {0xDF000000, true, true},            // callback stacks: 64 slots of 256 KiB
        {0xDFFFFFFF, true, true},
        {0xE0000000, false, false},
    };
    for (bool threads : {false, true}) {
        // Moving the cursor stands in for creating threads. Stacks count from 0xD0000000 up to but
        // not including the cursor; with the cursor at 0xD0000000 that range is empty, and even
        // its first address is no stack.
        g_vm_stack_alloc.cursor = threads ? 0xD0105000 : 0xD0000000;
        for (const auto& c : cases) {
            const bool want = threads ? c.with_threads : c.before_threads;
            EXPECT_EQ(call(sys_process_is_stack, {c.address}).gpr[3], want ? 1u : 0u)
                << std::hex << c.address << (threads ? " with threads" : "");
        }
    }
    g_vm_stack_alloc = saved;
}

TEST_F(SysprxTest, SystemTimeCountsMicrosecondsFromTheFirstCall)
{
    // The odd 123 ns check that the start is subtracted before dividing by 1000. After
    // 1,500,000,999 ns the answer must be 1,500,000; cutting both clock readings to microseconds
    // first would give 8,500,001 - 7,000,000 = 1,500,001.
    FakeClock clock(7'000'000'123ull);
    EXPECT_EQ(call(sys_time_get_system_time, {}).gpr[3], 0u);
    const struct {
        uint64_t advance_ns, us;
    } steps[] = {
        {1'500'000'000ull, 1'500'000},
        {999, 1'500'000},            // below a microsecond
        {1, 1'500'001},
        {86400ull * 365 * 1'000'000'000ull, 86400ull * 365 * 1'000'000 + 1'500'001},   // a year: no overflow
    };
    for (const auto& s : steps) {
        clock.advance(s.advance_ns);
        EXPECT_EQ(call(sys_time_get_system_time, {}).gpr[3], s.us) << s.advance_ns;
    }
}

TEST_F(SysprxTest, ThreadIdStoresTheCallersIdAsSixtyFourBits)
{
    constexpr uint32_t kOut = 0x00030000;
    const struct {
        uint64_t tid, stored;
    } cases[] = {{0, 0x7FFFFFFE}, {1, 1}, {0x1'0000'0005ull, 0x1'0000'0005ull}};
    for (const auto& c : cases) {
        // All ones beforehand show that both halves are written: for thread 1 the upper word has
        // to become 0.
        poke_be64(kOut, ~0ull);
        EXPECT_EQ(call(sys_ppu_thread_get_id, {kOut}, c.tid).gpr[3], 0u);
        EXPECT_EQ(peek_be64(kOut), c.stored) << c.tid;
    }
    EXPECT_EQ(call(sys_ppu_thread_get_id, {0}).gpr[3], 0u) << "a null address stores nothing";
}

// ---------------------------------------------------------------------------
// Memory-object IDs

TEST_F(SysprxTest, MemoryObjectIdsCountUpAndRecordTheirSizes)
{
    constexpr uint32_t kOut = 0x00030000;
    EXPECT_EQ(call(hle_sys_mmapper_allocate_memory, {0x100000, 0x400, kOut}).gpr[3], 0u);
    EXPECT_EQ(peek_be32(kOut), 0x1000u);
    // The container variant takes the ID address as its fourth argument, after the container and
    // the flags, and draws from the same counter, hence 0x1001.
    EXPECT_EQ(call(hle_sys_mmapper_allocate_memory_from_container, {0x20000, 3, 0, kOut + 4}).gpr[3], 0u);
    EXPECT_EQ(peek_be32(kOut + 4), 0x1001u);
    EXPECT_EQ(call(hle_sys_mmapper_allocate_memory, {0x30000, 0, 0}).gpr[3], 0u) << "no ID address";
    EXPECT_EQ(sys_mmapper_block_size(0x1000), 0x100000u);
    EXPECT_EQ(sys_mmapper_block_size(0x1001), 0x20000u);
    EXPECT_EQ(sys_mmapper_block_size(0x1002), 0x30000u) << "the ID was used up without being stored";

    // The recorded range ends at 0x10FF; later IDs are handed out without a size.
    for (uint32_t id = 0x1003; id <= 0x10FF; ++id)
        call(hle_sys_mmapper_allocate_memory, {0x10000, 0, 0});
    EXPECT_EQ(sys_mmapper_block_size(0x10FF), 0x10000u);
    // The 257th call: three calls above and 253 in the loop used up 0x1000 to 0x10FF. It still
    // gets an ID, but the size lookup answers 0 for it.
    call(hle_sys_mmapper_allocate_memory, {0x10000, 0, kOut});
    EXPECT_EQ(peek_be32(kOut), 0x1100u);
    EXPECT_EQ(sys_mmapper_block_size(0x1100), 0u);
}

TEST_F(SysprxTest, ThreadsNeverGetTheSameSocketOrMemoryObject)
{
    // 4 threads x 64 objects make 256 calls, exactly the number of IDs whose sizes are recorded.
    // With more calls, a duplicate ID could go unnoticed.
    constexpr int kThreads = 4, kSockets = 2000, kObjects = 64;
    std::vector<std::vector<uint64_t>> sockets(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSockets; ++i) {
                // Each thread appends to its own vector and the outer vector is sized before the
                // threads start, so the test itself needs no lock.
                sockets[t].push_back(call(hle_net_socket, {}).gpr[3]);
                if (i < kObjects)
                    call(hle_sys_mmapper_allocate_memory, {0x10000u * (t + 1), 0, 0});
            }
        });
    for (std::thread& th : threads)
        th.join();
    std::vector<uint64_t> all;
    for (const std::vector<uint64_t>& s : sockets)
        all.insert(all.end(), s.begin(), s.end());
    std::sort(all.begin(), all.end());
    // Sorted, the 8000 socket numbers must run from 3 to 8002 without a gap, so a number given out
    // twice or left out shows at its position.
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], 3 + i);
    // 256 objects: every ID of the recorded range went to exactly one call.
    for (uint32_t id = 0x1000; id <= 0x10FF; ++id)
        ASSERT_NE(sys_mmapper_block_size(id), 0u) << std::hex << id;
}

TEST_F(SysprxTest, MemoryObjectTraceNamesEveryArgument)
{
    EnvGuard env({{"PS3_MEMTRACE", "1"}});
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [] {
        // The flags go past 32 bits to check that the trace prints the full register, 0x100000400.
        call(hle_sys_mmapper_allocate_memory, {0x100000, 0x1'0000'0400ull, 0x30000});
        call(hle_sys_mmapper_allocate_memory_from_container, {0x20000, 5, 0x200, 0x30004});
    }).err;
    EXPECT_EQ(err, "[mmapper] allocate_memory(size=0x100000 flags=0x100000400 id_ptr=0x30000) -> id 0x1000\n"
                   "[mmapper] alloc_from_container(size=0x20000 cid=0x5 flags=0x200 id_ptr=0x30004) -> id 0x1001\n");
}

} // namespace
