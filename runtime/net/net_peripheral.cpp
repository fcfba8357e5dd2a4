// The network libraries' peripheral imports: the HTTP and NP rows and the
// address-conversion adapter.
#include "runtime/net/net_peripheral.h"

#include "runtime/net/cell_http.h"
#include "runtime/net/net_sockets.h"
#include "runtime/net/np_score.h"
#include "runtime/net/np_manager.h"
#include "runtime/ppu/hle_pending.h"
#include "runtime/ppu/ppu_peripheral.h"

#include <iterator>

namespace {

void inet_aton_ctx(ppu_context* ctx)
{
    ctx->gpr[3] = hle_sext(sys_net_bnet_inet_aton(hle_u32(ctx->gpr[3]), hle_u32(ctx->gpr[4])));
}

// Registered after the generated table, which registers each of these names
// earlier with the same handler; they serve only in a build without it.
constexpr ppu_hle_row k_plain[] = {
    { "cellHttp", "cellHttpClientSetSslCallback", cellHttpClientSetSslCallback },
    { "cellHttp", "cellHttpClientSetRecvTimeout", cellHttpClientSetRecvTimeout },
    { "cellHttp", "cellHttpClientSetSendTimeout", cellHttpClientSetSendTimeout },
    { "cellHttp", "cellHttpClientSetUserAgent", cellHttpClientSetUserAgent },
    { "cellHttp", "cellHttpClientSetConnTimeout", cellHttpClientSetConnTimeout },
    { "cellHttp", "cellHttpInitCookie", cellHttpInitCookie },
    { "cellHttp", "cellHttpEndCookie", cellHttpEndCookie },
    { "cellHttp", "cellHttpTransactionAbortConnection", cellHttpTransactionAbortConnection },
    { "cellHttp", "cellHttpRequestSetContentLength", cellHttpRequestSetContentLength },
    { "cellHttp", "cellHttpRequestAddHeader", cellHttpRequestAddHeader },
    { "sceNp", "sceNpCustomMenuRegisterActions", sceNpCustomMenuRegisterActions },
    { "sceNp", "sceNpCustomMenuActionSetActivation", sceNpCustomMenuActionSetActivation },
    { "sceNp", "sceNpBasicAddPlayersHistory", sceNpBasicAddPlayersHistory },
    { "sceNp", "sceNpBasicGetBlockListEntry", sceNpBasicGetBlockListEntry },
    { "sceNp", "sceNpProfileCallGui", sceNpProfileCallGui },
    { "sceNp", "sceNpProfileAbortGui", sceNpProfileAbortGui },
    { "sceNp", "sceNpFriendlist", sceNpFriendlist },
    { "sceNp", "sceNpFriendlistAbortGui", sceNpFriendlistAbortGui },
    { "sceNpScore", "sceNpScoreGetBoardInfo", sceNpScoreGetBoardInfo },
};

// The adapters are built; `real` turns true when the library behind one is.
constexpr ppu_hle_ctx_row k_ctx[] = {
    { "sys_net", "inet_aton", inet_aton_ctx, true },
};

constexpr auto k_pending = hle_pending_fns<k_plain, std::size(k_plain)>();

} // namespace

ppu_hle_table net_peripheral_table()
{
    return { "peripheral", k_plain, k_pending.data(), static_cast<uint32_t>(std::size(k_plain)), k_ctx,
        static_cast<uint32_t>(std::size(k_ctx)) };
}
