// Pictures saved for diagnosis: one offscreen target as rt_save.bmp
// (RTT_SAVERT), and screenshots of the back buffer in bursts by flip number
// (RSX_SHOT_FLIPS) or at listed times (RSX_SHOT_SECS). The target's copy is
// recorded into the replay's own list and written once it ran; screenshots go
// through the readback writer after execution.
#include "runtime/d3d12/d3d12_shots.h"

#include "runtime/d3d12/d3d12_dumps.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_targets.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_dir.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_bmp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Saves diagnostic pictures in two independent ways that share s_sh. For the offscreen target,
// d3d12_rtt_savert_copy records a copy into a readback buffer and sets rt_waiting; after the list
// has executed, d3d12_rtt_savert_write waits for the GPU, maps the buffer and writes the file. For
// the back buffer, d3d12_screenshots decides per replay whether a burst or timed picture is due
// and passes it to shoot. Switches are read on the first call of each way, and
// d3d12_shots_release_all must follow the last GPU use of the readback buffer.
d3d12_renderer& s_rd = d3d12_rd();

struct shots_switch_table {
    host_switch rtt_savert{"RTT_SAVERT", host_switch_kind::text, host_floor::renderer, "",
                           "hexadecimal RSX offset of an offscreen target saved once as rt_save.bmp"};
    host_switch rtt_savert_skip{"RTT_SAVERT_SKIP", host_switch_kind::integer, host_floor::renderer, "0",
                                "RTT_SAVERT is due once the frame counter passes this plus 60"};
    host_switch rtt_savert_after{"RTT_SAVERT_AFTER", host_switch_kind::integer, host_floor::renderer, "0",
                                 "nonzero: RTT_SAVERT is due this many seconds after the first replay instead"};
    host_switch rtt_savea{"RTT_SAVEA", host_switch_kind::flag, host_floor::renderer, "off",
                          "rt_save.bmp shows the target's alpha in place of red"};
    host_switch rsx_shot{"RSX_SHOT", host_switch_kind::text, host_floor::renderer, "",
                         "folder of the screenshots that RSX_SHOT_FLIPS and RSX_SHOT_SECS ask for"};
    host_switch rsx_shot_flips{"RSX_SHOT_FLIPS", host_switch_kind::text, host_floor::renderer, "",
                               "\"first:end:step\" flip counts: a burst of screenshots into RSX_SHOT"};
    host_switch rsx_shot_secs{"RSX_SHOT_SECS", host_switch_kind::text, host_floor::renderer, "",
                              "times in seconds, separated by commas: a screenshot into RSX_SHOT at each"};
    host_switch rsx_shot_pair{"RSX_SHOT_PAIR", host_switch_kind::flag, host_floor::renderer, "off",
                              "each timed screenshot is followed by a \"_next\" one of the next presenting replay"};
    host_switch rsx_shot_manifest{"RSX_SHOT_MANIFEST", host_switch_kind::flag, host_floor::renderer, "off",
                                  "each burst screenshot also writes a frame capture"};
    host_switch rsx_shot_secs_manifest{"RSX_SHOT_SECS_MANIFEST", host_switch_kind::flag, host_floor::renderer, "off",
                                       "each timed screenshot also writes a frame capture (numbered from 100)"};
};
HOST_SWITCHES(shots_switch_table) s_switch;

constexpr uint32_t BURST_MAX = 4000;
constexpr uint32_t TIMES_MAX = 160;

// Progress of both ways of saving. The rt_ fields carry a copy from the replay that records it to
// the one that writes it, so they must outlive a single call.
struct shots_state {
    // RTT_SAVERT
    bool rt_read = false;
    bool rt_on = false;
    uint64_t rt_want = 0;
    uint64_t rt_skip = 0, rt_after = 0;
    // Owned here: created by the first copy that succeeds in allocating it and released by
    // d3d12_shots_release_all.
    gpu_resource* rt_buf = nullptr;
    uint32_t rt_waiting = 0, rt_w = 0, rt_h = 0, rt_pitch = 0, rt_dxgi = 0;
    bool rt_done = false, rt_due_printed = false, rt_t0_set = false;
    uint64_t rt_t0_ms = 0;
    // bursts
    bool shot_read = false;
    bool burst_on = false;
    // First flip, end flip (exclusive), step, pictures taken so far and the flip of the last one.
    // The start value of blast stands for no picture yet.
    uint32_t ba = 0, bb = 0, bst = 1, bn = 0, blast = ~0u;
    bool burst_manifest = false;
    std::string dir;
    // timed shots
    bool timed_on = false;
    double at[TIMES_MAX] = {};
    // n is the number of valid entries in at, and done is the index of the next one to serve.
    uint32_t n = 0, done = 0;
    std::string nextp;
    bool pend = false;
    bool pair = false;
};
shots_state s_sh;

// Overwrites rt_buf without releasing it, so d3d12_shots_release_all has to run first. The cleared
// rt_read and shot_read make the next calls read the switches again.
void reset_shots()
{
    s_sh = shots_state{};
}

HOST_STATE_UNIT(d3d12_shots, host_floor::renderer, reset_shots);

uint64_t frames()
{
    return s_rd.d3d.frame_count.load(std::memory_order_relaxed);
}

void read_rt_switches()
{
    s_sh.rt_read = true;
    if (const char* t = s_switch.rtt_savert.text()) {
        s_sh.rt_on = true;
        // Base 16 takes the offset with or without a 0x prefix. Text without hexadecimal digits
        // gives 0, which find_rt refuses.
        s_sh.rt_want = std::strtoul(t, nullptr, 16);
    }
    s_sh.rt_skip = s_switch.rtt_savert_skip.uint_or(0, 0);
    s_sh.rt_after = s_switch.rtt_savert_after.uint_or(0, 0);
}

// Numbers separated by commas, up to the first that cannot be read.
uint32_t parse_times(const char* t, double* out, uint32_t max)
{
    // "1.5,3,x" yields 1.5 and 3 and returns 2: strtod leaves end at the x, which ends the loop. A
    // null text returns 0, and max keeps the writes within the caller's array.
    uint32_t n = 0;
    while (t && *t && n < max) {
        char* end = nullptr;
        const double v = std::strtod(t, &end);
        if (end == t)
            break;
        out[n++] = v;
        t = end;
        if (*t != ',')
            break;
        ++t;
    }
    return n;
}

void read_shot_switches()
{
    shots_state& s = s_sh;
    s.shot_read = true;
    const char* dir = s_switch.rsx_shot.text();
    // Without a folder neither bursts nor timed pictures are turned on, whatever the other
    // switches say.
    if (!dir || !*dir)
        return;
    s.dir = dir;
    if (const char* f = s_switch.rsx_shot_flips.text()) {
        unsigned a = 0, b = 0, st = 0;
        // The step may be left out: "100:200" reads two numbers and st stays 0. Zero is turned
        // into 1 because d3d12_screenshots divides by the step.
        if (std::sscanf(f, "%u:%u:%u", &a, &b, &st) >= 2) {
            s.burst_on = true;
            s.ba = a;
            s.bb = b;
            s.bst = st ? st : 1;
        }
    }
    s.burst_manifest = s_switch.rsx_shot_manifest.on();
    s.n = parse_times(s_switch.rsx_shot_secs.text(), s.at, TIMES_MAX);
    s.timed_on = s.n > 0;
    s.pair = s_switch.rsx_shot_pair.on();
    if (s.burst_on || s.timed_on)
        host_dir_make(s.dir.c_str());
}

// Bytes, not bits, per texel. Formats other than the two float ones count as 4 bytes, and the row
// pitch and buffer size are computed from this.
uint32_t rt_bpp(uint32_t dxgi)
{
    if (dxgi == gpu_format_r16g16b16a16_float)
        return 8;
    if (dxgi == gpu_format_r32g32b32a32_float)
        return 16;
    return 4;
}

// With rt_after set, time counts from the first call, which stores the start: a value of 5 makes
// the copy due 5000 ms later. Otherwise the frame counter decides, and with a skip of 0 the first
// due frame is 61.
bool rt_due()
{
    if (s_sh.rt_after) {
        const uint64_t now = host_clock_ms();
        if (!s_sh.rt_t0_set) {
            s_sh.rt_t0_set = true;
            s_sh.rt_t0_ms = now;
        }
        return now - s_sh.rt_t0_ms >= s_sh.rt_after * 1000;
    }
    return frames() > s_sh.rt_skip + 60;
}

// Returns the index of the first live target at that offset, or -1. Offset 0 never matches, even
// if a target has it.
int find_rt(uint64_t want)
{
    if (want == 0)
        return -1;
    for (uint32_t i = 0; i < D3D12_OFFSCREEN_RTVS; ++i) {
        const d3d12_off_rt& t = s_rd.d3d.off_rt[i];
        if (t.resource && t.offset == want)
            return int(i);
    }
    return -1;
}

// Looks up the adapter the device runs on by its LUID and reads the current use of its local
// memory. A failure at any step gives 0, and both interfaces are released before returning. Making
// a factory is costly, so this is called just for the log line of a timed picture.
double vram_mib()
{
    gpu_device* dev = s_rd.d3d.device;
    gpu_factory* factory = nullptr;
    if (!dev || gpu_failed(gpu_create_factory(&factory)))
        return 0;
    double mib = 0;
    gpu_adapter* adapter = nullptr;
    if (gpu_succeeded(factory->enum_adapter_by_luid(dev->get_adapter_luid(), &adapter)) && adapter) {
        gpu_query_video_memory_info info;
        if (gpu_succeeded(adapter->query_video_memory_info(0, gpu_memory_segment_group_local, &info)))
            mib = double(info.current_usage) / (1024.0 * 1024.0);
        adapter->release();
    }
    factory->release();
    return mib;
}

// The back buffers alternate between two, hence the mask. The common state named here is also
// Direct3D 12's present state.
bool shoot(uint32_t fi, const char* name)
{
    const d3d12_state& d = s_rd.d3d;
    return d3d12_cap_readback_write(d.back_buffers[fi & 1], d.width, d.height, gpu_format_r8g8b8a8_unorm,
                                    gpu_state_common, fi, name);
}

} // namespace

void d3d12_rtt_savert_copy()
{
    if (!s_sh.rt_read)
        read_rt_switches();
    shots_state& s = s_sh;
    if (!s.rt_on || !rt_due())
        return;
    // Printed once, whether or not the target exists, so the log shows that the moment came even
    // when find_rt gives -1.
    if (!s.rt_due_printed) {
        s.rt_due_printed = true;
        host_log_raw(host_log_stream::out, "[RTT_SAVERT] due: want=0x%lX found_rt=%d frame=%u\n",
                     static_cast<unsigned long>(s.rt_want), find_rt(s.rt_want), uint32_t(frames()));
        host_log_flush(host_log_stream::out);
    }
    // rt_done is set at the very end, after the copy has been recorded. A missing target or a
    // failed allocation leaves it clear, and the next replay tries again.
    if (s.rt_done)
        return;
    const int i = find_rt(s.rt_want);
    d3d12_state& d = s_rd.d3d;
    if (i < 0) {
        host_log_raw(host_log_stream::err, "[RTT_SAVERT] rt=%d res=%p\n", -1, nullptr);
        return;
    }
    d3d12_off_rt& t = d.off_rt[i];
    host_log_raw(host_log_stream::err, "[RTT_SAVERT] rt=%d res=%p\n", i, static_cast<void*>(t.resource));
    const uint32_t bpp = rt_bpp(t.format);
    // Direct3D 12 wants the rows of a buffer footprint aligned to 256 bytes. A width of 1000 at 4
    // bytes is 4000, rounded up to 4096.
    const uint32_t pitch = (t.width * bpp + 255) & ~255u;
    host_log_raw(host_log_stream::err, "[RTT_SAVERT] rt=%d w=%u h=%u bpp=%u pitch=%u dxgi=%d bytes=%llu\n", i, t.width,
                 t.height, bpp, pitch, int(t.format), static_cast<unsigned long long>(uint64_t(t.height) * pitch));
    if (!s.rt_buf) {
        gpu_resource_desc desc;
        desc.dimension = gpu_resource_dimension_buffer;
        desc.width = uint64_t(t.height) * pitch;
        desc.layout = gpu_texture_layout_row_major;
        if (gpu_failed(d.device->create_committed_resource({gpu_heap_type_readback}, gpu_heap_flag_none, desc,
                                                          gpu_state_copy_dest, nullptr, &s.rt_buf))) {
            s.rt_buf = nullptr;
            host_log_raw(host_log_stream::err, "[RTT_SAVERT] readback buffer alloc FAILED\n");
            return;
        }
    }
    // The copy needs the target as a copy source, and the second transition leaves it readable by
    // later shaders. Both go through t.state, which keeps the tracked state in step with the
    // barriers recorded.
    d3d12_transition(t.resource, &t.state, gpu_state_copy_source);
    gpu_texture_copy_location dst;
    dst.resource = s.rt_buf;
    dst.type = gpu_texture_copy_type_placed_footprint;
    dst.placed_footprint.offset = 0;
    dst.placed_footprint.footprint = {gpu_format(t.format), t.width, t.height, 1, pitch};
    gpu_texture_copy_location src;
    src.resource = t.resource;
    src.subresource_index = 0;
    d.cmd_list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
    d3d12_transition(t.resource, &t.state, gpu_state_pixel_shader_resource);
    // Size, pitch and format are kept because the write happens after execution and must describe
    // the copied data, not whatever the target has become by then.
    s.rt_w = t.width;
    s.rt_h = t.height;
    s.rt_pitch = pitch;
    s.rt_dxgi = t.format;
    s.rt_waiting = 1;
    host_log_raw(host_log_stream::err, "[RTT_SAVERT] copy queued: rt=%d %ux%u pitch=%u\n", i, t.width, t.height, pitch);
    s.rt_done = true;
}

void d3d12_rtt_savert_write(bool)
{
    shots_state& s = s_sh;
    if (!s.rt_waiting || !s.rt_buf)
        return;
    host_log_raw(host_log_stream::err, "[RTT_SAVERT] writing rt_save.bmp %ux%u\n", s.rt_w, s.rt_h);
    // Waits even when the dump of this replay waited: that wait may have
    // failed, and after a failed wait the buffer is not read. The copy then
    // stays waiting for the next replay's wait.
    if (!wait_for_gpu())
        return;
    // Tells map which bytes the CPU will read; the empty range at unmap says that it wrote none.
    const gpu_range read{0, size_t(s.rt_pitch) * s.rt_h};
    void* data = nullptr;
    if (gpu_succeeded(s.rt_buf->map(0, &read, &data)) && data) {
        // The texel kind must agree with the bytes per texel rt_bpp chose for the copy, or the
        // writer would step through the rows wrongly.
        rsx_bmp_texel texel = rsx_bmp_texel::rgba8;
        if (s.rt_dxgi == gpu_format_r16g16b16a16_float)
            texel = rsx_bmp_texel::rgba16f;
        else if (s.rt_dxgi == gpu_format_r32g32b32a32_float)
            texel = rsx_bmp_texel::rgba32f;
        const rsx_bmp_channels ch =
            s_switch.rtt_savea.on() ? rsx_bmp_channels::alpha_for_red : rsx_bmp_channels::rgb;
        if (rsx_bmp_write("rt_save.bmp", {data, s.rt_w, s.rt_h, s.rt_pitch, texel, ch}))
            host_log(d3d12_log_out, "wrote rt_save.bmp (%ux%u dxgi=%u)\n", s.rt_w, s.rt_h, s.rt_dxgi);
        const gpu_range none{0, 0};
        s.rt_buf->unmap(0, &none);
    }
    // Cleared even when the map or the file write failed, so those are not tried again. Just a
    // failed wait, which returns earlier, keeps the copy pending.
    s.rt_waiting = 0;
}

void d3d12_screenshots(uint32_t back_buffer_index, uint32_t records)
{
    if (!s_sh.shot_read)
        read_shot_switches();
    shots_state& s = s_sh;
    // Replays that present nothing or hold no records are passed over. A timed picture that falls
    // due in one is not lost, since its time stays next in line.
    if ((!s.burst_on && !s.timed_on) || !d3d12_gate_view().present_this_frame || records == 0)
        return;
    // Holds just the formatted end of a path; the folder is joined as a std::string, so its length
    // is not limited by this buffer.
    char tail[96];
    std::string name;
    if (s.burst_on) {
        const uint32_t c = cellGcm_flip_request_count();
        // "100:200:10" takes flips 100, 110 and so on to 190. With a larger step, blast stops a
        // second picture when another replay sees the same flip count. With step 1 such replays
        // each get one, and the frame number in the name keeps the files apart.
        if (s.ba <= c && c < s.bb && s.bn < BURST_MAX &&
            (s.bst == 1 || ((c - s.ba) % s.bst == 0 && c != s.blast))) {
            std::snprintf(tail, sizeof tail, "/burst_%06u_%07llu.bmp", c, static_cast<unsigned long long>(frames()));
            name = s.dir + tail;
            shoot(back_buffer_index, name.c_str());
            if (s.burst_manifest)
                d3d12_capture_frame(back_buffer_index, records, s.bn);
            host_log_raw(host_log_stream::out, "[SHOTB] %s flip=%u frame=%llu draws=%u kept=%d%c", name.c_str(), c,
                         static_cast<unsigned long long>(frames()), records, int(s_rd.marks.shot_kept), 10);
            host_log_flush(host_log_stream::out);
            ++s.bn;
            s.blast = c;
        }
    }
    // The second picture of a pair goes first, and timed pictures wait for a later replay, so the
    // pair shows two successive presenting replays.
    if (s.pend) {
        s.pend = false;
        shoot(back_buffer_index, s.nextp.c_str());
        host_log_raw(host_log_stream::out, "[SHOT] %s frame=%llu draws=%u%c", s.nextp.c_str(),
                     static_cast<unsigned long long>(frames()), records, 10);
    } else if (s.timed_on && s.done < s.n) {
        const double t = d3d12_process_seconds();
        // Just the next entry is looked at, so times must be listed in rising order to be met on
        // time: with "10,5" nothing happens before second 10.
        if (s.at[s.done] <= t) {
            if (s.pair) {
                // Both names use the entry at done, so they are built before the loop below moves
                // it on.
                std::snprintf(tail, sizeof tail, "/shot_%g_next.bmp", s.at[s.done]);
                s.nextp = s.dir + tail;
                s.pend = true;
            }
            std::snprintf(tail, sizeof tail, "/shot_%g.bmp", s.at[s.done]);
            name = s.dir + tail;
            // Times that have already passed are served by this one picture. If "10,11" is first
            // checked at 11.5 seconds, shot_10.bmp is written and both entries are finished.
            while (s.done < s.n && s.at[s.done] <= t)
                ++s.done;
            shoot(back_buffer_index, name.c_str());
            if (s_switch.rsx_shot_secs_manifest.on())
                d3d12_capture_frame(back_buffer_index, records, s.done + 100);
            const d3d12_state& d = s_rd.d3d;
            host_log_raw(host_log_stream::out, "[SHOT] %s %ux%u t=%.1fs frame=%llu draws=%u depth=%ux%u vram=%.0fMB\n",
                         name.c_str(), d.width, d.height, t, static_cast<unsigned long long>(frames()), records, d.depth_w,
                         d.depth_h, vram_mib());
        }
    }
    host_log_flush(host_log_stream::out);
}

void d3d12_shots_release_all()
{
    // The null pointer makes a second call harmless, and the cleared rt_waiting stops a later
    // write from looking for the buffer. rt_done is left as it is, so a copy already taken is not
    // repeated.
    if (s_sh.rt_buf)
        s_sh.rt_buf->release();
    s_sh.rt_buf = nullptr;
    s_sh.rt_waiting = 0;
}
