// The dispatcher's diagnostics and one title's work-around, all off by
// default: page coverage, dispatch counts, policy and job traces, the job
// completion flags of POMR_HLE_JOBDONE, job-entry dumps, and the reports of an
// unresolved branch.
#include "runtime/host/host_backtrace.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/spu/spu_diag.h"
#include "runtime/spu/spu_indirect.h"
#include "runtime/spu/spu_log.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The switches are declared here with their defaults and help text, but the hooks below don't
// query them on each branch. sw() copies their values into s_dec at the first use, and the hooks
// test that copy, so a new switch needs an entry here, a field in spu_diag_switches and a line in
// sw().
struct diag_switches {
    host_switch ibcov{"SPU_IBCOV", host_switch_kind::flag, host_floor::firmware, "off",
                      "prints the 4 KiB pages of image 3 that its indirect branches reach, at each new page and every "
                      "200000 branches"};
    host_switch polltrace{"SPU_POLLTRACE", host_switch_kind::flag, host_floor::firmware, "off",
                          "prints every 2000000 indirect branches the current target and how often it repeated, every "
                          "2000000 channel reads and counts the totals by channel, and every 2000000 lock-line "
                          "commands their totals"};
    host_switch poltrace{"ZARN_POLTRACE", host_switch_kind::flag, host_floor::firmware, "off",
                         "prints the first 8 entries of the policy module at 0xA00 with their registers"};
    host_switch jobtrace{"SPU_JOBTRACE", host_switch_kind::flag, host_floor::firmware, "off",
                         "prints the first 1500 indirect branches of a job image once one reached its code"};
    host_switch jobdone{"POMR_HLE_JOBDONE", host_switch_kind::flag, host_floor::firmware, "off",
                        "a job whose code has no translation is marked complete in its completion word"};
    host_switch jobexec{"SPU_JOBEXEC", host_switch_kind::flag, host_floor::firmware, "off",
                        "prints the entries of translated job targets"};
    host_switch jobexec_dump{"SPU_JOBEXEC_DUMP", host_switch_kind::text, host_floor::firmware, "",
                             "writes the local store at the first job entry to this file"};
    host_switch dspdesc{"SPU_DSPDESC", host_switch_kind::text, host_floor::firmware, "",
                        "prints once the descriptor at this hexadecimal address after an unresolved branch"};
    host_switch miss_img{"SPU_MISS_DUMP_IMG", host_switch_kind::integer, host_floor::firmware, "-1",
                         "after an unresolved branch in this image (set and -1 or empty: any), prints the registers "
                         "and dumps the local store"};
    host_switch miss_pcmin{"SPU_MISS_DUMP_PCMIN", host_switch_kind::integer, host_floor::firmware, "0",
                           "the lowest unresolved target the miss dump reports"};
    host_switch lsdump{"ZARN_SPU_LSDUMP", host_switch_kind::text, host_floor::firmware, "recomp_spu_ls.bin",
                       "the file the miss dump writes the local store to"};
};
HOST_SWITCHES(diag_switches) s_sw;

// Plain copies of the switch values, published through read: sw() fills the other fields first and
// sets read last.
struct spu_diag_switches {
    std::atomic<int> read{0};
    int ibcov, polltrace, poltrace, jobtrace, jobdone, jobexec;
    const char* jobexec_dump;
    const char* dspdesc;
    int miss_on;
    int64_t miss_img;   // -1: any
    uint64_t miss_pcmin;
    const char* lsdump;
};
spu_diag_switches s_dec;

// Counters, one-time latches and print budgets, shared by all SPU contexts and host threads that
// reach the hooks. Limits such as 8 policy lines or 1500 job trace lines therefore hold for the
// whole process, not per SPU, until dispatch_diag_reset starts them again.
struct spu_diag_state {
    std::atomic<uint64_t> ibcov_hits{0};
    std::atomic<uint64_t> ibcov_pages{0};   // one bit per 4 KiB page
    std::atomic<uint64_t> ib_count{0};
    // The start value lies outside the 256 KiB local store, so the first branch begins a new run
    // rather than extending one.
    std::atomic<uint32_t> ib_last{0xFFFFFFFF};
    std::atomic<uint64_t> ib_run{0};
    host_log_first poltrace_prints{8};
    // A latch: once a job image branches to 0x4000 or above, its later branches below that address
    // are traced too.
    std::atomic<int> jobtrace_on{0};
    host_log_first jobtrace_prints{1500};
    host_log_first jobdone_prints{24};
    host_log_first jobexec_prints{24};
    std::atomic<int> jobexec_dumped{0};
    std::atomic<int> dspdesc_done{0};
    std::atomic<uint32_t> miss_dumps{0};
};
spu_diag_state s_dd;

const spu_diag_switches& sw()
{
    // The acquire load pairs with the release store at the end of the block, so a thread that sees
    // read as 1 also sees the fields written before it.
    if (!s_dec.read.load(std::memory_order_acquire)) {
        s_dec.ibcov = s_sw.ibcov.on();
        s_dec.polltrace = s_sw.polltrace.on();
        s_dec.poltrace = s_sw.poltrace.on();
        s_dec.jobtrace = s_sw.jobtrace.on();
        s_dec.jobdone = s_sw.jobdone.on();
        s_dec.jobexec = s_sw.jobexec.on();
        s_dec.jobexec_dump = s_sw.jobexec_dump.text();
        s_dec.dspdesc = s_sw.dspdesc.text();
        s_dec.miss_on = s_sw.miss_img.on();
        s_dec.miss_img = s_sw.miss_img.int_or(0, -1);
        s_dec.miss_pcmin = s_sw.miss_pcmin.uint_or(0, 0);
        const char* dump = s_sw.lsdump.text();
        // An empty file name falls back to the default, so the miss dump has a name to open.
        s_dec.lsdump = dump && dump[0] ? dump : "recomp_spu_ls.bin";
        s_dec.read.store(1, std::memory_order_release);
    }
    return s_dec;
}

// Builds the word from its bytes because SPU memory is big-endian whatever the host is: bytes 12
// 34 56 78 give 0x12345678. The mask matters for addresses computed from a register, such as r80 +
// 0xC0, which could otherwise point beyond the local store.
uint32_t ls_word(const spu_context* ctx, uint32_t address)
{
    const uint8_t* p = ctx->ls_ptr + (address & SPU_LS_WORD_MASK);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

const spu_reg& r(const spu_context* ctx, int n)
{
    return ctx->gpr[n];
}

} // namespace

// Hands out the switch itself, not the value cached in s_dec. A reader elsewhere has to settle its
// own copy, which dispatch_diag_reset doesn't clear.
const host_switch& spu_dispatch_switch_polltrace()
{
    return s_sw.polltrace;
}

void spu_dispatch_diag_enter(spu_context* ctx, uint32_t pc)
{
    const spu_diag_switches& s = sw();
    if (s.ibcov && ctx->image_id == 3) {
        // The 256 KiB local store has 64 pages of 4 KiB, one per bit. Target 0x12345 is in page
        // 0x12, so it sets bit 18 and is listed as 0x12000. The mask keeps the shift count below
        // 64 for any pc.
        const uint64_t bit = 1ull << ((pc >> 12) & 63);
        const uint64_t hits = s_dd.ibcov_hits.fetch_add(1, std::memory_order_relaxed) + 1;
        // fetch_or returns the pages as they were before, so when two threads reach a new page
        // together just one of them finds the bit clear and reports it.
        const uint64_t old = s_dd.ibcov_pages.fetch_or(bit, std::memory_order_relaxed);
        if ((old & bit) == 0 || hits % 200000 == 0) {
            host_log(k_log_ibcov3, "hits=%llu tgt=0x%05X pages:", static_cast<unsigned long long>(hits), pc);
            // The old value lacks this branch's page, so its bit is added before printing.
            const uint64_t pages = old | bit;
            for (uint32_t p = 0; p < 64; ++p)
                if (pages & (1ull << p))
                    host_log_raw(host_log_stream::err, " 0x%X", p << 12);
            host_log_raw(host_log_stream::err, "\n");
        }
    }
    if (s.polltrace) {
        const uint64_t n = s_dd.ib_count.fetch_add(1, std::memory_order_relaxed) + 1;
        // The length of the current run of equal targets: the sequence A, A, B yields 1, 2, 1. The
        // comma expression restarts the count and yields 1 in one step. Branches of different SPUs
        // are mixed in the one sequence, so a run ends when another SPU branches elsewhere.
        const uint64_t run = s_dd.ib_last.exchange(pc, std::memory_order_relaxed) == pc
                                 ? s_dd.ib_run.fetch_add(1, std::memory_order_relaxed) + 1
                                 : (s_dd.ib_run.store(1, std::memory_order_relaxed), 1);
        if (n % 2000000 == 0)
            host_log(k_log_ibranch, "%llu indirect branches; current target=0x%05X run=%llu\n",
                     static_cast<unsigned long long>(n), pc, static_cast<unsigned long long>(run));
    }
    // take() comes last because it uses up one of the 8 prints; tested earlier, it would spend
    // them on branches to other addresses.
    if (s.poltrace && pc == 0xA00 && s_dd.poltrace_prints.take()) {
        const uint32_t r80 = r(ctx, 80).w[0];
        host_log(k_log_poltrace, "policy@0xA00 r3=%08X r4=%08X r80=%08X  LS[r80+0xC0]=%08X\n", r(ctx, 3).w[0],
                 r(ctx, 4).w[0], r80, ls_word(ctx, r80 + 0xC0));
        host_log_flush(host_log_stream::err);
    }
}

// Applies only to contexts whose overlay number is 200 or higher; the others leave before any
// state is touched. The trace only reads the context, while the jobdone part writes to main memory
// and so changes what the guest sees.
void spu_dispatch_diag_job(spu_context* ctx, uint32_t pc, bool translated)
{
    const spu_diag_switches& s = sw();
    if (ctx->ovl_image < 200)
        return;
    if (s.jobtrace) {
        if (pc >= 0x4000)
            s_dd.jobtrace_on.store(1, std::memory_order_relaxed);
        if (s_dd.jobtrace_on.load(std::memory_order_relaxed) && s_dd.jobtrace_prints.take()) {
            // The line is started without a newline, so that the register values chosen by pc can
            // follow on it. The newline after the chain ends it for every case.
            host_log(k_log_jobtrace, "pc=0x%05X lr=0x%05X%s", pc, r(ctx, 0).w[0] & SPU_LS_ADDR_MASK,
                     translated ? "" : " (no lift)");
            if (pc == 0x1700 || pc == 0x1770 || pc == 0x17C8 || pc == 0x2F30)
                host_log_raw(host_log_stream::err,
                             " args r3=%08X.%08X r4=%08X r5=%08X", r(ctx, 3).w[0], r(ctx, 3).w[1],
                             r(ctx, 4).w[0], r(ctx, 5).w[0]);
            else if (pc == 0x2F6C)
                host_log_raw(host_log_stream::err,
                             " r8=%08X r10=%08X r13=%08X r15=%08X int=%d", r(ctx, 8).w[0], r(ctx, 10).w[0],
                             r(ctx, 13).w[0], r(ctx, 15).w[0], ctx->machine_status != 0 ? 1 : 0);
            else if (pc == 0x3030)
                host_log_raw(host_log_stream::err, " BufferTag r7=%08X.%08X", r(ctx, 7).w[0], r(ctx, 7).w[1]);
            else if (pc == 0x3258 || pc == 0x3308)
                host_log_raw(host_log_stream::err,
                             " r3=%08X.%08X.%08X.%08X r80=%08X.%08X", r(ctx, 3).w[0], r(ctx, 3).w[1],
                             r(ctx, 3).w[2], r(ctx, 3).w[3], r(ctx, 80).w[0], r(ctx, 80).w[1]);
            host_log_raw(host_log_stream::err, "\n");
        }
    }
    if (s.jobdone && pc == 0x4A40) {
        int written = 0;
        // Scans the 160 words from 0xC00 to 0xE7C inclusive and stops after four completions.
        // Words that are skipped don't count towards the four.
        for (uint32_t a = 0xC00; a <= 0xE7C && written < 4; a += 4) {
            const uint32_t w = ls_word(ctx, a);
            if ((w >> 16) != 0x470A)
                continue;
            // The upper half is already known to be 0x470A, so the address equals the word itself:
            // 0x470A1230 stands for main memory address 0x470A1230.
            const uint32_t ea = 0x470A0000u + (w & 0xFFFF);
            // A word that is already nonzero is left as it is, and the address must resolve to
            // four bytes of guest memory before anything is written there.
            if (vm_checked_load32(ea) != 0 || !vm_span(ea, 4))
                continue;
            // Guest memory is big-endian, so the byte at offset 3 is the lowest one, and the zero
            // word becomes 1.
            vm_rt::vm_write8(ea + 3, 1);
            ++written;
            // The budget limits the log lines only; completions go on being written after 24 of
            // them.
            if (s_dd.jobdone_prints.take())
                host_log(k_log_hle_jobdone, "wrote completion 0x%08X=1 (job overlay %d)\n", ea, ctx->ovl_image);
        }
    }
}

// SPU_JOBEXEC gates the whole function, so SPU_JOBEXEC_DUMP has no effect without it. The dump
// doesn't depend on the print budget and can still happen after the 24 lines are used up.
void spu_dispatch_diag_exec(spu_context* ctx, uint32_t pc)
{
    const spu_diag_switches& s = sw();
    if (!s.jobexec || pc < 0x4000 || ctx->ovl_image < 200)
        return;
    if (s_dd.jobexec_prints.take()) {
        const uint8_t* n = ctx->ls_ptr + 0x12E0;
        host_log(k_log_jobexec, "DISPATCH job code pc=0x%05X overlay=%d runJobNum=0x%02X%02X%02X%02X\n", pc,
                 ctx->ovl_image, n[0], n[1], n[2], n[3]);
    }
    // The exchange is evaluated last, so the single attempt is spent only at 0x4A40 with a file
    // name set. It is spent even if the file then can't be opened.
    if (s.jobexec_dump && s.jobexec_dump[0] && pc == 0x4A40 && s_dd.jobexec_dumped.exchange(1) == 0) {
        if (std::FILE* f = std::fopen(s.jobexec_dump, "wb")) {
            const bool ok = std::fwrite(ctx->ls_ptr, 1, SPU_LS_SIZE, f) == SPU_LS_SIZE;
            // fclose writes out what is still buffered, so its result counts as well. It stands
            // first in the condition so that the file is closed even after a short write.
            if (std::fclose(f) == 0 && ok)
                host_log(k_log_jobexec, "dumped LS at job entry -> %s\n", s.jobexec_dump);
        }
    }
}

// Two independent reports. The descriptor print comes first and ignores the image and address
// filters, which apply only to the miss dump after it.
void spu_dispatch_diag_unresolved(spu_context* ctx)
{
    const spu_diag_switches& s = sw();
    if (s.dspdesc && s.dspdesc[0] && s_dd.dspdesc_done.exchange(1) == 0) {
        const uint32_t ea = static_cast<uint32_t>(std::strtoull(s.dspdesc, nullptr, 16));
        host_log(k_log_dspdesc, "RAM[0x%08X]:", ea);
        // Prints 24 words, 96 bytes of main memory, through the checked load because the address
        // comes from the user.
        for (uint32_t i = 0; i < 24; ++i) {
            const uint32_t w = vm_checked_load32(ea + 4 * i);
            host_log_raw(host_log_stream::err,
                         " %02X%02X%02X%02X", w >> 24, (w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF);
        }
        host_log_raw(host_log_stream::err, "\n");
        host_log_flush(host_log_stream::err);
    }
    const uint32_t pc = ctx->pc & SPU_LS_ADDR_MASK;
    // The dump is asked for by setting SPU_MISS_DUMP_IMG: an image id, or a
    // value without digits for any image.
    if (!s.miss_on || (s.miss_img >= 0 && s.miss_img != ctx->image_id) || pc < s.miss_pcmin)
        return;
    // Counted after the filters, so misses in other images or below the lowest address don't use
    // up the two dumps. Both go to the same file, and opening it with "wb" leaves only the later
    // one there.
    if (s_dd.miss_dumps.fetch_add(1, std::memory_order_relaxed) >= 2)
        return;
    host_log(k_log_spu_report, "branch-to-0 lr=0x%05X r1=0x%05X\n", r(ctx, 0).w[0] & SPU_LS_ADDR_MASK,
             r(ctx, 1).w[0] & SPU_LS_ADDR_MASK);
    uintptr_t frames[24];
    const uint32_t n = host_backtrace_capture(frames, 24, 0);
    const uintptr_t base = host_program_base();
    host_log(k_log_spu_report, "host bt RVAs:");
    // Subtracting the program's load address gives offsets that can be compared between runs even
    // when the program is loaded elsewhere.
    for (uint32_t i = 0; i < n; ++i)
        host_log_raw(host_log_stream::err, " 0x%zX", static_cast<size_t>(frames[i] - base));
    host_log_raw(host_log_stream::err, "\n");
    if (std::FILE* f = std::fopen(s.lsdump, "wb")) {
        const bool ok = std::fwrite(ctx->ls_ptr, 1, SPU_LS_SIZE, f) == SPU_LS_SIZE;
        if (std::fclose(f) == 0 && ok)
            host_log(k_log_spu_report, "dumped 256KB LS -> %s\n", s.lsdump);
    }
    host_log(k_log_spu_report,
             "image_id=%d  GPR dump (r0..r127, hi64:lo64 of each quadword, preferred slot = _u32[0]):\n",
             ctx->image_id);
    for (int i = 0; i < 128; ++i) {
        host_log_raw(host_log_stream::err,
                     " r%-3d=%08X %08X %08X %08X", i, r(ctx, i).w[0], r(ctx, i).w[1], r(ctx, i).w[2],
                     r(ctx, i).w[3]);
        // Two registers share a line, so the odd one ends it. r127 ends the last line, and the
        // newline after the loop adds a blank one.
        if (i % 2 == 1)
            host_log_raw(host_log_stream::err, "\n");
    }
    host_log_raw(host_log_stream::err, "\n");
    const uint8_t* b = ctx->ls_ptr + 0x2D4E0;
    host_log(k_log_spu_report,
             "LS[0xBEC0].w0=0x%08X  LS[0x2d4e0:16]=%02X%02X%02X%02X %02X%02X%02X%02X %02X%02X%02X%02X "
             "%02X%02X%02X%02X\n",
             ls_word(ctx, 0xBEC0), b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
             b[13], b[14], b[15]);
}

namespace {

// Clearing read makes the next hook read the switches again. The counters, latches and print
// budgets go back to their start values with it, so a field added to spu_diag_state has to be
// added here too, or it carries over into the next run.
void dispatch_diag_reset()
{
    s_dec.read.store(0, std::memory_order_relaxed);
    s_dd.ibcov_hits.store(0);
    s_dd.ibcov_pages.store(0);
    s_dd.ib_count.store(0);
    s_dd.ib_last.store(0xFFFFFFFF);
    s_dd.ib_run.store(0);
    s_dd.jobtrace_on.store(0);
    s_dd.miss_dumps.store(0);
    for (host_log_first* lines : {&s_dd.poltrace_prints, &s_dd.jobtrace_prints, &s_dd.jobdone_prints,
                                  &s_dd.jobexec_prints})
        lines->reset();
    s_dd.jobexec_dumped.store(0);
    s_dd.dspdesc_done.store(0);
}

} // namespace

HOST_STATE_UNIT(spu_dispatch_diag, host_floor::firmware, dispatch_diag_reset);
