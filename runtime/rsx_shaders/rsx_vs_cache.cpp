// The vertex-shader cache: program hash, translation, compile at once or as a
// worker job, the 128 entries with stable ids, and the memo of recent
// programs.
#include "runtime/rsx_shaders/rsx_vs_cache.h"

#include "runtime/gcm/rsx_state.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_dir.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_gpu_context.h"
#include "runtime/rsx_shaders/rsx_pipeline_jobs.h"
#include "runtime/rsx_shaders/rsx_shader_cache.h"
#include "runtime/rsx_shaders/rsx_shaders_log.h"
#include "runtime/rsx_shaders/rsx_shaders_probe.h"
#include "runtime/rsx_shaders/rsx_switches.h"
#include "runtime/rsx_shaders/rsx_vp_default.h"
#include "runtime/rsx_shaders/rsx_vp_translate.h"
#include "runtime/rsx_shaders/rsx_vs_slim.h"

#include <cstdio>
#include <cstring>

namespace {

rsx_vs_cache s_cache{};
rsx_vs_totals s_totals{};

constexpr uint32_t k_text_bytes = 262144;
constexpr int k_memo_entries = 8;

struct vs_memo_entry {
    int32_t start;
    int32_t length;   // 0: empty
    uint32_t hash;
    int32_t slot;     // the entry's id
    uint8_t ucode[RSX_PROGRAM_BYTES];
};

// Switches, -1 until read.
struct vs_switches {
    int memo = -1;
    int start_off = -1;
    int w_one = -1;
    int bypass = -1;
    int par = -1;
    int slim = -1;
    int speed_check = -1;
    int vp_dump = -1;
    int vp_info = -1;
    int pack_stats = -1;
};

// The per-process message limits.
struct vs_messages {
    host_log_first compile{256};
    host_log_first fail{4};
    host_log_first evict{4};
    host_log_first cached{6};
    host_log_first finish{256};
    host_log_first misses{8};
    host_log_first retired{1};
    host_log_first slim{4};
    host_log_first dumps{4};        // VP_DUMP's translations
    host_log_first pack_stats{64};

    void reset()
    {
        for (host_log_first* m : {&compile, &fail, &evict, &cached, &finish, &misses, &retired, &slim, &dumps,
                                  &pack_stats})
            m->reset();
    }
};

struct vs_cache_switches {
    host_switch start_off{"VP_START_OFF", host_switch_kind::flag, host_floor::shaders, "off",
                          "vertex programs are translated from the upload buffer's start, not from the program's "
                          "start slot"};
    host_switch w_one{"VP_W_ONE", host_switch_kind::flag, host_floor::shaders, "off",
                      "translated vertex programs write 1.0 as the position's w"};
    host_switch bypass{"VP_BYPASS", host_switch_kind::flag, host_floor::shaders, "off",
                       "translated vertex programs output half the first input's x and y as the position"};
    host_switch slim{"RSX_VS_SLIM", host_switch_kind::integer, host_floor::shaders, "1",
                     "at least 1: translated vertex programs drop their program-counter loop and split constant-"
                     "indexed arrays when they can, before they are compiled"};
    host_switch par{"RSX_VS_PAR", host_switch_kind::integer, host_floor::shaders, "1",
                    "at least 1: vertex shaders that the compile cache cannot answer are compiled by the "
                    "pipeline workers"};
    host_switch dump_dir{"VP_DUMP_DIR", host_switch_kind::text, host_floor::shaders, "",
                         "folder that every new vertex-program translation is written to as vs_<hash>.hlsl"};
    host_switch info{"VP_INFO", host_switch_kind::flag, host_floor::shaders, "off",
                     "prints one line per new vertex-program translation and writes it to RSX_CAP_DIR"};
};
HOST_SWITCHES(vs_cache_switches) s_sw;

// Frame-clock thread only.
struct vs_file {
    char hlsl[k_text_bytes];
    char slim[RSX_VS_SLIM_BYTES];
    vs_memo_entry memo[k_memo_entries];
    int memo_next = 0;
    double compile_total = 0;   // immediate compiles' seconds
    vs_switches sw;
    vs_messages msg;
    bool memo_bypass = false;   // the speed check's second lookup
};
vs_file s_vs;

// Reads the switch on its first use only: the environment is not looked up again.
template <class Read>
int cached_switch(int* v, Read read)
{
    if (*v < 0)
        *v = read() ? 1 : 0;
    return *v;
}
// An integer switch read as atoi does (a set but empty value is 0), with a
// default when unset.
int64_t int_switch(const host_switch& sw, int64_t unset)
{
    return sw.on() ? sw.int_or(10, 0) : unset;
}
bool memo_on()
{
    return cached_switch(&s_vs.sw.memo, [] { return rsx_shaders_switch_rsx_vs_memo().first_char() != '0'; });
}
bool start_off()
{
    return cached_switch(&s_vs.sw.start_off, [] { return s_sw.start_off.on(); });
}
bool speed_check_on()
{
    return cached_switch(&s_vs.sw.speed_check, [] { return rsx_shaders_switch_rsx_speed_check().int_or(10, 0) > 0; });
}
bool slim_on()
{
    return cached_switch(&s_vs.sw.slim, [] { return int_switch(s_sw.slim, 1) >= 1; });
}
bool par_on()
{
    return cached_switch(&s_vs.sw.par, [] { return int_switch(s_sw.par, 1) >= 1; });
}

uint64_t frames()
{
    return rsx_gpu().frame_count ? rsx_gpu().frame_count() : 0;
}

void release_blob(gpu_blob*& b)
{
    if (b)
        b->release();
    b = nullptr;
}

vs_cache_entry* live_entry(int id)
{
    rsx_vs_cache& c = s_cache;
    const int64_t k = int64_t(id) - c.first_id;
    return id >= 0 && k >= 0 && k < c.vs_count ? &c.vs_cache[k] : nullptr;
}

vs_cache_entry* entry_of(int id)
{
    if (vs_cache_entry* e = live_entry(id))
        return e;
    rsx_vs_cache& c = s_cache;
    for (int i = 0; id >= 0 && i < c.retired_n; i++)
        if (c.retired[i].id == id)
            return &c.retired[i];
    return nullptr;
}

// Evicted entries whose batch has been replayed are no longer read.
void drop_replayed()
{
    rsx_vs_cache& c = s_cache;
    if (c.retired_n == 0)
        return;
    const uint64_t now = frames();
    int k = 0;
    while (k < c.retired_n && c.retired[k].retired_frame < now)
        release_blob(c.retired[k++].blob);
    if (k) {
        memmove(c.retired, c.retired + k, sizeof(vs_cache_entry) * size_t(c.retired_n - k));
        c.retired_n -= k;
    }
}

// Keeps an evicted entry readable under its id; a full table drops its oldest,
// whose draws then fall back to the default vertex shader.
void retire(const vs_cache_entry& e)
{
    rsx_vs_cache& c = s_cache;
    if (c.retired_n == RSX_VS_RETIRED) {
        if (s_vs.msg.retired.take())
            host_log(rsx_log_vs_evict, "%d shaders evicted in one batch: the oldest is forgotten%c", RSX_VS_RETIRED,
                     10);
        release_blob(c.retired[0].blob);
        memmove(c.retired, c.retired + 1, sizeof(vs_cache_entry) * size_t(RSX_VS_RETIRED - 1));
        c.retired_n--;
    }
    c.retired[c.retired_n] = e;
    c.retired[c.retired_n].retired_frame = frames();
    c.retired_n++;
}

uint32_t fnv1a(const uint8_t* p, uint32_t n)
{
    uint32_t h = 0x811C9DC5u;
    for (uint32_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 0x01000193u;
    return h ? h : 1;
}

int memo_find(const uint8_t* prog, uint32_t start, uint32_t remaining)
{
    for (vs_memo_entry& m : s_vs.memo) {
        if (m.length == 0 || uint32_t(m.length) > remaining || m.start != int32_t(start) ||
            memcmp(m.ucode, prog, size_t(m.length)) != 0)
            continue;
        const vs_cache_entry* e = live_entry(m.slot);
        if (e && e->hash == m.hash)
            return m.slot;
        m.length = 0;
    }
    return -1;
}

void memo_put(const uint8_t* prog, uint32_t start, uint32_t length, uint32_t hash, int id)
{
    vs_memo_entry& m = s_vs.memo[s_vs.memo_next];
    m.start = int32_t(start);
    m.length = int32_t(length);
    m.hash = hash;
    m.slot = id;
    memcpy(m.ucode, prog, length);
    s_vs.memo_next = (s_vs.memo_next + 1) % k_memo_entries;
}

// Replaces every `from` by `to` of the same length.
void replace_same_length(char* text, const char* from, const char* to)
{
    const size_t n = strlen(from);
    for (char* p = strstr(text, from); p; p = strstr(p + n, from))
        memcpy(p, to, n);
}

void diagnostic_edits(char* text)
{
    if (cached_switch(&s_vs.sw.w_one, [] { return s_sw.w_one.on(); }))
        replace_same_length(text, "o[0].w = _v.w;", "o[0].w = 1.0; ");
    if (cached_switch(&s_vs.sw.bypass, [] { return s_sw.bypass.on(); }))
        replace_same_length(text,
                            "Out.pos = float4(_p.xyz * vp_posscale.xyz + _p.w * vp_posoffset.xyz, _p.w);",
                            "Out.pos = float4(v[0].xy * 0.5, 0.5, 1.0);                                 ");
}

int count_of(const char* text, const char* what)
{
    int n = 0;
    const size_t len = strlen(what);
    for (const char* p = strstr(text, what); p; p = strstr(p + len, what))
        n++;
    return n;
}

// The constant row whose dot product with ATTR0 the statement of component c
// stores, or -1.
int32_t position_row(const char* text, char c)
{
    char stmt[32];
    snprintf(stmt, sizeof stmt, "o[0].%c = _v.%c;", c, c);
    const char* s = strstr(text, stmt);
    if (!s)
        return -1;
    static const char dot[] = "vp_dot4(((v[0]).xyzw),((vp_c[";
    static const char tail[] = "]).xyzw)));";
    const char* last = nullptr;
    for (const char* p = strstr(text, dot); p && p < s; p = strstr(p + 1, dot))
        last = p;
    if (!last)
        return -1;
    const char* d = last + sizeof dot - 1;
    int64_t row = 0;
    const char* q = d;
    while (*q >= '0' && *q <= '9' && row < 100000)
        row = row * 10 + (*q++ - '0');
    if (q == d || strncmp(q, tail, sizeof tail - 1) != 0 || row >= 512)
        return -1;
    for (q += sizeof tail - 1; q < s; q++)
        if (*q != ' ' && *q != '\t' && *q != '\r' && *q != '\n')
            return -1;
    return int32_t(row);
}

void fill_masks(vs_cache_entry& e, uint32_t hash)
{
    if (e.job) {
        e.reads_mask = 0xFFFF;
        return;
    }
    const int m = e.blob ? dxbc_attr_mask(e.blob->get_buffer_pointer(), e.blob->get_buffer_size()) : -1;
    e.reads_mask = m >= 0 ? m : e.analysis_mask;
    if (m >= 0 && (m & ~e.analysis_mask) && s_vs.msg.misses.take())
        host_log(rsx_log_vb_pack, "VS 0x%08X: ucode analysis 0x%04X misses inputs the shader reads (0x%04X)%c", hash,
                 uint32_t(e.analysis_mask), uint32_t(m), 10);
    if (cached_switch(&s_vs.sw.pack_stats, [] { return rsx_shaders_switch_rsx_vb_pack_stats().on(); }) &&
        s_vs.msg.pack_stats.take())
        host_log(rsx_log_vb_pack, "VS 0x%08X reads 0x%04X (analysis 0x%04X%s)%c", hash, uint32_t(e.reads_mask),
                 uint32_t(e.analysis_mask), e.analysis_exact ? "" : ", inexact", 10);
}

// Whether a compile of text would be answered by the compile cache.
bool compile_would_hit(const char* text, uint32_t length)
{
    const rsx_sbc_key key = rsx_sbc_key_of(text, length, "vs_5_0");
    if (gpu_blob* b = rsx_sbc_lookup(key)) {
        b->release();
        return true;
    }
    char path[RSX_SBC_PATH_BYTES];
    host_file_info info{};
    return rsx_sbc_dir() && rsx_sbc_file_name(path, sizeof path, rsx_sbc_dir(), key, "vs_5_0") &&
           host_file_stat(path, &info);
}

// Compiles at once; the code, or null after the failure message.
gpu_blob* compile_now(const char* text, uint32_t length, uint32_t hash)
{
    const uint32_t before = rsx_sbc_compiles();
    const uint64_t t0 = host_clock_ns();
    gpu_blob* blob = nullptr;
    const gpu_result r = rsx_compile_once(text, length, "guest_vp2", "vs_5_0", &blob, 0);
    if (rsx_sbc_compiles() != before) {
        const double s = double(host_clock_ns() - t0) * 1e-9;
        s_vs.compile_total += s;
        if (s_vs.msg.compile.take())
            host_log(rsx_log_vs_compile, "VS 0x%08X %.1f ms (%u bytes HLSL), frame-thread VS compile total %.2f s%c",
                     hash, s * 1000.0, length, s_vs.compile_total, 10);
    }
    if (r < 0 || !blob) {
        release_blob(blob);
        if (s_vs.msg.fail.take())
            host_log(rsx_log_vp, "per-draw VS compile FAIL (hash=0x%08X)\n", hash);
        return nullptr;
    }
    return blob;
}

// A new entry at the end of the table (evicting position 0 when full); its id.
vs_cache_entry* insert()
{
    rsx_vs_cache& c = s_cache;
    if (c.vs_count == RSX_VS_CACHE_ENTRIES) {
        if (s_vs.msg.evict.take())
            host_log(rsx_log_vs_evict, "VS cache full (%d): evicting slot 0%c", RSX_VS_CACHE_ENTRIES, 10);
        vs_finish(c.first_id);
        retire(c.vs_cache[0]);
        memmove(c.vs_cache, c.vs_cache + 1, sizeof(vs_cache_entry) * (RSX_VS_CACHE_ENTRIES - 1));
        c.vs_count--;
        c.first_id++;
    }
    vs_cache_entry& e = c.vs_cache[c.vs_count];
    e = vs_cache_entry{};
    e.id = c.first_id + c.vs_count;
    c.vs_count++;
    return &e;
}

void write_text(const char* path, const char* mode, const char* head, const char* text, const char* tail)
{
    host_file* f = host_file_open_mode(path, mode);
    if (!f)
        return;
    host_file_write(f, head, strlen(head));
    host_file_write(f, text, strlen(text));
    host_file_write(f, tail, strlen(tail));
    host_file_close(f);
}

// "<dir>/vs_<hash>.hlsl" with the translation, the folder made first.
void dump_into(const char* dir, uint32_t hash)
{
    char path[512];
    host_dir_make(dir);
    if (snprintf(path, sizeof path, "%s/vs_%08X.hlsl", dir, hash) < int(sizeof path))
        write_text(path, "wb", "", s_vs.hlsl, "");
}

// VP_DUMP_DIR and VP_DUMP: the new translation to files.
void dump_translation(uint32_t hash, int32_t instrs)
{
    if (s_sw.dump_dir.nonempty())
        dump_into(s_sw.dump_dir.text(), hash);
    if (cached_switch(&s_vs.sw.vp_dump, [] { return rsx_shaders_switch_vp_dump().on(); }) && s_vs.msg.dumps.take()) {
        char head[64];
        snprintf(head, sizeof head, "/* per-draw VS hash pending, %d instrs */", instrs);
        write_text("vp2_dump.hlsl", s_vs.msg.dumps.taken() == 1 ? "wb" : "ab", head, s_vs.hlsl, "\n");
    }
}

// VP_INFO: one line per new translation, and the text in RSX_CAP_DIR or ".".
void report_info(const rsx_state* state, uint32_t hash, uint32_t start, const uint32_t* words, uint32_t n)
{
    if (!cached_switch(&s_vs.sw.vp_info, [] { return s_sw.info.on(); }))
        return;
    int flow = 0, brb = 0;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t op = words[4 * i + 1] >> 27;
        flow += (op >= 8 && op <= 13) || op == 18;
        brb += op == 17 || op == 18;
    }
    host_log(rsx_log_vp_info, "n=%d hash=0x%08X start=%u instrs=%u flow=%d brb=%d bits=0x%X frame=%llu%c",
             s_cache.vs_count, hash, start / 16, n, flow, brb, state->reg_1ff0, (unsigned long long)frames(), 10);
    dump_into(rsx_shaders_switch_rsx_cap_dir().nonempty() ? rsx_shaders_switch_rsx_cap_dir().text() : ".", hash);
}

// The text to compile: the flatter form when RSX_VS_SLIM allows and one was made.
const char* slim_text(uint32_t hash)
{
    if (!slim_on())
        return s_vs.hlsl;
    const rsx_vs_slim_result r = vs_slim(s_vs.hlsl, s_vs.slim, sizeof s_vs.slim);
    const char* text = r.rewritten ? s_vs.slim : s_vs.hlsl;
    if (s_vs.msg.slim.take())
        host_log(rsx_log_shader, "VS 0x%08X slimmed: loop %s, arrays %s (%u -> %u bytes HLSL)%c", hash,
                 r.loop_dropped ? "dropped" : "kept", r.arrays_split ? "split" : "kept", uint32_t(strlen(s_vs.hlsl)),
                 uint32_t(strlen(text)), 10);
    return text;
}

int vp_get_vs_impl(const rsx_state* state)
{
    if (!state || state->program_size < 16)
        return -1;
    const uint32_t size = state->program_size > RSX_PROGRAM_BYTES ? RSX_PROGRAM_BYTES : state->program_size;
    uint32_t start = uint64_t(state->transform_start) * 16 < size ? state->transform_start * 16 : 0;
    if (start_off())
        start = 0;
    const auto* prog = reinterpret_cast<const uint8_t*>(state->program) + start;
    const uint32_t remaining = size - start;
    const auto* words = reinterpret_cast<const uint32_t*>(prog);

    if (memo_on() && !s_vs.memo_bypass) {
        const int id = memo_find(prog, start, remaining);
        if (id >= 0 && speed_check_on()) {
            // The memo's answer against a lookup without it.
            s_vs.memo_bypass = true;
            const int again = vp_get_vs_impl(state);
            s_vs.memo_bypass = false;
            s_totals.speed_checks++;
            s_totals.speed_mismatches += again != id;
        }
        if (id >= 0)
            return id;
    }

    const uint32_t n = rsx_vp_program_size_instrs(words, remaining);
    const uint32_t hashed = n ? 16 * n : remaining;
    const uint32_t hash = fnv1a(prog, hashed);
    rsx_vs_cache& c = s_cache;
    for (int i = 0; i < c.vs_count; i++) {
        if (c.vs_cache[i].hash != hash)
            continue;
        const int id = c.vs_cache[i].id;
        if (memo_on() && n && 16 * n <= RSX_PROGRAM_BYTES)
            memo_put(prog, start, 16 * n, hash, id);
        return id;
    }

    const int32_t instrs = rsx_vp_decompile(words, hashed, s_vs.hlsl, k_text_bytes);
    if (instrs <= 0)
        return -1;
    dump_translation(hash, instrs);
    diagnostic_edits(s_vs.hlsl);
    const char* text = slim_text(hash);
    const uint32_t length = uint32_t(strlen(text));

    gpu_blob* blob = nullptr;
    vs_job* job = nullptr;
    if (par_on() && pso_par_on() && !compile_would_hit(text, length))
        job = vs_job_queue(text, length, hash);
    if (!job) {
        blob = compile_now(text, length, hash);
        if (!blob)
            return -1;
    }

    report_info(state, hash, start, words, n);

    vs_cache_entry& e = *insert();
    e.hash = hash;
    e.blob = blob;
    e.job = job;
    e.reads_c0_3 = rsx_vp_text_reads_c0_3(s_vs.hlsl);
    e.pos_x_row = e.pos_w_row = -1;
    if (count_of(s_vs.hlsl, "o[0].") == 4) {
        e.pos_x_row = position_row(s_vs.hlsl, 'x');
        if (e.pos_x_row >= 0)
            e.pos_w_row = position_row(s_vs.hlsl, 'w');
    }
    int32_t an[2] = {0xFFFF, 0};
    e.analysis_exact = rsx_vp_analyze_inputs(words, hashed, an) > 0 && an[1];
    e.analysis_mask = e.analysis_exact ? (an[0] & 0xFFFF) : 0xFFFF;
    fill_masks(e, hash);
    const int id = e.id;
    if (s_vs.msg.cached.take())
        host_log(rsx_log_vp, "per-draw VS cached (hash=0x%08X, %d instrs, slot %d)\n", hash, instrs, id);
    if (!rsx_vp_default_view().vp_ready && state->program_size >= 16)
        compile_vp(state);
    return id;
}

} // namespace

int vp_get_vs(const rsx_state* state)
{
    drop_replayed();
    return vp_get_vs_impl(state);
}

const vs_cache_entry* vp_vs_entry(int id)
{
    return entry_of(id);
}

void vs_finish(int id)
{
    vs_cache_entry* e = entry_of(id);
    if (!e || !e->job)
        return;
    vs_job* j = e->job;
    const rsx_job_wait w = vs_job_complete(j);
    s_totals.wait += w.seconds;
    s_totals.compile += j->seconds;
    rsx_sbc_count_hitch(w.seconds);
    if (s_vs.msg.finish.take())
        host_log(rsx_log_vs_compile, "VS 0x%08X %.1f ms on %s, frame thread waited %.1f ms; totals: compile %.2f s, "
                 "frame-thread wait %.2f s%c", j->hash, j->seconds * 1000.0, rsx_job_builder(w), w.seconds * 1000.0,
                 s_totals.compile, s_totals.wait, 10);
    e->job = nullptr;
    if (j->result >= 0 && j->blob) {
        e->blob = j->blob;
        j->blob = nullptr;
        fill_masks(*e, e->hash);
    } else if (s_vs.msg.fail.take()) {
        host_log(rsx_log_vp, "per-draw VS compile FAIL (hash=0x%08X)\n", e->hash);
    }
    vs_job_free(j);
}

uint32_t vp_vs_input_mask(int id)
{
    const vs_cache_entry* e = entry_of(id);
    return e ? uint32_t(e->reads_mask) & 0xFFFF : 0xFFFF;
}

int vp_vs_count()
{
    return s_cache.vs_count;
}

int dxbc_attr_mask(const void* code, size_t size)
{
    const auto* b = static_cast<const uint8_t*>(code);
    auto u32 = [b](uint64_t at) {
        uint32_t v;
        memcpy(&v, b + at, 4);
        return v;
    };
    if (!b || size < 32 || memcmp(b, "DXBC", 4) != 0)
        return -1;
    const uint64_t chunks = u32(28);
    if (chunks == 0 || size < 32 + 4 * chunks)
        return -1;
    for (uint64_t i = 0; i < chunks; i++) {
        const uint64_t o = u32(32 + 4 * i);
        if (size < o + 8)
            return -1;
        if (memcmp(b + o, "ISGN", 4) != 0)
            continue;
        const uint64_t d = u32(o + 4);
        if (d < 8 || o + 8 + d > size)
            return -1;
        const uint64_t count = u32(o + 8);
        if (d < 8 + 24 * count)
            return -1;
        int mask = 0;
        for (uint64_t k = 0; k < count; k++) {
            const uint64_t el = o + 16 + 24 * k;
            const uint64_t name = u32(el);
            const uint32_t index = u32(el + 4);
            if (name + 5 > d || memcmp(b + o + 8 + name, "ATTR", 5) != 0 || index > 15)
                return -1;
            if (b[el + 21] != 0)
                mask |= 1 << index;
        }
        return mask;
    }
    return -1;
}

const rsx_vs_cache& rsx_vs_cache_view()
{
    return s_cache;
}

const rsx_vs_totals& rsx_vs_cache_totals()
{
    return s_totals;
}

rsx_vs_cache& rsx_vs_cache_probe()
{
    return s_cache;
}

namespace {

// Completes every entry's pending compile job while the workers may still run it.
void vs_cache_finish_jobs()
{
    for (int i = 0; i < s_cache.vs_count; i++)
        vs_finish(s_cache.vs_cache[i].id);
}

// Empties the table and the memo, and forgets the switches and messages.
void vs_cache_forget()
{
    rsx_vs_cache& c = s_cache;
    for (int i = 0; i < c.vs_count; i++)
        release_blob(c.vs_cache[i].blob);
    for (int i = 0; i < c.retired_n; i++)
        release_blob(c.retired[i].blob);
    memset(&c, 0, sizeof c);
    memset(s_vs.memo, 0, sizeof s_vs.memo);
    s_vs.memo_next = 0;
    s_vs.compile_total = 0;
    s_vs.sw = {};
    s_vs.msg.reset();
    s_totals = rsx_vs_totals{};
    s_vs.memo_bypass = false;
}

} // namespace

HOST_STATE_UNIT_STOP(rsx_vs_cache, host_floor::shaders, vs_cache_finish_jobs, vs_cache_forget);
