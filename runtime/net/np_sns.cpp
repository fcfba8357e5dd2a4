// sceNpSns offline.
#include "runtime/net/np_sns.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/net/np_offline_entry.h"
#include "runtime/ppu/ppu_peripheral.h"

#include <atomic>

namespace {

// Keeps one flag, raised by Init and lowered by Term, which Init and CheckCallback consult; the Fb
// calls answer with the offline code whatever the flag holds.
constexpr host_log_channel k_log{"sceNpSns", host_log_stream::out};
constexpr uint32_t k_not_initialized = 0x80024501;
constexpr uint32_t k_already_initialized = 0x80024502;
constexpr uint32_t k_offline = 0x80024504;

std::atomic<bool> s_sns_initialized{false};

void sns_reset()
{
    s_sns_initialized.store(false);
}

// Widens the code with its sign, so 0x80024504 goes back to the guest as 0xFFFFFFFF80024504.
uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

} // namespace

HOST_STATE_UNIT(np_sns, host_floor::firmware, sns_reset);

NP_OFFLINE_DEFINE(sceNpSnsInit)
{
    host_log(k_log, "Init()\n");
    // The exchange sets the flag and reads its old value in one step, so of two threads racing
    // here one gets 0 and the other the already-initialised code.
    return s_sns_initialized.exchange(true) ? answer(k_already_initialized) : 0;
}

NP_OFFLINE_DEFINE(sceNpSnsTerm)
{
    host_log(k_log, "Term()\n");
    s_sns_initialized.store(false);
    return 0;
}

NP_OFFLINE_DEFINE(sceNpSnsFbCheckThisUserAccount)
{
    host_log(k_log, "FbCheckThisUserAccount() - offline\n");
    return answer(k_offline);
}

NP_OFFLINE_DEFINE(sceNpSnsFbPostFeedMessage)
{
    host_log(k_log, "FbPostFeedMessage() - offline\n");
    return answer(k_offline);
}

NP_OFFLINE_DEFINE(sceNpSnsFbGetLongAccessToken)
{
    return answer(k_offline);
}

NP_OFFLINE_DEFINE(sceNpSnsCheckCallback)
{
    return s_sns_initialized.load() ? 0 : answer(k_not_initialized);
}
