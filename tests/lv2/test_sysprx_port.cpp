// The registration of the title port's sysPrxForUser handlers: its 52 steps in
// their fixed order, what lands in the dispatcher's tables, the precedence of
// handlers registered before it, and the GCM start-up with its guest allocator.
#include "runtime/lv2/sysprx/lv2_lwcond.h"
#include "runtime/gcm/gcm_context.h"
#include "runtime/lv2/sysprx/lv2_lwmutex.h"
#include "runtime/lv2/sysprx/lv2_spinlock.h"
#include "runtime/lv2/sysprx/sysprx_crt.h"
#include "runtime/lv2/sysprx/sysprx_gcm.h"
#include "runtime/lv2/sysprx/sysprx_mmapper.h"
#include "runtime/lv2/sysprx/sysprx_net_stubs.h"
#include "runtime/lv2/sysprx/sysprx_spu_image.h"
#include "runtime/lv2/sysprx/sysprx_threads.h"
#include "runtime/sysutil/sysutil_pending_probe.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_registry.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/lv2/sysprx_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Compares the registration table with a written-out copy, then registers it and calls imports
// through the dispatcher by NID, as a title's import stub would. Registration order decides who
// serves an import, because a handler already present for a NID is kept; that is why the table is
// checked row by row and the tests register into tables in a known state. The GCM tests call
// handlers directly and follow the guest allocator, whose bump position carries over from call to
// call and decides where the context lands.
constexpr uint32_t kSp = 0x0FE80000;

// One row of the expected table. Which fields are compared depends on the kind: registrar rows
// have neither handler, so just their kind and label count.
struct expected_row {
    ppu_sysprx_kind kind;
    const char* label;
    uint32_t nid;            // 0: the NID of the label
    ps3_hle_ctx_fn ctx;
    ps3_hle_fast_fn fast;
};

// For rows whose NID is given as a number. Labels such as netSocket are not the import's own name:
// the tests below reach that handler as "socket", so hashing the label would not find it.
constexpr expected_row C(const char* label, uint32_t nid, ps3_hle_ctx_fn fn)
{
    return {PPU_SYSPRX_CTX, label, nid, fn, nullptr};
}
// For rows labelled with the import's own name; the 0 makes the NID come from the label.
constexpr expected_row C(const char* label, ps3_hle_ctx_fn fn)
{
    return {PPU_SYSPRX_CTX, label, 0, fn, nullptr};
}
constexpr expected_row R(const char* label)
{
    return {PPU_SYSPRX_REGISTRAR, label, 0, nullptr, nullptr};
}

// The order is part of what is checked. ps3_net_host_register stands before the offline socket
// stubs, so that when it installs its handlers they come first and keep their imports. The two
// fast rows repeat the labels of the lock and unlock context rows, so these two imports have a
// handler of each form. The row with the GCM callback must stay at index 21, which the order test
// looks up by number.
const expected_row kExpected[PPU_SYSPRX_ROWS] = {
    C("_cellGcmInitBody", 0x15BAE46B, hle_cellGcmInitBody),
    C("_sys_spu_image_import", 0xEBE5F72F, hle_sys_spu_image_import),
    R("ps3_net_host_register"),
    R("np_score_register_ctx"),
    R("cellSaveData_register_ctx_handlers"),
    R("avconf_register_ctx"),
    C("_sys_net_errno_loc", 0x6005CDE1, hle_net_errno_loc),
    C("sys_net_bnet_recvfrom", 0x1F953B9F, hle_net_wouldblock),
    C("sys_net_bnet_recv", 0xFBA04F37, hle_net_wouldblock),
    C("sys_net_bnet_recvmsg", 0xC9D09C34, hle_net_wouldblock),
    C("sys_net_bnet_poll", 0x051EE3EE, hle_net_poll),
    C("sys_net_bnet_select", 0x3F09E20A, hle_net_select),
    C("netInitializeNetworkEx", 0x139A9E9B, hle_net_zero),
    C("netSocket", 0x9C056962, hle_net_socket),
    C("netBind", 0xB0A59804, hle_net_zero),
    C("netSetSockOpt", 0x88F03575, hle_net_zero),
    C("netSendTo", 0x9647570B, hle_net_sendto),
    C("netClose", 0x6DB6E8CD, hle_net_zero),
    C("netGetHostByName", 0x71F4C717, hle_net_zero),
    C("netFinalizeNetwork", 0xB68D5625, hle_net_zero),
    C("netFreethreadContext", 0xFDB8F926, hle_net_zero),
    {PPU_SYSPRX_FUNCTION, "hle_gcm_callback", 0, hle_gcm_callback, nullptr},
    C("sys_initialize_tls", sys_initialize_tls),
    C("sys_time_get_system_time", sys_time_get_system_time),
    C("sys_process_is_stack", sys_process_is_stack),
    C("_sys_process_atexitspawn", crt_ok),
    C("_sys_process_at_Exitspawn", crt_ok),
    C("sys_lwmutex_create", sys_lwmutex_create),
    C("sys_lwmutex_destroy", sys_lwmutex_destroy_counted),
    C("sys_lwmutex_lock", sys_lwmutex_lock),
    C("sys_lwmutex_unlock", sys_lwmutex_unlock),
    C("sys_lwmutex_trylock", sys_lwmutex_trylock),
    {PPU_SYSPRX_FAST, "sys_lwmutex_lock", 0, nullptr, sys_lwmutex_lock_fast},
    {PPU_SYSPRX_FAST, "sys_lwmutex_unlock", 0, nullptr, sys_lwmutex_unlock_fast},
    C("sys_spinlock_initialize", sys_spinlock_initialize),
    C("sys_spinlock_lock", sys_spinlock_lock),
    C("sys_spinlock_trylock", sys_spinlock_trylock),
    C("sys_spinlock_unlock", sys_spinlock_unlock),
    C("sys_lwcond_create", sys_lwcond_create),
    C("sys_lwcond_destroy", sys_lwcond_destroy),
    C("sys_lwcond_signal", sys_lwcond_signal),
    C("sys_lwcond_signal_all", sys_lwcond_signal_all),
    C("sys_lwcond_signal_to", sys_lwcond_signal_to),
    C("sys_lwcond_wait", sys_lwcond_wait),
    C("sys_ppu_thread_get_id", sys_ppu_thread_get_id),
    C("sys_ppu_thread_create", hle_ppu_thread_create),
    C("sys_ppu_thread_exit", hle_ppu_thread_exit),
    C("sys_mmapper_allocate_memory", hle_sys_mmapper_allocate_memory),
    C("sys_mmapper_allocate_memory_from_container", hle_sys_mmapper_allocate_memory_from_container),
    C("sys_mmapper_map_memory", crt_ok),
    C("sys_mmapper_unmap_memory", crt_ok),
    C("sys_mmapper_free_memory", crt_ok),
};

// Gives the NID a row is registered under: the number in the row, or the hash of its label when
// that number is 0.
uint32_t nid_of(const ppu_sysprx_row& row)
{
    return row.nid ? row.nid : ps3_compute_nid(row.label);
}

class SysprxRegistration : public SysprxTest {
protected:
    // An import call the way an import stub makes it.
    static ppu_context import(const char* name, std::initializer_list<uint64_t> args)
    {
        // Arguments go to r3 and up in the order given. The call then goes by NID through the
        // dispatcher instead of straight to the handler, so a handler must have been registered
        // first.
        PpuContextBuilder b;
        int n = 3;
        for (uint64_t a : args)
            b.r(n++, a);
        ppu_context ctx = b.stack(kSp).thread(1).build();
        ps3_hle_call(ps3_compute_nid(name), &ctx);
        return ctx;
    }
};

TEST_F(SysprxRegistration, StepsComeInTheirFixedOrder)
{
    const ppu_sysprx_row* rows = ppu_sysprx_rows();
    for (uint32_t i = 0; i < PPU_SYSPRX_ROWS; ++i) {
        const expected_row& want = kExpected[i];
        const ppu_sysprx_row& got = rows[i];
        SCOPED_TRACE("row " + std::to_string(i + 1) + " " + want.label);
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_STREQ(got.label, want.label);
        if (want.kind == PPU_SYSPRX_CTX) {
            // Both sides are resolved before comparing, so a row passes whether it spells out its
            // NID or leaves it to the label.
            EXPECT_EQ(nid_of(got), want.nid ? want.nid : ps3_compute_nid(want.label));
        }
        if (want.kind == PPU_SYSPRX_CTX || want.kind == PPU_SYSPRX_FUNCTION) {
            EXPECT_EQ(got.ctx, want.ctx);
        }
        if (want.kind == PPU_SYSPRX_FAST) {
            // A fast row must carry its NID itself: the stored field is compared here, without
            // falling back to the label.
            EXPECT_EQ(got.nid, ps3_compute_nid(want.label));
            EXPECT_EQ(got.fast, want.fast);
        }
    }
    // Index 21 is the callback row. Its offset is added to the inject base to form the guest
    // address under which the function is found in the next test.
    EXPECT_EQ(rows[21].offset, 0x2F00u);
}

TEST_F(SysprxRegistration, EveryContextRowAndTheCallbackReachTheTables)
{
    ppu_sysprx_register();
    const ppu_sysprx_row* rows = ppu_sysprx_rows();
    for (uint32_t i = 0; i < PPU_SYSPRX_ROWS; ++i)
        if (rows[i].kind == PPU_SYSPRX_CTX) {
            EXPECT_TRUE(ps3_hle_has(nid_of(rows[i]))) << rows[i].label;
        }
    // The callback has no NID. Guest code reaches it by address, so it is looked up in the
    // function table and not among the imports.
    EXPECT_EQ(ppu_lookup_function(ppu_hle_inject_base + 0x2F00), hle_gcm_callback);
    bool video_out = false;
    // The registrar's row can't show from outside that it ran, so the test looks for a label that
    // it adds to the context table.
    for (uint32_t i = 0; i < ps3_hle_ctx_count(); ++i)
        video_out = video_out || std::string(ps3_hle_ctx_label(i)) == "cellVideoOutSetGamma";
    EXPECT_TRUE(video_out) << "the video-out registrar ran";
    EXPECT_TRUE(ps3_hle_has(ps3_compute_nid("cellSaveDataUserAutoSave")));
    EXPECT_TRUE(ps3_hle_has(ps3_compute_nid("cellSaveDataUserAutoLoad")));

    // Served through the dispatcher under the socket library's names.
    EXPECT_EQ(import("socket", {}).gpr[3], 3u);
    EXPECT_EQ(import("socket", {}).gpr[3], 4u);
    EXPECT_EQ(import("sendto", {0, 0, 1234}).gpr[3], 1234u);
    EXPECT_EQ(import("recvfrom", {}).gpr[3], ~0ull);
    const uint32_t errno_ea = static_cast<uint32_t>(import("_sys_net_errno_loc", {}).gpr[3]);
    // Asking for the errno address already stores 35 there, so the word is cleared first; the 35
    // read back below must then come from recv.
    poke_be32(errno_ea, 0);
    EXPECT_EQ(import("recv", {}).gpr[3], ~0ull);
    EXPECT_EQ(peek_be32(errno_ea), 35u);
    EXPECT_EQ(import("sys_process_is_stack", {kSp}).gpr[3], 1u);
    EXPECT_EQ(import("_sys_process_atexitspawn", {7}).gpr[3], 0u);
}

TEST_F(SysprxRegistration, HandlersRegisteredEarlierKeepTheirImports)
{
    // What the online host-socket handlers do under PS3_NET_ONLINE.
    ps3_hle_register_ctx(ps3_compute_nid("socket"), "online socket", [](ppu_context* ctx) { ctx->gpr[3] = 77; });
    // The title's own "socket" row now meets a NID that is already taken. The answer 77 instead of
    // the first socket number 3 shows that the earlier handler stayed.
    ppu_sysprx_register();
    EXPECT_EQ(import("socket", {}).gpr[3], 77u);
    EXPECT_EQ(import("sendto", {0, 0, 9}).gpr[3], 9u) << "the other offline stubs still serve";
}

TEST_F(SysprxRegistration, OnlineNetworkRegistrarRunsOnlyWhenSwitchedOn)
{
    // The cast gives the list one element type; a bare nullptr next to string literals would not
    // let the compiler deduce it.
    for (const char* value : {static_cast<const char*>(nullptr), "", "1"}) {
        SCOPED_TRACE(value ? value : "(unset)");
        EnvGuard env({{"PS3_NET_ONLINE", value}});
        // Without the reset, rows from the round before would still be in the tables, and the
        // search for "socketpoll" would say nothing about this value.
        runtime_reset_for_tests();   // each value registers into empty tables
        ppu_sysprx_register();
        bool forwarders = false;   // the host-socket registrar names its rows by the exports
        for (uint32_t i = 0; i < ps3_hle_ctx_count(); ++i)
            forwarders = forwarders || std::string(ps3_hle_ctx_label(i)) == "socketpoll";
        EXPECT_EQ(forwarders, value != nullptr);
        EXPECT_TRUE(ps3_hle_has(ps3_compute_nid("sceNpScoreGetRankingByRange"))) << "the score registrar ran";
    }
}

// ---------------------------------------------------------------------------
// GCM start-up and the runtime's guest allocator

using SysprxGcm = SysprxTest;

TEST_F(SysprxGcm, GuestAllocatorAlignsAndPadsFromTheRuntimeArea)
{
    const struct {
        // Each address follows from the rows before it. The 1-byte block at 0x0F800100 moves the
        // bump to 0x0F800110, and alignment 0x1000 takes the next one to 0x0F801000. In the last
        // row the bump is at 0x0F8010B0, which is no multiple of 24; the next multiple is
        // 0x0F8010C0.
        uint32_t size, alignment, address;
    } steps[] = {
        {0x100, 0, 0x0F800000},     // alignments up to 16 mean 16
        {1, 8, 0x0F800100},         // takes 16 bytes
        {8, 0x1000, 0x0F801000},
        {0x20, 0x80, 0x0F801080},   // 8 bytes padded to 16 end at 0x0F801010
        {0, 16, 0x0F8010A0},        // a zero-sized allocation takes nothing
        {4, 16, 0x0F8010A0},
        {4, 24, 0x0F8010C0},        // any alignment is a multiple to round to
    };
    for (const auto& s : steps)
        EXPECT_EQ(gcm_guest_alloc(s.size, s.alignment), s.address) << std::hex << s.size << " " << s.alignment;
}

TEST_F(SysprxGcm, GuestAllocatorStopsBeforeThePrimaryStack)
{
    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
    // 0x00600000 bytes lie between the start of the runtime area and the limit.
    const uint32_t room = 0x0FE00000 - 0x0F800000;
    const uint32_t big = gcm_guest_alloc(room + 1, 0);
    // Gets the very start of the area although a larger request was refused just before, and
    // leaves 0x40 bytes for the next call.
    const uint32_t whole = gcm_guest_alloc(room - 0x40, 0);
    const uint32_t last = gcm_guest_alloc(0x40, 0);
    const uint32_t none = gcm_guest_alloc(1, 0);
    // Size 0 needs no room, but rounding the bump from 0x0FE00000 up to 0x10000000 passes the
    // limit, so the alignment alone is enough for a refusal.
    const uint32_t none_aligned = gcm_guest_alloc(0, 0x10000000);
    const std::string err = log_capture_stop(&cap).err;

    EXPECT_EQ(big, 0u) << "a refused allocation leaves the bump where it was";
    EXPECT_EQ(whole, 0x0F800000u);
    EXPECT_EQ(last, 0x0FDFFFC0u) << "an allocation may end exactly at the stack";
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(none_aligned, 0u);
    // Three requests above are refused, yet the message may appear once. Equal first and last
    // positions would also hold for a log without it; the next check rules that out by asking for
    // the limit in the text.
    EXPECT_EQ(err.find("gcm_guest_alloc"), err.rfind("gcm_guest_alloc")) << "logged once: " << err;
    EXPECT_NE(err.find("0x0FE00000"), std::string::npos) << err;
}

TEST_F(SysprxGcm, InitBodyBuildsTheDefaultContextAndAnswersZero)
{
    ppu_context ctx;
    const log_capture_text text = log_capture_run(LOG_CAPTURE_BOTH, [&] {
        // The first argument has a bit set above the low 32. The log line and the pointer stored
        // at 0x20000 both show that the address is cut to 32 bits.
        ctx = call(hle_cellGcmInitBody, {0x1'0002'0000ull, 0x10000, 0x100000, 0x30000000});
    });
    EXPECT_EQ(text.err, "[HLE] _cellGcmInitBody(ctx_out=0x00020000, cmdSize=0x10000, ioSize=0x100000, "
                        "ioAddr=0x30000000)\n");
    EXPECT_EQ(text.out, "[cellGcmSys] Init(cmdSize=0x10000, ioSize=0x100000, ioAddr=0x30000000)\n");
    EXPECT_EQ(ctx.gpr[3], 0u);
    // The context and its callback descriptor come from the runtime's allocator.
    const uint32_t context = 0x0F800000;
    EXPECT_EQ(gcm_ring_setup_now().context_ea, context);
    EXPECT_EQ(peek_be32(0x20000), context) << "the title's current-context pointer";
    EXPECT_EQ(peek_be32(context), 0x30000000u);
    // The end is the last word of the command buffer: 0x30000000 + 0x10000 - 4.
    EXPECT_EQ(peek_be32(context + 4), 0x3000FFFCu);
    EXPECT_EQ(peek_be32(context + 8), 0x30000000u);
    // The callback field doesn't hold the function's address but that of a descriptor right behind
    // the four context words; the descriptor's first word is the function's guest address.
    EXPECT_EQ(peek_be32(context + 12), context + 16);
    EXPECT_EQ(peek_be32(context + 16), ppu_hle_inject_base + SYSPRX_GCM_CALLBACK_OFFSET);

    // The ring callback wraps the ring: a jump to its begin at current, then
    // current back at begin (no walker runs here: the wait gives up on a fake clock).
    poke_be32(context + 8, 0x30000100);
    // Has to exist before the callback runs. Nothing drains the ring here, so the wait can end
    // just by its time limit, which the fake clock lets pass without real waiting.
    FakeClock clock;
    std::string stalled;
    stalled = log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(call(hle_gcm_callback, {context}).gpr[3], 0u); }).out;
    EXPECT_EQ(peek_be32(0x30000100), 0x20000000u);
    EXPECT_EQ(peek_be32(context + 8), 0x30000000u);
    EXPECT_NE(stalled.find("fifo recycle: drain stalled"), std::string::npos) << stalled;

    gcm_guest_write32(0x20100, 0xCAFEF00D);
    EXPECT_EQ(peek_be32(0x20100), 0xCAFEF00Du);
}

} // namespace
