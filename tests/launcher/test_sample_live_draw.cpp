// The sample's graphics and frames scenes as the alternative renderers would
// receive them: with RSX_LIVE_DRAW on, the command walker hands every decoded
// method to the live-draw hook; the test's hook feeds a register-file
// dispatcher whose recording sinks print each call, the surface, viewport and
// attribute records of each draw and the draw's vertices as the fetch planner
// reads them from mapped RSX memory. The text is compared with a golden file
// (TOVARIN_WRITE_GOLDEN=1 writes it instead).
#include "runtime/gcm/gcm_alt_renderers.h"
#include "runtime/gcm/gcm_mapped_span.h"
#include "runtime/ppu/ppu_guest_call.h"
#include "runtime/ppu/ppu_loader.h"
#include "runtime/rsx_alt/rsx_dispatch.h"
#include "runtime/rsx_alt/rsx_vertex_fetch.h"
#include "samples/sample_title.h"
#include "src/boot_stages.h"
#include "src/frame_clock.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> sample_elf()
{
    std::ifstream f(std::string(TOVARIN_BIN_DIR) + "/game/USRDIR/EBOOT.elf", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// What the hook and the sinks record, on the frame clock's thread.
struct live_capture {
    std::unique_ptr<rsx_dispatch_state> state = std::make_unique<rsx_dispatch_state>();
    std::string text;
    uint32_t methods = 0;
};
live_capture s_cap;

void line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void line(const char* fmt, ...)
{
    char buf[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    s_cap.text += buf;
    s_cap.text += '\n';
}

const uint8_t* mapped_reader(void*, uint32_t location, uint32_t offset, uint32_t length)
{
    return vtx_mapped_span(location == 1 ? 1 : 0, offset, length);
}

void describe_draw(rsx_dispatch_state* s, const char* kind, uint32_t first, uint32_t count, bool indexed)
{
    line("%s first %u count %u (primitive %u)", kind, first, count, s->primitive);
    rsx_dsp_surface sf{};
    rsx_dsp_get_surface(s, &sf);
    line("  surface format %u depth %u type %u clip %u,%u %ux%u colour A loc%u:0x%08X pitch %u zeta loc%u:0x%08X "
         "pitch %u target %u aa %u",
         sf.color_format, sf.depth_format, sf.surface_type, sf.clip_x, sf.clip_y, sf.width, sf.height,
         sf.color_in_main[0], sf.color_offset[0], sf.color_pitch[0], sf.zeta_in_main, sf.zeta_offset, sf.zeta_pitch,
         sf.color_target, sf.aa_mode);
    rsx_dsp_viewport vp{};
    rsx_dsp_get_viewport(s, &vp);
    line("  viewport %u,%u %ux%u scale %08X %08X %08X %08X offset %08X %08X %08X %08X", vp.x, vp.y, vp.width,
         vp.height, vp.scale[0], vp.scale[1], vp.scale[2], vp.scale[3], vp.offset[0], vp.offset[1], vp.offset[2],
         vp.offset[3]);
    uint32_t mask = 0;
    for (uint32_t a = 0; a < 16; ++a) {
        rsx_dsp_vertex_attr at{};
        rsx_dsp_get_vertex_attr(s, a, &at);
        if (at.type == 0 || at.size == 0)
            continue;
        mask |= 1u << a;
        line("  attr %u type %u size %u stride %u frequency %u loc%u:0x%08X", a, at.type, at.size, at.stride,
             at.frequency, at.location, at.offset);
    }
    std::vector<rsx_vertex_item> items;
    if (indexed) {
        rsx_dsp_index_array ia{};
        rsx_dsp_get_index_array(s, &ia);
        const uint32_t width = ia.is32 ? 4 : 2;
        const int32_t base = static_cast<int32_t>(rsx_dsp_vertex_data_base_index(s));
        const uint8_t* p = vtx_mapped_span(ia.location == 1, ia.offset + first * width, uint64_t{count} * width);
        line("  index array loc%u:0x%08X %u-bit%s", ia.location, ia.offset, 8 * width, p ? "" : " (not mapped)");
        for (uint32_t i = 0; p && i < count; ++i)
            items.push_back({width == 4 ? uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 |
                                              uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3]
                                        : uint32_t(p[2 * i]) << 8 | p[2 * i + 1],
                             base});
    } else {
        for (uint32_t i = 0; i < count; ++i)
            items.push_back({first + i, 0});
    }
    rsx_vertex_layout_plan layout{};
    rsx_vertex_layout_plan_init(&layout, mask);
    rsx_vertex_fetch_plan plan{};
    rsx_vertex_fetch_plan_init(&plan, s, &layout, mapped_reader, nullptr);
    rsx_vertex_fetch_plan_prepare(&plan, items.data(), static_cast<uint32_t>(items.size()));
    std::vector<float> out(items.size() * layout.count * 4);
    if (!rsx_vertex_fetch_many(&plan, items.data(), static_cast<uint32_t>(items.size()), out.data())) {
        line("  vertices: attribute 0 not fetched");
        return;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        std::string v = "  v" + std::to_string(i) + " (index " + std::to_string(items[i].index) + "):";
        for (uint32_t sl = 0; sl < layout.count; ++sl) {
            const float* f = &out[(i * layout.count + sl) * 4];
            char buf[96];
            std::snprintf(buf, sizeof buf, " a%u(%.6g %.6g %.6g %.6g)", layout.order[sl], f[0], f[1], f[2], f[3]);
            v += buf;
        }
        line("%s", v.c_str());
    }
}

rsx_dispatch_sinks recording_sinks()
{
    rsx_dispatch_sinks k{};
    k.clear = [](void*, rsx_dispatch_state* s, uint32_t mask) {
        line("clear 0x%X colour 0x%08X z/stencil 0x%08X", mask, rsx_dsp_clear_color(s), rsx_dsp_clear_zstencil(s));
    };
    k.begin = [](void*, rsx_dispatch_state*, uint32_t p) { line("begin %u", p); };
    k.end = [](void*, rsx_dispatch_state*) { line("end"); };
    k.draw_arrays = [](void*, rsx_dispatch_state* s, uint32_t first, uint32_t count) {
        describe_draw(s, "draw arrays", first, count, false);
    };
    k.draw_index = [](void*, rsx_dispatch_state* s, uint32_t first, uint32_t count) {
        describe_draw(s, "draw index", first, count, true);
    };
    k.inline_array = [](void*, rsx_dispatch_state*, const uint8_t*, uint32_t bytes) {
        line("inline array %u bytes", bytes);
    };
    k.flip = [](void*, rsx_dispatch_state*, uint32_t data) { line("flip 0x%X", data); };
    k.immediate_vertex = [](void*, rsx_dispatch_state* s) {
        float d[4];
        rsx_dsp_vertex_default(s, 0, d);
        line("immediate vertex (%.6g %.6g %.6g %.6g)", d[0], d[1], d[2], d[3]);
    };
    return k;
}

void capture_method(uint32_t method_and_subchannel, uint32_t data)
{
    ++s_cap.methods;
    rsx_dispatch_method(s_cap.state.get(), method_and_subchannel, data);
}

int headless_init(int, int, const char*)
{
    return 0;
}
void headless_present()
{
}
int headless_pump()
{
    return 0;
}

TEST(SampleLiveDraw, TheFramesScenesMethodsThroughTheDispatcherMatchTheGoldenText)
{
    const std::vector<uint8_t> elf = sample_elf();
    ASSERT_FALSE(elf.empty());
    EnvGuard env({{"RSX_LIVE_DRAW", "1"}});
    const std::string out_path = log_capture_temp_path("sample_live_draw");
    const log_capture_child child = log_capture_run_child([&] {
        if (!kit_guest_memory_ensure())
            return 10;
        if (ppu_load_elf_image(elf.data(), elf.size(), "EBOOT.elf") != kSampleEntryOpd)
            return 11;
        boot_register_handlers();
        const rsx_dispatch_sinks sinks = recording_sinks();
        rsx_dispatch_init(s_cap.state.get(), &sinks);
        g_gcm_alt_hooks.live_draw_method = capture_method;   // before the frame clock's thread starts
        static frame_clock_loop loop{};
        frame_clock_begin(&loop, frame_clock_config{}, {headless_init, headless_present, headless_pump});
        static std::atomic<bool> stop{false};
        std::thread clock([] {
            while (!stop.load())
                frame_clock_wake(&loop);
        });
        ppu_guest_call_ct(kSampleGraphicsScene, kSampleToc, 0, 0, 0, 0, 0, 0, 0, 0);
        ppu_guest_call_ct(kSampleFramesPrepare, kSampleToc, 0, 0, 0, 0, 0, 0, 0, 0);
        stop.store(true);
        clock.join();
        for (int i = 0; i < 4; ++i)   // what the ring still holds
            frame_clock_wake(&loop);
        std::ofstream(out_path, std::ios::binary) << s_cap.text;
        std::printf("[live-draw test] %u methods\n", s_cap.methods);
        return s_cap.methods > 0 ? 0 : 12;
    }, false, 60000);
    ASSERT_TRUE(child.exited) << child.text.err;
    ASSERT_EQ(child.exit_code, 0) << child.text.out << child.text.err;
    const std::string text = read_text(out_path);
    std::remove(out_path.c_str());
    const std::string golden = std::string(TOVARIN_SOURCE_DIR) + "/tests/launcher/golden/sample_live_draw.txt";
    if (const char* w = std::getenv("TOVARIN_WRITE_GOLDEN"); w && std::string(w) == "1") {
        std::ofstream(golden, std::ios::binary) << text;
        GTEST_SKIP() << "wrote " << golden;
    }
    EXPECT_EQ(text, read_text(golden));
}

} // namespace
