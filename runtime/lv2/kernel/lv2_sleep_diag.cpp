/*
 * Watches guest sleeps to show which code polls, from where and for how long.
 * lv2_sleep_diagnostics is handed a sleep, has decide_once turn the switches into plain fields the
 * first time, then runs the trackers that apply. The site table and the current episode are shared
 * by all threads and change only under s_diag.lock; the two line-limited printers run outside it.
 * Nothing here runs on a timer: a site report or an episode's line comes out only when a later
 * sleep arrives and finds it due.
 */
#include "runtime/lv2/kernel/lv2_sleep_diag.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/lv2/kernel/lv2_time.h"
#include "runtime/ppu/diag/ppu_icall_diag.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/host/host_env.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <initializer_list>

namespace {

struct sleep_diag_switches {
    host_switch polltop{"PS3_POLLTOP", host_switch_kind::integer, host_floor::lv2, "0",
                        "prints the sleeps' polling sites every this many seconds"};
    host_switch wait_episode{"PS3_WAIT_EPISODE", host_switch_kind::integer, host_floor::lv2, "0",
                             "prints the polling episodes of the sleeps called from this return address (hexadecimal)"};
    host_switch wait_obj{"PS3_WAIT_OBJ", host_switch_kind::integer, host_floor::lv2, "0",
                         "prints the first sleeps called from this return address (hexadecimal) with the words they "
                         "poll"};
    host_switch pollsite{"POLLSITE", host_switch_kind::flag, host_floor::lv2, "off",
                         "prints the host call chain of the first 1 ms sleeps"};
};
HOST_SWITCHES(sleep_diag_switches) s_sw;

} // namespace

namespace {

constexpr uint32_t k_poll_sites = 128;
constexpr uint32_t k_poll_lines = 8;
// A call that starts more than 5 ms after the previous sleep's nominal end opens a new episode
// instead of extending the current one.
constexpr uint64_t k_episode_gap_us = 5000;
// Both limits are compared with >, so 20,000 us is the shortest episode reported and 990,000 us
// the shortest marked as a possible timeout.
constexpr uint64_t k_episode_report_us = 19999;
constexpr uint64_t k_episode_timeout_us = 989999;
constexpr uint32_t k_episode_reports = 400;
constexpr uint32_t k_wait_obj_lines = 8;
constexpr uint32_t k_pollsite_chains = 12;

struct poll_site {
    uint32_t lr;
    uint32_t calls;
    // Sum of the requested durations, not of measured time.
    uint64_t slept_us;
    // The latest caller only; threads sharing a return address share the entry.
    uint32_t tid;
};

// One record serves the whole process: calls from several threads at the chosen return address
// merge into one episode, and tid names the last of them.
struct wait_episode {
    int32_t open;
    uint64_t start_us;
    uint64_t end_us;   // when the last call's sleep ends
    uint32_t calls;
    uint32_t tid;
    uint32_t start_r0, start_r9, end_r0, end_r9;
};

struct diag_state {
    std::atomic<int32_t> decided;
    // Switches, valid once decided.
    int64_t polltop_s;        // 0: off
    uint32_t episode_lr;      // 0: off
    uint32_t wait_obj_lr;     // 0: off
    int32_t pollsite;
    // Nonzero when at least one switch is on, so that with all of them off a sleep costs two
    // atomic loads and no lock.
    std::atomic<int32_t> any;

    host_critical_section lock;   // the tables below
    poll_site sites[k_poll_sites];
    uint32_t site_count;
    uint64_t window_start_us;
    wait_episode episode;
    uint32_t episode_reports;
    host_log_first wait_obj_lines{k_wait_obj_lines};
    host_log_first pollsite_chains{k_pollsite_chains};
};
diag_state s_diag;

// Double-checked: the first caller parses the switches under the lock, and later ones return after
// one acquire load.
void decide_once()
{
    if (s_diag.decided.load(std::memory_order_acquire))
        return;
    host_cs_enter(&s_diag.lock);
    if (!s_diag.decided.load(std::memory_order_relaxed)) {
        int64_t n = 0;
        // Text that does not parse, zero and negative numbers all leave the report off.
        s_diag.polltop_s = s_sw.polltop.decimal(&n) && n >= 1 ? n : 0;
        s_diag.episode_lr = static_cast<uint32_t>(s_sw.wait_episode.uint_or(16, 0));
        s_diag.wait_obj_lr = static_cast<uint32_t>(s_sw.wait_obj.uint_or(16, 0));
        s_diag.pollsite = s_sw.pollsite.on() ? 1 : 0;
        s_diag.window_start_us = lv2_counter_us();
        s_diag.any.store(s_diag.polltop_s || s_diag.episode_lr || s_diag.wait_obj_lr || s_diag.pollsite,
                         std::memory_order_relaxed);
        // Must stay the last store: its release pairs with the acquire load above, so a thread
        // that sees decided set also sees the plain switch fields and any.
        s_diag.decided.store(1, std::memory_order_release);
    }
    host_cs_leave(&s_diag.lock);
}

// Under the lock.
void polltop_report(uint64_t now_us)
{
    host_log_raw(host_log_stream::err, "--- usleep poll sites (last %lds) ---\n", static_cast<long>(s_diag.polltop_s));
    // Sorting in place is harmless because the table is emptied at the end of this report.
    std::sort(s_diag.sites, s_diag.sites + s_diag.site_count,
              [](const poll_site& a, const poll_site& b) { return a.calls > b.calls; });
    for (uint32_t i = 0; i < s_diag.site_count && i < k_poll_lines; ++i) {
        const poll_site& p = s_diag.sites[i];
        host_log_raw(host_log_stream::err, "  %8u calls  %6llums slept  tid=%-3u lr=0x%08X\n", p.calls,
                     static_cast<unsigned long long>(p.slept_us / 1000), p.tid, p.lr);
    }
    s_diag.site_count = 0;
    s_diag.window_start_us = now_us;
}

// Under the lock.
void polltop_count(const ppu_context* ctx, uint64_t us, uint64_t now_us)
{
    const uint32_t lr = static_cast<uint32_t>(ctx->lr);
    poll_site* site = nullptr;
    for (uint32_t i = 0; i < s_diag.site_count; ++i)
        if (s_diag.sites[i].lr == lr)
            site = &s_diag.sites[i];
    // Once 128 sites are known, sleeps from new ones go uncounted until the next report empties
    // the table.
    if (!site && s_diag.site_count < k_poll_sites) {
        site = &s_diag.sites[s_diag.site_count++];
        *site = poll_site{lr, 0, 0, 0};
    }
    if (site) {
        site->calls += 1;
        site->slept_us += us;
        site->tid = static_cast<uint32_t>(ctx->tid);
    }
    // The window is tested only when a sleep arrives, so after a quiet spell the counts can span
    // more than the configured seconds.
    if (now_us - s_diag.window_start_us >= static_cast<uint64_t>(s_diag.polltop_s) * 1000000)
        polltop_report(now_us);
}

// Under the lock.
void episode_follow(const ppu_context* ctx, uint64_t us, uint64_t now_us)
{
    wait_episode& e = s_diag.episode;
    const uint32_t r0 = static_cast<uint32_t>(ctx->gpr[0]);
    const uint32_t r9 = static_cast<uint32_t>(ctx->gpr[9]);
    // Closes the previous episode when this call comes too late to belong to it. Example: polls of
    // 1000 us run from 0 to a last call at 29,000, so the end is 30,000; the next call at 36,000
    // is past 35,000, and the episode is logged as 30 ms.
    if (e.open && now_us > e.end_us + k_episode_gap_us) {
        const uint64_t len = e.end_us - e.start_us;
        if (len > k_episode_report_us && s_diag.episode_reports < k_episode_reports) {
            ++s_diag.episode_reports;
            host_log(lv2_log_wait_ep, "lr=0x%08X tid=%u %llums %u calls: start r0=%u r9=%u, end r0=%u r9=%u%s\n",
                     s_diag.episode_lr, e.tid, static_cast<unsigned long long>(len / 1000), e.calls, e.start_r0,
                     e.start_r9, e.end_r0, e.end_r9, len > k_episode_timeout_us ? " (TIMEOUT?)" : "");
        }
        e.open = 0;
    }
    if (!e.open) {
        e = wait_episode{1, now_us, now_us, 0, 0, r0, r9, r0, r9};
    }
    e.calls += 1;
    e.tid = static_cast<uint32_t>(ctx->tid);
    // The nominal end: a sleep that overruns uses up part of the 5 ms gap allowed before the next
    // call.
    e.end_us = now_us + us;
    e.end_r0 = r0;
    e.end_r9 = r9;
}

// Builds the whole line before logging it, so lines of different threads do not mix. The longest
// possible text is about 320 characters, so the remaining size passed to snprintf cannot wrap
// below zero.
void wait_obj_line(const ppu_context* ctx, uint64_t us)
{
    char line[512];
    int n = std::snprintf(line, sizeof line, "[wait-obj] lr=0x%08X sleep=%lluus", static_cast<uint32_t>(ctx->lr),
                          static_cast<unsigned long long>(us));
    for (int r : {28, 29, 30, 31, 3}) {
        const uint32_t v = static_cast<uint32_t>(ctx->gpr[r]);
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "  r%d=0x%08X", r, v);
        // Values up to 0xFFFF are printed without memory words, as are those for which vm_span
        // gives no 16-byte span.
        if (v > 0xFFFF) {
            if (const uint8_t* p = vm_span(v, 16))
                n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " [%08X %08X %08X %08X]",
                                   vm_be32_at(p), vm_be32_at(p + 4), vm_be32_at(p + 8), vm_be32_at(p + 12));
        }
    }
    host_log_raw(host_log_stream::err, "%s\n", line);
}

} // namespace

void lv2_sleep_diagnostics(ppu_context* ctx, uint64_t us)
{
    decide_once();
    if (!s_diag.any.load(std::memory_order_relaxed))
        return;
    const uint32_t lr = static_cast<uint32_t>(ctx->lr);
    // The clock and the lock are used only if a table needs this sleep.
    if (s_diag.polltop_s || (s_diag.episode_lr && lr == s_diag.episode_lr)) {
        const uint64_t now_us = lv2_counter_us();
        host_cs_enter(&s_diag.lock);
        if (s_diag.polltop_s)
            polltop_count(ctx, us, now_us);
        if (s_diag.episode_lr && lr == s_diag.episode_lr)
            episode_follow(ctx, us, now_us);
        host_cs_leave(&s_diag.lock);
    }
    // take() comes last in both conditions, so that sleeps which do not match leave the limited
    // number of lines untouched.
    if (s_diag.wait_obj_lr && lr == s_diag.wait_obj_lr &&
        s_diag.wait_obj_lines.take())
        wait_obj_line(ctx, us);
    if (s_diag.pollsite && us == 1000 &&
        s_diag.pollsite_chains.take())
        ppu_log_host_chain("usleep1ms");
}

namespace {

// The switch decisions, the counts and the tables as a fresh process has them.
void sleep_diag_reset()
{
    host_cs_enter(&s_diag.lock);
    s_diag.decided.store(0, std::memory_order_relaxed);
    s_diag.any.store(0, std::memory_order_relaxed);
    s_diag.polltop_s = 0;
    s_diag.episode_lr = 0;
    s_diag.wait_obj_lr = 0;
    s_diag.pollsite = 0;
    // A count of zero is enough to drop the old entries, and window_start_us needs no reset
    // because decide_once sets it again.
    s_diag.site_count = 0;
    s_diag.episode = wait_episode{};
    s_diag.episode_reports = 0;
    s_diag.wait_obj_lines.reset();
    s_diag.pollsite_chains.reset();
    host_cs_leave(&s_diag.lock);
}

} // namespace

HOST_STATE_UNIT(lv2_sleep_diag, host_floor::lv2, sleep_diag_reset);
