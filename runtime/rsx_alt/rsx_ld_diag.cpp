// The live-draw renderer's diagnostics: the device-removed report with the
// draw history, the debug-layer drain, the vertex-state line, the dumps and
// captures that hang off the present, and the probes of the title's memory.
// None of it changes what is drawn; every switch is read once (the handle
// caches it), and every picture goes through ld_dump_surface_ppm.
//
// The guest-memory probes read words the title keeps (table bases, ring
// offsets, pointers): every address is summed in 32 bits and read through the
// checked guest words, so a wild pointer reads zeros instead of host memory
// past the guest space.
#include "runtime/host/host_clock.h"
#include "runtime/host/host_dir.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_alt/rsx_alt_log.h"
#include "runtime/rsx_alt/rsx_ld_blit.h"
#include "runtime/rsx_alt/rsx_ld_diag.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_live_draw.h"
#include "runtime/spu/spu_frontier.h"
#include "runtime/spu/spu_validation_marks.h"
#include "runtime/vm/vm_guest_words.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Each integer default is repeated as the second argument of int_or where the switch is read, so a
// changed default has to be changed in both places. Text switches count as off while they are
// empty.
struct diag_switches {
    host_switch surf_dump{"LD_SURF_DUMP", host_switch_kind::text, host_floor::renderer, "",
                          "folder: the live-draw renderer writes every used surface once, at LD_SURF_DUMP_FRAME"};
    // This is the one integer read with base 0 instead of 10, so 0x4B0 and 1200 name the same
    // frame.
    host_switch surf_dump_frame{"LD_SURF_DUMP_FRAME", host_switch_kind::integer, host_floor::renderer, "1200",
                                "the frame of the LD_SURF_DUMP pictures (any base)"};
    // Needs PS1_PC as well: the flag it waits for is set in ld_diag_guest_probes, which returns at
    // once when PS1_PC is off. A set LD_SURF_DUMP_GATE takes precedence over it.
    host_switch surf_dump_on_vram{"LD_SURF_DUMP_ON_VRAM", host_switch_kind::flag, host_floor::renderer, "off",
                                  "LD_SURF_DUMP waits for the guest-memory probes to see the picture memory filled"};
    // While this names a file, LD_SURF_DUMP_FRAME and LD_SURF_DUMP_ON_VRAM are not looked at.
    host_switch surf_dump_gate{"LD_SURF_DUMP_GATE", host_switch_kind::text, host_floor::renderer, "",
                               "file: LD_SURF_DUMP dumps once each time the file appears"};
    host_switch frame_dump{"LD_FRAME_DUMP", host_switch_kind::text, host_floor::renderer, "",
                           "folder: the live-draw renderer writes every LD_FRAME_DUMP_EVERY-th presented surface"};
    host_switch frame_dump_every{"LD_FRAME_DUMP_EVERY", host_switch_kind::integer, host_floor::renderer, "300",
                                 "presents between LD_FRAME_DUMP pictures (below 1: 300)"};
    host_switch frame_dump_from{"LD_FRAME_DUMP_FROM", host_switch_kind::integer, host_floor::renderer, "0",
                                "the first frame LD_FRAME_DUMP counts"};
    host_switch present_dbg{"LD_PRESENT_DBG", host_switch_kind::flag, host_floor::renderer, "off",
                            "counts presents of a surface cleared after its last draw (a line every 256 presents)"};
    host_switch parity_diag{"RSX_PARITY_DIAG", host_switch_kind::text, host_floor::renderer, "",
                            "with RSX_VALIDATION_DIR: the dialogue and movement capture sequences"};
    host_switch validation_dir{"RSX_VALIDATION_DIR", host_switch_kind::text, host_floor::renderer, "",
                               "folder of the live-draw renderer's validation captures"};
    host_switch movement_proof{"RSX_MOVEMENT_PROOF", host_switch_kind::flag, host_floor::renderer, "off",
                               "with RSX_VALIDATION_DIR: the movement-proof captures and probes"};
    host_switch movement_delay{"RSX_MOVEMENT_PROOF_DELAY_MS", host_switch_kind::integer, host_floor::renderer,
                               "780000", "ms after the automatic start before the movement probes"};
    // Too small an interval is raised to the minimum, so 5000 acts as 30000, whereas zero or a
    // negative value turns the probes off.
    host_switch movement_interval{"RSX_MOVEMENT_PROBE_INTERVAL_MS", host_switch_kind::integer, host_floor::renderer,
                                  "0", "ms between movement probes (0 none; below 30000: 30000)"};
    host_switch validation_capture{"RSX_VALIDATION_CAPTURE", host_switch_kind::flag, host_floor::renderer, "off",
                                   "with RSX_VALIDATION_DIR: the four labelled captures after the reference mesh"};
    host_switch ps1_pc{"PS1_PC", host_switch_kind::flag, host_floor::renderer, "off",
                       "the live-draw renderer's probes of the title's memory, once per fps interval"};
    host_switch ps1_events{"PS1_EVENTS", host_switch_kind::flag, host_floor::renderer, "off",
                           "with PS1_PC: the event table, once at the third interval"};
    host_switch ps1_gp0hist{"PS1_GP0HIST", host_switch_kind::flag, host_floor::renderer, "off",
                            "with PS1_PC: the statistics of the last 64 ring packets"};
    host_switch ps1_ringdump{"PS1_RINGDUMP", host_switch_kind::flag, host_floor::renderer, "off",
                             "with PS1_PC: the last three ring packets (three times at most)"};
    host_switch ps1_vram_ready{"PS1_VRAM_READY", host_switch_kind::integer, host_floor::renderer, "20000",
                               "non-zero picture-memory words that mark it filled"};
    host_switch ps1_fbdump{"PS1_FBDUMP", host_switch_kind::text, host_floor::renderer, "",
                           "file: the picture memory once as a 1024x512 PPM"};
    host_switch ps1_fbdump_min{"PS1_FBDUMP_MIN", host_switch_kind::integer, host_floor::renderer, "20000",
                               "non-zero picture-memory words before PS1_FBDUMP writes"};
    host_switch rsx_dump{"RSX_DUMP", host_switch_kind::flag, host_floor::renderer, "off",
                         "the live-draw renderer's target as scratch/ld_frame_NN.ppm for frames 1 to 8"};
    host_switch rsx_dump_every{"RSX_DUMP_EVERY", host_switch_kind::integer, host_floor::renderer, "0",
                               "with RSX_DUMP: also every N-th frame"};
    host_switch a010_surface_dump{"RSX_A010_SURFACE_DUMP", host_switch_kind::flag, host_floor::renderer, "off",
                                  "the probe samples the fixed reference surfaces too"};
    // A value outside the range falls back to 16 instead of being clamped to the nearer end, so
    // 100 acts as 16 and not as 64.
    host_switch a010_surface_every{"RSX_A010_SURFACE_EVERY", host_switch_kind::integer, host_floor::renderer, "16",
                                   "frames between probe samples (1 to 64)"};
    host_switch a010_capture_once{"RSX_A010_CAPTURE_ONCE", host_switch_kind::flag, host_floor::renderer, "off",
                                  "the probe takes one sample and ends"};
};
HOST_SWITCHES(diag_switches) s_sw;

// These are matched against the surface offset alone, in either location, and only when
// RSX_A010_SURFACE_DUMP is on.
constexpr uint32_t A010_OFFSETS[5] = {0xE40000, 0x1440000, 0x1800000, 0x2710000, 0x2D10000};

// The members have no initialisers of their own: diag_reset clears them all together, so a new
// member starts at zero unless that function gives it another value.
struct diag_state {
    // Latch of ld_dump_dred: the first report sets it and later failures stay silent until the
    // state is reset.
    uint32_t dred_dumped;
    // A ring indexed by serial minus one and masked with LD_DRAW_HISTORY - 1, which works only
    // while that size is a power of two.
    ld_draw_history_record history[LD_DRAW_HISTORY];
    // Both the number of draws noted so far and the serial of the newest one. Serials start at 1,
    // so a cleared record with serial 0 can't be mistaken for a real draw.
    uint64_t history_total;
    // Set once the non-zero word count reaches PS1_VRAM_READY and kept from then on, even if the
    // picture memory is emptied later.
    uint32_t ps1_vram_ready;
    ld_vertex_diag_pso pso;
    uint32_t pipeline_count;
    // Dumps.
    bool surf_dump_done;
    // Counts presents from LD_FRAME_DUMP_FROM onwards, not pictures written; it also supplies the
    // number in the file name.
    uint32_t frame_dump_count;
    uint64_t presents_seen, blank_presents;
    // Probes.
    uint32_t probe_intervals;
    bool vram_ea_printed;
    uint32_t ring_dumps;
    bool fb_dumped;
    // Captures.
    int32_t parity_last_target;
    // The FIFO pointers at the previous present. If neither has moved, the title has queued
    // nothing new and the dialogue detector leaves its counts alone.
    uint32_t parity_last_get, parity_last_put;
    // The write generation each slot had when it was last presented, meaningful only where
    // parity_seen_valid is set; without that flag a generation of 0 would look already seen.
    uint32_t parity_seen_generation[LD_SURFACES];
    bool parity_seen_valid[LD_SURFACES];
    // Presents in a row that switched to another slot whose content had not been written since its
    // last showing.
    uint32_t dialogue_stable;
    // One bit per slot index, so LD_SURFACES must not exceed 64 or the shift would be undefined.
    uint64_t dialogue_targets;
    bool dialogue_armed;
    uint32_t dialogue_captures;
    uint32_t movement_frames, movement_captures;
    // Measured from the automatic start, like elapsed_since_start, and not a raw clock reading.
    uint64_t movement_last_probe_ms;
    uint32_t movement_probe_serial;
    bool validation_origin_known;
    // The flip count at which the root was first seen active; the four labelled captures are
    // offsets from it. It means nothing until validation_origin_known is set, since 0 could be a
    // real count.
    uint64_t validation_origin;
    bool validation_taken[4];
};
diag_state s_d;

void diag_reset()
{
    s_d = diag_state{};
    // Zero would be a valid slot, so "no present yet" needs its own value, which parity_sequences
    // tests with >= 0.
    s_d.parity_last_target = -1;
}

HOST_STATE_UNIT(rsx_ld_diag, host_floor::renderer, diag_reset);

unsigned long hr(gpu_result r)
{
    // Narrowing to 32 bits first stops a negative code from being sign-extended where unsigned
    // long has 64 bits: 0x80004005 prints as eight digits, not as 0xFFFFFFFF80004005.
    return static_cast<uint32_t>(r);
}

using ull = unsigned long long;

// "unknown:" and 0 for a dump that failed, else an empty prefix and the count.
struct nonblack_text {
    const char* prefix;
    ull count;
};
nonblack_text nonblack(int64_t n)
{
    // A failed dump thus shows up as "nonblack=unknown:0" in the log, which can be told apart from
    // a picture that really was all black, "nonblack=0".
    return n < 0 ? nonblack_text{"unknown:", 0} : nonblack_text{"", ull(n)};
}

bool used_slot(const ld_state& g, int slot)
{
    // The sign test has to come first, because the cast would turn -1 into a huge index; the
    // texture is read only after the index is known to be inside surface_count.
    return slot >= 0 && uint32_t(slot) < g.surface_count && g.surfaces[slot].texture;
}

// The slot that colour target A names (location and offset), -1 none.
int color_a_slot(const ld_state& g)
{
    rsx_dsp_surface sf;
    rsx_dsp_get_surface(&g.dispatch, &sf);
    // The first live match wins. Location 1 stands for main memory and 0 for the other one, so
    // both parts must agree: equal offsets in the two memories are different surfaces.
    for (uint32_t i = 0; i < g.surface_count && i < LD_SURFACES; ++i)
        if (g.surfaces[i].texture && g.surfaces[i].location == (sf.color_in_main[0] ? 1u : 0u) &&
            g.surfaces[i].offset == sf.color_offset[0])
            return int(i);
    return -1;
}

int64_t dump_slot(const char* path, int slot)
{
    ld_state& g = ld_g();
    // An unused slot gives the same -1 as a failed write, so callers may pass any slot, including
    // -1, and need only hand the result to nonblack.
    return used_slot(g, slot) ? ld_dump_surface_ppm(path, &g.surfaces[slot]) : -1;
}

std::string path_in(const char* folder, const char* name)
{
    std::string p(folder);
    // An empty folder stays empty, which leaves the name relative to the working directory; "out"
    // and "out/" both give "out/name".
    if (!p.empty() && p.back() != '/')
        p += '/';
    return p + name;
}

const char* severity_name(gpu_message_severity s)
{
    switch (s) {
    case gpu_message_severity_corruption:
        return "corruption";
    case gpu_message_severity_error:
        return "error";
    case gpu_message_severity_warning:
        return "warning";
    case gpu_message_severity_info:
        return "info";
    default:
        return "message";
    }
}

// ---- Guest-memory probes ---------------------------------------------------------------------

// A guest word through the checked words: 0 outside the guest space.
uint32_t gw(uint32_t ea)
{
    return vm_checked_load32(ea);
}

// The word the title's own code may be storing right now (the sampled pc).
uint32_t gw_racy(uint32_t ea)
{
    return vm_racy_load32(ea);
}

constexpr uint32_t PS1_PC_WORD = 0x0076C188;
constexpr uint32_t PS1_RING_POINTER = 0x001BC3E4;
constexpr uint32_t PS1_RING_BASE = 0x001BC418;
constexpr uint32_t PS1_RAM_POINTER = 0x001BC35C;
// Keeps a packet position inside 8 MiB. With an offset of 0x800100, stepping back 256 gives
// 0x800000, which the mask turns into 0, the start of the ring.
constexpr uint32_t PS1_RING_MASK = 0x7FFFFF;
constexpr uint32_t PS1_VRAM_OFFSET = 0x400000;
// Exactly 1024 x 512 pixels of two bytes; probe_fb_dump relies on this size when it walks the
// picture.
constexpr uint32_t PS1_VRAM_BYTES = 0x100000;

// The ring offset the pointer addresses; 0 (no ring) when the pointer is 0.
uint32_t ring_offset(bool* have)
{
    const uint32_t ptr = gw(PS1_RING_POINTER);
    *have = ptr != 0;
    // Two loads are needed: the fixed address holds a pointer, and the word it points to is the
    // offset. An offset of 0 is possible with a valid pointer, so callers must test the flag and
    // not the result.
    return ptr ? gw(ptr) : 0;
}

void probe_events()
{
    // The base itself is used as loaded, while the words found beneath it are byte-swapped after
    // the load because they are kept in the opposite byte order.
    const uint32_t r = gw(PS1_RAM_POINTER);
    const uint32_t t = __builtin_bswap32(gw(r + 288u));
    const uint32_t size = __builtin_bswap32(gw(r + 292u));
    host_log(rsx_alt_log_ps1ev, "ram=0x%08X  EvCB tbl=0x%08X size=%u\n", r, t, size);
    // Only the low 21 bits of the table address count, an offset within 2 MiB: 0xA000E000 becomes
    // 0xE000 and is then added to the base.
    const uint32_t table = r + (t & 0x1FFFFFu);
    // Testing the unswapped word is enough, since swapping bytes can't make zero out of anything
    // else. Without this check a handle would be resolved against the base itself.
    const bool have_table = gw(r + 288u) != 0;
    for (uint32_t slot = 0xB218; slot <= 0xB228; slot += 4) {
        const uint32_t handle = __builtin_bswap32(gw(r + slot));
        char line[256];
        int n = std::snprintf(line, sizeof line, "  slot 0x%04X handle=0x%08X", slot, handle);
        // A handle is followed only if its top byte is 0xF1; its low 16 bits are then the entry
        // index. 0xF1000003 gives index 3, and with 28-byte entries that lies 84 bytes into the
        // table. Other values are printed without being resolved.
        if (have_table && (handle >> 24) == 0xF1) {
            const uint32_t idx = handle & 0xFFFF;
            const uint32_t e = table + 28u * idx;
            std::snprintf(line + n, sizeof line - size_t(n),
                          "  idx=%u class=0x%08X status=0x%08X spec=0x%08X mode=0x%08X", idx,
                          __builtin_bswap32(gw(e)), __builtin_bswap32(gw(e + 4u)), __builtin_bswap32(gw(e + 8u)),
                          __builtin_bswap32(gw(e + 12u)));
        }
        host_log(rsx_alt_log_ps1ev, "%s\n", line);
    }
    const uint32_t entries = size / 28;
    // The size comes from guest memory and may be garbage, so the walk stops at 32 entries. A size
    // of 448 gives 16 entries, all of which are walked.
    const uint32_t walk = entries < 32 ? entries : 32;
    uint32_t used = 0;
    for (uint32_t i = 0; i < walk; ++i) {
        const uint32_t e = table + 28u * i;
        uint32_t w[5];
        for (uint32_t k = 0; k < 5; ++k)
            w[k] = __builtin_bswap32(gw(e + 4u * k));
        // An entry counts as free when its first two words are both zero; the other three are not
        // considered.
        if (!w[0] && !w[1])
            continue;
        ++used;
        host_log(rsx_alt_log_ps1ev, "  EvCB[%2u] class=0x%08X status=0x%08X spec=0x%08X mode=0x%08X func=0x%08X\n",
                 i, w[0], w[1], w[2], w[3], w[4]);
    }
    host_log(rsx_alt_log_ps1ev, "  %u of %u EvCB entries in use\n", used, entries);
}

// Walks backwards from the write offset in 256-byte steps, newest packet first. The caller demands
// an offset of at least 0x4000, which is 64 times 256, so the subtraction can't go below zero.
void probe_gp0_history(uint32_t offset, uint32_t base)
{
    uint32_t types[8] = {}, classes[8] = {};
    for (uint32_t j = 1; j <= 64; ++j) {
        const uint32_t pkt = base + ((offset - 256u * j) & PS1_RING_MASK);
        ++types[gw(pkt) & 7];
        bool fill_seen = false;
        // Covers the 60 words after the 16-byte packet header. Words are sorted by their top three
        // bits without parsing command lengths, so operands are counted along with commands and
        // the result is a rough profile: 0x64808080 >> 29 is 3, a rect.
        for (uint32_t off = 16; off <= 252; off += 4) {
            const uint32_t w = gw(pkt + off);
            // Zero words would all land in class 0 and drown the real misc commands.
            if (w)
                ++classes[w >> 29];
            // The limit of 244 keeps the two operand words at +4 and +8 inside the packet, the
            // last one at 252. Only the first match in a packet is logged, to keep the output
            // short.
            if (!fill_seen && off <= 244 && (w >> 24) == 2) {
                fill_seen = true;
                host_log(rsx_alt_log_gp0fill, "pkt+0x%X cmd=%08X xy=%08X wh=%08X\n", off, w, gw(pkt + off + 4u),
                         gw(pkt + off + 8u));
            }
        }
    }
    char line[256];
    int n = std::snprintf(line, sizeof line, "last 64 pkts types[");
    for (uint32_t t : types)
        n += std::snprintf(line + n, sizeof line - size_t(n), "%u ", t);
    host_log(rsx_alt_log_gp0hist, "%s] words: misc=%u POLY=%u line=%u rect=%u xfer=%u %u %u %u\n", line, classes[0],
             classes[1], classes[2], classes[3], classes[4], classes[5], classes[6], classes[7]);
}

void probe_ring_dump(uint32_t offset, uint32_t base)
{
    // Oldest packet first, so the lines read in the order the packets were written. The caller has
    // checked that the offset is above 767, enough for the largest step back.
    for (uint32_t back : {768u, 512u, 256u}) {
        const uint32_t pkt = base + ((offset - back) & PS1_RING_MASK);
        char line[256];
        int n = std::snprintf(line, sizeof line, "pkt@0x%08X type=%u:", pkt, gw(pkt));
        // Twelve words of nine characters each, 108 in all, which fits the line buffer together
        // with the heading.
        for (uint32_t off = 16; off <= 60; off += 4)
            n += std::snprintf(line + n, sizeof line - size_t(n), " %08X", gw(pkt + off));
        host_log(rsx_alt_log_ring, "%s\n", line);
    }
}

// Expands 15-bit pixels to 8 bits per channel. The file is opened in binary mode because the pixel
// rows follow the text header directly and must not go through newline translation.
void probe_fb_dump(const char* path, const uint8_t* vram)
{
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return;
    host_file_printf(f, "P6\n1024 512\n255\n");
    std::vector<uint8_t> row(1024 * 3);
    for (uint32_t y = 0; y < 512; ++y) {
        for (uint32_t x = 0; x < 1024; ++x) {
            uint16_t px;
            // Copying the two bytes avoids an unaligned or aliased read through a uint8_t pointer.
            std::memcpy(&px, vram + (size_t(y) * 1024 + x) * 2, 2);
            // Red sits in bits 10 to 14 and blue in the lowest five. Scaling by 255/31 maps the
            // full range: 31 becomes 255 and 16 becomes 131, so 0x7C00 is written as 255, 0, 0.
            row[x * 3 + 0] = uint8_t(((px >> 10) & 31) * 255 / 31);
            row[x * 3 + 1] = uint8_t(((px >> 5) & 31) * 255 / 31);
            row[x * 3 + 2] = uint8_t((px & 31) * 255 / 31);
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
}

// ---- Captures ---------------------------------------------------------------------------------

void parity_capture(const char* phase, uint32_t serial, uint32_t buffer, int slot)
{
    ld_state& g = ld_g();
    const char* folder = s_sw.validation_dir.text();
    // The caller has already advanced its serial by now, so an unused slot uses up one of the
    // sixteen captures and leaves a gap in the file numbers.
    if (!folder || !*folder || !used_slot(g, slot))
        return;
    const ld_surface& sf = g.surfaces[slot];
    char name[160];
    // The phase and the zero-padded serial come first so that a sorted listing keeps capture
    // order; the rest ties the picture to the flip, slot and write generation in the log line.
    std::snprintf(name, sizeof name, "%s_%03u_flip_%llu_buf_%u_surface_%u_write_%u_kind_%u.ppm", phase, serial,
                  ull(g.ctr.flip_requested), buffer, uint32_t(slot), sf.generation, sf.content);
    const std::string path = path_in(folder, name);
    // The dump has to precede the log line, which reports its non-black count and reads
    // last_dump_fingerprint.
    const nonblack_text nb = nonblack(dump_slot(path.c_str(), slot));
    host_log(rsx_alt_log_parity_capture,
             "phase=%s serial=%u flip=%llu buffer=%u surface=%u resource=%u write=%u kind=%u draw=%u clear=%u "
             "copy=%u blit=%u resolve=%u other=%u guest_blit=%u present_copy=%u get=%08X put=%08X cb=%u vb=%u "
             "srv=%u groups=%llu drop_ring=%llu cb_recycles=%llu frame_cb_recycles=%u hash=%016llX "
             "nonblack=%s%llu path=%s\n",
             phase, serial, ull(g.ctr.flip_requested), buffer, uint32_t(slot), sf.resource_serial, sf.generation,
             sf.content, sf.draw_generation, sf.clear_generation, sf.copy_generation, sf.blit_generation,
             sf.resolve_generation, sf.other_generation, sf.guest_blit_generation, sf.present_copy_generation,
             g.ctr.fifo_get, g.ctr.fifo_put, uint32_t(g.vertex_constant_ring.used), uint32_t(g.vertex_ring.used),
             g.srv_tables_used, ull(g.ctr.stats[6]), ull(g.ctr.stats[12]), ull(g.ctr.vertex_constant_ring_recycles),
             uint32_t(g.ctr.frame_vertex_constant_ring_recycles), ull(g.ctr.last_dump_fingerprint), nb.prefix,
             nb.count, path.c_str());
}

uint64_t elapsed_since_start()
{
    const uint64_t start = kq_auto_start_tick();
    // Zero stands for "not started", so every wait measured with this stays pending until there is
    // a start tick.
    return start ? host_clock_ms() - start : 0;
}

// Runs on each present while parity captures are on. It first decides whether to arm the dialogue
// sequence, then takes one capture per present for the running sequence, and last remembers this
// present for the next comparison.
void parity_sequences(uint32_t buffer, int slot)
{
    ld_state& g = ld_g();
    const int32_t phase = kq_movement_proof_phase();
    const uint64_t elapsed = elapsed_since_start();
    const bool in_table = slot >= 0 && slot < int(LD_SURFACES);
    const uint32_t generation = in_table ? g.surfaces[slot].generation : 0;
    // True when the slot has been shown before and has not been written since. Slots outside the
    // table can't qualify.
    const bool same = in_table && s_d.parity_seen_valid[slot] && s_d.parity_seen_generation[slot] == generation;
    const uint64_t recycles = g.ctr.frame_vertex_constant_ring_recycles;
    // The dialogue sequence is armed once per run: a non-zero capture count shuts this branch
    // afterwards. From 300 s it needs ring recycles in the current frame; from 420 s the
    // stable-picture test below can arm it as well.
    if (phase == 0 && s_d.dialogue_captures == 0 && !s_d.dialogue_armed &&
        (elapsed >= 420000 || (elapsed >= 300000 && recycles))) {
        if (recycles) {
            s_d.dialogue_armed = true;
            host_log(rsx_alt_log_parity_diag,
                     "DIALOGUE HIGH-DRAW TRIGGER elapsed_ms=%llu frame_recycles=%u total_recycles=%llu "
                     "drop_ring=%llu frame=%u flip=%llu\n",
                     ull(elapsed), uint32_t(recycles), ull(g.ctr.vertex_constant_ring_recycles),
                     ull(g.ctr.stats[12]), g.ctr.frames, ull(g.ctr.flip_requested));
        } else {
            // A repeated present with no new FIFO work says nothing about the title's state, so it
            // neither adds to the stable count nor breaks it.
            if (g.ctr.fifo_get != s_d.parity_last_get || g.ctr.fifo_put != s_d.parity_last_put) {
                // Looks for a title flipping between finished buffers. If slots 2 and 3 alternate
                // with unchanged generations, each present adds one to the count and the mask
                // becomes binary 1100.
                if (s_d.parity_last_target >= 0 && slot != s_d.parity_last_target && same) {
                    ++s_d.dialogue_stable;
                    if (in_table)
                        s_d.dialogue_targets |= uint64_t(1) << slot;
                } else {
                    // The same slot twice, or fresh content, starts the run again with only the
                    // current slot in the mask.
                    s_d.dialogue_stable = 0;
                    s_d.dialogue_targets = in_table ? uint64_t(1) << slot : 0;
                }
            }
            // Two different slots and twelve stable presents in a row are both required, so a
            // short pause can't trigger the captures.
            if (__builtin_popcountll(s_d.dialogue_targets) >= 2 && s_d.dialogue_stable >= 12) {
                s_d.dialogue_armed = true;
                host_log(rsx_alt_log_parity_diag,
                         "DIALOGUE TRIGGER elapsed_ms=%llu stable=%u targets=%016llX drop_ring=%llu frame=%u "
                         "flip=%llu\n",
                         ull(elapsed), s_d.dialogue_stable, ull(s_d.dialogue_targets), ull(g.ctr.stats[12]),
                         g.ctr.frames, ull(g.ctr.flip_requested));
            }
        }
    }
    // Placed after the arming code so that the present which triggers the sequence is also its
    // first picture, serial 1.
    if (s_d.dialogue_armed) {
        parity_capture("dialogue", ++s_d.dialogue_captures, buffer, slot);
        if (s_d.dialogue_captures >= 16) {
            // Only the armed flag is cleared. The capture count stays at 16, and that keeps the
            // branch above from arming again.
            s_d.dialogue_armed = false;
            kq_frontier_trace_dump(5);
            host_log(rsx_alt_log_parity_diag, "DIALOGUE COMPLETE captures=16 frame=%u flip=%llu\n", g.ctr.frames,
                     ull(g.ctr.flip_requested));
        }
    }
    // The phase was read at the top of the function and this runs before movement_proof in the
    // same present, so a step from 3 to 4 made there is first seen here on the following present.
    if (phase == 4) {
        ++s_d.movement_frames;
        if (s_d.movement_captures < 16) {
            parity_capture("movement", ++s_d.movement_captures, buffer, slot);
            if (s_d.movement_captures == 16)
                kq_frontier_trace_dump(6);
        }
        // The frame count goes on after the sixteen pictures and the equality fires once, on the
        // 120th present spent in phase 4.
        if (s_d.movement_frames == 120) {
            kq_frontier_trace_dump(7);
            host_log(rsx_alt_log_parity_diag,
                     "MOVEMENT 120 COMPLETE captures=16 frame=%u flip=%llu groups=%llu drop_ring=%llu\n",
                     g.ctr.frames, ull(g.ctr.flip_requested), ull(g.ctr.stats[6]), ull(g.ctr.stats[12]));
        }
    }
    // Must come after the comparison above; storing the generation earlier would make every slot
    // look unchanged.
    if (in_table) {
        s_d.parity_seen_generation[slot] = generation;
        s_d.parity_seen_valid[slot] = true;
    }
    s_d.parity_last_target = slot;
    s_d.parity_last_get = g.ctr.fifo_get;
    s_d.parity_last_put = g.ctr.fifo_put;
}

void movement_capture(int32_t phase, const char* name, int slot)
{
    ld_state& g = ld_g();
    // Zeroed so that the fallback columns print as zeros when the camera matrix isn't ready,
    // instead of stack contents.
    float camera[16] = {};
    const bool camera_ready = rsx_live_draw_a010_camera_matrix(camera);
    host_log(rsx_alt_log_movement_frontier, "phase=%ld frame=%u root=%ld reference_active=%ld camera_ready=%ld\n",
             long(phase), g.ctr.frames, long(kq_a010_root_active()), long(kq_a010_reference_camera_active()),
             long(camera_ready ? 1 : 0));
    for (uint32_t row = 0; row < 4; ++row) {
        // Rows 0 to 3 are vertex constants 108 to 111, printed beside the matching row of the
        // fallback matrix so the two can be compared bit by bit.
        const uint32_t* c = g.dispatch.constants[108 + row];
        uint32_t fb[4];
        // Copies the float bits so they can be printed in hex like the constants: 1.0 appears as
        // 3F800000.
        std::memcpy(fb, &camera[row * 4], sizeof fb);
        host_log(rsx_alt_log_movement_camera,
                 "phase=%ld row=%u constant=%08X/%08X/%08X/%08X fallback=%08X/%08X/%08X/%08X\n", long(phase), row, c[0],
                 c[1], c[2], c[3], fb[0], fb[1], fb[2], fb[3]);
    }
    const std::string path = path_in(s_sw.validation_dir.text(), name);
    const nonblack_text nb = nonblack(dump_slot(path.c_str(), slot));
    host_log(rsx_alt_log_movement_proof, "capture phase=%ld frame=%u flip=%llu nonblack=%s%llu path=%s\n", long(phase),
             g.ctr.frames, ull(g.ctr.flip_requested), nb.prefix, nb.count, path.c_str());
}

void movement_proof(int slot)
{
    ld_state& g = ld_g();
    const int32_t phase = kq_movement_proof_phase();
    // Each odd phase asks for one picture, and advancing it afterwards ends the request. The even
    // phases are left as they are here, apart from phase 0, which allows the timed probes below.
    if (phase == 1 || phase == 3 || phase == 5) {
        const char* name = phase == 1 ? "movement_before.ppm" : phase == 3 ? "camera_after.ppm" : "movement_after_60s.ppm";
        movement_capture(phase, name, slot);
        if (phase == 5)
            host_log(rsx_alt_log_movement_proof, "COMPLETE sustained_ms=60000 camera_ms=5000 frame=%u\n", g.ctr.frames);
        // The advance follows the capture, whose log lines carry the old phase, and passes the
        // phase that was read along with the new one.
        kq_movement_proof_phase_advance(phase, phase + 1);
        return;
    }
    int64_t interval = s_sw.movement_interval.int_or(10, 0);
    // Timed probes run only before the proof itself begins, and only after the automatic start,
    // because their delay is measured from it.
    if (phase != 0 || interval <= 0 || !kq_auto_start_tick())
        return;
    if (interval < 30000)
        interval = 30000;
    const uint64_t elapsed = elapsed_since_start();
    const int64_t delay = s_sw.movement_delay.int_or(10, 780000);
    if (int64_t(elapsed) < delay)
        return;
    // The first probe has no predecessor to wait for. Later ones are spaced from the time the last
    // one really ran, so with an interval of 60000 a probe taken at 783000 puts the next at 843000
    // or later.
    if (s_d.movement_probe_serial && elapsed - s_d.movement_last_probe_ms < uint64_t(interval))
        return;
    s_d.movement_last_probe_ms = elapsed;
    const uint32_t serial = ++s_d.movement_probe_serial;
    char name[64];
    std::snprintf(name, sizeof name, "frontier_probe_%03u.ppm", serial);
    const std::string path = path_in(s_sw.validation_dir.text(), name);
    const nonblack_text nb = nonblack(dump_slot(path.c_str(), slot));
    host_log(rsx_alt_log_movement_proof, "frontier-probe serial=%u elapsed_ms=%llu frame=%u nonblack=%s%llu path=%s\n",
             serial, ull(elapsed), g.ctr.frames, nb.prefix, nb.count, path.c_str());
}

void validation_capture(int slot)
{
    ld_state& g = ld_g();
    // Waits for the root to become active and takes the flip count of that present as the origin,
    // so the capture points don't depend on how long loading took.
    if (!s_d.validation_origin_known) {
        if (!kq_a010_root_active())
            return;
        s_d.validation_origin_known = true;
        s_d.validation_origin = g.ctr.flip_requested;
        host_log(rsx_alt_log_validation, "a010 origin flip=%llu frame=%u\n", ull(s_d.validation_origin), g.ctr.frames);
    }
    // Flips after the origin: with an origin of 1000 the captures are due at 1043, 1128, 1302 and
    // 1316.
    static constexpr uint32_t steps[4] = {43, 128, 302, 316};
    static constexpr const char* labels[4] = {"background-ground", "children-eyes", "hair", "face-eyes"};
    for (int i = 0; i < 4; ++i) {
        const uint64_t want = s_d.validation_origin + steps[i];
        // Compares with "less than" so that a flip count which jumps past the wanted value still
        // yields a picture. One present may serve several labels, and the log shows both requested
        // and actual flip.
        if (s_d.validation_taken[i] || g.ctr.flip_requested < want)
            continue;
        // Marked before the dump, so a slot that can't be written is logged as unknown once and
        // not tried again at each present.
        s_d.validation_taken[i] = true;
        char name[128];
        std::snprintf(name, sizeof name, "orphanage_gpu_%s_flip_%llu.ppm", labels[i], ull(want));
        const std::string path = path_in(s_sw.validation_dir.text(), name);
        const nonblack_text nb = nonblack(dump_slot(path.c_str(), slot));
        host_log(rsx_alt_log_validation,
                 "label=%s requested_flip=%llu actual_flip=%llu frame=%u target=%u nonblack=%s%llu path=%s\n",
                 labels[i], ull(want), ull(g.ctr.flip_requested), g.ctr.frames, uint32_t(slot), nb.prefix, nb.count,
                 path.c_str());
    }
}

void a010_samples(int slot)
{
    ld_state& g = ld_g();
    if (!rsx_live_draw_a010_probe_active())
        return;
    // Frames since the probe began; the sampling rhythm and the frame limits below all count from
    // here.
    const uint32_t e = g.ctr.frames - ld_a010_probe_start_frame();
    const bool surface_dump = s_sw.a010_surface_dump.on();
    const bool once = s_sw.a010_capture_once.on();
    int64_t every = s_sw.a010_surface_every.int_or(10, 16);
    // Besides enforcing the range, this keeps zero away from the modulo below.
    if (every < 1 || every > 64)
        every = 16;
    bool may_sample = true;
    // The fixed reference surfaces are worth sampling only once the world is ready. In
    // capture-once mode with the probe switch on, the wait is given up after frame 191 so that a
    // sample is still taken.
    if (surface_dump)
        may_sample = rsx_live_draw_a010_world_ready() || (once && ld_switch_a010_probe().on() && e > 191);
    // With surface dumps on, sampling stops at frame 209: at the default step of 16 the last due
    // frame is 208. Capture-once mode stays due beyond that until it has its one sample.
    const bool due = e % uint32_t(every) == 0 &&
                     (!surface_dump || e < 209 || (once && ld_a010_probe_samples() == 0));
    if (may_sample && due) {
        const int current = color_a_slot(g);
        // Chooses the surfaces to write, one bit per slot: normally those touched during the probe
        // plus colour target A, or with surface dumps on the fixed offsets plus the presented
        // slot.
        uint64_t mask = 0;
        if (!surface_dump) {
            mask = ld_a010_touched();
            if (current >= 0)
                mask |= uint64_t(1) << current;
        } else {
            for (uint32_t i = 0; i < g.surface_count && i < LD_SURFACES; ++i)
                for (uint32_t off : A010_OFFSETS)
                    if (g.surfaces[i].texture && g.surfaces[i].offset == off)
                        mask |= uint64_t(1) << i;
            if (slot >= 0 && slot < int(LD_SURFACES))
                mask |= uint64_t(1) << slot;
        }
        const uint32_t n = ld_a010_probe_samples();
        host_log(rsx_alt_log_a010_probe,
                 "SAMPLE n=%u live_frame=%u elapsed=%u present=%u current=%u buffer=%u touched=0x%016llX "
                 "surfaces=%u targeted=%d\n",
                 n, g.ctr.frames, e, uint32_t(slot), uint32_t(current), uint32_t(g.ctr.last_requested_buffer),
                 ull(ld_a010_touched()), g.surface_count, __builtin_popcountll(mask));
        for (uint32_t i = 0; i < LD_SURFACES; ++i) {
            // A bit may name a slot that holds no texture, so fewer pictures may be written than
            // the "targeted" count in the line above.
            if (!(mask >> i & 1) || !used_slot(g, int(i)))
                continue;
            const ld_surface& sf = g.surfaces[i];
            char path[160];
            std::snprintf(path, sizeof path, "scratch/a010_probe/sample_%03u_frame_%05u_surface_%02u_off_%08X.ppm", n,
                          g.ctr.frames, i, sf.offset);
            ld_dump_surface_ppm(path, &sf);
            host_log(rsx_alt_log_a010_probe, "SURFACE sample=%u index=%u location=%u offset=0x%08X size=%ux%u role=%s\n",
                     n, i, sf.location, sf.offset, sf.width, sf.height, int(i) == slot ? "present" : "offscreen");
        }
        ld_a010_probe_sampled();
        // The one sample ends the probe whether or not the acceptance file could be opened; the
        // line is appended, so results of earlier runs are kept.
        if (once) {
            if (std::FILE* f = std::fopen("scratch/a010_acceptance.txt", "ab")) {
                host_file_printf(f, "surface-capture sample=%u frame=%u mask=%016llX\n", n, g.ctr.frames, ull(mask));
                std::fclose(f);
            }
            ld_a010_probe_end();
            return;
        }
    }
    // Ends the probe after 640 frames. Capture-once mode is held open past that point as long as
    // it has no sample.
    if (e >= 640 && (!once || ld_a010_probe_samples() > 0)) {
        host_log(rsx_alt_log_a010_probe, "END frame-cap live_frame=%u samples=%u\n", g.ctr.frames,
                 ld_a010_probe_samples());
        ld_a010_probe_end();
    }
}

} // namespace

// ---- Submission reports --------------------------------------------------------------------------

void ld_draw_history_note(const ld_draw_history_record& record)
{
    // The index uses the total before it is raised, which equals serial minus one. With a ring of
    // four, draw 6 goes to 5 & 3 = slot 1 and replaces draw 2.
    ld_draw_history_record& r = s_d.history[s_d.history_total & (LD_DRAW_HISTORY - 1)];
    r = record;
    // Whatever serial the caller put in the record is overwritten; the numbering belongs to this
    // function.
    r.serial = ++s_d.history_total;
}

uint64_t ld_draw_history_total()
{
    return s_d.history_total;
}

void ld_drain_info_queue(const char* step)
{
    ld_state& g = ld_g();
    gpu_info_queue* q = g.info_queue;
    if (!q)
        return;
    const uint64_t count = q->get_num_stored_messages();
    if (!count)
        return;
    for (uint64_t i = 0; i < count; ++i) {
        size_t n = 0;
        // Message sizes vary, so the first call with a null buffer only asks for the length and
        // the second fetches the message.
        q->get_message(i, nullptr, &n);
        // Messages over 1 MiB are passed over, which bounds the allocation by a sane limit.
        if (n == 0 || n > (1u << 20))
            continue;
        void* buf = std::malloc(n);
        if (!buf)
            break;
        auto* m = static_cast<gpu_message*>(buf);
        // The severity, id and description are read through the buffer, so the log line has to be
        // written before it is freed.
        if (gpu_succeeded(q->get_message(i, m, &n)))
            host_log(rsx_alt_log_d3d_debug, "where=%s frame=%u severity=%s id=%u %s\n", step ? step : "", g.ctr.frames,
                     severity_name(m->severity), uint32_t(m->id),
                     m->description ? m->description : "<no description>");
        std::free(buf);
    }
    // Clears the whole queue, including messages that were skipped, so the next drain starts with
    // new ones.
    q->clear_stored_messages();
}

void ld_dump_dred(const char* step, gpu_result result)
{
    ld_state& g = ld_g();
    // Without a device the call leaves the latch untouched, so a later failure can still be
    // reported.
    if (s_d.dred_dumped || !g.device)
        return;
    ++s_d.dred_dumped;
    // Drained first so that the debug layer's own messages stand in the log ahead of the draw
    // history they may explain.
    ld_drain_info_queue(step);
    const uint64_t total = s_d.history_total;
    // The oldest serial still in the ring. With a ring of four and ten draws this is 10 - 3 = 7,
    // so 7 to 10 are listed; with three draws it is 1.
    const uint64_t first = total > LD_DRAW_HISTORY - 1 ? total - (LD_DRAW_HISTORY - 1) : 1;
    host_log(rsx_alt_log_draw_history, "total=%llu retained=%llu..%llu\n", ull(total), ull(first), ull(total));
    for (uint64_t serial = first; serial <= total && total; ++serial) {
        const ld_draw_history_record& r = s_d.history[(serial - 1) & (LD_DRAW_HISTORY - 1)];
        // Prints a record only if the slot really holds the expected draw.
        if (r.serial != serial)
            continue;
        host_log(rsx_alt_log_draw_history,
                 "serial=%llu frame=%u key=%016llX vp=%u+%u fp=%u:0x%X+%u ctrl=0x%X "
                 "mask{tex=%04X cube=%04X vtex=%04X txl=%04X} prim=%u verts=%u target=%u z=%u clip=%u,%u %ux%u "
                 "desc=%016llX ring{srv=%u smp=%u cb=%u vb=%u}\n",
                 ull(r.serial), r.frame, ull(r.pipeline_key), r.vp_start, r.vp_instructions, r.fp_location, r.fp_offset,
                 r.fp_size, r.shader_control, r.texture_mask, r.cube_mask, r.vertex_texture_mask, r.txl_mask,
                 r.primitive, r.vertices, r.target, r.zeta, r.clip_x, r.clip_y, r.clip_width, r.clip_height,
                 ull(r.descriptor_hash), r.srv_tables_used, r.sampler_tables_used, r.vertex_constant_offset,
                 r.vertex_offset);
    }
    // Shows the result that led here beside the device's own removal reason, since the two can
    // differ.
    host_log(rsx_alt_log_dred, "trigger=%s hr=0x%08lX removed=0x%08lX frame=%u surfaces=%u zetas=%u textures=%u psos=%u\n",
             step ? step : "", hr(result), hr(g.device->get_device_removed_reason()), g.ctr.frames, g.surface_count,
             g.zeta_count, g.texture_count, ld_diag_pipeline_count());
    // The layer records neither breadcrumbs nor page faults.
    host_log(rsx_alt_log_dred, "breadcrumbs unavailable\n");
    host_log(rsx_alt_log_dred, "page-fault unavailable\n");
    // A removed device is often followed by the end of the process, and buffered lines would be
    // lost with it.
    host_log_flush(host_log_stream::err);
}

// ---- Vertex-state line and the debug dump ----------------------------------------------------------

void ld_diag_note_pso(const ld_vertex_diag_pso* pso)
{
    // A null pointer clears the remembered state, and the vertex-state line then shows zeros and
    // an empty attribute list.
    s_d.pso = pso ? *pso : ld_vertex_diag_pso{};
}

void ld_diag_note_pipeline_count(uint32_t count)
{
    s_d.pipeline_count = count;
}

uint32_t ld_diag_pipeline_count()
{
    return s_d.pipeline_count;
}

bool ld_diag_ps1_vram_ready()
{
    return s_d.ps1_vram_ready != 0;
}

void ld_vertex_diag_emit(const char* reason, bool dump)
{
    ld_state& g = ld_g();
    // The folder is required even when no picture is asked for: it serves as the on switch for the
    // line as well.
    if (!g.initialised || !g.vertex_diag_dir[0])
        return;
    const char* mode = g.vertex_mode == 'C'   ? "C-compact"
                       : g.vertex_mode == 'H' ? "H-hoist"
                       : g.vertex_mode == 'M' ? "M-mask"
                                              : "L-legacy";
    const int target = g.ctr.last_present_target;
    const bool used = used_slot(g, target);
    const ld_surface* sf = used ? &g.surfaces[target] : nullptr;
    // Lists the set bits of the input mask, so 0x000D becomes "0,2,3". All sixteen need 37
    // characters. The buffer starts zeroed, which terminates the text although only the characters
    // are copied.
    char attrs[80] = {};
    size_t n = 0;
    for (uint32_t b = 0; b < 16; ++b) {
        if (!(s_d.pso.input_mask >> b & 1))
            continue;
        char part[8];
        const int len = std::snprintf(part, sizeof part, "%s%u", n ? "," : "", b);
        if (n + size_t(len) > sizeof attrs - 1)
            break;
        std::memcpy(attrs + n, part, size_t(len));
        n += size_t(len);
    }
    // Slots go through an unsigned cast, so "no slot" (-1) appears as 4294967295 in the present
    // and current fields.
    host_log(rsx_alt_log_vertex_state,
             "reason=%s mode=%s frame=%u flip{requested=%llu last_req=%u consumed=%llu last_cons=%u} "
             "surface{present=%u off=0x%08X size=%ux%u current=%u} draw{packets=%llu groups=%llu exec=%llu "
             "drop_fetch=%llu drop_pso=%llu drop_ring=%llu} pso{look=%llu hit=%llu miss=%llu full=%llu cached=%u "
             "capacity=%u} vp{hash=%016llX start=%u instrs=%u mask=0x%04X attrs=[%s] stride=%u packed=%u} "
             "d3d{debug=%d queued_messages=%llu}\n",
             reason ? reason : "unknown", mode, g.ctr.frames, ull(g.ctr.flip_requested),
             uint32_t(g.ctr.last_requested_buffer), ull(g.ctr.flip_consumed), uint32_t(g.ctr.last_consumed_buffer),
             uint32_t(target), sf ? sf->offset : 0, sf ? sf->width : 0, sf ? sf->height : 0,
             uint32_t(color_a_slot(g)), ull(g.ctr.stats[0]), ull(g.ctr.stats[4]), ull(g.ctr.stats[6]),
             ull(g.ctr.stats[7]), ull(g.ctr.stats[11]), ull(g.ctr.stats[12]), 0ull, 0ull, 0ull, 0ull,
             ld_diag_pipeline_count(), 8192u, ull(s_d.pso.vp_hash), s_d.pso.vp_start, s_d.pso.vp_instructions,
             s_d.pso.input_mask, attrs, s_d.pso.stride, s_d.pso.packed, int(g.debug_layer_enabled),
             ull(g.info_queue ? g.info_queue->get_num_stored_messages() : 0));
    // The line above is written in any case; the picture also needs a last presented slot that
    // still has its texture.
    if (dump && sf) {
        const std::string path = path_in(g.vertex_diag_dir, "last_present_surface.ppm");
        const nonblack_text nb = nonblack(ld_dump_surface_ppm(path.c_str(), sf));
        host_log(rsx_alt_log_vertex_surface, "mode=%s target=%u pixels=%llu nonblack=%s%llu path=%s\n", mode,
                 uint32_t(target), ull(uint64_t(sf->width) * sf->height), nb.prefix, nb.count, path.c_str());
    }
}

// Returns 0 once the picture is written, 1 when no live surface has that location and offset, and
// -1 for a missing path, a renderer that isn't initialised or a failed write. The last argument is
// ignored.
int rsx_live_draw_debug_dump_surface(uint32_t location, uint32_t offset, const char* path, int)
{
    ld_state& g = ld_g();
    if (!path || !*path || !g.initialised)
        return -1;
    for (uint32_t i = 0; i < g.surface_count && i < LD_SURFACES; ++i) {
        const ld_surface& sf = g.surfaces[i];
        if (!sf.texture || sf.location != location || sf.offset != offset)
            continue;
        const int64_t n = ld_dump_surface_ppm(path, &sf);
        if (n < 0)
            return -1;
        host_log(rsx_alt_log_replay_boundary, "surface=%u:%08X index=%u size=%ux%u fmt=%d nonblack=%llu path=%s\n",
                 location, offset, i, sf.width, sf.height, int(sf.format), ull(n), path);
        return 0;
    }
    host_log(rsx_alt_log_replay_boundary, "missing surface=%u:%08X path=%s\n", location, offset, path);
    return 1;
}

// ---- Present hooks ---------------------------------------------------------------------------------

void ld_diag_present_surface_dump()
{
    ld_state& g = ld_g();
    const char* folder = s_sw.surf_dump.text();
    if (!folder || !*folder)
        return;
    const char* gate = s_sw.surf_dump_gate.text();
    bool due;
    // Exactly one of three triggers applies, in this order: the gate file, the filled picture
    // memory, the frame number.
    if (gate && *gate) {
        host_file_info info;
        due = host_file_stat(gate, &info);
        if (!due) {
            s_d.surf_dump_done = false;   // each appearance of the file dumps once
            return;
        }
    } else if (s_sw.surf_dump_on_vram.on()) {
        due = s_d.ps1_vram_ready != 0;
    } else {
        // Uses "at least" so that the dump still happens if this hook isn't reached on the exact
        // frame.
        due = g.ctr.frames >= uint64_t(s_sw.surf_dump_frame.int_or(0, 1200));
    }
    if (!due || s_d.surf_dump_done)
        return;
    // Set before any writing, so a folder that can't be written doesn't cost a full round of dumps
    // at every present.
    s_d.surf_dump_done = true;
    host_dir_make(folder);
    for (uint32_t i = 0; i < g.surface_count && i < LD_SURFACES; ++i) {
        const ld_surface& sf = g.surfaces[i];
        if (!sf.texture)
            continue;
        char name[96];
        std::snprintf(name, sizeof name, "f%06u_surf_%02u_%08X_%ux%u.ppm", g.ctr.frames, i, sf.offset, sf.width,
                      sf.height);
        const int64_t n = ld_dump_surface_ppm(path_in(folder, name).c_str(), &sf);
        // A failed dump is logged as nonblack=0 here, the same as a black picture; the "unknown:"
        // prefix isn't used on this line.
        host_log(rsx_alt_log_surf_dump, "slot=%u %u:0x%08X %ux%u nonblack=%llu draw_gen=%u clear_gen=%u\n", i,
                 sf.location, sf.offset, sf.width, sf.height, ull(n < 0 ? 0 : n), sf.draw_generation,
                 sf.clear_generation);
    }
}

void ld_diag_present_frame_dump(int slot)
{
    ld_state& g = ld_g();
    const char* folder = s_sw.frame_dump.text();
    // A negative start frame turns into a huge unsigned value and so switches the dump off.
    if (!folder || !*folder || g.ctr.frames < uint64_t(s_sw.frame_dump_from.int_or(10, 0)))
        return;
    int64_t every = s_sw.frame_dump_every.int_or(10, 300);
    if (every < 1)
        every = 300;
    // Counted before the slot is checked, so pictures stay on multiples of the step and an unused
    // slot loses its turn. Starting from frame 100 with a step of 300, the first files are
    // frame_000000 and frame_000300, numbered by present and not by frame.
    const uint32_t count = s_d.frame_dump_count++;
    if (count % uint64_t(every) != 0 || !used_slot(g, slot))
        return;
    char name[48];
    std::snprintf(name, sizeof name, "frame_%06u.ppm", count);
    const std::string path = path_in(folder, name);
    const ld_surface& sf = g.surfaces[slot];
    const int64_t n = ld_dump_surface_ppm(path.c_str(), &sf);
    host_log(rsx_alt_log_frame_dump, "%s %ux%u nonblack=%llu\n", path.c_str(), sf.width, sf.height,
             ull(n < 0 ? 0 : n));
}

void ld_diag_present_blank_check(int slot)
{
    ld_state& g = ld_g();
    if (!s_sw.present_dbg.on() || slot < 0 || slot >= int(LD_SURFACES))
        return;
    const ld_surface& sf = g.surfaces[slot];
    ++s_d.presents_seen;
    // A clear newer than the last draw means the picture shown holds nothing drawn since. Equal
    // generations, as on an untouched surface, don't count.
    if (sf.draw_generation < sf.clear_generation)
        ++s_d.blank_presents;
    // The totals run from the last reset and not per 256 presents, so the percentage changes
    // slowly in a long run.
    if (s_d.presents_seen % 256 == 0)
        host_log(rsx_alt_log_present,
                 "%llu/%llu presents showed a surface cleared after its last draw (%.1f%%); target=%u %u:0x%X %ux%u "
                 "draw_gen=%u clear_gen=%u\n",
                 ull(s_d.blank_presents), ull(s_d.presents_seen),
                 100.0 * double(s_d.blank_presents) / double(s_d.presents_seen), uint32_t(slot), sf.location, sf.offset,
                 sf.width, sf.height, sf.draw_generation, sf.clear_generation);
}

void ld_diag_present_frontier(uint32_t buffer, int slot)
{
    if (!kq_frontier_trace_is_armed())
        return;
    ld_state& g = ld_g();
    const uint32_t s = uint32_t(slot);
    // Stands in for a slot outside the table: the trace records are still emitted, with zero
    // generations and the raw slot number, so the sequence has no holes.
    ld_surface none{};
    const ld_surface& sf = slot >= 0 && slot < int(LD_SURFACES) ? g.surfaces[slot] : none;
    const uint32_t a = uint32_t(color_a_slot(g));
    kq_frontier_trace_emit(41, buffer, s, g.ctr.flip_requested, sf.draw_generation, sf.clear_generation,
                           g.ctr.fifo_get, g.ctr.fifo_put, a);
    kq_frontier_trace_emit(44, s, sf.content, sf.generation, sf.draw_generation, sf.clear_generation,
                           sf.copy_generation, sf.blit_generation, sf.resolve_generation);
    kq_frontier_trace_emit(45, s, sf.resource_serial, sf.created_generation, sf.other_generation,
                           sf.guest_blit_generation, sf.offset, sf.location, sf.present_copy_generation);
    kq_frontier_trace_emit(46, s, a, uint32_t(g.ctr.stats[6]), uint32_t(g.ctr.stats[12]),
                           uint32_t(g.vertex_constant_ring.used), uint32_t(g.vertex_ring.used), g.srv_tables_used,
                           sf.present_copy_generation);
}

void ld_diag_post_movie_arm()
{
    ld_state& g = ld_g();
    // Arming again before the checkpoint was reached restarts the count from zero.
    g.ctr.diag_post_movie_pending = 1;
    g.ctr.diag_post_movie_presents = 0;
}

void ld_diag_present_post_movie(int slot)
{
    ld_state& g = ld_g();
    // Without a folder the request stays pending and its presents aren't counted.
    if (!g.ctr.diag_post_movie_pending || !g.vertex_diag_dir[0])
        return;
    // Lets 31 presents pass and acts on the 32nd after arming.
    if (++g.ctr.diag_post_movie_presents < 32)
        return;
    // Cleared before the dump so that one arming gives one picture, even if writing it fails.
    g.ctr.diag_post_movie_pending = 0;
    const char* mode = g.vertex_mode == 'C'   ? "C-compact"
                       : g.vertex_mode == 'H' ? "H-hoist"
                       : g.vertex_mode == 'M' ? "M-mask"
                                              : "L-legacy";
    const std::string path = path_in(g.vertex_diag_dir, "semantic_checkpoint_surface.ppm");
    const bool used = used_slot(g, slot);
    const nonblack_text nb = nonblack(dump_slot(path.c_str(), slot));
    host_log(rsx_alt_log_vertex_surface, "reason=post-movie-32 mode=%s target=%u pixels=%llu nonblack=%s%llu path=%s\n",
             mode, uint32_t(slot), ull(used ? uint64_t(g.surfaces[slot].width) * g.surfaces[slot].height : 0),
             nb.prefix, nb.count, path.c_str());
}

void ld_diag_present_captures(uint32_t buffer, int slot)
{
    if (!s_sw.validation_dir.nonempty())
        return;
    // The order matters: parity_sequences reads the proof phase before movement_proof may advance
    // it, so both see the same phase within one present.
    if (s_sw.parity_diag.nonempty())
        parity_sequences(buffer, slot);
    if (s_sw.movement_proof.on())
        movement_proof(slot);
    if (s_sw.validation_capture.on())
        validation_capture(slot);
}

void ld_diag_guest_probes()
{
    ld_state& g = ld_g();
    if (!s_sw.ps1_pc.on() || !vm_base)
        return;
    ++s_d.probe_intervals;
    uint32_t pc = 0xFFFFFFFF, changes = 0, last = 0;
    // Samples the word in a tight loop while the title may be running. The line reports the
    // smallest value seen and how often it changed between reads; a count of 0 means it held still
    // for all 20000 reads.
    for (uint32_t i = 0; i < 20000; ++i) {
        const uint32_t w = gw_racy(PS1_PC_WORD);
        if (w < pc)
            pc = w;
        // The first read has nothing to be compared with.
        if (i && w != last)
            ++changes;
        last = w;
    }
    bool have_ring = false;
    const uint32_t ring = ring_offset(&have_ring);
    // A missing ring is printed as 0xFFFFFFFF, because 0 is a possible offset.
    host_log(rsx_alt_log_ps1,
             "pc=0x%08X(chg=%u) exited=%u total=%u cost=%u budget=%d reason=%d evhead=0x%08X ring[off=0x%08X] "
             "pub[%06X %06X %06X %06X] done[%06X %06X %06X %06X]\n",
             pc, changes, gw(0x0076C190), gw(0x0076C1A4), gw(0x0076C194), int32_t(gw(0x0076C1A0)),
             int32_t(gw(0x0076C1B8)), gw(0x0076C5C0), have_ring ? ring : 0xFFFFFFFFu, gw(0xE0015010),
             gw(0xE0115010), gw(0xE0215010), gw(0xE0315010), gw(0xE0015020), gw(0xE0115020), gw(0xE0215020),
             gw(0xE0315020));
    const uint8_t* vram = g.guest_read ? g.guest_read(g.guest_read_ctx, 1, PS1_VRAM_OFFSET, PS1_VRAM_BYTES) : nullptr;
    // Everything below is skipped as well: without the picture memory there are no event, ring or
    // fill probes in this interval.
    if (!vram) {
        host_log(rsx_alt_log_ps1, "vram: not mapped\n");
        return;
    }
    if (!s_d.vram_ea_printed) {
        s_d.vram_ea_printed = true;
        // Turns the host pointer back into a guest address by its distance from the start of the
        // guest space; logged once, on the first interval that has the memory mapped.
        host_log(rsx_alt_log_ps1, "VRAM guest EA = 0x%08X\n", uint32_t(uintptr_t(vram) - uintptr_t(vm_base)));
    }
    uint32_t nonzero = 0, first = 0;
    for (uint32_t i = 0; i < PS1_VRAM_BYTES / 4; ++i) {
        uint32_t w;
        std::memcpy(&w, vram + size_t(i) * 4, 4);
        // The counter rises only for non-zero words, and its old value is 0 only at the first of
        // them. For the words 0, 5, 0, 7 the count ends at 2 and first at byte offset 4.
        if (w && !nonzero++)
            first = i * 4;
    }
    host_log(rsx_alt_log_ps1, "vram nonzero=%u/%u first=+0x%X\n", nonzero, PS1_VRAM_BYTES / 4, first);
    // The interval count only grows, so the equality lets the table be printed once.
    if (s_sw.ps1_events.on() && s_d.probe_intervals == 3)
        probe_events();
    const uint32_t base = gw(PS1_RING_BASE);
    // 0x4000 bytes are the 64 packets of 256 bytes that the history steps back through.
    if (s_sw.ps1_gp0hist.on() && have_ring && ring >= 0x4000 && base)
        probe_gp0_history(ring, base);
    if (s_sw.ps1_ringdump.on() && s_d.ring_dumps < 3 && have_ring && ring > 767 && base) {
        ++s_d.ring_dumps;
        probe_ring_dump(ring, base);
    }
    // This also releases an LD_SURF_DUMP that waits for the picture memory.
    if (nonzero >= uint64_t(s_sw.ps1_vram_ready.int_or(10, 20000)))
        s_d.ps1_vram_ready = 1;
    const char* fb = s_sw.ps1_fbdump.text();
    if (fb && *fb && !s_d.fb_dumped && nonzero >= uint64_t(s_sw.ps1_fbdump_min.int_or(10, 20000))) {
        // Latched before writing, so a path that can't be opened is tried once and not at every
        // interval.
        s_d.fb_dumped = true;
        probe_fb_dump(fb, vram);
    }
}

void ld_diag_present_samples(int slot)
{
    ld_state& g = ld_g();
    if (s_sw.rsx_dump.on()) {
        const int64_t every = s_sw.rsx_dump_every.int_or(10, 0);
        const uint32_t f = g.ctr.frames;
        // The test for a positive step also guards the modulo against zero. With a step of 100 the
        // frames 0, 100, 200 and so on are added to frames 1 to 8.
        if ((f >= 1 && f <= 8) || (every > 0 && f % uint64_t(every) == 0)) {
            // Takes the surface currently bound as colour target A, which need not be the slot
            // being presented.
            const int a = color_a_slot(g);
            if (used_slot(g, a)) {
                host_dir_make("scratch");
                char path[64];
                // The two digits are a minimum width, so frame 1200 gives ld_frame_1200.ppm.
                std::snprintf(path, sizeof path, "scratch/ld_frame_%02u.ppm", f);
                ld_dump_surface_ppm(path, &g.surfaces[a]);
            }
        }
    }
    // Stands outside the RSX_DUMP block because the probe has its own switches and must run
    // without that one.
    a010_samples(slot);
}
