// The widescreen culling factor: in the renderer's expand aspect mode the
// title multiplies its culling aspect by the k word, which this patch sets to
// 1.0 at load and then, at every presented flip, to the window's aspect over
// 16:9, so objects at the sides of a wide window are not culled before they
// reach the screen.
#include "src/patches/zfl_patches.h"

#include "runtime/d3d12/d3d12_aspect.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

inline constexpr host_log_channel k_log_widecull{"widecull", host_log_stream::err};

struct widecull_switches {
    host_switch widecull{"ZFL_WIDECULL", host_switch_kind::text, host_floor::launcher, "",
                         "'0': the expand aspect mode leaves the title's culling at 16:9"};
    host_switch k{"ZFL_WIDECULL_K", host_switch_kind::text, host_floor::launcher, "",
                  "forces the culling factor (a decimal number from 0.25 to 8)"};
    host_switch ab{"ZFL_WIDECULL_AB", host_switch_kind::integer, host_floor::launcher, "",
                   "n > 0: the culling factor alternates with 1.0 every n flips (for comparing)"};
};
HOST_SWITCHES(widecull_switches) s_sw;

inline constexpr uint32_t kKWord = 0x00D9C1F8;
inline constexpr uint32_t kPaddingWord = 0x00D9C1F0;   // the frame-rate patch's, zero at load too
inline constexpr uint32_t kChangeLines = 4;

struct widecull_state {
    std::atomic<int32_t> active{0};
    std::mutex lock;   // the present thread and the boot
    float last_k = 1.0f;
    float forced = -1.0f;   // below 0: not read yet
    int32_t period = -1;    // below 0: not read yet
    host_log_first change_lines{kChangeLines};
};
widecull_state s_wc;

void widecull_reset()
{
    std::lock_guard<std::mutex> g(s_wc.lock);
    s_wc.active.store(0, std::memory_order_relaxed);
    s_wc.last_k = 1.0f;
    s_wc.forced = -1.0f;
    s_wc.period = -1;
    s_wc.change_lines.reset();
}
HOST_STATE_UNIT(zfl_widecull, host_floor::launcher, widecull_reset);

void store_k(float k)
{
    vm_rt_checked32(kKWord, std::bit_cast<uint32_t>(k));
}

}   // namespace

void zfl_widecull_boot()
{
    const char* aspect = d3d12_switch_rsx_aspect().text();
    if (!aspect || std::strcmp(aspect, "expand") != 0)
        return;
    if (s_sw.widecull.first_char() == '0') {
        host_log(k_log_widecull, "ZFL_WIDECULL=0: culling left at 16:9\n");
        return;
    }
    if (vm_checked_load32(kKWord) != 0 || vm_checked_load32(kPaddingWord) != 0) {
        host_log(k_log_widecull, "k word 0x%08X not zero padding; culling left at 16:9\n", kKWord);
        return;
    }
    std::lock_guard<std::mutex> g(s_wc.lock);
    store_k(1.0f);
    s_wc.last_k = 1.0f;
    s_wc.active.store(1, std::memory_order_release);
    host_log(k_log_widecull, "RSX_ASPECT=expand: culling aspect x k (k word 0x%08X)\n", kKWord);
}

float zfl_widecull_set_k(float x)
{
    if (!s_wc.active.load(std::memory_order_acquire))
        return x;
    std::lock_guard<std::mutex> g(s_wc.lock);
    if (s_wc.forced < 0.0f) {
        s_wc.forced = s_sw.k.nonempty() ? static_cast<float>(std::atof(s_sw.k.text())) : 0.0f;
        if (!(s_wc.forced >= 0.0f))
            s_wc.forced = 0.0f;   // a negative or NaN text forces nothing
    }
    if (s_wc.period < 0) {
        const int64_t n = s_sw.ab.nonempty() ? std::atoi(s_sw.ab.text()) : 0;
        s_wc.period = n > 0 ? static_cast<int32_t>(n) : 0;
    }
    float k = x >= 1.0f && x <= 8.0f ? x : 1.0f;
    if (s_wc.forced >= 0.25f && s_wc.forced <= 8.0f)
        k = s_wc.forced;
    if (s_wc.period > 0 && (cellGcm_flip_request_count() / static_cast<uint32_t>(s_wc.period)) % 2 == 1)
        k = 1.0f;
    if (k == s_wc.last_k)
        return k;
    store_k(k);
    s_wc.last_k = k;
    if (s_wc.change_lines.take())
        host_log(k_log_widecull, "k = %.4f\n", k);
    return k;
}
