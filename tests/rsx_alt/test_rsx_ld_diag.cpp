// The live-draw renderer's diagnostics on the trace executor: the
// device-removed report (draw history, trigger line, what the layer cannot
// tell), the debug-layer drain, the probes of the title's memory through wild
// guest words, the present's dump counters, and the probe camera and touched
// mask from other threads.
#include "runtime/host/host_env.h"
#include "runtime/rsx_alt/rsx_ld_diag.h"
#include "runtime/rsx_alt/rsx_live_draw.h"
#include "runtime/vm/vm.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/temp_dir.h"
#include "tests/rsx_alt/ld_renderer_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

uint32_t count_of(const std::string& text, const std::string& what)
{
    uint32_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct LdDiagTrace : ld_renderer_fixture {
    void SetUp() override { start(gpu_executor::trace); }

    std::string err_of(const std::function<void()>& body) { return log_capture_run(LOG_CAPTURE_BOTH, body).err; }
};

TEST_F(LdDiagTrace, TheDeviceRemovedReportPrintsTheHistoryOnce)
{
    for (uint32_t i = 0; i < 130; ++i) {
        ld_draw_history_record r{};
        r.frame = i;
        r.pipeline_key = 0xABCD0000ull + i;
        r.vertices = 3 * i;
        ld_draw_history_note(r);
    }
    const std::string first = err_of([] { ld_dump_dred("Present", gpu_dxgi_error_device_removed); });
    // The last 128 of 130 draws, oldest first.
    EXPECT_NE(first.find("[draw-history] total=130 retained=3..130\n"), std::string::npos) << first;
    EXPECT_EQ(count_of(first, "[draw-history] serial="), 128u);
    EXPECT_EQ(first.find("serial=2 "), std::string::npos);
    EXPECT_NE(first.find("[draw-history] serial=3 frame=2 key=00000000ABCD0002 "), std::string::npos);
    EXPECT_NE(first.find("[draw-history] serial=130 frame=129 key=00000000ABCD0081 "), std::string::npos);
    EXPECT_NE(first.find("[dred] trigger=Present hr=0x887A0005 "), std::string::npos) << first;
    EXPECT_NE(first.find("[dred] breadcrumbs unavailable\n"), std::string::npos);
    EXPECT_NE(first.find("[dred] page-fault unavailable\n"), std::string::npos);
    // A second removal prints nothing more.
    EXPECT_EQ(err_of([] { ld_dump_dred("fence wait", gpu_dxgi_error_device_hung); }), "");
}

TEST_F(LdDiagTrace, AnEmptyHistoryPrintsNoRecord)
{
    const std::string text = err_of([] { ld_dump_dred("Close", gpu_e_fail); });
    EXPECT_NE(text.find("[draw-history] total=0 retained=1..0\n"), std::string::npos) << text;
    EXPECT_EQ(count_of(text, "serial="), 0u);
}

// A queue of stored messages as the layer hands them out (size first).
struct fake_info_queue : gpu_ref_counted<gpu_info_queue> {
    struct msg {
        gpu_message_severity severity;
        int32_t id;
        const char* text;   // null: no description
        bool empty;         // reports a size of 0
    };
    std::vector<msg> msgs;
    uint32_t clears = 0;
    void set_name(const char*) override {}
    uint64_t get_num_stored_messages() override { return msgs.size(); }
    gpu_result get_message(uint64_t i, gpu_message* m, size_t* n) override
    {
        const msg& s = msgs[i];
        const size_t need = s.empty ? 0 : sizeof(gpu_message) + (s.text ? std::strlen(s.text) + 1 : 0);
        if (!m) {
            *n = need;
            return gpu_ok;
        }
        m->severity = s.severity;
        m->id = s.id;
        m->description = nullptr;
        if (s.text) {
            char* text = reinterpret_cast<char*>(m + 1);
            std::memcpy(text, s.text, std::strlen(s.text) + 1);
            m->description = text;
        }
        return gpu_ok;
    }
    void clear_stored_messages() override
    {
        ++clears;
        msgs.clear();
    }
};

TEST_F(LdDiagTrace, TheDrainPrintsEachMessageAndClearsThem)
{
    auto* q = new fake_info_queue;
    q->msgs = {{gpu_message_severity_corruption, 1, "torn", false},
               {gpu_message_severity_error, 2, "bad state", false},
               {gpu_message_severity_warning, 3, nullptr, false},
               {gpu_message_severity_info, 4, "skipped", true},
               {gpu_message_severity_info, 5, "note", false},
               {gpu_message_severity(7), 6, "other", false}};
    q->add_ref();
    gpu_info_queue* previous = g().info_queue;
    g().info_queue = q;
    const std::string text = err_of([] { ld_drain_info_queue("flush"); });
    g().info_queue = previous;
    EXPECT_EQ(text,
              "[d3d-debug] where=flush frame=0 severity=corruption id=1 torn\n"
              "[d3d-debug] where=flush frame=0 severity=error id=2 bad state\n"
              "[d3d-debug] where=flush frame=0 severity=warning id=3 <no description>\n"
              "[d3d-debug] where=flush frame=0 severity=info id=5 note\n"
              "[d3d-debug] where=flush frame=0 severity=message id=6 other\n");
    EXPECT_EQ(q->clears, 1u);
    // Nothing stored: nothing printed, nothing cleared.
    g().info_queue = q;
    EXPECT_EQ(err_of([] { ld_drain_info_queue("flush"); }), "");
    g().info_queue = previous;
    EXPECT_EQ(q->clears, 1u);
    q->release();
    q->release();
}

// The probes of the title's memory, with guest memory in place.
struct LdDiagProbes : LdDiagTrace {
    void SetUp() override
    {
        ASSERT_TRUE(kit_guest_memory_ensure());
        env.set("PS1_PC", "1");
        env.set("PS1_EVENTS", "1");
        env.set("PS1_GP0HIST", "1");
        env.set("PS1_RINGDUMP", "1");
        LdDiagTrace::SetUp();
    }
    static void poke(uint32_t ea, uint32_t v)
    {
        v = __builtin_bswap32(v);
        std::memcpy(vm_base + ea, &v, 4);
    }
};

TEST_F(LdDiagProbes, WildGuestWordsReadZerosOrWrapInsideTheSpace)
{
    // The emulated RAM's base near the top: its table words lie past 4 GiB in a
    // 64-bit sum and wrap to the bottom of the space in a 32-bit one.
    poke(0x001BC35C, 0xFFFFFF00);
    poke(0x00000020, __builtin_bswap32(0x00000100));   // R + 288: the table address, byte-reversed
    poke(0x00000024, __builtin_bswap32(28 * 2));       // R + 292: two entries
    // A ring pointer whose word straddles the end of the space.
    poke(0x001BC3E4, 0xFFFFFFFE);
    poke(0x001BC418, 0xFFFFF000);
    std::string text;
    for (int interval = 0; interval < 3; ++interval)
        text += err_of([] { ld_diag_guest_probes(); });
    // The probes' own words read 0 where guest memory is empty; the ring offset
    // through the straddling pointer reads 0, so no ring statistics.
    EXPECT_EQ(count_of(text, "[ps1] pc=0x00000000(chg=0) "), 3u) << text;
    EXPECT_EQ(count_of(text, "ring[off=0x00000000]"), 3u);
    EXPECT_EQ(count_of(text, "[ps1] vram nonzero=0/262144 first=+0x0\n"), 3u) << text;
    // The event table at R + 0x100, wrapped to address 0: its second entry holds
    // the two words poked above.
    EXPECT_NE(text.find("[ps1ev] ram=0xFFFFFF00  EvCB tbl=0x00000100 size=56\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[ps1ev]   slot 0xB218 handle=0x00000000\n"), std::string::npos);
    EXPECT_NE(text.find("[ps1ev]   EvCB[ 1] class=0x00000000 status=0x00000100 spec=0x00000038 mode=0x00000000 "
                        "func=0x00000000\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[ps1ev]   1 of 2 EvCB entries in use\n"), std::string::npos);
    EXPECT_EQ(text.find("[gp0hist]"), std::string::npos);
    EXPECT_EQ(text.find("[ring]"), std::string::npos);
}

TEST_F(LdDiagProbes, RingPacketsWrapInsideTheSpace)
{
    poke(0x001BC3E4, 0x00010000);
    poke(0x00010000, 0x00004100);   // the ring offset
    poke(0x001BC418, 0xFFFFE000);   // the base: the newest packets lie past 4 GiB in a 64-bit sum
    // The packet just before the offset, base + 0x4000, wraps to 0x2000: a fill command in it.
    poke(0x2000, 0x00000002);
    poke(0x2010, 0x02FF00FF);
    poke(0x2014, 0x00100020);
    poke(0x2018, 0x00400030);
    const std::string text = err_of([] { ld_diag_guest_probes(); });
    EXPECT_NE(text.find("[gp0fill] pkt+0x10 cmd=02FF00FF xy=00100020 wh=00400030\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[gp0hist] last 64 pkts types[63 0 1 0 0 0 0 0 ] words: misc=3 POLY=0 line=0 rect=0 "
                        "xfer=0 0 0 0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[ring] pkt@0x00001E00 type=0: 00000000"), std::string::npos) << text;
    EXPECT_NE(text.find("[ring] pkt@0x00002000 type=2: 02FF00FF 00100020 00400030 00000000"), std::string::npos)
        << text;
}

TEST_F(LdDiagTrace, TheFrameDumpTakesEveryThreeHundredthPresentWhenAskedForZero)
{
    TempDir dir;
    env.set("LD_FRAME_DUMP", dir.path().c_str());
    env.set("LD_FRAME_DUMP_EVERY", "0");
    ps3_env_reset_for_tests();
    const int slot = filled_surface(0, 0x100000, 8, 8, 0xFF0000FF);
    ASSERT_GE(slot, 0);
    std::string text;
    for (int i = 0; i < 601; ++i)
        text += err_of([&] { ld_diag_present_frame_dump(slot); });
    EXPECT_EQ(count_of(text, "[frame-dump] "), 3u) << text;
    EXPECT_NE(text.find("[frame-dump] " + dir.path() + "/frame_000300.ppm 8x8 nonblack="), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/frame_000600.ppm"));
}

TEST_F(LdDiagTrace, TheSurfaceDumpGateDumpsOnceForEachAppearanceOfTheFile)
{
    TempDir dir;
    const std::string gate = dir.path() + "/gate";
    env.set("LD_SURF_DUMP", dir.path().c_str());
    env.set("LD_SURF_DUMP_GATE", gate.c_str());
    ps3_env_reset_for_tests();
    ASSERT_GE(filled_surface(0, 0x100000, 8, 8, 0xFF0000FF), 0);
    auto present = [&] { return count_of(err_of([] { ld_diag_present_surface_dump(); }), "[surf-dump] slot=0 "); };
    EXPECT_EQ(present(), 0u);
    std::ofstream(gate).put('1');
    EXPECT_EQ(present(), 1u);
    EXPECT_EQ(present(), 0u);
    std::filesystem::remove(gate);
    EXPECT_EQ(present(), 0u);
    std::ofstream(gate).put('1');
    EXPECT_EQ(present(), 1u);
}

// The probe camera: a hook on another thread sets one matrix after another
// while the draw side reads it; every read is one whole matrix.
TEST_F(LdDiagTrace, TheProbeCameraIsNeverReadTorn)
{
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> written{0};
    std::thread writer([&] {
        float m[16];
        for (uint32_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
            for (float& v : m)
                v = float(n & 0xFFFF);
            rsx_live_draw_set_a010_camera_matrix(m);
            written.store(n, std::memory_order_relaxed);
        }
    });
    // Reads overlap at least a few thousand writes.
    uint32_t torn = 0, read = 0;
    while (read < 20000 || written.load(std::memory_order_relaxed) < 5000) {
        float out[16];
        if (!rsx_live_draw_a010_camera_matrix(out))
            continue;
        ++read;
        for (float v : out)
            torn += v != out[0];
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0u) << "of " << read << " reads";
    rsx_live_draw_set_a010_camera_matrix(nullptr);
    float out[16];
    EXPECT_FALSE(rsx_live_draw_a010_camera_matrix(out));
}

struct LdDiagProbe : LdDiagTrace {
    void SetUp() override
    {
        env.set("RSX_A010_PROBE", "1");
        LdDiagTrace::SetUp();
        log_capture_run(LOG_CAPTURE_BOTH, [] { rsx_live_draw_a010_probe_begin(); });
        ASSERT_EQ(rsx_live_draw_a010_probe_active(), 1);
    }
};

// Two draw threads' marks and every one of the 64 slots kept.
TEST_F(LdDiagProbe, TouchedSurfacesKeepEveryMarkOfEverySlot)
{
    auto mark = [](int from) {
        for (int round = 0; round < 2000; ++round)
            for (int s = from; s < from + 32; ++s)
                ld_a010_note_target(s);
    };
    std::thread a(mark, 0), b(mark, 32);
    a.join();
    b.join();
    EXPECT_EQ(ld_a010_touched(), ~uint64_t(0));
    ld_a010_probe_sampled();
    EXPECT_EQ(ld_a010_touched(), 0u);
    ld_a010_note_target(63);
    ld_a010_note_target(64);
    ld_a010_note_target(-1);
    EXPECT_EQ(ld_a010_touched(), uint64_t(1) << 63);
}

} // namespace
