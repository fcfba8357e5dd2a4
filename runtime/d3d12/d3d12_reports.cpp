// The replay's statistics and profiling reports. Every report is off until its
// switch is set; each reads the sums of the files that own them through their
// take operations, which hand over and zero what the line printed (the
// cumulative ones excepted). Frame-clock thread only; the compile counters the
// pipeline workers may add to are taken by exchange in the shader floor.
#include "runtime/d3d12/d3d12_reports.h"

#include "runtime/d3d12/d3d12_counters.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_ops.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay_phases.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/d3d12/vtx_cache.h"
#include "runtime/d3d12/vtx_diag.h"
#include "runtime/d3d12/vtx_fetch.h"
#include "runtime/d3d12/vtx_path.h"
#include "runtime/gcm/gcm_fifo_diag.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_pipeline_jobs.h"
#include "runtime/rsx_shaders/rsx_shader_cache.h"
#include "runtime/rsx_shaders/rsx_switches.h"
#include "runtime/rsx_shaders/rsx_tex_cache.h"
#include "runtime/rsx_shaders/rsx_tex_replace.h"
#include "runtime/rsx_shaders/rsx_vs_cache.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct report_switch_table {
    host_switch mempeek{"MEMPEEK", host_switch_kind::text, host_floor::renderer, "",
                        "\"address:count\" (hexadecimal address): the first 6 replays print how many of those "
                        "guest words are nonzero and their range as floats"};
    host_switch vramscan{"VRAMSCAN", host_switch_kind::flag, host_floor::renderer, "off",
                         "the first 6 replays that find changed 64 KiB blocks among 512 from VRAMSCAN_BASE "
                         "print them"};
    host_switch vramscan_base{"VRAMSCAN_BASE", host_switch_kind::integer, host_floor::renderer, "0xC6000000",
                              "the guest address VRAMSCAN starts at (0x: hexadecimal, a leading 0: octal)"};
    host_switch frame_budget{"FRAME_BUDGET", host_switch_kind::integer, host_floor::renderer, "0",
                             "nonzero: the first 40 replays with triangle-list draws print the vertices and draws "
                             "asked for and the draws cut short"};
    host_switch rsx_hitch_ms{"RSX_HITCH_MS", host_switch_kind::integer, host_floor::renderer, "",
                             "set: a gap of at least this many ms between two presents prints a \"[hitch]\" line "
                             "(no number: 100; below 1: off)"};
};
HOST_SWITCHES(report_switch_table) s_switch;

// The 10 passed last to most of the log calls below fills the closing %c of the format, which ends
// the line with a newline.
inline constexpr host_log_channel k_log_perf{"PERF", host_log_stream::err};
inline constexpr host_log_channel k_log_mempeek{"MEMPEEK", host_log_stream::err};
inline constexpr host_log_channel k_log_vramscan{"VRAMSCAN", host_log_stream::err};
inline constexpr host_log_channel k_log_budget{"BUDGET", host_log_stream::err};
inline constexpr host_log_channel k_log_track{"RSX_DBG_TRACK", host_log_stream::err};
inline constexpr host_log_channel k_log_hitch{"hitch", host_log_stream::err};
inline constexpr host_log_channel k_log_prof{"RSX_PROF", host_log_stream::err};
inline constexpr host_log_channel k_log_prof2{"RSX_PROF2", host_log_stream::err};
inline constexpr host_log_channel k_log_cache{"RSX_CACHE", host_log_stream::err};
inline constexpr host_log_channel k_log_cache2{"RSX_CACHE2", host_log_stream::err};
inline constexpr host_log_channel k_log_cache3{"RSX_CACHE3", host_log_stream::err};
inline constexpr host_log_channel k_log_speed{"RSX_SPEED_CHECK", host_log_stream::err};
inline constexpr host_log_channel k_log_iq{"D3D12-IQ", host_log_stream::err};

constexpr uint32_t PERF_PERIOD = 20;
constexpr uint32_t MEMPEEK_REPORTS = 6;
constexpr uint32_t VRAMSCAN_REPORTS = 6;
constexpr uint32_t VRAMSCAN_BLOCKS = 512;
constexpr uint64_t VRAMSCAN_BLOCK_BYTES = 65536;
// Steps of 61 bytes read 1075 of the 65536 bytes in a block, so a scan of the 512 blocks (32 MiB)
// hashes about 550 KB. A change that touches none of the sampled bytes does not show.
constexpr uint32_t VRAMSCAN_STEP = 61;
// Highest text length at which another entry may still be appended. The longest entry, "
// +0x1FF0000", has 11 characters, so starting at 399 it ends at 410 plus the terminator, inside
// the 431 bytes of the list.
constexpr size_t VRAMSCAN_LIST_MAX = 399;
constexpr uint32_t BUDGET_REPORTS = 40;
constexpr uint32_t TRACK_PERIOD = 20;
constexpr uint32_t IQ_LINES = 80;
constexpr uint64_t IQ_TALLY_FRAMES = 1800;
constexpr int64_t HITCH_DEFAULT_MS = 100;
constexpr double PROF_PERIOD_S = 2.0;
constexpr double MIB = 1048576.0;

// Switches as read once (-1 until then).
struct report_switches {
    // 0 until read_switches_now has filled the table. The other fields hold their defaults until
    // then, so each public report calls read_switches before it looks at them.
    int read = 0;
    int perf = 0;            // PERF
    int prof = 0;            // RSX_PROF
    // Covers the reports that d3d12_report_after_replay runs. The info queue, hitch and profile
    // reports have entry points of their own and test their own fields.
    bool after = false;      // a report of the replay's end is on
    int budget = 0;          // FRAME_BUDGET
    int track = 0;           // RSX_DBG_TRACK
    int iq = 0;              // D3D12_IQ: 0 off, 1 every message, 2 corruption and errors with a tally
    int64_t hitch_ms = 0;    // RSX_HITCH_MS; 0: off
    int speed = 0;           // RSX_SPEED_CHECK above 0
    int hash_lazy = 1;       // RSX_TEX_HASH_LAZY (printed only)
    // MEMPEEK
    uint32_t peek_addr = 0;
    int32_t peek_count = 0;
    bool vramscan = false;
};

// The reports' whole memory between calls, kept in one struct so that forget_reports can reset it
// with a single assignment. What is measured elsewhere stays with its owner and is fetched by the
// take and view calls.
struct reports_file {
    report_switches sw;
    // "[PERF]": the time stamp of the last counted replay and the replays counted.
    bool perf_have = false;
    double perf_t = 0.0;
    uint32_t perf_n = 0;
    uint32_t peek_reports = 0;
    // VRAMSCAN: the last scan's block hashes.
    bool scan_have = false;
    uint32_t scan_reports = 0;
    // A block that cannot be read keeps the hash of its last successful scan.
    uint32_t scan_hash[VRAMSCAN_BLOCKS] = {};
    uint32_t budget_reports = 0;
    int32_t track_n = 0;
    // D3D12_IQ: lines printed and the tallies by severity (cumulative).
    uint32_t iq_lines = 0;
    // Indexed by message severity, 0 to 4; the tally line prints the first four.
    uint64_t iq_tally[5] = {};
    // "[hitch]": the last present's time and the six totals it saw.
    bool hitch_have = false;
    double hitch_t = 0.0;
    uint64_t hitch_frames = 0;
    double hitch_compile = 0.0, hitch_pso = 0.0, hitch_hdtex = 0.0;
    uint32_t hitch_ncompile = 0, hitch_npso = 0, hitch_nhdtex = 0;
    // RSX_PROF: the last report's time and the two tick samples' times.
    bool prof_have = false;
    double prof_t = 0.0;
    // The two sample pairs note when tick sums were last taken. A tick line is printed when an
    // earlier sample exists and time has moved on since, so that its sums belong to a real
    // interval.
    bool rp_sample = false;
    double rp_sample_t = 0.0;
    bool cache_sample = false;
    double cache_sample_t = 0.0;
};
reports_file s_rf;

void read_switches_now();

// Cheap enough to call at the start of every report: after the first call it is one test, and the
// parsing stays out of line in read_switches_now.
inline void read_switches()
{
    if (!s_rf.sw.read) [[unlikely]]
        read_switches_now();
}

void read_switches_now()
{
    report_switches& sw = s_rf.sw;
    sw.read = 1;
    sw.budget = static_cast<int>(s_switch.frame_budget.int_or(10, 0));
    sw.track = static_cast<int>(d3d12_switch_rsx_dbg_track().int_or(10, 0));
    // A value starting with '2' selects the tally mode; other values that switch it on select mode
    // 1, which prints every message up to the line limit.
    if (d3d12_switch_d3d12_iq().on())
        sw.iq = d3d12_switch_d3d12_iq().first_char() == '2' ? 2 : 1;
    if (s_switch.rsx_hitch_ms.on()) {
        const int64_t ms = s_switch.rsx_hitch_ms.int_or(10, HITCH_DEFAULT_MS);
        sw.hitch_ms = ms < 1 ? 0 : ms;
    }
    sw.speed = rsx_shaders_switch_rsx_speed_check().int_or(10, 0) > 0 ? 1 : 0;
    sw.hash_lazy = static_cast<int>(rsx_shaders_switch_rsx_tex_hash_lazy().int_or(10, 1));
    if (const char* v = s_switch.mempeek.text()) {
        unsigned addr = 0;
        int count = 0;
        // One converted field is enough, so an address without a count is accepted with count 0
        // and the report then prints n=0. "C0000000:64" gives address 0xC0000000 and 64 words.
        // Address 0 is the same as off, because mempeek tests the address.
        if (std::sscanf(v, "%x:%d", &addr, &count) >= 1) {
            sw.peek_addr = addr;
            sw.peek_count = count;
        }
    }
    sw.vramscan = s_switch.vramscan.on();
    sw.perf = d3d12_perf_level();
    sw.prof = d3d12_prof_level();
    // A report added to d3d12_report_after_replay needs its switch in this condition too;
    // otherwise the early return there skips it whenever the others are off.
    sw.after = sw.peek_addr || sw.vramscan || sw.budget || sw.perf || sw.track;
}

// MEMPEEK: the words of the chosen range that lie in the guest space.
void mempeek()
{
    const report_switches& sw = s_rf.sw;
    // Leaving here when the guest memory is not mapped yet uses up none of the six reports.
    if (!sw.peek_addr || !vm_base || s_rf.peek_reports >= MEMPEEK_REPORTS)
        return;
    ++s_rf.peek_reports;
    // A range that runs past the space is cut at its end.
    const uint64_t room = (VM_GUEST_SPACE - sw.peek_addr) / 4;
    // The count is in 4-byte words, and a negative one becomes 0. Working in 64 bits keeps n * 4
    // from wrapping for large counts.
    const uint64_t n = std::min<uint64_t>(sw.peek_count > 0 ? uint64_t(sw.peek_count) : 0, room);
    const uint8_t* p = vm_span(sw.peek_addr, n * 4);
    uint32_t nonzero = 0;
    // The limits start inverted so that the first accepted word sets both. If no word is accepted,
    // the line shows 1e+30..-1e+30, which means there was no range rather than a real one.
    float lo = 1e30f, hi = -1e30f;
    for (uint64_t i = 0; p && i < n; ++i) {
        const uint32_t w = vm_be32_at(p + i * 4);
        if (w)
            ++nonzero;
        // Copying the bits reinterprets the word as a float without breaking the aliasing rules.
        float f;
        std::memcpy(&f, &w, 4);
        // Drops infinities and very large values, and NaN as well, since a comparison with NaN is
        // false. Zero words do take part: the words 0 and 1.0 give nonzero=1 and the range 0..1.
        if (std::fabs(f) < 1e30f) {
            lo = std::min(lo, f);
            hi = std::max(hi, f);
        }
    }
    host_log(k_log_mempeek, "0x%08X n=%d nonzero=%u range[%g..%g]%c", sw.peek_addr, static_cast<int>(n), nonzero,
             static_cast<double>(lo), static_cast<double>(hi), 10);
}

// VRAMSCAN: FNV-1a over every 61st byte of each 64 KiB block; blocks that lie
// outside the guest space are not read and never count as changed.
void vramscan()
{
    // Scans that find no change do not count towards the limit, so hashing goes on with each
    // replay until six reports have been printed.
    if (!s_rf.sw.vramscan || !vm_base || s_rf.scan_reports >= VRAMSCAN_REPORTS)
        return;
    const uint64_t base = s_switch.vramscan_base.uint_or(0, 0xC6000000u);
    uint32_t changed = 0;
    char list[VRAMSCAN_LIST_MAX + 32];
    size_t len = 0;
    list[0] = 0;
    for (uint32_t b = 0; b < VRAMSCAN_BLOCKS; ++b) {
        const uint8_t* p = vm_span(base + uint64_t(b) * VRAMSCAN_BLOCK_BYTES, VRAMSCAN_BLOCK_BYTES);
        if (!p)
            continue;
        uint32_t h = 0x811C9DC5u;
        for (uint64_t o = 0; o < VRAMSCAN_BLOCK_BYTES; o += VRAMSCAN_STEP)
            h = (h ^ p[o]) * 16777619u;
        // The first scan has nothing to compare with and just records the hashes; changes are
        // reported from the second scan on.
        if (s_rf.scan_have && h != s_rf.scan_hash[b]) {
            ++changed;
            // When the list is full, further blocks still count in the total, so the printed
            // number can be larger than the number of offsets behind it.
            if (len <= VRAMSCAN_LIST_MAX) {
                const int w = std::snprintf(list + len, sizeof list - len, " +0x%X",
                                            static_cast<unsigned>(uint64_t(b) * VRAMSCAN_BLOCK_BYTES));
                len += w > 0 ? static_cast<size_t>(w) : 0;
            }
        }
        s_rf.scan_hash[b] = h;
    }
    if (s_rf.scan_have && changed) {
        host_log(k_log_vramscan, "base=0x%08X %u/512 blocks changed:%s%c", static_cast<uint32_t>(base), changed, list,
                 10);
        ++s_rf.scan_reports;
    }
    // Set after the loop, because the comparisons inside must still see that this was the first
    // scan.
    s_rf.scan_have = true;
}

void frame_budget()
{
    uint64_t verts, draws, dropped;
    // Taken before the switch is tested, so the sums start from zero for the next replay even when
    // no line is printed or the 40 lines are used up.
    d3d12_vtx_take_requests(&verts, &draws, &dropped);
    if (s_rf.sw.budget && draws && s_rf.budget_reports < BUDGET_REPORTS) {
        ++s_rf.budget_reports;
        // The capacity is the size of one batch half at 256 bytes a vertex: a half of 1 MiB holds
        // 4096 vertices.
        host_log(k_log_budget, "frame: requested %llu verts / %llu draws, buffer holds %u verts, %llu draws truncated%c",
                 static_cast<unsigned long long>(verts), static_cast<unsigned long long>(draws),
                 static_cast<uint32_t>(s_rd.batch.vp_half / 256), static_cast<unsigned long long>(dropped), 10);
    }
}

void perf_line()
{
    if (!s_rf.sw.perf)
        return;
    const double t = perf_now();
    // A frame is the time from one counted replay to the next, so the first call can only set the
    // stamp and adds nothing.
    if (s_rf.perf_have)
        d3d12_perf_add_frame(t - s_rf.perf_t);
    s_rf.perf_have = true;
    s_rf.perf_t = t;
    // Until the 20th replay the sums stay with their owners. Taking them earlier would zero them
    // and lose that part of the period.
    if (++s_rf.perf_n % PERF_PERIOD != 0)
        return;
    const d3d12_perf_sums p = d3d12_perf_take();
    double vtx;
    uint64_t nverts;
    d3d12_vtx_take_perf(&vtx, &nverts);
    // T is the summed frame time of the period and the base of the percentages; 1.0 stands in when
    // it is zero, to avoid a division by zero. With T 0.5 s the line shows 40 fps, and 0.1 s of
    // texture work shows as 20%.
    const double T = p.frame > 0 ? p.frame : 1.0;
    auto pc = [T](double v) { return 100.0 * v / T; };
    // The percentages overlap and are not meant to add up to 100: prepass lies inside
    // render_frame, and srv and pso lie inside prepass. The guest figure is simply the frame time
    // left outside render_frame.
    host_log(k_log_perf,
             "%.2f fps | tex %.2fs (%.0f%%, %d calls) | vtx %.2fs (%.0f%%, %.0fk verts) | render_frame %.2fs (%.0f%%) | "
             "prepass %.2fs (%.0f%%) [srv %.2fs %.0f%% | pso %.2fs %.0f%% %d calls %d MISS %dKB hashed] | guest %.2fs "
             "(%.0f%%)%c",
             PERF_PERIOD / T, p.tex, pc(p.tex), static_cast<int>(p.ntex), vtx, pc(vtx), static_cast<double>(nverts) / 1000,
             p.rf, pc(p.rf), p.pre, pc(p.pre), p.srv, pc(p.srv), p.pso, pc(p.pso), static_cast<int>(p.pso_calls),
             static_cast<int>(p.pso_miss), static_cast<int>(p.pso_hashbytes / 1024), T - p.rf, pc(T - p.rf), 10);
}

void track_line()
{
    // The tracked position is published whether or not the line is asked for.
    const d3d12_lock_sums s = d3d12_vtx_lock_publish();
    if (!s_rf.sw.track)
        return;
    ++s_rf.track_n;
    // Prints the mean position of the replay's tracked draws; testing n first also guards the
    // division. Replays without such draws are reported on every 20th count only, so that a long
    // absence does not flood the log.
    if (s.n)
        host_log(k_log_track, "frame %d: %u duck draws, ndc=(%.3f,%.3f)%c", s_rf.track_n, s.n,
                 static_cast<double>(static_cast<float>(s.sx / s.n)),
                 static_cast<double>(static_cast<float>(s.sy / s.n)), 10);
    else if (s_rf.track_n % TRACK_PERIOD == 0)
        host_log(k_log_track, "frame %d: NO duck draws%c", s_rf.track_n, 10);
}

const char* vcache_mode_name(int mode)
{
    // Modes other than 0 and 1 are shown as "check".
    return mode == 0 ? "off" : mode == 1 ? "on" : "check";
}

// F is the number of presents in the period, as worked out by profile_report, and is at least 1.
// now is that report's time, so both reports describe the same interval.
void cache_lines(double now, double F)
{
    uint64_t st[VCS_COUNT], vc[4], ixt[IXT_SLOTS];
    // Both takes run before the decision to print, so a skipped line still starts the next
    // interval from zero.
    d3d12_vcache_take(st, vc, ixt);
    const rsx_tex_check_stats tc = tex_cache_take_stats();
    const bool print = s_rf.cache_sample && now > s_rf.cache_sample_t;
    s_rf.cache_sample = true;
    s_rf.cache_sample_t = now;
    if (!print)
        return;
    // Milliseconds per frame for one tick: the tick rate in MHz times 1000 is the ticks in a
    // millisecond. At 3000 MHz and 60 frames, 9000000 ticks are 3 ms, or 0.05 ms a frame.
    const double J = 1.0 / (D3D12_REPORT_TICK_MHZ * 1000.0) / F;
    auto f = [F](uint64_t v) { return static_cast<double>(v) / F; };
    auto ms = [J](uint64_t ticks) { return static_cast<double>(ticks) * J; };
    auto ull = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    // Most figures are averages per frame. The resident size is a level, and the checked and
    // mismatched numbers are plain counts, so these are not divided by F.
    host_log(k_log_cache,
             "flip %u tex-lazy %d vtx cache %s: hit %.0f store %.0f uncached %.0f /frame, blocks found %.0f new %.0f "
             "skipped %.0f /frame, replay hit %.0f store %.0f miss %.0f stale %.0f /frame (checked %llu mismatched "
             "%llu), hash %.2f ms %.2f MB /frame, resident %.0f MB, checked %llu mismatched %llu | tex check: sparse "
             "%.0f %.2f ms, dense %.0f %.2f ms %.2f MB, changed %.0f, uploads %.1f (evict %.1f) %.2f ms /frame%c",
             cellGcm_flip_request_count(), s_rf.sw.hash_lazy, vcache_mode_name(rsx_vcache_mode()), f(st[VCS_HIT]),
             f(st[VCS_STORE]), f(st[VCS_UNCACHED]), f(st[VCS_FOUND]), f(st[VCS_NEW]), f(st[VCS_SKIPPED]),
             f(st[VCS_REPLAY_HIT]), f(st[VCS_REPLAY_STORE]), f(st[VCS_REPLAY_MISS]), f(st[VCS_STALE]),
             ull(st[VCS_BLOB_CHECKED]), ull(st[VCS_BLOB_MISMATCHED]), ms(st[VCS_HASH_TICKS]),
             f(st[VCS_HASH_BYTES]) / MIB, static_cast<double>(st[VCS_RESIDENT]) / MIB, ull(st[VCS_CHECKED]),
             ull(st[VCS_MISMATCHED]), f(tc.sparse_hashes), ms(tc.sparse_ns), f(tc.dense_hashes), ms(tc.dense_ns),
             f(tc.dense_bytes) / MIB, f(tc.changed), f(tc.uploads), f(tc.evictions), ms(tc.upload_ns), 10);
    host_log(k_log_cache3, "ix batches %.0f (replayed %.0f) /frame: sync %.2f key+find %.2f replay %.2f walk %.2f ms "
             "/frame%c", f(ixt[IXT_BATCHES]), f(ixt[IXT_REPLAYED]), ms(ixt[IXT_SYNC]), ms(ixt[IXT_FIND]),
             ms(ixt[IXT_REPLAY]), ms(ixt[IXT_WALK]), 10);
    // vc holds ticks in its first two entries and calls in the last two, packed before unpacked.
    // The line is left out when neither kind was called.
    if (vc[2] || vc[3])
        host_log(k_log_cache2, "vtx cached path: packed %.0f calls %.2f ms, unpacked %.0f calls %.2f ms /frame%c",
                 f(vc[2]), ms(vc[0]), f(vc[3]), ms(vc[1]), 10);
}

// Reads the counters through views and zeroes nothing, which is why its numbers keep growing from
// report to report. Entries 0 and 4 of the vertex check arrays are printed as vtx and strip.
void speed_line()
{
    const d3d12_vertex_counters& v = d3d12_vtx_counters();
    const rsx_vs_totals& vs = rsx_vs_cache_totals();
    const rsx_tex_cache& tc = rsx_tex_cache_view();
    const d3d12_counters& c = d3d12_counters_view();
    auto ull = [](uint64_t x) { return static_cast<unsigned long long>(x); };
    host_log(k_log_speed,
             "checked/mismatched (cumulative): vtx %llu/%llu vs %llu/%llu tex %llu/%llu pso %llu/%llu strip "
             "%llu/%llu%c",
             ull(v.ck_n[0]), ull(v.ck_bad[0]), ull(vs.speed_checks), ull(vs.speed_mismatches), ull(tc.speed_checks),
             ull(tc.speed_mismatches), ull(c.pso_chk_n), ull(c.pso_chk_bad), ull(v.ck_n[4]), ull(v.ck_bad[4]), 10);
}

// Collects the sums of one period from their owners, prints them per presented frame and starts
// the next period. The caller makes sure that prof_t has been set and that the period has run long
// enough.
void profile_report(int level, double now)
{
    const double elapsed = now - s_rf.prof_t;
    s_rf.prof_t = now;
    // The takes from here to cellGcm_prof_take run at either level, so the sums printed only at
    // level 2 are emptied as well and each period's figures match the same elapsed time.
    const d3d12_prof_sums p = d3d12_prof_take();
    uint64_t conv, ticks[2];
    d3d12_vtx_take_fetch_prof(&conv, ticks);
    const rsx_sbc_counters sbc = rsx_sbc_take_prof();
    double pso_s;
    uint32_t npso;
    pso_job_take_prof(&pso_s, &npso);
    // With no present in the period the divisor is 1, so the per-frame figures become plain totals
    // instead of dividing by zero.
    const double F = p.prof_presents ? static_cast<double>(p.prof_presents) : 1.0;
    // Turns a sum in seconds into milliseconds per frame: with 120 presents k is about 8.33, so
    // 0.6 s of body time prints as 5.0 ms.
    const double k = 1000.0 / F;
    double drain = 0, lockwait = 0, idle = 0;
    int32_t passes = 0;
    uint32_t stops[GCM_PROF_STOPS] = {};
    cellGcm_prof_take(&drain, &lockwait, &idle, &passes, stops);
    const double* b = p.prof;
    // The rf figure is the sum of the gpuwait, body and tail values in its brackets. The fps comes
    // from presents over real elapsed time, so it stays right when a report comes later than the
    // two-second period.
    host_log(k_log_prof,
             "%.1fs %u frames (%.2f fps) %u rf, %.0f draws/frame rendered, %.0f recorded | ms/frame: rf %.1f [gpuwait "
             "%.1f body %.1f tail %.1f] submit %.1f present %.1f nextwait %.1f | record %.1f clear %.1f flipcb %.1f "
             "bpresent %.1f | drain %.1f (%u passes, %.1f/frame; stop caught-up %u flip %u park %u sema %u report %u "
             "other %u) lockwait %.1f idle %.1f | shaders: %u compiled %.0f ms, %u mem hits, %u disk hits; %u PSOs "
             "%.0f ms | samplers %u | full %u%c",
             elapsed, p.prof_presents, elapsed > 0 ? p.prof_presents / elapsed : 0.0, p.prof_rf,
             static_cast<double>(p.prof_rdraws) / F, p.prof_ndraw / F,
             (b[PROF_GPUWAIT] + b[PROF_BODY] + b[PROF_TAIL]) * k, b[PROF_GPUWAIT] * k, b[PROF_BODY] * k,
             b[PROF_TAIL] * k, b[PROF_SUBMIT] * k, b[PROF_PRESENT] * k, b[PROF_NEXTWAIT] * k, b[PROF_RECORD] * k,
             b[PROF_CLEAR] * k, b[PROF_FLIPCB] * k, b[PROF_BPRESENT] * k, drain * k, static_cast<uint32_t>(passes),
             passes / F, stops[0], stops[1], stops[2], stops[3], stops[4], stops[5], lockwait * k, idle * k,
             sbc.ncompile, sbc.compile * 1000, sbc.nmemhit, sbc.ndiskhit, npso, pso_s * 1000,
             s_rd.d3d.sampler_count, p.prof_full, 10);
    if (level >= 2) {
        const double* r = p.rp;
        host_log(k_log_prof2,
                 "ms/frame: record: vtx %.2f (%.0f conv/frame) vs %.2f cb %.2f [fpk %.2f cbcpy %.2f] batch %.2f rest "
                 "%.2f | rf: pre %.2f [srv %.2f (%.0f writes/frame) pso %.2f tex %.2f] loop %.2f [pso %.2f]%c",
                 r[RP_VTX] * k, static_cast<double>(conv) / F, r[RP_VS] * k, r[RP_CB] * k, r[RP_FPK] * k,
                 r[RP_CBCPY] * k, r[RP_BATCH] * k, r[RP_REST] * k, r[RP_PRE] * k, r[RP_SRV] * k,
                 static_cast<double>(p.rp_srvw) / F, r[RP_PSO] * k, r[RP_TEX] * k, r[RP_LOOP] * k,
                 r[RP_LOOP_PSO] * k, 10);
        // Tick counts are converted as in cache_lines and need an earlier sample. The first call
        // of d3d12_report_profile provides it at level 2, so this line can already appear in the
        // first report.
        if (s_rf.rp_sample && now > s_rf.rp_sample_t) {
            const double mhz = D3D12_REPORT_TICK_MHZ;
            host_log(k_log_prof2, "vertex fetch %.2f ms/frame, heap write %.2f ms/frame (tsc %.0f MHz)%c",
                     static_cast<double>(ticks[0]) / (mhz * 1000) / F,
                     static_cast<double>(ticks[1]) / (mhz * 1000) / F, mhz, 10);
        }
        s_rf.rp_sample = true;
        s_rf.rp_sample_t = now;
    }
    cache_lines(now, F);
    if (s_rf.sw.speed)
        speed_line();
    // Pushes the whole block out at once, so the report is in the log even if the program stops
    // soon after.
    host_log_flush(host_log_stream::err);
}

void forget_reports()
{
    // Clearing the read flag along with the rest makes the next report read its switches again.
    // Time stamps and samples go too, so no interval spans the reset.
    s_rf = reports_file{};
}

} // namespace

HOST_STATE_UNIT(d3d12_reports, host_floor::renderer, forget_reports);

void d3d12_report_after_replay()
{
    read_switches();
    if (!s_rf.sw.after) [[likely]] {
        // Every report off: only what happens whether or not a line is asked
        // for, and only when there is something to do.
        const d3d12_vertex_path& v = s_rd.vtx;
        // The bitwise or tests the three counters with one branch. If any is set, the take empties
        // them and the values are dropped, so a replay without requests costs no call.
        if (v.counters.req_draws | v.counters.req_verts | v.counters.drop_draws) {
            uint64_t verts, draws, dropped;
            d3d12_vtx_take_requests(&verts, &draws, &dropped);
        }
        // Someone may need the tracked position with the line off, so it is published here as well
        // as in track_line, and publishing is skipped when nothing was tracked.
        if (v.lock_n)
            d3d12_vtx_lock_publish();
        return;
    }
    // The order sets the order of the lines in the log. Each report tests its own switch, since
    // the early return above shows only that at least one of them is on.
    mempeek();
    vramscan();
    frame_budget();
    perf_line();
    track_line();
}

void d3d12_report_info_queue()
{
    read_switches();
    const int mode = s_rf.sw.iq;
    gpu_device* dev = s_rd.d3d.device;
    if (!mode || !dev)
        return;
    gpu_info_queue* q = nullptr;
    // In Direct3D 12 the info queue is available only with the debug layer enabled; without it the
    // query fails and the report ends quietly. On success the queue is a reference that the
    // release at the end gives back.
    if (gpu_failed(dev->query_info_queue(&q)) || !q)
        return;
    // The count is read once, and messages stored while the loop runs are not visited by it.
    const uint64_t n = q->get_num_stored_messages();
    std::vector<uint8_t> buf;
    for (uint64_t i = 0; i < n; ++i) {
        // In mode 1 nothing is left to do after 80 lines, so the loop stops, yet the queue is
        // still cleared below. Mode 2 carries on because its tallies need the remaining messages.
        if (mode == 1 && s_rf.iq_lines >= IQ_LINES)
            break;
        size_t size = 0;
        // The first call passes no buffer and just learns the size, which differs from message to
        // message as the text is stored with it; the second call fills the buffer. A message that
        // fails either call is skipped.
        if (gpu_failed(q->get_message(i, nullptr, &size)) || size < sizeof(gpu_message))
            continue;
        // The buffer is reused between messages. The description points into it, so a message must
        // be printed before the next one is fetched.
        buf.assign(size, 0);
        auto* m = reinterpret_cast<gpu_message*>(buf.data());
        if (gpu_failed(q->get_message(i, m, &size)))
            continue;
        // Severity 0 is corruption and 1 is error, so below 2 means those two. The unsigned cast
        // and the test against 5 keep an unexpected value from indexing outside the tally.
        const uint32_t sev = static_cast<uint32_t>(m->severity);
        if (sev < 5)
            ++s_rf.iq_tally[sev];
        if (s_rf.iq_lines < IQ_LINES && (mode == 1 || sev < 2)) {
            ++s_rf.iq_lines;
            host_log_raw(host_log_stream::err, "[D3D12-IQ][sev=%d id=%d] %s\n", static_cast<int>(sev), m->id,
                         m->description ? m->description : "");
        }
    }
    const uint64_t frame = s_rd.d3d.frame_count.load(std::memory_order_relaxed);
    // The tally comes out on frame numbers divisible by 1800, every 30 seconds at 60 frames a
    // second, and counts from the start rather than from the last tally.
    if (mode == 2 && frame % IQ_TALLY_FRAMES == 0) {
        auto ull = [](uint64_t x) { return static_cast<unsigned long long>(x); };
        host_log(k_log_iq, "frame %llu: corruption %llu error %llu warning %llu info %llu\n", ull(frame),
                 ull(s_rf.iq_tally[0]), ull(s_rf.iq_tally[1]), ull(s_rf.iq_tally[2]), ull(s_rf.iq_tally[3]));
    }
    // Without clearing, the next call would print and count the same messages again.
    if (n > 0)
        q->clear_stored_messages();
    q->release();
    host_log_flush(host_log_stream::err);
}

void d3d12_report_hitch()
{
    read_switches();
    // Frames that present nothing leave the stamp alone, so the gap runs from present to present
    // and includes them.
    if (!s_rf.sw.hitch_ms || !d3d12_gate_view().present_this_frame)
        return;
    const double t = perf_now();
    ++s_rf.hitch_frames;
    // These totals are read without being zeroed; the differences from the values saved at the
    // last present give the share of this gap. That leaves the sums of the profile report
    // untouched.
    const rsx_sbc_counters sbc = rsx_sbc_counters_now();
    const rsx_pj_stats& pj = pso_job_stats();
    const texrep_stats tr = texrep_stats_now();
    if (s_rf.hitch_have && (t - s_rf.hitch_t) * 1000.0 >= static_cast<double>(s_rf.sw.hitch_ms)) {
        const double gap = (t - s_rf.hitch_t) * 1000.0;
        const double compile = (sbc.hitch_compile - s_rf.hitch_compile) * 1000.0;
        const double pso = (pj.hitch_pso - s_rf.hitch_pso) * 1000.0;
        const double hdtex = (tr.apply_seconds - s_rf.hitch_hdtex) * 1000.0;
        // Example: a gap of 130 ms with 80 ms of compiling, 20 ms of PSO work and no texture load
        // leaves 30 ms as other. That remainder drops below zero if the three sums exceed the gap.
        host_log(k_log_hitch,
                 "frame %llu %.1f ms: shader compile %.1f ms (%u), PSO %.1f ms (%u), HD texture load %.1f ms (%u), "
                 "other %.1f ms%c",
                 static_cast<unsigned long long>(s_rf.hitch_frames), gap, compile,
                 sbc.hitch_ncompile - s_rf.hitch_ncompile, pso, pj.hitch_npso - s_rf.hitch_npso, hdtex,
                 tr.apply_calls - s_rf.hitch_nhdtex, gap - compile - pso - hdtex, 10);
    }
    // Saved at each present, whether or not a line was printed; otherwise the next gap would
    // include time and work from earlier frames.
    s_rf.hitch_have = true;
    s_rf.hitch_t = t;
    s_rf.hitch_compile = sbc.hitch_compile;
    s_rf.hitch_ncompile = sbc.hitch_ncompile;
    s_rf.hitch_pso = pj.hitch_pso;
    s_rf.hitch_npso = pj.hitch_npso;
    s_rf.hitch_hdtex = tr.apply_seconds;
    s_rf.hitch_nhdtex = tr.apply_calls;
}

void d3d12_report_profile()
{
    read_switches();
    const int level = s_rf.sw.prof;
    if (!level)
        return;
    const double now = perf_now();
    if (!s_rf.prof_have) {
        // The first call starts the period and the tick samples, so the first
        // report already has its cache lines.
        s_rf.prof_have = true;
        s_rf.prof_t = now;
        s_rf.cache_sample = true;
        s_rf.cache_sample_t = now;
        if (level >= 2) {
            s_rf.rp_sample = true;
            s_rf.rp_sample_t = now;
        }
        return;
    }
    // Checked once per call, so a period lasts at least two seconds and usually a little longer;
    // profile_report moves prof_t forward and divides by the real length.
    if (now - s_rf.prof_t < PROF_PERIOD_S)
        return;
    profile_report(level, now);
}
