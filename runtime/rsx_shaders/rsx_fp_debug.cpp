// Diagnostics and debugging switches of the fragment pipeline build.
#include "runtime/rsx_shaders/rsx_fp_debug.h"

#include "runtime/host/host_env.h"
#include "runtime/host/host_file.h"
#include "runtime/rsx_shaders/rsx_fp_fixups.h"
#include "runtime/rsx_shaders/rsx_fp_pipeline.h"
#include "runtime/rsx_shaders/rsx_gpu_context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t k_hash_programs = 32;
constexpr uint32_t k_cube_pairs = 64;
constexpr uint32_t k_wpos_programs = 64;

struct fp_debug_file {
    // Switches read once, -1 until then.
    int64_t hashdbg = -1, psomissdbg = -1, cubekeydbg = -1, dump = -1;
    int list = -1;
    int64_t pick = -1;   // FP_PICK's fp, 0 when unset
    // HASHDBG: builds per program.
    uint32_t hash_fp[k_hash_programs];
    uint32_t hash_builds[k_hash_programs];
    uint32_t hash_n;
    // CUBEKEYDBG: pairs seen.
    uint32_t cube_fp[k_cube_pairs], cube_mask[k_cube_pairs];
    uint32_t cube_n;
    // RSX_WPOS_DBG: programs reported.
    uint32_t wpos_fp[k_wpos_programs];
    uint32_t wpos_n;
    uint32_t miss_msgs, dumps, picked, kill_msgs, show_msgs, id_msgs, tex_msgs;
};
fp_debug_file s_fd;

int64_t int_switch(int64_t* v, const char* name)
{
    if (*v < 0) {
        const int64_t n = ps3_env_is_set(name) ? ps3_env_int(name, 10, 0) : 0;
        *v = n < 0 ? 1 : n;   // any nonzero reading is on
    }
    return *v;
}

// The fp a per-build hexadecimal switch names, 0 when unset.
uint32_t live_fp(const char* name)
{
    const char* s = host_env_live(name);
    return s ? uint32_t(strtoul(s, nullptr, 16)) : 0;
}

bool contains_fp(const uint32_t* list, uint32_t n, uint32_t fp)
{
    for (uint32_t i = 0; i < n; i++)
        if (list[i] == fp)
            return true;
    return false;
}

// Replaces the statement that begins with `at` up to its ";" by with; false
// when there is none or it does not fit.
bool replace_statement(char* text, uint32_t cap, const char* at, const char* with)
{
    char* p = strstr(text, at);
    char* end = p ? strchr(p, ';') : nullptr;
    if (!end)
        return false;
    const size_t len = strlen(text), old = size_t(end - p), n = strlen(with);
    if (len - old + n + 1 > cap)
        return false;
    memmove(p + n, end, len - size_t(end - text) + 1);
    memcpy(p, with, n);
    return true;
}

bool insert_at(char* text, uint32_t cap, char* at, const char* s)
{
    const size_t len = strlen(text), n = strlen(s);
    if (len + n + 1 > cap)
        return false;
    memmove(at + n, at, len - size_t(at - text) + 1);
    memcpy(at, s, n);
    return true;
}

// The output of the program becomes expr: the "_po.c0 = " statement when the
// text has one, else an assignment before the final return.
bool override_with(char* text, uint32_t cap, const char* expr)
{
    char stmt[512];
    snprintf(stmt, sizeof stmt, "_po.c0 = %s", expr);
    return replace_statement(text, cap, "_po.c0 = ", stmt) || fp_override_output(text, cap, expr) == 1;
}

void write_file(const char* path, const char* mode, const char* head, const char* text)
{
    if (host_file* f = host_file_open_mode(path, mode)) {
        host_file_write(f, head, strlen(head));
        host_file_write(f, text, strlen(text));
        host_file_close(f);
    }
}

void report_wpos(const char* text, uint32_t fp)
{
    const char* s = host_env_live("RSX_WPOS_DBG");
    if (!s || (!strstr(text, "_rsx_wpos(input.position)") && !strstr(text, "_rsx_wpos_s(input.position)")) ||
        contains_fp(s_fd.wpos_fp, s_fd.wpos_n, fp) || s_fd.wpos_n == k_wpos_programs)
        return;
    s_fd.wpos_fp[s_fd.wpos_n++] = fp;
    fprintf(stderr, "[WPOS] fp=0x%08X reads WPOS%c", fp, 10);
    if (s[0] == '2')
        fprintf(stderr, "%s%c", text, 10);
}

void dumps(const char* text, uint32_t fp, const rsx_fp_guest_bytes& program, int32_t instrs)
{
    if (ps3_env_is_set("FP_DUMP")) {
        if (s_fd.dump < 0) {
            const int64_t n = ps3_env_int("FP_DUMP", 10, 0);
            s_fd.dump = n < 2 ? 4 : n;
        }
        if (s_fd.dumps < s_fd.dump) {
            char head[256];
            int n = snprintf(head, sizeof head, "/* fp_addr=0x%08X vmoff=0x%08X raw:", fp, program.ea);
            for (uint32_t i = 0; i < 32 && i < program.len && n > 0 && size_t(n) < sizeof head; i++)
                n += snprintf(head + n, sizeof head - size_t(n), " %02X", program.data[i]);
            write_file("fp_dump.hlsl", s_fd.dumps == 0 ? "wb" : "ab", head, " */\n");
            write_file("fp_dump.hlsl", "ab", text, "\n");
            s_fd.dumps++;
        }
    }
    if (s_fd.pick < 0)
        s_fd.pick = ps3_env_is_set("FP_PICK") ? int64_t(ps3_env_uint("FP_PICK", 16, 0)) : 0;
    if (s_fd.pick && uint32_t(s_fd.pick) == fp && !s_fd.picked) {
        s_fd.picked = 1;
        char head[96];
        snprintf(head, sizeof head, "/* fp_addr=0x%08X, %d instrs */", fp, instrs);
        write_file("duck_fp.hlsl", "wb", head, text);
        fprintf(stderr, "[DUCKFP] wrote duck_fp.hlsl (fp=0x%08X, %d instrs)%c", fp, instrs, 10);
    }
}

} // namespace

void fp_debug_miss(const pso_key& key)
{
    if (int_switch(&s_fd.hashdbg, "HASHDBG")) {
        uint32_t i = 0;
        while (i < s_fd.hash_n && s_fd.hash_fp[i] != key.fp)
            i++;
        if (i == s_fd.hash_n && s_fd.hash_n < k_hash_programs)
            s_fd.hash_fp[s_fd.hash_n++] = key.fp;
        if (i < s_fd.hash_n && ++s_fd.hash_builds[i] % 200 == 0)
            fprintf(stderr, "[HASHDBG] fp=0x%X has produced %u distinct compiles%c", key.fp, s_fd.hash_builds[i], 10);
    }
    if (int_switch(&s_fd.psomissdbg, "PSOMISSDBG") && s_fd.miss_msgs < 12) {
        for (int32_t i = 0; i < g_rsx_fp.pso_count; i++) {
            const pso_key& e = g_rsx_fp.pso_cache[i].key;
            if (e.fp != key.fp)
                continue;
            s_fd.miss_msgs++;
            fprintf(stderr, "[PSOMISS] fp=0x%X differs:%s%s%s%s%s%s%s%s%c", key.fp,
                    e.vs_slot != key.vs_slot ? " vs_idx" : "", e.vs_hash != key.vs_hash ? " vs_hash" : "",
                    e.gen != key.gen ? " gen" : "", e.blend != key.blend ? " blend" : "",
                    e.rt_count != key.rt_count ? " nrt" : "", e.rt_format != key.rt_format ? " rtfmt" : "",
                    e.ucode_hash != key.ucode_hash ? " ucode_hash" : "", e.cube_mask != key.cube_mask ? " cube_mask" : "",
                    10);
            break;
        }
    }
    if (int_switch(&s_fd.cubekeydbg, "CUBEKEYDBG") && s_fd.cube_n < k_cube_pairs) {
        for (uint32_t i = 0; i < s_fd.cube_n; i++)
            if (s_fd.cube_fp[i] == key.fp && s_fd.cube_mask[i] == key.cube_mask)
                return;
        s_fd.cube_fp[s_fd.cube_n] = key.fp;
        s_fd.cube_mask[s_fd.cube_n++] = key.cube_mask;
        fprintf(stderr, "[CUBEKEY] fp=0x%X cube_mask=0x%X (distinct pairs=%d)%c", key.fp, key.cube_mask,
                int(s_fd.cube_n), 10);
    }
}

void fp_debug_after_fixups(char* text, uint32_t cap, uint32_t fp, const rsx_fp_guest_bytes& program, int32_t instrs)
{
    report_wpos(text, fp);
    fp_apply_shadow_dbg(text, cap);
    if (s_fd.list < 0)
        s_fd.list = ps3_env_is_set("FP_LIST") ? 1 : 0;
    if (s_fd.list)
        fprintf(stderr, "[FPLIST] fp=0x%08X instrs=%d hlsl=%u bytes frame=%llu%c", fp, instrs,
                uint32_t(strlen(text)), (unsigned long long)(rsx_gpu().frame_count ? rsx_gpu().frame_count() : 0),
                10);
    dumps(text, fp, program, instrs);
    if (live_fp("FP_ONE") == fp)
        replace_statement(text, cap, "_po.c0 = ", "_po.c0 = (1.0).xxxx");
    if (live_fp("FP_KILL") == fp) {
        char* at = strstr(text, "PSOut _po;");
        if (!at) {
            char* m = strstr(text, " main(PSInput input)");
            at = m ? strstr(m, "{\n") : nullptr;
            at = at ? at + 2 : nullptr;
        }
        if (at && insert_at(text, cap, at, "discard; ") && s_fd.kill_msgs++ < 8)
            fprintf(stderr, "[FPKILL] fp=0x%X discards%c", fp, 10);
    }
    const char* show = host_env_live("FP_SHOW");
    const uint32_t only = live_fp("FP_TEX_FP");
    if (show && *show && (!only || only == fp)) {
        char expr[320];
        snprintf(expr, sizeof expr, "float4((%s).xyz, 1.0)", show);
        if (override_with(text, cap, expr) && s_fd.show_msgs++ < 8)
            fprintf(stderr, "[FPSHOW] fp=0x%X output replaced with %s%c", fp, show, 10);
    }
}

void fp_debug_last(char* text, uint32_t cap, uint32_t fp)
{
    if (host_env_live("FP_IDCOLOR")) {
        uint32_t h = fp * 0x9E3779B1u;
        h ^= h >> 13;
        h *= 0x5BD1E995u;
        h ^= h >> 15;
        const uint32_t r = ((h >> 16) & 0xFF) | 0x80, g = ((h >> 8) & 0x7F) + 128, b = (h & 0x7F) + 128;
        char expr[96];
        snprintf(expr, sizeof expr, "float4(%.3f,%.3f,%.3f,1.0)", r / 255.0, g / 255.0, b / 255.0);
        if (override_with(text, cap, expr) && s_fd.id_msgs++ < 8)
            fprintf(stderr, "[FPID] fp=0x%X -> rgb(%u,%u,%u)%c", fp, r, g, b, 10);
    }
    const char* tex = host_env_live("FP_TEX");
    const uint32_t only = live_fp("FP_TEX_FP");
    if (tex && (!only || only == fp)) {
        int u = atoi(tex);
        u = u < 0 || u >= 4 ? 0 : u;
        // The texture as the text declares it: one array, or one by one.
        char name[16], expr[128];
        snprintf(name, sizeof name, strstr(text, "rsx_tex[16]") ? "rsx_tex[%d]" : "rsx_tex%d", u);
        if (host_env_live("FP_TEX_UV"))
            snprintf(expr, sizeof expr, "%s.Sample(rsx_samp[%d], float2(0.5, 0.5))", name, u);
        else
            snprintf(expr, sizeof expr, "%s.Sample(rsx_samp[%d], input.tc0.xy * rsx_texscale[%d].xy)", name, u, u);
        if (override_with(text, cap, expr) && s_fd.tex_msgs++ < 8)
            fprintf(stderr, "[FP_TEX] program 0x%X rewritten to sample unit %d%c", fp, u, 10);
    }
    if (host_env_live("FP_FORCE")) {
        char* at = strstr(text, "return r[0]");
        const size_t from = strlen("return r[0]"), to = strlen("return float4(1,0,1,1)");
        if (at && strlen(text) - from + to + 1 <= cap) {
            memmove(at + to, at + from, strlen(at + from) + 1);
            memcpy(at, "return float4(1,0,1,1)", to);
        } else if (!at) {
            fp_override_output(text, cap, "float4(1,0,1,1)");
        }
    }
}

void fp_debug_reset_for_tests()
{
    s_fd = {};
}
