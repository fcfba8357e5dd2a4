// The dispatcher's diagnostics and one title's work-around, all off by
// default: page coverage, dispatch counts, policy and job traces, the job
// completion flags of POMR_HLE_JOBDONE, job-entry dumps, and the reports of an
// unresolved branch.
#include "runtime/host/host_backtrace.h"
#include "runtime/host/host_env.h"
#include "runtime/spu/spu_indirect.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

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
spu_diag_switches s_sw;

struct spu_diag_state {
    std::atomic<uint64_t> ibcov_hits{0};
    std::atomic<uint64_t> ibcov_pages{0};   // one bit per 4 KiB page
    std::atomic<uint64_t> ib_count{0};
    std::atomic<uint32_t> ib_last{0xFFFFFFFF};
    std::atomic<uint64_t> ib_run{0};
    std::atomic<uint32_t> poltrace_prints{0};
    std::atomic<int> jobtrace_on{0};
    std::atomic<uint32_t> jobtrace_prints{0};
    std::atomic<uint32_t> jobdone_prints{0};
    std::atomic<uint32_t> jobexec_prints{0};
    std::atomic<int> jobexec_dumped{0};
    std::atomic<int> dspdesc_done{0};
    std::atomic<uint32_t> miss_dumps{0};
};
spu_diag_state s_dd;

const spu_diag_switches& sw()
{
    if (!s_sw.read.load(std::memory_order_acquire)) {
        s_sw.ibcov = ps3_env_is_set("SPU_IBCOV");
        s_sw.polltrace = ps3_env_is_set("SPU_POLLTRACE");
        s_sw.poltrace = ps3_env_is_set("ZARN_POLTRACE");
        s_sw.jobtrace = ps3_env_is_set("SPU_JOBTRACE");
        s_sw.jobdone = ps3_env_is_set("POMR_HLE_JOBDONE");
        s_sw.jobexec = ps3_env_is_set("SPU_JOBEXEC");
        s_sw.jobexec_dump = ps3_env_once("SPU_JOBEXEC_DUMP");
        s_sw.dspdesc = ps3_env_once("SPU_DSPDESC");
        s_sw.miss_on = ps3_env_is_set("SPU_MISS_DUMP_IMG");
        s_sw.miss_img = ps3_env_int("SPU_MISS_DUMP_IMG", 0, -1);
        s_sw.miss_pcmin = ps3_env_uint("SPU_MISS_DUMP_PCMIN", 0, 0);
        const char* dump = ps3_env_once("ZARN_SPU_LSDUMP");
        s_sw.lsdump = dump && dump[0] ? dump : "recomp_spu_ls.bin";
        s_sw.read.store(1, std::memory_order_release);
    }
    return s_sw;
}

bool first(std::atomic<uint32_t>& counter, uint32_t limit)
{
    return counter.fetch_add(1, std::memory_order_relaxed) < limit;
}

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

void spu_dispatch_diag_enter(spu_context* ctx, uint32_t pc)
{
    const spu_diag_switches& s = sw();
    if (s.ibcov && ctx->image_id == 3) {
        const uint64_t bit = 1ull << ((pc >> 12) & 63);
        const uint64_t hits = s_dd.ibcov_hits.fetch_add(1, std::memory_order_relaxed) + 1;
        const uint64_t old = s_dd.ibcov_pages.fetch_or(bit, std::memory_order_relaxed);
        if ((old & bit) == 0 || hits % 200000 == 0) {
            std::fprintf(stderr, "[ibcov3] hits=%llu tgt=0x%05X pages:", static_cast<unsigned long long>(hits), pc);
            const uint64_t pages = old | bit;
            for (uint32_t p = 0; p < 64; ++p)
                if (pages & (1ull << p))
                    std::fprintf(stderr, " 0x%X", p << 12);
            std::fprintf(stderr, "\n");
        }
    }
    if (s.polltrace) {
        const uint64_t n = s_dd.ib_count.fetch_add(1, std::memory_order_relaxed) + 1;
        const uint64_t run = s_dd.ib_last.exchange(pc, std::memory_order_relaxed) == pc
                                 ? s_dd.ib_run.fetch_add(1, std::memory_order_relaxed) + 1
                                 : (s_dd.ib_run.store(1, std::memory_order_relaxed), 1);
        if (n % 2000000 == 0)
            std::fprintf(stderr, "[ibranch] %llu indirect branches; current target=0x%05X run=%llu\n",
                         static_cast<unsigned long long>(n), pc, static_cast<unsigned long long>(run));
    }
    if (s.poltrace && pc == 0xA00 && first(s_dd.poltrace_prints, 8)) {
        const uint32_t r80 = r(ctx, 80).w[0];
        std::fprintf(stderr, "[POLTRACE] policy@0xA00 r3=%08X r4=%08X r80=%08X  LS[r80+0xC0]=%08X\n", r(ctx, 3).w[0],
                     r(ctx, 4).w[0], r80, ls_word(ctx, r80 + 0xC0));
        std::fflush(stderr);
    }
}

void spu_dispatch_diag_job(spu_context* ctx, uint32_t pc, bool translated)
{
    const spu_diag_switches& s = sw();
    if (ctx->ovl_image < 200)
        return;
    if (s.jobtrace) {
        if (pc >= 0x4000)
            s_dd.jobtrace_on.store(1, std::memory_order_relaxed);
        if (s_dd.jobtrace_on.load(std::memory_order_relaxed) && first(s_dd.jobtrace_prints, 1500)) {
            std::fprintf(stderr, "[jobtrace] pc=0x%05X lr=0x%05X%s", pc, r(ctx, 0).w[0] & SPU_LS_ADDR_MASK,
                         translated ? "" : " (no lift)");
            if (pc == 0x1700 || pc == 0x1770 || pc == 0x17C8 || pc == 0x2F30)
                std::fprintf(stderr, " args r3=%08X.%08X r4=%08X r5=%08X", r(ctx, 3).w[0], r(ctx, 3).w[1],
                             r(ctx, 4).w[0], r(ctx, 5).w[0]);
            else if (pc == 0x2F6C)
                std::fprintf(stderr, " r8=%08X r10=%08X r13=%08X r15=%08X int=%d", r(ctx, 8).w[0], r(ctx, 10).w[0],
                             r(ctx, 13).w[0], r(ctx, 15).w[0], ctx->machine_status != 0 ? 1 : 0);
            else if (pc == 0x3030)
                std::fprintf(stderr, " BufferTag r7=%08X.%08X", r(ctx, 7).w[0], r(ctx, 7).w[1]);
            else if (pc == 0x3258 || pc == 0x3308)
                std::fprintf(stderr, " r3=%08X.%08X.%08X.%08X r80=%08X.%08X", r(ctx, 3).w[0], r(ctx, 3).w[1],
                             r(ctx, 3).w[2], r(ctx, 3).w[3], r(ctx, 80).w[0], r(ctx, 80).w[1]);
            std::fprintf(stderr, "\n");
        }
    }
    if (s.jobdone && pc == 0x4A40) {
        int written = 0;
        for (uint32_t a = 0xC00; a <= 0xE7C && written < 4; a += 4) {
            const uint32_t w = ls_word(ctx, a);
            if ((w >> 16) != 0x470A)
                continue;
            const uint32_t ea = 0x470A0000u + (w & 0xFFFF);
            if (vm_checked_load32(ea) != 0 || !vm_span(ea, 4))
                continue;
            vm_rt::vm_write8(ea + 3, 1);
            ++written;
            if (first(s_dd.jobdone_prints, 24))
                std::fprintf(stderr, "[hle-jobdone] wrote completion 0x%08X=1 (job overlay %d)\n", ea, ctx->ovl_image);
        }
    }
}

void spu_dispatch_diag_exec(spu_context* ctx, uint32_t pc)
{
    const spu_diag_switches& s = sw();
    if (!s.jobexec || pc < 0x4000 || ctx->ovl_image < 200)
        return;
    if (first(s_dd.jobexec_prints, 24)) {
        const uint8_t* n = ctx->ls_ptr + 0x12E0;
        std::fprintf(stderr, "[jobexec] DISPATCH job code pc=0x%05X overlay=%d runJobNum=0x%02X%02X%02X%02X\n", pc,
                     ctx->ovl_image, n[0], n[1], n[2], n[3]);
    }
    if (s.jobexec_dump && s.jobexec_dump[0] && pc == 0x4A40 && s_dd.jobexec_dumped.exchange(1) == 0) {
        if (std::FILE* f = std::fopen(s.jobexec_dump, "wb")) {
            const bool ok = std::fwrite(ctx->ls_ptr, 1, SPU_LS_SIZE, f) == SPU_LS_SIZE;
            if (std::fclose(f) == 0 && ok)
                std::fprintf(stderr, "[jobexec] dumped LS at job entry -> %s\n", s.jobexec_dump);
        }
    }
}

void spu_dispatch_diag_unresolved(spu_context* ctx)
{
    const spu_diag_switches& s = sw();
    if (s.dspdesc && s.dspdesc[0] && s_dd.dspdesc_done.exchange(1) == 0) {
        const uint32_t ea = static_cast<uint32_t>(std::strtoull(s.dspdesc, nullptr, 16));
        std::fprintf(stderr, "[dspdesc] RAM[0x%08X]:", ea);
        for (uint32_t i = 0; i < 24; ++i) {
            const uint32_t w = vm_checked_load32(ea + 4 * i);
            std::fprintf(stderr, " %02X%02X%02X%02X", w >> 24, (w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF);
        }
        std::fprintf(stderr, "\n");
        std::fflush(stderr);
    }
    const uint32_t pc = ctx->pc & SPU_LS_ADDR_MASK;
    // The dump is asked for by setting SPU_MISS_DUMP_IMG: an image id, or a
    // value without digits for any image.
    if (!s.miss_on || (s.miss_img >= 0 && s.miss_img != ctx->image_id) || pc < s.miss_pcmin)
        return;
    if (s_dd.miss_dumps.fetch_add(1, std::memory_order_relaxed) >= 2)
        return;
    std::fprintf(stderr, "[SPU] branch-to-0 lr=0x%05X r1=0x%05X\n", r(ctx, 0).w[0] & SPU_LS_ADDR_MASK,
                 r(ctx, 1).w[0] & SPU_LS_ADDR_MASK);
    uintptr_t frames[24];
    const uint32_t n = host_backtrace_capture(frames, 24, 0);
    const uintptr_t base = host_program_base();
    std::fprintf(stderr, "[SPU] host bt RVAs:");
    for (uint32_t i = 0; i < n; ++i)
        std::fprintf(stderr, " 0x%zX", static_cast<size_t>(frames[i] - base));
    std::fprintf(stderr, "\n");
    if (std::FILE* f = std::fopen(s.lsdump, "wb")) {
        const bool ok = std::fwrite(ctx->ls_ptr, 1, SPU_LS_SIZE, f) == SPU_LS_SIZE;
        if (std::fclose(f) == 0 && ok)
            std::fprintf(stderr, "[SPU] dumped 256KB LS -> %s\n", s.lsdump);
    }
    std::fprintf(stderr,
                 "[SPU] image_id=%d  GPR dump (r0..r127, hi64:lo64 of each quadword, preferred slot = _u32[0]):\n",
                 ctx->image_id);
    for (int i = 0; i < 128; ++i) {
        std::fprintf(stderr, " r%-3d=%08X %08X %08X %08X", i, r(ctx, i).w[0], r(ctx, i).w[1], r(ctx, i).w[2],
                     r(ctx, i).w[3]);
        if (i % 2 == 1)
            std::fprintf(stderr, "\n");
    }
    std::fprintf(stderr, "\n");
    const uint8_t* b = ctx->ls_ptr + 0x2D4E0;
    std::fprintf(stderr,
                 "[SPU] LS[0xBEC0].w0=0x%08X  LS[0x2d4e0:16]=%02X%02X%02X%02X %02X%02X%02X%02X %02X%02X%02X%02X "
                 "%02X%02X%02X%02X\n",
                 ls_word(ctx, 0xBEC0), b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                 b[13], b[14], b[15]);
}

void spu_dispatch_diag_reset_for_tests()
{
    s_sw.read.store(0, std::memory_order_relaxed);
    s_dd.ibcov_hits.store(0);
    s_dd.ibcov_pages.store(0);
    s_dd.ib_count.store(0);
    s_dd.ib_last.store(0xFFFFFFFF);
    s_dd.ib_run.store(0);
    s_dd.jobtrace_on.store(0);
    for (std::atomic<uint32_t>* c : {&s_dd.poltrace_prints, &s_dd.jobtrace_prints, &s_dd.jobdone_prints,
                                     &s_dd.jobexec_prints, &s_dd.miss_dumps})
        c->store(0);
    s_dd.jobexec_dumped.store(0);
    s_dd.dspdesc_done.store(0);
}
