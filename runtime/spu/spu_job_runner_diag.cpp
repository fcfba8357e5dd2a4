// The job runner's diagnostics: the assembly mode, the per-binary profile,
// and the descriptor, data, exit, local-store word and mailbox lines.
#include "runtime/spu/spu_job_runner_diag.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_indirect.h"
#include "runtime/spu/spu_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Measures and prints SPURS jobs for the job runner, with each kind of output behind its own
// switch. The profile follows one job on one mark through start, run begin, run end and finish, in
// that order, because each later step subtracts what an earlier one stored. Only the finish step
// touches the table that threads share, and it does so under the table's lock. The before and
// after calls read the descriptor, guest memory and the finished context and print them without
// changing the job. Several of the printouts have a fixed budget of first uses, which the reset
// gives back.
struct job_diag_switches {
    host_switch reuse{"SPU_JOB_REUSE", host_switch_kind::flag, host_floor::firmware, "on",
                      "a value starting with 0 assembles each SPURS job in a separate buffer first"};
    host_switch prof{"SPURS_JOB_PROF", host_switch_kind::flag, host_floor::firmware, "off",
                     "per-binary SPURS job profile (set-up, run, tear-down, steps, DMA) every 2 s"};
    host_switch descdump{"SPURS_JOB_DESCDUMP", host_switch_kind::integer, host_floor::firmware, "",
                         "dumps the first 4 job descriptors; 2 or more also the words their user data points at"};
    host_switch dump{"SPURS_JOB_DUMP", host_switch_kind::flag, host_floor::firmware, "off",
                     "prints every job's user data, command block and work table, and its exit"};
    host_switch lsword{"SPURS_JOB_LSWORD", host_switch_kind::text, host_floor::firmware, "",
                       "image[:hex LS address]: after the first 3 jobs of that image, the word there (default: "
                       "the input area) and where else the local store holds it"};
    host_switch mbox{"SPURS_JOB_MBOX", host_switch_kind::flag, host_floor::firmware, "off",
                     "prints the mailbox words each of the first 16 jobs posted"};
};
HOST_SWITCHES(job_diag_switches) s_sw;

// A row stays with its binary until the reset, so once 16 binaries have been seen a seventeenth is
// not measured.
constexpr uint32_t k_bins = 16;
constexpr uint64_t k_prof_period_ns = 2000000000ull;

// Sums over the jobs since the last print; they become per-job averages only when printed.
struct prof_bin {
    uint32_t bin;
    uint32_t jobs;
    double setup_ns, run_ns, teardown_ns;
    double steps, ib, dma, dma_bytes;
};

// The lock covers all the other fields. A `last_print_ns` of 0 means that no print period has
// begun.
struct prof_state {
    host_critical_section lock;
    prof_bin bins[k_bins];
    uint32_t n;
    uint64_t last_print_ns;
};
prof_state s_prof;

struct diag_lines {
    host_log_first descdump{4};
    host_log_first lsword{3};
    host_log_first mbox_jobs{16};
};
diag_lines s_lines;


// The buffer limits one piece to 31 characters, so `fmt` is meant for a single short number;
// anything longer is cut, not overrun.
void append(std::string* s, const char* fmt, uint32_t a)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, fmt, a);
    *s += buf;
}

// `n` guest words from `ea`, eight to a line ("\n    +XX:" before each eight).
std::string guest_words(uint32_t ea, uint32_t n)
{
    std::string s;
    for (uint32_t i = 0; i < n; ++i) {
        // The heading is a byte offset: word 8 starts a new line headed +20, because 8 words are
        // 32 bytes.
        if (i % 8 == 0)
            append(&s, "\n    +%02X:", 4 * i);
        append(&s, " %08X", vm_checked_load32(ea + 4 * i));
    }
    return s;
}

// Filters words that are only assumed to be addresses. Zero is refused, so an unset pointer is not
// dumped.
bool plausible_block(uint32_t ea)
{
    return ea >= 1 && ea <= 0x4FFFFFFF;
}

// The caller must hold the profile lock, since the rows are both read and cleared here.
void print_bins_locked()
{
    for (uint32_t i = 0; i < s_prof.n; ++i) {
        prof_bin& b = s_prof.bins[i];
        // A row without jobs since the last print would otherwise be divided by zero below.
        if (b.jobs == 0)
            continue;
        const double n = b.jobs;
        host_log(k_log_jobprof,
                 "bin 0x%08X: %u job(s) per job: setup %.0f us, run %.0f us, teardown %.0f us | steps %.0f, ib %.0f, "
                 "dma %.0f (%.0f B)\n",
                 b.bin, b.jobs, b.setup_ns / n / 1000.0, b.run_ns / n / 1000.0, b.teardown_ns / n / 1000.0,
                 b.steps / n, b.ib / n, b.dma / n, b.dma_bytes / n);
        // The sums start again for the next period, but the row keeps its binary so that later
        // jobs still find it.
        const uint32_t bin = b.bin;
        b = prof_bin{};
        b.bin = bin;
    }
}

} // namespace

// Only the first character counts: "0" and "0x" both choose the separate buffer.
bool spurs_job_assemble_in_context()
{
    return s_sw.reuse.first_char() != '0';
}

void spurs_job_prof_start(spurs_job_prof_mark* m)
{
    // The decision is kept in the mark, so all steps of one job agree on it. A job rejected after
    // this point leaves nothing behind in the table.
    m->on = s_sw.prof.on();
    if (m->on)
        m->start_ns = host_clock_ns();
}

void spurs_job_prof_run_begins(spurs_job_prof_mark* m)
{
    if (!m->on)
        return;
    // These counters run on across jobs, so the mark holds their starting values until the run
    // ends. A count of 100 here and 130 afterwards charges the job with 30.
    const spu_dma_counts dma = spu_thread_dma_counts();
    m->ib = g_spu_prof_ib;
    m->dma_commands = dma.commands;
    m->dma_bytes = dma.bytes;
    // The clock is read last here and first when the run ends, which keeps the cost of reading the
    // counters out of the run time.
    m->run_ns = host_clock_ns();
}

void spurs_job_prof_run_ends(spurs_job_prof_mark* m)
{
    if (!m->on)
        return;
    m->ran_ns = host_clock_ns();
    const spu_dma_counts dma = spu_thread_dma_counts();
    m->ib = g_spu_prof_ib - m->ib;
    m->dma_commands = dma.commands - m->dma_commands;
    m->dma_bytes = dma.bytes - m->dma_bytes;
}

// The marks split the job into three stretches. With start 1000, run 5000, ran 25000 and end
// 26000, set-up gets 4000 ns, the run 20000 and tear-down 1000.
void spurs_job_prof_finish(spurs_job_prof_mark* m, uint32_t bin_ea, uint32_t hops)
{
    if (!m->on)
        return;
    // Read before the lock is taken, so waiting for another thread is not counted as tear-down.
    const uint64_t end = host_clock_ns();
    host_cs_hold hold(&s_prof.lock);
    prof_bin* b = nullptr;
    for (uint32_t i = 0; i < s_prof.n && !b; ++i)
        if (s_prof.bins[i].bin == bin_ea)
            b = &s_prof.bins[i];
    // With the table full, `b` stays null and the job goes uncounted, but the print check below
    // still runs.
    if (!b && s_prof.n < k_bins) {
        b = &s_prof.bins[s_prof.n++];
        *b = prof_bin{};
        b->bin = bin_ea;
    }
    if (b) {
        ++b->jobs;
        b->setup_ns += static_cast<double>(m->run_ns - m->start_ns);
        b->run_ns += static_cast<double>(m->ran_ns - m->run_ns);
        b->teardown_ns += static_cast<double>(end - m->ran_ns);
        b->steps += hops;
        b->ib += static_cast<double>(m->ib);
        b->dma += static_cast<double>(m->dma_commands);
        b->dma_bytes += static_cast<double>(m->dma_bytes);
    }
    // The first profiled job opens the period at its own start instead of at clock zero.
    if (s_prof.last_print_ns == 0)
        s_prof.last_print_ns = m->start_ns;
    if (end - s_prof.last_print_ns >= k_prof_period_ns) {
        print_bins_locked();
        s_prof.last_print_ns = end;
    }
}

void spurs_job_diag_before(uint32_t desc_ea, uint32_t copy_size)
{
    // The switch is tested first, so the budget is not spent while the dump is off.
    if (s_sw.descdump.on() && s_lines.descdump.take()) {
        // At most 128 bytes are shown: a 256-byte copy gives 32 words, a 64-byte copy 16.
        const uint32_t words = (copy_size < 128 ? copy_size : 128) / 4;
        char head[64];
        std::snprintf(head, sizeof head, "desc @0x%08X (%u bytes):", desc_ea, copy_size);
        host_log(k_log_spurs_job, "%s%s\n", head, guest_words(desc_ea, words).c_str());
        if (s_sw.descdump.int_or(10, 0) >= 2) {
            // User data starts at 0x30, so a full 32-word dump follows the 20 words from 0x30 to
            // 0x7C.
            for (uint32_t off = 0x30; off + 4 <= words * 4; off += 4) {
                const uint32_t v = vm_checked_load32(desc_ea + off);
                // Small numbers and very high values are passed over as unlikely guest addresses.
                if (v < 0x10000 || v > 0xCFFFFFFF)
                    continue;
                std::string line;
                for (uint32_t i = 0; i < 8; ++i)
                    append(&line, " %08X", vm_checked_load32(v + 4 * i));
                host_log(k_log_spurs_job, "  user+0x%02X -> 0x%08X:%s\n", off, v, line.c_str());
            }
        }
    }
    if (!s_sw.dump.on())
        return;
    host_log(k_log_spurs_job, "job 0x%08X userdata: %016llX %016llX %016llX %016llX\n", desc_ea,
             static_cast<unsigned long long>(vm_checked_load64(desc_ea + 0x30)),
             static_cast<unsigned long long>(vm_checked_load64(desc_ea + 0x38)),
             static_cast<unsigned long long>(vm_checked_load64(desc_ea + 0x40)),
             static_cast<unsigned long long>(vm_checked_load64(desc_ea + 0x48)));
    // The second user data word is tried as the address of a command block, whose word at 0x1C is
    // in turn tried as a table address.
    const uint32_t block = vm_checked_load32(desc_ea + 0x34);
    if (!plausible_block(block))
        return;
    host_log(k_log_spurs_job, "  cmdblock @0x%08X:%s\n", block, guest_words(block, 16).c_str());
    const uint32_t table = vm_checked_load32(block + 0x1C);
    if (plausible_block(table))
        host_log(k_log_spurs_job, "  worktable @0x%08X (n=%u):%s\n", table, vm_checked_load32(block + 0x24),
                 guest_words(table, 24).c_str());
}

// The context must still be alive here, because the exit line and the word search read it
// directly.
void spurs_job_diag_after(const spu_context* ctx, uint32_t desc_ea, uint32_t io, uint32_t mbox, uint32_t mbox_intr,
                          bool mbox_valid)
{
    if (s_sw.dump.on()) {
        host_log(k_log_spurs_job, "job 0x%08X exit: status=0x%X stop=0x%X pc=0x%05X\n", desc_ea,
                 ctx->status.load(std::memory_order_acquire), ctx->stop_code, ctx->pc);
        // The pointer is read again from the descriptor, so if the job changed it, this shows the
        // new block.
        const uint32_t block = vm_checked_load32(desc_ea + 0x34);
        if (plausible_block(block))
            host_log(k_log_spurs_job, "  cmdblock @0x%08X AFTER:%s\n", block, guest_words(block, 16).c_str());
    }
    if (s_sw.lsword.nonempty()) {
        const char* t = s_sw.lsword.text();
        char* rest = nullptr;
        const long img = std::strtol(t, &rest, 10);
        // Text without a leading number parses as 0; the `rest` test keeps it from matching image
        // 0.
        if (rest != t && img == ctx->image_id) {
            uint32_t at = io;
            if (*rest == ':')
                at = static_cast<uint32_t>(std::strtoul(rest + 1, nullptr, 16));
            // Wraps the address into the store and aligns it, so the four-byte read stays inside:
            // 0x41236 becomes 0x01234.
            at &= (SPU_LS_SIZE - 1) & ~3u;
            // Taken only after the image matched, so jobs of other images do not use up the three
            // reports.
            if (s_lines.lsword.take()) {
                const uint32_t word = vm_be32_at(ctx->ls + at);
                std::string also;
                for (uint32_t a = 0; a < SPU_LS_SIZE; a += 4)
                    if (a != at && vm_be32_at(ctx->ls + a) == word)
                        append(&also, " 0x%05X", a);
                host_log(k_log_lsword, "img=%d job=0x%08X LS[0x%05X]=0x%08X io=0x%05X also at:%s\n",
                             ctx->image_id, desc_ea, at, word, io, also.c_str());
            }
        }
    }
    // The budget counts jobs, not lines: a job that posted nothing still uses one of the 16.
    if (s_sw.mbox.on() && s_lines.mbox_jobs.take() && mbox_valid)
        host_log(k_log_spurs_job, "job 0x%08X posted mbox=0x%08X intr=0x%08X\n", desc_ea, mbox, mbox_intr);
}

namespace {

void job_diag_reset()
{
    {
        host_cs_hold hold(&s_prof.lock);
        // Old rows need no clearing, because a row is zeroed when it is next handed out.
        s_prof.n = 0;
        s_prof.last_print_ns = 0;
    }
    s_lines.descdump.reset();
    s_lines.lsword.reset();
    s_lines.mbox_jobs.reset();
}

} // namespace

HOST_STATE_UNIT(spu_job_runner_diag, host_floor::firmware, job_diag_reset);
