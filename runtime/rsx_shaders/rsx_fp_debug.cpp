// Diagnostics and debugging switches of the fragment pipeline build.
#include "runtime/rsx_shaders/rsx_fp_debug.h"

#include "runtime/host/host_file.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_fp_fixups.h"
#include "runtime/rsx_shaders/rsx_fp_pipeline.h"
#include "runtime/rsx_shaders/rsx_gpu_context.h"
#include "runtime/rsx_shaders/rsx_shaders_log.h"
#include "runtime/rsx_shaders/rsx_shaders_probe.h"
#include "runtime/rsx_shaders/rsx_switches.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Serves the debugging switches of the fragment pipeline build: it logs cache misses, writes
// shader texts to files and edits a program's output in place. fp_debug_miss works on a pipeline
// key, while fp_debug_after_fixups and fp_debug_last work on the shader text. Edits that would
// exceed the buffer's capacity are not made. Readings taken once and the lists of programs already
// seen are kept in s_fd, which has no lock, so builds must reach these functions one at a time.
constexpr uint32_t k_hash_programs = 32;
constexpr uint32_t k_cube_pairs = 64;

struct fp_debug_file {
    // Switches read once, -1 until then.
    int64_t hashdbg = -1, psomissdbg = -1, cubekeydbg = -1, dump = -1;
    int list = -1;
    // 64 bits wide so that a program word with its top bit set stays positive and cannot be
    // mistaken for the unread mark.
    int64_t pick = -1;   // FP_PICK's fp, 0 when unset
    // HASHDBG: builds per program.
    uint32_t hash_fp[k_hash_programs];
    // Parallel to hash_fp: entry i counts the builds of the program in hash_fp[i].
    uint32_t hash_builds[k_hash_programs];
    uint32_t hash_n;
    // CUBEKEYDBG: pairs seen.
    uint32_t cube_fp[k_cube_pairs], cube_mask[k_cube_pairs];
    uint32_t cube_n;
    // RSX_WPOS_DBG: programs reported.
    rsx_fp_wpos_list wpos;
    // dumps counts the texts written to fp_dump.hlsl; picked becomes 1 once duck_fp.hlsl was
    // attempted, so it is not written again.
    uint32_t dumps, picked;
};
fp_debug_file s_fd;

// The per-process message limits.
struct fp_debug_messages {
    // The limits apply to the log lines alone. An edit is made before its take() is asked, so
    // programs go on being changed after the messages stop.
    host_log_first miss{12};
    host_log_first kill{8};
    host_log_first show{8};
    host_log_first id{8};
    host_log_first tex{8};
};
fp_debug_messages s_msg;

// The switches read once are read on the first build; those read live on
// every build, so that a debugger may change them while the title runs.
struct fp_debug_switches {
    host_switch hashdbg{"HASHDBG", host_switch_kind::integer, host_floor::shaders, "0",
                        "nonzero: every 200th build of one fragment program prints how often it was built"};
    host_switch psomissdbg{"PSOMISSDBG", host_switch_kind::integer, host_floor::shaders, "0",
                           "nonzero: a build of a program with cached pipelines prints which key fields differ "
                           "(12 lines)"};
    host_switch cubekeydbg{"CUBEKEYDBG", host_switch_kind::integer, host_floor::shaders, "0",
                           "nonzero: prints each new pair of fragment program and cube-map units (64 pairs)"};
    host_switch dump{"FP_DUMP", host_switch_kind::integer, host_floor::shaders, "off",
                     "writes the first N built fragment texts (4 when below 2) to fp_dump.hlsl"};
    host_switch pick{"FP_PICK", host_switch_kind::integer, host_floor::shaders, "0",
                     "hexadecimal program word: its fragment text is written to duck_fp.hlsl once"};
    host_switch list{"FP_LIST", host_switch_kind::flag, host_floor::shaders, "off",
                     "prints one line per fragment pipeline build"};
    host_switch one{"FP_ONE", host_switch_kind::integer, host_floor::shaders, "0",
                    "hexadecimal program word whose fragment output becomes white; read on every build"};
    host_switch kill{"FP_KILL", host_switch_kind::integer, host_floor::shaders, "0",
                     "hexadecimal program word whose fragments are all discarded; read on every build"};
    host_switch show{"FP_SHOW", host_switch_kind::text, host_floor::shaders, "",
                     "an HLSL expression that replaces the fragment output's colour; read on every build"};
    host_switch tex_fp{"FP_TEX_FP", host_switch_kind::integer, host_floor::shaders, "0",
                       "hexadecimal program word that FP_SHOW and FP_TEX apply to alone (0: every program)"};
    host_switch idcolor{"FP_IDCOLOR", host_switch_kind::flag, host_floor::shaders, "off",
                        "every fragment program outputs a colour made from its program word; read on every build"};
    host_switch tex{"FP_TEX", host_switch_kind::integer, host_floor::shaders, "off",
                    "set: the fragment output becomes a sample of this texture unit (0..3); read on every build"};
    host_switch tex_uv{"FP_TEX_UV", host_switch_kind::flag, host_floor::shaders, "off",
                       "FP_TEX samples the texture's centre instead of the first coordinate set"};
    host_switch force{"FP_FORCE", host_switch_kind::flag, host_floor::shaders, "off",
                      "every fragment program outputs magenta; read on every build"};
};
HOST_SWITCHES(fp_debug_switches) s_sw;

void fp_debug_forget()
{
    // Puts the read-once switches back to -1 and the lists and counts to zero, so the next build
    // reads the switches again and programs already reported can be reported anew.
    s_fd = {};
    for (host_log_first* m : {&s_msg.miss, &s_msg.kill, &s_msg.show, &s_msg.id, &s_msg.tex})
        m->reset();
}

// Reads a numeric switch on first use and keeps the result in *v.
int64_t int_switch(int64_t* v, const host_switch& sw)
{
    if (*v < 0) {
        // A negative reading is stored as 1: kept as it is, it would look unread and be fetched
        // again on every build.
        const int64_t n = sw.on() ? sw.int_or(10, 0) : 0;
        *v = n < 0 ? 1 : n;   // any nonzero reading is on
    }
    return *v;
}

// The fp a per-build hexadecimal switch names, 0 when unset.
uint32_t live_fp(const host_switch& sw)
{
    // Base 16 accepts the word with or without a leading 0x. Text without hexadecimal digits gives
    // 0, the same as an unset switch.
    const char* s = sw.live();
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
    // Only the first occurrence is replaced.
    char* p = strstr(text, at);
    char* end = p ? strchr(p, ';') : nullptr;
    if (!end)
        return false;
    // The ";" is not part of the old length and stays in place, so the replacement must come
    // without one. Turning "_po.c0 = r[0]" (13 characters) into "_po.c0 = (1.0).xxxx" (19) makes
    // the text 6 longer.
    const size_t len = strlen(text), old = size_t(end - p), n = strlen(with);
    if (len - old + n + 1 > cap)
        return false;
    // The tail, with its terminating zero, has to move before the new text is copied, or a longer
    // replacement would overwrite it.
    memmove(p + n, end, len - size_t(end - text) + 1);
    memcpy(p, with, n);
    return true;
}

// Opens a gap of strlen(s) bytes at `at`, which must point into text, and fills it. False means
// the text was not touched.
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
    // The callers' expression buffers hold at most 320 bytes, so the prefix and the expression fit
    // here uncut.
    char stmt[512];
    snprintf(stmt, sizeof stmt, "_po.c0 = %s", expr);
    // The second way is tried when the statement is absent and also when its replacement did not
    // fit.
    return replace_statement(text, cap, "_po.c0 = ", stmt) || fp_override_output(text, cap, expr) == 1;
}

// Writes two pieces in a row, so the shader text needs no formatting buffer. A file that cannot be
// opened is skipped without a message.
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
    const char* s = rsx_shaders_switch_rsx_wpos_dbg().live();
    rsx_fp_wpos_list& w = s_fd.wpos;
    // The search includes the argument input.position, so a macro definition such as
    // "_rsx_wpos(p)" does not count as a use. Each program is reported once, and a full list ends
    // the reports.
    if (!s || (!strstr(text, "_rsx_wpos(input.position)") && !strstr(text, "_rsx_wpos_s(input.position)")) ||
        contains_fp(w.fp, w.count, fp) || w.count == RSX_FP_WPOS_PROGRAMS)
        return;
    w.fp[w.count++] = fp;
    host_log(rsx_log_wpos, "fp=0x%08X reads WPOS%c", fp, 10);
    // A value that begins with 2 also prints the whole shader text.
    if (s[0] == '2')
        host_log_raw(host_log_stream::err, "%s%c", text, 10);
}

void dumps(const char* text, uint32_t fp, const rsx_fp_guest_bytes& program, int32_t instrs)
{
    if (s_sw.dump.on()) {
        // The count is settled on the first dump: "10" allows ten texts, while "1" falls below 2
        // and becomes 4.
        if (s_fd.dump < 0) {
            const int64_t n = s_sw.dump.int_or(10, 0);
            s_fd.dump = n < 2 ? 4 : n;
        }
        if (s_fd.dumps < s_fd.dump) {
            char head[256];
            int n = snprintf(head, sizeof head, "/* fp_addr=0x%08X vmoff=0x%08X raw:", fp, program.ea);
            // Adds at most 32 program bytes of three characters each. The loop also ends on a
            // failed or full write, which keeps the remaining size from going below zero.
            for (uint32_t i = 0; i < 32 && i < program.len && n > 0 && size_t(n) < sizeof head; i++)
                n += snprintf(head + n, sizeof head - size_t(n), " %02X", program.data[i]);
            // The first dump empties the file and later ones append. The second piece closes the
            // comment that head opened, so the file remains readable as HLSL.
            write_file("fp_dump.hlsl", s_fd.dumps == 0 ? "wb" : "ab", head, " */\n");
            write_file("fp_dump.hlsl", "ab", text, "\n");
            s_fd.dumps++;
        }
    }
    if (s_fd.pick < 0)
        s_fd.pick = s_sw.pick.on() ? int64_t(s_sw.pick.uint_or(16, 0)) : 0;
    // Only the first build of the picked program is written; later variants of it are ignored.
    if (s_fd.pick && uint32_t(s_fd.pick) == fp && !s_fd.picked) {
        s_fd.picked = 1;
        char head[96];
        snprintf(head, sizeof head, "/* fp_addr=0x%08X, %d instrs */", fp, instrs);
        write_file("duck_fp.hlsl", "wb", head, text);
        host_log(rsx_log_duck_fp, "wrote duck_fp.hlsl (fp=0x%08X, %d instrs)%c", fp, instrs, 10);
    }
}

} // namespace

HOST_STATE_UNIT(rsx_fp_debug, host_floor::shaders, fp_debug_forget);

// Returns the live list and not a copy: later builds add to it and fp_debug_forget empties it.
const rsx_fp_wpos_list& rsx_fp_wpos_view()
{
    return s_fd.wpos;
}

// Takes the key of a pipeline about to be built and feeds three independent reports.
void fp_debug_miss(const pso_key& key)
{
    if (int_switch(&s_fd.hashdbg, s_sw.hashdbg)) {
        uint32_t i = 0;
        // Finds the program's slot, or stops at hash_n when it has none. A new program takes that
        // slot if one of the 32 is free; otherwise i stays equal to hash_n and the build is not
        // counted.
        while (i < s_fd.hash_n && s_fd.hash_fp[i] != key.fp)
            i++;
        if (i == s_fd.hash_n && s_fd.hash_n < k_hash_programs)
            s_fd.hash_fp[s_fd.hash_n++] = key.fp;
        // Prints at 200, 400, 600 and so on, so a program that is rebuilt all the time shows up
        // without flooding the log.
        if (i < s_fd.hash_n && ++s_fd.hash_builds[i] % 200 == 0)
            host_log(rsx_log_hashdbg, "fp=0x%X has produced %u distinct compiles%c", key.fp, s_fd.hash_builds[i], 10);
    }
    // The limit is looked at before the cache is walked, which spares the search once all lines
    // are used. take() is called only for an entry of the same program, so programs without one
    // use up no line.
    if (int_switch(&s_fd.psomissdbg, s_sw.psomissdbg) && s_msg.miss.taken() < s_msg.miss.limit()) {
        const rsx_fp_pipelines& c = rsx_fp_pipelines_view();
        for (int32_t i = 0; i < c.pso_count; i++) {
            const pso_key& e = c.pso_cache[i].key;
            if (e.fp != key.fp)
                continue;
            if (s_msg.miss.take())
                host_log(rsx_log_psomiss, "fp=0x%X differs:%s%s%s%s%s%s%s%s%c", key.fp,
                         e.vs_slot != key.vs_slot ? " vs_idx" : "", e.vs_hash != key.vs_hash ? " vs_hash" : "",
                         e.gen != key.gen ? " gen" : "", e.blend != key.blend ? " blend" : "",
                         e.rt_count != key.rt_count ? " nrt" : "", e.rt_format != key.rt_format ? " rtfmt" : "",
                         e.ucode_hash != key.ucode_hash ? " ucode_hash" : "",
                         e.cube_mask != key.cube_mask ? " cube_mask" : "", 10);
            // Only the first cached entry of the program is compared, so the fields named are the
            // differences from that one and not from the closest match.
            break;
        }
    }
    // Once 64 pairs are known the report ends. A pair already seen returns from the whole
    // function, so this has to remain the last of the three reports.
    if (int_switch(&s_fd.cubekeydbg, s_sw.cubekeydbg) && s_fd.cube_n < k_cube_pairs) {
        for (uint32_t i = 0; i < s_fd.cube_n; i++)
            if (s_fd.cube_fp[i] == key.fp && s_fd.cube_mask[i] == key.cube_mask)
                return;
        s_fd.cube_fp[s_fd.cube_n] = key.fp;
        s_fd.cube_mask[s_fd.cube_n++] = key.cube_mask;
        host_log(rsx_log_cubekey, "fp=0x%X cube_mask=0x%X (distinct pairs=%d)%c", key.fp, key.cube_mask,
                 int(s_fd.cube_n), 10);
    }
}

// Reports and dumps come before the FP_ONE, FP_KILL and FP_SHOW edits, so the files and the
// printed size show the program without them.
void fp_debug_after_fixups(char* text, uint32_t cap, uint32_t fp, const rsx_fp_guest_bytes& program, int32_t instrs)
{
    report_wpos(text, fp);
    fp_apply_shadow_dbg(text, cap);
    if (s_fd.list < 0)
        s_fd.list = s_sw.list.on() ? 1 : 0;
    // The frame counter is an optional callback; without one the line says frame 0.
    if (s_fd.list)
        host_log(rsx_log_fp_list, "fp=0x%08X instrs=%d hlsl=%u bytes frame=%llu%c", fp, instrs,
                 uint32_t(strlen(text)), (unsigned long long)(rsx_gpu().frame_count ? rsx_gpu().frame_count() : 0),
                 10);
    dumps(text, fp, program, instrs);
    // Works only on texts that assign _po.c0, as there is no second way here.
    if (live_fp(s_sw.one) == fp)
        replace_statement(text, cap, "_po.c0 = ", "_po.c0 = (1.0).xxxx");
    if (live_fp(s_sw.kill) == fp) {
        // Puts the discard in front of the output's declaration. Texts without one get it as the
        // first statement of main: the search finds the entry line, then its "{" and line end, and
        // the 2 steps over both.
        char* at = strstr(text, "PSOut _po;");
        if (!at) {
            char* m = strstr(text, " main(PSInput input)");
            at = m ? strstr(m, "{\n") : nullptr;
            at = at ? at + 2 : nullptr;
        }
        if (at && insert_at(text, cap, at, "discard; ") && s_msg.kill.take())
            host_log(rsx_log_fp_kill, "fp=0x%X discards%c", fp, 10);
    }
    const char* show = s_sw.show.live();
    const uint32_t only = live_fp(s_sw.tex_fp);
    if (show && *show && (!only || only == fp)) {
        char expr[320];
        // The expression must have x, y and z components; alpha is fixed at 1. FP_SHOW set to
        // "h[0]" gives "float4((h[0]).xyz, 1.0)".
        snprintf(expr, sizeof expr, "float4((%s).xyz, 1.0)", show);
        if (override_with(text, cap, expr) && s_msg.show.take())
            host_log(rsx_log_fp_show, "fp=0x%X output replaced with %s%c", fp, show, 10);
    }
}

void fp_debug_last(char* text, uint32_t cap, uint32_t fp)
{
    if (s_sw.idcolor.live()) {
        // Mixes the bits so that neighbouring program words get clearly different colours, and the
        // same word has the same colour in every run.
        uint32_t h = fp * 0x9E3779B1u;
        h ^= h >> 13;
        h *= 0x5BD1E995u;
        h ^= h >> 15;
        // Each channel keeps seven hashed bits and lies between 128 and 255, so no program turns
        // out dark. Program word 0 hashes to 0 and gives 128 three times, printed as 0.502. Two
        // words can share a colour, so the log line names both word and colour.
        const uint32_t r = ((h >> 16) & 0xFF) | 0x80, g = ((h >> 8) & 0x7F) + 128, b = (h & 0x7F) + 128;
        char expr[96];
        snprintf(expr, sizeof expr, "float4(%.3f,%.3f,%.3f,1.0)", r / 255.0, g / 255.0, b / 255.0);
        if (override_with(text, cap, expr) && s_msg.id.take())
            host_log(rsx_log_fp_id, "fp=0x%X -> rgb(%u,%u,%u)%c", fp, r, g, b, 10);
    }
    const char* tex = s_sw.tex.live();
    const uint32_t only = live_fp(s_sw.tex_fp);
    // Comes after the identity colour, so with both switches set the texture sample replaces it
    // where the edit fits.
    if (tex && (!only || only == fp)) {
        int u = atoi(tex);
        // Numbers outside 0 to 3 fall back to unit 0, and so does text that is no number: "7"
        // samples unit 0.
        u = u < 0 || u >= 4 ? 0 : u;
        // The texture as the text declares it: one array, or one by one.
        char name[16], expr[128];
        // The name has to match the declaration in this very text, or the edited shader would not
        // compile.
        snprintf(name, sizeof name, strstr(text, "rsx_tex[16]") ? "rsx_tex[%d]" : "rsx_tex%d", u);
        if (s_sw.tex_uv.live())
            snprintf(expr, sizeof expr, "%s.Sample(rsx_samp[%d], float2(0.5, 0.5))", name, u);
        else
            snprintf(expr, sizeof expr, "%s.Sample(rsx_samp[%d], input.tc0.xy * rsx_texscale[%d].xy)", name, u, u);
        if (override_with(text, cap, expr) && s_msg.tex.take())
            host_log(rsx_log_fp_tex, "program 0x%X rewritten to sample unit %d%c", fp, u, 10);
    }
    if (s_sw.force.live()) {
        char* at = strstr(text, "return r[0]");
        const size_t from = strlen("return r[0]"), to = strlen("return float4(1,0,1,1)");
        // The new text is 11 characters longer than the old. Whatever follows "r[0]", such as the
        // ";", is kept and moved up.
        if (at && strlen(text) - from + to + 1 <= cap) {
            memmove(at + to, at + from, strlen(at + from) + 1);
            memcpy(at, "return float4(1,0,1,1)", to);
        } else if (!at) {
            // Used only when the text has no such return; a return that was found but has no room
            // to grow leaves the text unchanged.
            fp_override_output(text, cap, "float4(1,0,1,1)");
        }
    }
}

void rsx_fp_debug_reset_for_tests()
{
    fp_debug_forget();
}
