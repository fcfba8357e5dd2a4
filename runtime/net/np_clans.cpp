// sceNpClans offline.
#include "runtime/net/np_clans.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/net/np_offline_entry.h"
#include "runtime/ppu/ppu_peripheral.h"

#include <atomic>

namespace {

// One atomic flag is the whole state behind these clan calls. Init sets it, Term and the host
// reset clear it, and CheckCallback turns it into success or the not-initialised code. Requests
// such as create, join and search return the offline code without reading the flag, so they answer
// alike before and after Init.
constexpr host_log_channel k_log{"sceNpClans", host_log_stream::out};
constexpr uint32_t k_not_initialized = 0x80022301;
constexpr uint32_t k_already_initialized = 0x80022302;
constexpr uint32_t k_offline = 0x80022304;

std::atomic<bool> s_clans_initialized{false};

void clans_reset()
{
    s_clans_initialized.store(false);
}

// The code turns negative before it is widened, so 0x80022304 comes back as 0xFFFFFFFF80022304.
uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

} // namespace

HOST_STATE_UNIT(np_clans, host_floor::firmware, clans_reset);

NP_OFFLINE_DEFINE(sceNpClansInit)
{
    host_log(k_log, "Init()\n");
    // The exchange sets the flag and yields its old value in one step, so of two racing calls just
    // one gets 0.
    return s_clans_initialized.exchange(true) ? answer(k_already_initialized) : 0;
}

NP_OFFLINE_DEFINE(sceNpClansTerm)
{
    host_log(k_log, "Term()\n");
    s_clans_initialized.store(false);
    return 0;
}

NP_OFFLINE_DEFINE(sceNpClansCreateClan)
{
    host_log(k_log, "CreateClan() - offline\n");
    return answer(k_offline);
}

NP_OFFLINE_DEFINE(sceNpClansLeaveClan)
{
    return answer(k_offline);
}

NP_OFFLINE_DEFINE(sceNpClansJoinClan)
{
    return answer(k_offline);
}

NP_OFFLINE_DEFINE(sceNpClansGetClanInfo)
{
    return answer(k_offline);
}

NP_OFFLINE_DEFINE(sceNpClansSearchByName)
{
    return answer(k_offline);
}

NP_OFFLINE_DEFINE(sceNpClansGetMemberList)
{
    return answer(k_offline);
}

NP_OFFLINE_DEFINE(sceNpClansAbortRequest)
{
    return 0;
}

NP_OFFLINE_DEFINE(sceNpClansCheckCallback)
{
    return s_clans_initialized.load() ? 0 : answer(k_not_initialized);
}
