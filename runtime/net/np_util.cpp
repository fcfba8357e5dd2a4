// sceNpUtil's fixed answers. The environment value is one atomic word; the
// online ID check reads at most 17 bytes of the title's text.
#include "runtime/net/np_util.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/net/np_offline_entry.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

namespace {

// Answers the sceNpUtil calls without any network: the bandwidth test calls succeed with a
// constant result, and the checks and comparisons work on the guest memory their registers point
// to. A pointer a call cannot do without is tested first and gives k_invalid_argument when null or
// out of range. The sole state is s_np_env, carried from the Set call to the Get call and put back
// to 0 by util_reset.
constexpr host_log_channel k_log{"sceNpUtil", host_log_stream::out};
constexpr uint32_t k_invalid_argument = 0x80022502;
constexpr uint32_t k_invalid_online_id = 0x80022505;
constexpr uint32_t k_np_id_size = 36;
constexpr uint32_t k_online_id_read = 17;   // 16 characters and the NUL

std::atomic<int32_t> s_np_env{0};

void util_reset()
{
    s_np_env.store(0);
}

uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

bool letter(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

HOST_STATE_UNIT(np_util, host_floor::firmware, util_reset);

NP_OFFLINE_DEFINE(sceNpUtilBandwidthTestInitStart)
{
    host_log(k_log, "BandwidthTestInitStart()\n");
    return 0;
}

NP_OFFLINE_DEFINE(sceNpUtilBandwidthTestGetStatus)
{
    const uint32_t out = hle_u32(r3);
    if (out == 0 || !vm_span(out, 20))
        return answer(k_invalid_argument);
    // The rates are doubles, so their raw bits go out as 64-bit words; converting to an integer
    // would store a different pattern. The two rates and the zero word at 16 make up the 20 bytes
    // checked above.
    const uint64_t rate = std::bit_cast<uint64_t>(100000000.0);
    vm_rt_checked64(out, rate);
    vm_rt_checked64(out + 8, rate);
    vm_rt_checked32(out + 16, 0);
    return 0;
}

NP_OFFLINE_DEFINE(sceNpUtilBandwidthTestShutdown)
{
    host_log(k_log, "BandwidthTestShutdown()\n");
    return 0;
}

NP_OFFLINE_DEFINE(sceNpUtilBandwidthTestAbort)
{
    host_log(k_log, "BandwidthTestAbort()\n");
    return 0;
}

NP_OFFLINE_DEFINE(sceNpUtilGetNpEnv)
{
    const uint32_t out = hle_u32(r3);
    if (out == 0 || !vm_rt_checked32(out, static_cast<uint32_t>(s_np_env.load())))
        return answer(k_invalid_argument);
    return 0;
}

NP_OFFLINE_DEFINE(sceNpUtilSetNpEnv)
{
    const auto v = static_cast<int32_t>(hle_u32(r3));
    host_log(k_log, "SetNpEnv(%d)\n", v);
    s_np_env.store(v);
    return 0;
}

NP_OFFLINE_DEFINE(sceNpUtilCheckOnlineId)
{
    const uint32_t text = hle_u32(r3);
    if (text == 0)
        return answer(k_invalid_argument);
    // Near the end of guest space fewer than 17 bytes may be left: with 8 left, 8 are read, and an
    // ID that ends within them can still pass.
    const uint64_t avail = std::min<uint64_t>(k_online_id_read, VM_GUEST_SPACE - text);
    const uint8_t* p = vm_span(text, avail);
    if (!p)
        return answer(k_invalid_argument);
    // Without a NUL the text is too long or runs off guest space, so it is refused before its
    // length is used.
    const void* nul = std::memchr(p, 0, avail);
    if (!nul)
        return answer(k_invalid_online_id);
    const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - p);
    if (n < 3 || n > 16 || !letter(p[0]))
        return answer(k_invalid_online_id);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-')
            return answer(k_invalid_online_id);
    }
    return 0;
}

NP_OFFLINE_DEFINE(sceNpUtilGetParentalControlInfo)
{
    if (hle_u32(r3) != 0)
        vm_rt_checked32(hle_u32(r3), 18);
    if (hle_u32(r4) != 0)
        vm_rt_checked32(hle_u32(r4), 0);
    return 0;
}

NP_OFFLINE_DEFINE(sceNpUtilCmpNpId)
{
    const uint8_t* a = hle_u32(r3) ? vm_span(hle_u32(r3), k_np_id_size) : nullptr;
    const uint8_t* b = hle_u32(r4) ? vm_span(hle_u32(r4), k_np_id_size) : nullptr;
    if (!a || !b)
        return answer(k_invalid_argument);
    // Compares all 36 bytes, not just the name's text. The 1 for different IDs is an answer, not
    // an error code.
    return std::memcmp(a, b, k_np_id_size) == 0 ? 0 : 1;
}

NP_OFFLINE_DEFINE(sceNpUtilCmpNpIdInOrder)
{
    const uint8_t* a = hle_u32(r3) ? vm_span(hle_u32(r3), k_np_id_size) : nullptr;
    const uint8_t* b = hle_u32(r4) ? vm_span(hle_u32(r4), k_np_id_size) : nullptr;
    const uint32_t out = hle_u32(r5);
    if (!a || !b || out == 0 || !vm_span(out, 4))
        return answer(k_invalid_argument);
    const int c = std::memcmp(a, b, k_np_id_size);
    // memcmp promises just a sign, so it is reduced to -1, 0 or 1; -1 goes out as 0xFFFFFFFF.
    vm_rt_checked32(out, static_cast<uint32_t>(c < 0 ? -1 : c > 0 ? 1 : 0));
    return 0;
}
