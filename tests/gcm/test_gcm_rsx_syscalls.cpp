// The RSX system calls in the order a title's own graphics library makes them,
// the driver information set-up (once, with the memory size of the first
// allocation), the interrupt event queue receiving user commands of the command
// stream, the context attributes, the DMA control address, the debug lines, and
// the refusals: devices other than 8, out-parameters and ranges that leave the
// guest space, local memory larger than its window, display buffer ids outside
// the table.
#include "runtime/gcm/gcm_rsx_syscalls.h"

#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_user_command.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/lv2/kernel/lv2_event_receive.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/gcm_ring_builder.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Tests OR this into arguments that count as 32-bit values and still expect the plain result, so
// the handlers must work from the low half. The device number of DEVICE_MAP and the logged mode of
// CONTEXT_ALLOCATE are the exceptions, where all 64 bits matter.
constexpr uint64_t HIGH = 0xABCD'0000'0000'0000ull;   // what the upper halves may hold
// config_word borrows OUT + 0x100 and take_events OUT + 0x200, so a test's own out-parameters must
// stay below OUT + 0x100 to survive those helpers.
constexpr uint32_t OUT = 0x10000000;                  // out-parameters, 16 bytes apart
constexpr uint32_t EVENTS = 0x10001000;
constexpr uint32_t RING_EA = 0x30000000;
constexpr uint32_t MIB = 0x100000;
// Differs from 0 and from the values the calls are expected to write, so a word still holding it
// was neither cleared nor overwritten.
constexpr uint32_t SENTINEL = 0x5EE5EE5E;
// Equal to 249 MiB. It is also the size the runtime must report when an allocation asks for 0
// bytes.
constexpr uint32_t LOCAL_SIZE = 0x0F900000;

// System call numbers, passed in r11. They run without a gap from DEVICE_OPEN to ATTRIBUTE, and
// EveryCallIsARealHandler loops over that range.
enum : uint32_t {
    DEVICE_OPEN = 666,
    DEVICE_CLOSE = 667,
    MEMORY_ALLOCATE = 668,
    MEMORY_FREE = 669,
    CONTEXT_ALLOCATE = 670,
    CONTEXT_FREE = 671,
    CONTEXT_IOMAP = 672,
    CONTEXT_IOUNMAP = 673,
    CONTEXT_ATTRIBUTE = 674,
    DEVICE_MAP = 675,
    DEVICE_UNMAP = 676,
    ATTRIBUTE = 677,
};

// Drives the handlers through the global system call table, as guest code would, rather than
// calling them directly. Results are then read back from guest memory, the runtime's accessors or
// the captured error log.
class RsxSyscalls : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        // Must follow the base set-up and precede the first sc(), which dispatches through this
        // table.
        lv2_register_all_syscalls(g_lv2_syscalls);
    }
    void TearDown() override
    {
        // The table is global, so it is filled again here and the next test does not depend on
        // what this one did to it.
        lv2_register_all_syscalls(g_lv2_syscalls);
        GuestMemoryTest::TearDown();
    }

    // System call `num` with r3 onward as given; what it left in r3.
    static int64_t sc(uint32_t num, const std::vector<uint64_t>& args)
    {
        // Arguments go into r3, r4 and so on in list order. A test may pass fewer than the call
        // takes, so it should list each argument its outcome depends on.
        PpuContextBuilder b;
        b.r(11, num);
        int n = 3;
        for (uint64_t a : args)
            b.r(n++, a);
        ppu_context ctx = b.build();
        // r3 carries both the first argument and the result. Without this check, an undispatched
        // call would leave its first argument there and could pass for an answer.
        EXPECT_EQ(lv2_try_syscall(&ctx), 1) << num;
        return static_cast<int64_t>(ctx.gpr[3]);
    }
    // Returns what the call wrote to the error log and checks the result against `want` on the
    // way, so even a caller that drops the text still verifies the call.
    static std::string sc_log(uint32_t num, const std::vector<uint64_t>& args, int64_t want = 0)
    {
        return log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(sc(num, args), want) << num; }).err;
    }
    // Guest memory is big-endian, so the word at the lower address is the high half: words 0 and
    // 0xC0000000 read as 0xC0000000.
    static uint64_t peek_be64(uint32_t ea) { return static_cast<uint64_t>(peek_be32(ea)) << 32 | peek_be32(ea + 4); }
    static uint32_t area(uint32_t offset) { return peek_be32(gcm_area_ea(offset)); }
    static uint32_t di(uint32_t field) { return area(GCM_DRIVER_INFO + field); }
    // Writes whole words, so `bytes` should be a multiple of 4; 6 would write 8 bytes.
    static void fill(uint32_t ea, uint32_t bytes)
    {
        for (uint32_t i = 0; i < bytes; i += 4)
            poke_be32(ea + i, SENTINEL);
    }
    // Fetches the configuration anew on each call, so it shows the state after the latest
    // allocation. Word 2, at OUT + 0x108, is the local memory size.
    static uint32_t config_word(uint32_t i)
    {
        EXPECT_EQ(cellGcmGetConfiguration(OUT + 0x100), 0);
        return peek_be32(OUT + 0x100 + 4 * i);
    }
    // The events queue `id` holds now, taken into guest memory; how many.
    static uint32_t take_events(uint32_t id)
    {
        // Asks for at most 8 events, placed at EVENTS, with the count at OUT + 0x200. Received
        // events leave the queue, which also lets a test empty it between cases.
        PpuContextBuilder b;
        ppu_context ctx = b.r(3, id).r(4, EVENTS).r(5, 8).r(6, OUT + 0x200).build();
        EXPECT_EQ(sys_event_queue_tryreceive(&ctx), 0);
        return peek_be32(OUT + 0x200);
    }
};

// What a title's library does at start-up, then a user command in its ring.
TEST_F(RsxSyscalls, TitleBringsTheDeviceUpAndReceivesUserCommandsOnTheInterruptQueue)
{
    EXPECT_EQ(sc(DEVICE_OPEN, {}), 0);
    EXPECT_FALSE(gcm_ring_setup_now().syscall_mode) << "opening the device brings nothing up";

    // The handle is a 32-bit out-parameter and the local address a 64-bit one, hence the different
    // reads below.
    std::string log = sc_log(MEMORY_ALLOCATE, {HIGH | OUT, HIGH | (OUT + 0x10), HIGH | LOCAL_SIZE, 0});
    EXPECT_EQ(peek_be32(OUT), RSX_MEMORY_HANDLE);
    EXPECT_EQ(peek_be64(OUT + 0x10), GCM_LOCAL_ADDRESS);
    EXPECT_TRUE(gcm_ring_setup_now().syscall_mode);
    EXPECT_TRUE(gcm_initialized());
    EXPECT_EQ(gcm_ring_setup_now().context_ea, 0u) << "no default ring in system-call mode";
    // 0 means there is no queue. The same id must appear in the driver information, because that
    // is where the title learns which queue to receive from.
    const uint32_t qid = rsx_isr_queue_id();
    ASSERT_NE(qid, 0u);
    EXPECT_EQ(sys_event_find_queue_by_key(RSX_ISR_QUEUE_KEY), qid) << "a queue of the kernel's table";
    EXPECT_NE(log.find("[sys_rsx] gcm ISR queue id=" + std::to_string(qid) + " published at driver_info+0x12D0\n"),
              std::string::npos);
    const struct {
        uint32_t field, value;
    } info[] = {{RSX_DI_VERSION, 0x211},         {RSX_DI_SIZE_WORD, 0x5C},         {RSX_DI_MEMORY_SIZE, LOCAL_SIZE},
                {RSX_DI_MEMORY_SIZE + 4, 0},     {RSX_DI_CORE_CLOCK, 500000000},   {RSX_DI_MEMORY_CLOCK, 650000000},
                {RSX_DI_ISR_QUEUE, qid},         {RSX_DI_HANDLER_MASK, 0},         {RSX_DI_USER_COMMAND, 0}};
    for (const auto& f : info)
        EXPECT_EQ(di(f.field), f.value) << std::hex << f.field;

    // The log is compared whole, so this second allocation must not announce the queue again. The
    // mode is printed with all 64 bits, which is why the high half shows up in it.
    log = sc_log(CONTEXT_ALLOCATE, {OUT + 0x20, OUT + 0x28, OUT + 0x30, OUT + 0x38, 0, HIGH | 7});
    const uint32_t base = ppu_hle_inject_base;
    EXPECT_EQ(peek_be32(OUT + 0x20), RSX_CONTEXT_ID);
    // The control register lies at 0x2000 in the area, so the address handed out is 0x2000 - 0x40
    // = 0x1FC0. A title that adds 0x40 arrives at put and get.
    EXPECT_EQ(peek_be64(OUT + 0x28), base + 0x1FC0u) << "the control register at +0x40 of the DMA control area";
    EXPECT_EQ(peek_be64(OUT + 0x30), base + 0x31000u);
    EXPECT_EQ(peek_be64(OUT + 0x38), base + 0x38000u);
    EXPECT_EQ(log, "[sys_rsx] context_allocate -> id=0x55555555 dma_control=0x20001FC0 (ctrl=0x20002000) "
                   "driver_info=0x20031000 reports=0x20038000 mode=0xABCD000000000007\n");
    EXPECT_EQ(di(RSX_DI_MEMORY_SIZE), LOCAL_SIZE) << "set up once, by the first allocation";

    // Two pages of 1 MiB are mapped. The offsets 0x100 and MIB + 4 fall in the first and the
    // second, so both pages and the offset inside a page are checked.
    EXPECT_EQ(sc(CONTEXT_IOMAP, {0, 0, RING_EA, 2 * MIB, 0}), 0);
    EXPECT_EQ(gcm_io_offset_to_ea(0x100), RING_EA + 0x100);
    EXPECT_EQ(gcm_io_offset_to_ea(MIB + 4), RING_EA + MIB + 4);

    EXPECT_EQ(sc(DEVICE_MAP, {OUT + 0x40, OUT + 0x48, 8}), 0);
    EXPECT_EQ(peek_be64(OUT + 0x40), base + 0x30000u);
    EXPECT_EQ(peek_be64(OUT + 0x48), 0u);

    // The title installs its user-command handler in the driver information,
    // writes a user command into its ring and moves put through the FIFO attribute.
    poke_be32(gcm_area_ea(GCM_DRIVER_INFO + RSX_DI_HANDLER_MASK), 0x02 | 0x04 | RSX_HANDLER_USER);
    gcm_ring_builder ring;
    ring.method(0xB00, {0xC0DE0001}, 7);
    ring.method(0xB00, {0xC0DE0002}, 7);
    // The last two arguments are put and get. With get at 0 and put at the end of the ring, the
    // walker has both commands ahead of it.
    EXPECT_EQ(sc(CONTEXT_ATTRIBUTE, {0, RSX_ATTR_FIFO, HIGH | ring.put, HIGH | 0}), 0);
    EXPECT_EQ(gcm_control_put(), ring.put);
    // Moving put runs nothing by itself; the commands are executed by this walk, which stops when
    // get reaches put.
    log_capture_run(LOG_CAPTURE_ERR, cellGcm_rsx_process_fifo);
    EXPECT_EQ(gcm_control_get(), ring.put);
    EXPECT_EQ(di(RSX_DI_USER_COMMAND), 0xC0DE0002u) << "the last user command";
    // Two events although the driver information keeps just the last argument. The loop below
    // reads both records, so a wrong count ends the test here.
    ASSERT_EQ(take_events(qid), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t ev = EVENTS + 32 * i;
        EXPECT_EQ(peek_be64(ev), 0u);
        EXPECT_EQ(peek_be64(ev + 8), 0u);
        // An event is four 64-bit words and only the third is set. It says that a user command
        // came, not which one; the argument has to be read from RSX_DI_USER_COMMAND.
        EXPECT_EQ(peek_be64(ev + 16), RSX_EVENT_USER_COMMAND);
        EXPECT_EQ(peek_be64(ev + 24), 0u);
    }

    // These calls report success and release nothing: the mode and the mapping made above are
    // still there afterwards.
    for (uint32_t num : {DEVICE_UNMAP, CONTEXT_FREE, MEMORY_FREE, DEVICE_CLOSE, ATTRIBUTE})
        EXPECT_EQ(sc(num, {OUT, OUT, OUT}), 0) << num;
    EXPECT_TRUE(gcm_ring_setup_now().syscall_mode) << "never released";
    EXPECT_EQ(gcm_io_offset_to_ea(0x100), RING_EA + 0x100);
}

TEST_F(RsxSyscalls, EveryCallIsARealHandler)
{
    for (uint32_t num = DEVICE_OPEN; num <= ATTRIBUTE; ++num)
        EXPECT_EQ(lv2_syscall_coverage(num), 2) << num;
}

TEST_F(RsxSyscalls, DriverInformationIsSetUpOnceWithTheFirstAllocationsSize)
{
    // Either allocation may come first and must then do the set-up. CONTEXT_ALLOCATE is given no
    // size, so the driver information gets RSX_CONTEXT_MEMORY_SIZE.
    const struct {
        uint32_t first;   // the allocation that comes first
        uint32_t memory_size;
    } cases[] = {{MEMORY_ALLOCATE, 0x08000000}, {CONTEXT_ALLOCATE, RSX_CONTEXT_MEMORY_SIZE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // The set-up happens once per runtime, so without a reset the second case would still see
        // the size of the first.
        runtime_reset_for_tests();
        lv2_register_all_syscalls(g_lv2_syscalls);
        // Whatever the area held before the set-up is cleared, all three parts.
        fill(gcm_area_ea(GCM_DEVICE_PAGE), 0x10000);
        if (c.first == MEMORY_ALLOCATE)
            sc_log(MEMORY_ALLOCATE, {OUT, OUT + 8, c.memory_size, 0});
        else
            sc_log(CONTEXT_ALLOCATE, {OUT, OUT + 8, OUT + 16, OUT + 24});
        EXPECT_EQ(di(RSX_DI_MEMORY_SIZE), c.memory_size);
        // Probes near the start and at the last word of each part: the device page at 0x30000,
        // driver information at 0x31000 and reports from 0x38000 to 0x40000, together the 0x10000
        // bytes filled above. Driver information is probed from +0x18 because the set-up writes
        // values of its own into that part.
        for (uint32_t off : {GCM_DEVICE_PAGE, GCM_DEVICE_PAGE + 0xFFC, GCM_DRIVER_INFO + 0x18, GCM_DRIVER_INFO + 0x6FFC,
                             GCM_REPORT_AREA, GCM_REPORT_AREA + 0x7FFC})
            EXPECT_EQ(area(off), 0u) << std::hex << off;

        // Later allocations change the local memory size but leave the area alone.
        poke_be32(gcm_area_ea(GCM_REPORT_AREA + 0x10), SENTINEL);
        const uint32_t qid = rsx_isr_queue_id();
        sc_log(MEMORY_ALLOCATE, {OUT, OUT + 8, 0x04000000, 0});
        sc_log(CONTEXT_ALLOCATE, {OUT, OUT + 8, OUT + 16, OUT + 24});
        // CONTEXT_ALLOCATE ran last and has not replaced the size given by MEMORY_ALLOCATE. The
        // configuration follows later allocations while the driver information keeps the first
        // size.
        EXPECT_EQ(config_word(2), 0x04000000u) << "the local memory size";
        EXPECT_EQ(di(RSX_DI_MEMORY_SIZE), c.memory_size);
        EXPECT_EQ(area(GCM_REPORT_AREA + 0x10), SENTINEL);
        EXPECT_EQ(rsx_isr_queue_id(), qid) << "one queue";
    }
}

TEST_F(RsxSyscalls, OutParametersAreWrittenOnlyWhenWanted)
{
    // A null out-parameter means the value is not wanted. The call must still succeed and bring
    // the device up.
    sc_log(MEMORY_ALLOCATE, {0, 0, 0, 0});
    EXPECT_TRUE(gcm_ring_setup_now().syscall_mode);
    EXPECT_EQ(config_word(2), LOCAL_SIZE) << "size 0 keeps the local memory size";
    sc_log(CONTEXT_ALLOCATE, {0, OUT, 0, 0});
    EXPECT_EQ(peek_be64(OUT), ppu_hle_inject_base + 0x1FC0u);
    // Address 0 is readable guest memory here, so a handler that wrote through a null
    // out-parameter would leave a trace in this word.
    EXPECT_EQ(peek_be32(0), 0u);
    EXPECT_EQ(sc(DEVICE_MAP, {0, 0, 8}), 0);
}

TEST_F(RsxSyscalls, DmaControlAddressFollowsItsDistanceBelowTheControlRegister)
{
    // The value is subtracted from 0x2000 and its prefix picks the base: "128" gives 0x2000 - 0x80
    // = 0x1F80, while "010" is octal 8 and gives 0x1FF8. 0x2000 is the largest distance that stays
    // inside the area; 0x2004 would fall below it, so the default of 0x40 applies.
    const struct {
        const char* value;
        uint32_t offset;   // from the runtime-owned area
    } cases[] = {{nullptr, 0x1FC0}, {"0", 0x2000}, {"0x100", 0x1F00}, {"128", 0x1F80}, {"010", 0x1FF8},
                 {"0x2000", 0x0000}, {"0x2004", 0x1FC0}, {"0xFFFFFFFFFFFF", 0x1FC0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        EnvGuard env;
        if (c.value)
            env.set("SYS_RSX_DMACTL_OFF", c.value);
        else
            env.unset("SYS_RSX_DMACTL_OFF");
        // Clears the low word of the previous case's answer, so a call that wrote nothing cannot
        // pass on an old value.
        poke_be32(OUT + 4, 0);
        sc_log(CONTEXT_ALLOCATE, {0, OUT, 0, 0});
        EXPECT_EQ(peek_be64(OUT), ppu_hle_inject_base + c.offset);
    }
}

TEST_F(RsxSyscalls, DisplayBufferAttributeRegistersTheBufferItNames)
{
    // The id is the low byte of the third argument, so 0x102 names buffer 2. The next argument
    // packs width over height, and the last one pitch over offset, each in 32 bits.
    EXPECT_EQ(sc(CONTEXT_ATTRIBUTE, {0, RSX_ATTR_DISPLAY_BUFFER, 0x102, 1280ull << 32 | 720, 5120ull << 32 | 0x00100000}),
              0);
    const gcm_display_buffer b = gcm_display_buffer_at(2);
    EXPECT_TRUE(b.registered);
    EXPECT_EQ(b.offset, 0x00100000u);
    EXPECT_EQ(b.pitch, 5120u);
    EXPECT_EQ(b.width, 1280u);
    EXPECT_EQ(b.height, 720u);

    // Ids outside the eight records are refused.
    for (uint64_t a3 : {0x08ull, 0x1FFull, 0x7ull << 32 | 0x10}) {
        SCOPED_TRACE(a3);
        EXPECT_EQ(sc(CONTEXT_ATTRIBUTE, {0, RSX_ATTR_DISPLAY_BUFFER, a3, 1280ull << 32 | 720, 5120ull << 32}),
                  lv2_error(LV2_EINVAL));
    }
    // Shows that a refused id is not folded into the table: 0x08 has not become buffer 0, nor
    // 0x1FF buffer 7.
    for (uint32_t id = 0; id < 8; ++id)
        EXPECT_EQ(gcm_display_buffer_at(id).registered, id == 2) << id;
}

TEST_F(RsxSyscalls, FifoAttributeMovesTheWalkersGetAndLeavesItsCall)
{
    sc_log(MEMORY_ALLOCATE, {0, 0, 0, 0});
    ASSERT_EQ(sc(CONTEXT_IOMAP, {0, 0, RING_EA, MIB}), 0);
    // The ring starts with a call to 0x1000 and has one method there but no return, so the walker
    // reaches put with the call still open. Its return offset is 4, the word after the call.
    gcm_ring_builder ring;
    ring.call(0x1000);
    ring.seek(0x1000);
    ring.method(0x1D90, {0x42});
    EXPECT_EQ(sc(CONTEXT_ATTRIBUTE, {0, RSX_ATTR_FIFO, ring.put, 0}), 0);
    log_capture_run(LOG_CAPTURE_ERR, cellGcm_rsx_process_fifo);
    ASSERT_EQ(gcm_fifo_view_now().get, ring.put);
    ASSERT_EQ(gcm_fifo_view_now().call_return, 4u) << "inside the call";

    // Get moves back to 0x180 while the call is open. The control register and the walker's own
    // get must both follow, or the next walk would continue from the old place.
    EXPECT_EQ(sc(CONTEXT_ATTRIBUTE, {0, HIGH | RSX_ATTR_FIFO, HIGH | 0x200, HIGH | 0x180}), 0);
    EXPECT_EQ(gcm_control_put(), 0x200u);
    EXPECT_EQ(gcm_control_get(), 0x180u);
    EXPECT_EQ(gcm_fifo_view_now().get, 0x180u);
    // The pending return is dropped. If it were kept, a later return command would jump to offset
    // 4 of a stream the title has left.
    EXPECT_EQ(gcm_fifo_view_now().call_return, 0u);
}

TEST_F(RsxSyscalls, OtherAttributePacketsAreLoggedOnceWhileFewerThan32AreKnown)
{
    std::string log;
    // Sends 34 different packets, 0x200 to 0x221, two more than can be remembered. The calls past
    // the limit still return 0, which sc_log checks.
    for (uint32_t packet = 0x200; packet < 0x200 + RSX_KNOWN_PACKETS + 2; ++packet)
        log += sc_log(CONTEXT_ATTRIBUTE, {0, packet, 1, 2, 3});
    // Repeats the first packet with new arguments. Packets are recognised by number alone, so this
    // must add no line.
    log += sc_log(CONTEXT_ATTRIBUTE, {0, 0x200, 4, 5, 6});
    EXPECT_EQ(kit_count_of(log, "accepted (not emulated)"), RSX_KNOWN_PACKETS);
    EXPECT_NE(log.find("[sys_rsx] context_attribute packet 0x200 accepted (not emulated) a3=0x1 a4=0x2 a5=0x3\n"),
              std::string::npos);
    EXPECT_EQ(log.find("packet 0x220"), std::string::npos) << "the 33rd is not remembered";
    EXPECT_EQ(log.find("a3=0x4"), std::string::npos) << "a known packet is not logged again";
}

TEST_F(RsxSyscalls, UserCommandReachesTheQueueOnlyWithAUserHandlerInstalled)
{
    sc_log(MEMORY_ALLOCATE, {0, 0, 0, 0});
    const uint32_t qid = rsx_isr_queue_id();
    // Masks with and without the user bit among others. 0x7F delivers nothing and 0xFF delivers
    // one event, so the deciding bit is 0x80 and the other handler bits have no say.
    const struct {
        uint32_t mask;
        uint32_t events;
    } cases[] = {{0, 0}, {0x02 | 0x04, 0}, {0x7F, 0}, {RSX_HANDLER_USER, 1}, {0xFF, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        poke_be32(gcm_area_ea(GCM_DRIVER_INFO + RSX_DI_HANDLER_MASK), c.mask);
        // Different for each mask, such as 0xA07F for 0x7F, so the check below cannot pass on the
        // argument of an earlier case.
        const uint32_t arg = 0xA000 + c.mask;
        log_capture_run(LOG_CAPTURE_ERR, [&] { rsx_raise_user_cmd(arg); });
        // The argument is recorded whether or not an event is sent.
        EXPECT_EQ(di(RSX_DI_USER_COMMAND), arg);
        EXPECT_EQ(sys_event_queue_pending(qid), static_cast<int32_t>(c.events));
        // Empties the queue, since the pending count of the next case is compared with an exact
        // number.
        take_events(qid);
    }
}

TEST_F(RsxSyscalls, UserCommandsAreLoggedForTheFirstFourAndEvery256th)
{
    // No allocation has been made, so there is no queue and no handler mask, and each line shows
    // both as 0. The argument equals the running count, so 0x00000100 belongs to command 256.
    const std::string log = log_capture_run(LOG_CAPTURE_ERR, [] {
        for (uint32_t i = 1; i <= 512; ++i)
            rsx_raise_user_cmd(i);
    }).err;
    EXPECT_EQ(kit_lines_of(log),
              (std::vector<std::string>{"[usercmd] #1 arg=0x00000001 handlers=0x0 qid=0",
                                        "[usercmd] #2 arg=0x00000002 handlers=0x0 qid=0",
                                        "[usercmd] #3 arg=0x00000003 handlers=0x0 qid=0",
                                        "[usercmd] #4 arg=0x00000004 handlers=0x0 qid=0",
                                        "[usercmd] #256 arg=0x00000100 handlers=0x0 qid=0",
                                        "[usercmd] #512 arg=0x00000200 handlers=0x0 qid=0"}));
    EXPECT_EQ(di(RSX_DI_USER_COMMAND), 512u) << "recorded without a queue";
}

TEST_F(RsxSyscalls, WithoutRoomForTheQueueUserCommandsAreOnlyRecorded)
{
    // Creates queues until the kernel's table has no room, which is reported as 0. This must come
    // before the allocation, which is what tries to create the interrupt queue.
    log_capture_run(LOG_CAPTURE_ERR, [] {
        while (sys_event_queue_create_direct(1, 4) != 0) {
        }
    });
    // Failing to get a queue does not fail the allocation: it still returns 0 and fills in the
    // rest of the driver information.
    const std::string log = sc_log(MEMORY_ALLOCATE, {0, 0, 0, 0});
    EXPECT_NE(log.find("[sys_rsx] could not create the gcm ISR event queue\n"), std::string::npos);
    EXPECT_EQ(rsx_isr_queue_id(), 0u);
    EXPECT_EQ(di(RSX_DI_ISR_QUEUE), 0u);
    EXPECT_EQ(di(RSX_DI_VERSION), 0x211u);
    // With the user handler installed, the missing queue is the one remaining reason for not
    // sending an event.
    poke_be32(gcm_area_ea(GCM_DRIVER_INFO + RSX_DI_HANDLER_MASK), RSX_HANDLER_USER);
    log_capture_run(LOG_CAPTURE_ERR, [] { rsx_raise_user_cmd(0x77); });
    EXPECT_EQ(di(RSX_DI_USER_COMMAND), 0x77u);
}

TEST_F(RsxSyscalls, DebugLinesNameEachCall)
{
    EnvGuard env{{"SYS_RSX_DBG", ""}};
    // The first allocation announces the interrupt queue. Making it here keeps that line out of
    // the cases, each of which compares the whole log.
    sc_log(MEMORY_ALLOCATE, {0, 0, 0, 0});
    const struct {
        uint32_t num;
        std::vector<uint64_t> args;
        int64_t result;
        const char* line;
    } cases[] = {
        {MEMORY_ALLOCATE, {0, 0, 0x8000000, 3}, 0,
         "[sys_rsx] memory_allocate(size=0x8000000 flags=0x3) -> local=0xC0000000 handle=0x5A5A0001\n"},
        {CONTEXT_IOMAP, {0, 0x200000, 0x40000000, 0x100000}, 0,
         "[sys_rsx] iomap io=0x00200000 <- ea=0x40000000 size=0x100000\n"},
        {CONTEXT_ATTRIBUTE, {0, RSX_ATTR_FIFO, 0x40, 0x20}, 0, "[sys_rsx] FIFO put=0x00000040 get=0x00000020\n"},
        {DEVICE_MAP, {0, 0, 8}, 0, "[sys_rsx] device_map(dev=8) -> 0x20030000\n"},
        {DEVICE_MAP, {0, 0, 7}, lv2_error(LV2_EINVAL), "[sys_rsx] device_map(dev=7) -> not present\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sc_log(c.num, c.args, c.result), c.line) << c.num;
}

TEST_F(RsxSyscalls, QuietWithoutTheDebugSwitch)
{
    EnvGuard env;
    env.unset("SYS_RSX_DBG");
    // As above, the first allocation is made apart because it logs the queue even without the
    // switch. The calls after it must print nothing, including the refused DEVICE_MAP.
    sc_log(MEMORY_ALLOCATE, {0, 0, 0, 0});
    EXPECT_EQ(sc_log(MEMORY_ALLOCATE, {0, 0, 0x8000000, 3}), "");
    EXPECT_EQ(sc_log(CONTEXT_IOMAP, {0, 0x200000, 0x40000000, 0x100000}), "");
    EXPECT_EQ(sc_log(DEVICE_MAP, {0, 0, 7}, lv2_error(LV2_EINVAL)), "");
}

TEST_F(RsxSyscalls, DevicesOtherThanEightAreNotPresentAndNothingIsWritten)
{
    // HIGH | 8 is refused too: the device number is compared in all 64 bits and not cut to its low
    // half as pointers and sizes are.
    for (uint64_t device : {0ull, 7ull, 9ull, 0xFFull, HIGH | 8ull}) {
        SCOPED_TRACE(device);
        poke_be32(OUT, SENTINEL);
        poke_be32(OUT + 8, SENTINEL);
        EXPECT_EQ(sc(DEVICE_MAP, {OUT, OUT + 8, device}), lv2_error(LV2_EINVAL));
        EXPECT_EQ(peek_be32(OUT), SENTINEL);
        EXPECT_EQ(peek_be32(OUT + 8), SENTINEL);
    }
}

// An out-parameter that leaves the guest space refuses the whole call: nothing
// is brought up, set up or written.
TEST_F(RsxSyscalls, OutParametersLeavingTheGuestSpaceAreRefusedBeforeAnyEffect)
{
    // Each case spoils one pointer and leaves the others valid. A 4-byte handle fits up to
    // 0xFFFFFFFC, so 0xFFFFFFFD is one byte too far; an 8-byte value fits up to 0xFFFFFFF8, so
    // 0xFFFFFFF9 is the first refused.
    const struct {
        uint32_t num;
        std::vector<uint64_t> args;
    } cases[] = {
        {MEMORY_ALLOCATE, {0xFFFFFFFD, OUT + 8, 0x1000, 0}},
        {MEMORY_ALLOCATE, {OUT, 0xFFFFFFFC, 0x1000, 0}},
        {MEMORY_ALLOCATE, {OUT, HIGH | 0xFFFFFFF9, 0x1000, 0}},
        {CONTEXT_ALLOCATE, {0xFFFFFFFE, OUT + 8, OUT + 16, OUT + 24}},
        {CONTEXT_ALLOCATE, {OUT, 0xFFFFFFFC, OUT + 16, OUT + 24}},
        {CONTEXT_ALLOCATE, {OUT, OUT + 8, 0xFFFFFFF9, OUT + 24}},
        {CONTEXT_ALLOCATE, {OUT, OUT + 8, OUT + 16, 0xFFFFFFFF}},
        {DEVICE_MAP, {0xFFFFFFFC, OUT + 8, 8}},
        {DEVICE_MAP, {OUT, 0xFFFFFFF9, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.num << " " << std::hex << c.args[0] << " " << c.args[1]);
        // Covers the four 8-byte slots the cases use. A handler that stored the good values before
        // checking the last pointer would be caught here.
        fill(OUT, 32);
        // The last 16 bytes of the guest space, where a partly fitting value would leave its first
        // bytes.
        fill(0xFFFFFFF0, 16);
        const std::string log = sc_log(c.num, c.args, lv2_error(LV2_EFAULT));
        EXPECT_NE(log.find("REFUSED: an out-parameter leaves the guest space"), std::string::npos);
        for (uint32_t i = 0; i < 32; i += 4)
            EXPECT_EQ(peek_be32(OUT + i), SENTINEL) << i;
        for (uint32_t i = 0; i < 16; i += 4)
            EXPECT_EQ(peek_be32(0xFFFFFFF0 + i), SENTINEL) << i;
        // The first host byte after the guest space, which a write running over the end would
        // reach.
        EXPECT_EQ(vm_base[VM_GUEST_SPACE], 0u);
        EXPECT_FALSE(gcm_ring_setup_now().syscall_mode);
        EXPECT_EQ(rsx_isr_queue_id(), 0u);
    }
}

TEST_F(RsxSyscalls, LocalMemoryLargerThanItsWindowIsRefused)
{
    // 0x10000001 is one byte over the 256 MiB window. With the high half set the outcome is the
    // same, as the size is taken from the low 32 bits.
    for (uint64_t size : {0x10000001ull, 0xFFFFFFFFull, HIGH | 0x10000001ull}) {
        SCOPED_TRACE(size);
        EXPECT_NE(sc_log(MEMORY_ALLOCATE, {OUT, OUT + 8, size, 0}, lv2_error(LV2_ENOMEM)).find("REFUSED"),
                  std::string::npos);
        EXPECT_FALSE(gcm_ring_setup_now().syscall_mode);
    }
    // The limit itself is allowed. This is also the first successful allocation of the test, since
    // the refused ones left the mode off.
    sc_log(MEMORY_ALLOCATE, {OUT, OUT + 8, HIGH | RSX_LOCAL_MEMORY_MAX, 0});
    EXPECT_EQ(config_word(2), RSX_LOCAL_MEMORY_MAX) << "the whole window; the size from the low half";
}

TEST_F(RsxSyscalls, IoRangesRunningPastTheSpaceAreRefusedAndMapNothing)
{
    sc_log(MEMORY_ALLOCATE, {0, 0, 0, 0});
    // Both ends of the mapping are checked, and the sum needs more than 32 bits: 0xFFF00000 +
    // 0x200000 is 0x100100000, past the end. The last row ends at exactly 0x100000000, which is
    // still allowed.
    const struct {
        uint32_t io, ea, size;
        int64_t result;
    } maps[] = {
        {0xFFF00000, RING_EA, 2 * MIB, lv2_error(LV2_EINVAL)},
        {0x00100000, 0xFFF00000, 2 * MIB, lv2_error(LV2_EINVAL)},
        {0x00100000, 0x00000001, 0xFFFFFFFF, lv2_error(LV2_EINVAL)},  // wraps to 0 in 32 bits
        {0x00000001, 0x00100000, 0xFFFFFFFF, lv2_error(LV2_EINVAL)},
        {0xFFF00000, 0xFFF00000, MIB, 0},                             // ends exactly at the end
    };
    for (const auto& m : maps) {
        SCOPED_TRACE(testing::Message() << std::hex << m.io << " " << m.ea << " " << m.size);
        EXPECT_EQ(sc_log(CONTEXT_IOMAP, {0, m.io, m.ea, m.size}, m.result).find("REFUSED") != std::string::npos,
                  m.result != 0);
    }
    // Looks at each page below the last, so a refused range that had mapped some of its pages
    // before failing would be found. Only the accepted row, page 0xFFF, may be present.
    for (uint32_t page = 0; page < GCM_IO_PAGES - 1; ++page)
        ASSERT_EQ(gcm_ea_page_of(page), GCM_IO_UNMAPPED) << page;
    EXPECT_EQ(gcm_ea_page_of(0xFFF), 0xFFF);

    // The first MiB of this range is mapped and the second lies past the end. The whole range must
    // be checked before any page is unmapped.
    EXPECT_EQ(sc_log(CONTEXT_IOUNMAP, {0, 0xFFF00000, 2 * MIB}, lv2_error(LV2_EINVAL)).find("REFUSED") !=
                  std::string::npos,
              true);
    EXPECT_EQ(gcm_ea_page_of(0xFFF), 0xFFF) << "a refused unmap leaves the mapping";
    EXPECT_EQ(sc(CONTEXT_IOUNMAP, {0, 0xFFF00000, MIB}), 0);
    EXPECT_EQ(gcm_ea_page_of(0xFFF), GCM_IO_UNMAPPED);
}

TEST_F(RsxSyscalls, IomapAndIounmapPairAndUnpairPages)
{
    sc_log(MEMORY_ALLOCATE, {0, 0, 0, 0});
    // Addresses become page numbers by dividing by 1 MiB: 0x00300000 is io page 3 and 0x40000000
    // is page 0x400, so two MiB pair 3 with 0x400 and 4 with 0x401.
    EXPECT_EQ(sc(CONTEXT_IOMAP, {0, HIGH | 0x00300000, HIGH | 0x40000000, HIGH | (2 * MIB)}), 0);
    EXPECT_EQ(gcm_ea_page_of(3), 0x400);
    EXPECT_EQ(gcm_ea_page_of(4), 0x401);
    EXPECT_EQ(gcm_io_page_of(0x401), 4);
    // Unmaps half of what one call mapped. Pages are released one by one, so page 4 keeps its
    // pairing.
    EXPECT_EQ(sc(CONTEXT_IOUNMAP, {0, 0x00300000, MIB}), 0);
    EXPECT_EQ(gcm_ea_page_of(3), GCM_IO_UNMAPPED);
    EXPECT_EQ(gcm_ea_page_of(4), 0x401);
}

} // namespace
