// The kernel's counter, the time base, the calendar time, the time-zone and
// frequency calls, and the registrar of the time and timer system calls.
#include "runtime/lv2/kernel/lv2_time.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_timer_slack.h"
#include "runtime/host/host_timezone.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_sleep.h"
#include "runtime/lv2/kernel/lv2_timer.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/host/host_env.h"
#include "runtime/vm/vm.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

namespace {

struct time_switches {
    host_switch keep_timer_res{"RT_KEEP_TIMER_RES", host_switch_kind::flag, host_floor::lv2, "on",
                               "keeps the host timers' full precision for the process ('0' leaves the default)"};
};
HOST_SWITCHES(time_switches) s_sw;

} // namespace


namespace {

struct time_state {
    host_critical_section init_lock;
    std::atomic<int32_t> anchored;          // the anchors below are fixed
    std::atomic<uint64_t> anchor_counter;   // counter at the anchor
    std::atomic<uint64_t> anchor_calendar;  // calendar nanoseconds at the anchor
};
time_state s_time;

void anchor_now()
{
    // The time base's origin is fixed by its first reading.
    (void)ppu_timebase_now();
    s_time.anchor_counter.store(lv2_counter_now(), std::memory_order_relaxed);
    s_time.anchor_calendar.store(host_clock_wall_ns(), std::memory_order_relaxed);
    s_time.anchored.store(1, std::memory_order_release);
}

// Before main: keep full timer precision for the whole process (threads inherit
// it), unless RT_KEEP_TIMER_RES starts with '0'.
struct rt_keep_timer_res {
    rt_keep_timer_res()
    {
        if (s_sw.keep_timer_res.first_char() != '0')
            host_keep_timer_precision();
    }
};
rt_keep_timer_res s_keep_timer_res;

constexpr uint32_t k_guest_end = 0xFFFFFFFFu;

} // namespace

// ---------------------------------------------------------------------------
// Start-up

void lv2_time_init()
{
    if (s_time.anchored.load(std::memory_order_acquire))
        return;
    host_cs_enter(&s_time.init_lock);
    if (!s_time.anchored.load(std::memory_order_relaxed))
        anchor_now();
    host_cs_leave(&s_time.init_lock);
}

void lv2_time_reanchor_for_tests()
{
    host_cs_enter(&s_time.init_lock);
    anchor_now();
    host_cs_leave(&s_time.init_lock);
}

// ---------------------------------------------------------------------------
// Counter and deadlines

uint64_t lv2_counter_now()
{
    return host_clock_ns();
}

uint64_t lv2_counter_us()
{
    return host_clock_ns() / 1000;
}

uint64_t lv2_usec_deadline(uint64_t us)
{
    return lv2_counter_now() + us * (LV2_COUNTER_HZ / 1000000);
}

int lv2_deadline_passed(uint64_t deadline)
{
    return lv2_counter_now() >= deadline ? 1 : 0;
}

uint64_t lv2_deadline_remaining_us(uint64_t deadline)
{
    const uint64_t now = lv2_counter_now();
    if (now >= deadline)
        return 0;
    constexpr uint64_t per_us = LV2_COUNTER_HZ / 1000000;
    return (deadline - now + per_us - 1) / per_us;
}

uint64_t ppu_timebase_now()
{
    return host_clock_timebase();
}

uint64_t lv2_time_calendar_ns()
{
    if (!s_time.anchored.load(std::memory_order_acquire))
        lv2_time_init();
    const uint64_t base = s_time.anchor_counter.load(std::memory_order_relaxed);
    const uint64_t now = lv2_counter_now();
    // The counter never goes backwards, so neither does this; a clock source
    // switched under it (tests) holds the time instead of turning it back.
    return s_time.anchor_calendar.load(std::memory_order_relaxed) + (now > base ? now - base : 0);
}

// ---------------------------------------------------------------------------
// System calls

int64_t sys_time_get_timezone(ppu_context* ctx)
{
    const uint32_t zone_out = static_cast<uint32_t>(ctx->gpr[3]);
    const uint32_t summer_out = static_cast<uint32_t>(ctx->gpr[4]);
    for (uint32_t out : {zone_out, summer_out})
        if (out == 0 || out > k_guest_end - 3)
            return lv2_error(LV2_EFAULT);
    host_timezone tz;
    if (!host_timezone_query(&tz))
        return lv2_error(LV2_EAGAIN);
    vm_plain_result32(zone_out, static_cast<uint32_t>(tz.standard_minutes));
    vm_plain_result32(summer_out, static_cast<uint32_t>(tz.summer_minutes));
    return 0;
}

int64_t sys_time_get_current_time(ppu_context* ctx)
{
    const uint32_t sec_out = static_cast<uint32_t>(ctx->gpr[3]);
    const uint32_t nsec_out = static_cast<uint32_t>(ctx->gpr[4]);
    const uint64_t ns = lv2_time_calendar_ns();
    if (sec_out)
        vm_plain_result64(sec_out, ns / 1000000000ull);
    if (nsec_out)
        vm_plain_result64(nsec_out, ns % 1000000000ull);
    return 0;
}

int64_t sys_time_get_timebase_frequency(ppu_context*)
{
    return static_cast<int64_t>(LV2_TIMEBASE_HZ);
}

// ---------------------------------------------------------------------------
// Registrar

void sys_timer_init(lv2_syscall_fn* table)
{
    table[70] = sys_timer_create;
    table[71] = sys_timer_destroy;
    table[73] = sys_timer_start;
    table[74] = sys_timer_stop;
    table[75] = sys_timer_connect_event_queue;
    table[76] = sys_timer_disconnect_event_queue;
    table[141] = sys_timer_usleep;
    table[142] = sys_timer_sleep;
    table[144] = sys_time_get_timezone;
    table[145] = sys_time_get_current_time;
    table[147] = sys_time_get_timebase_frequency;
}

namespace {

// No anchor yet: the next lv2_time_init sets it again.
void time_anchor_reset()
{
    host_cs_enter(&s_time.init_lock);
    s_time.anchored.store(0, std::memory_order_release);
    host_cs_leave(&s_time.init_lock);
}

} // namespace

HOST_STATE_UNIT(lv2_time, host_floor::lv2, time_anchor_reset);
