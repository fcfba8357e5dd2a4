// sceNpLookup without a service. Both tables are claimed under one lock; a
// lookup writes its empty answers through the checked span.
#include "runtime/net/np_lookup.h"

#include "runtime/host/host_state.h"
#include "runtime/net/np_offline_entry.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstring>
#include <mutex>

namespace {

// Hands out lookup contexts and answers profile queries on the spot. A title context comes first,
// a transaction is created under it, and the lookups, polls and aborts then require a live
// transaction id. The asynchronous and plain forms share one helper, so the output is already
// written when either returns, and polling just reports completion. Both tables sit behind one
// mutex, which is released before any guest memory is written.
constexpr uint32_t k_bad_id = 0x8002a106;
constexpr uint32_t k_full = 0x8002aa04;
constexpr uint32_t k_invalid_argument = 0x8002aa03;
constexpr uint32_t k_titles = 8;
constexpr uint32_t k_trans = 32;
constexpr uint32_t k_np_id_size = 36;
constexpr uint32_t k_user_info_size = 212;
constexpr uint32_t k_about_me_size = 64;
constexpr uint32_t k_avatar_size_offset = 204800;

struct lookup_state {
    std::mutex mu;
    // Ids start at 1, so element 0 is never handed out and the extra element lets an id index the
    // table directly.
    bool title_used[k_titles + 1] = {};
    // Holds the owning title's id, which is at least 1 and so also marks the slot as taken.
    uint32_t trans_title[k_trans + 1] = {};   // 0: free
};
lookup_state g;

void lookup_reset()
{
    std::lock_guard<std::mutex> lk(g.mu);
    for (bool& u : g.title_used)
        u = false;
    for (uint32_t& t : g.trans_title)
        t = 0;
}

uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

// The range test runs before the array is indexed, so any guest value may be passed. The answer is
// a snapshot, as the lock is gone on return.
bool trans_used(uint32_t id)
{
    std::lock_guard<std::mutex> lk(g.mu);
    return id >= 1 && id <= k_trans && g.trans_title[id] != 0;
}

// Writes a zero word 204800 bytes past the start of the image structure and leaves the bytes
// before it untouched.
void empty_avatar(uint32_t image)
{
    if (image != 0)
        vm_rt_checked32(image + k_avatar_size_offset, 0);
}

// The transaction and the NP ID are required; each output address may be 0 and is then skipped.
uint64_t user_profile(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9)
{
    if (!trans_used(hle_u32(r3)))
        return answer(k_bad_id);
    const uint32_t np_id = hle_u32(r4), info = hle_u32(r5), about = hle_u32(r6), langs = hle_u32(r7),
                   country = hle_u32(r8), avatar = hle_u32(r9);
    const uint8_t* id = np_id ? vm_span(np_id, k_np_id_size) : nullptr;
    if (!id)
        return answer(k_invalid_argument);
    // The ID is copied out before anything is written, because the title may pass an output buffer
    // that overlaps it and the zeroing below would erase it.
    uint8_t queried[k_np_id_size];
    std::memcpy(queried, id, sizeof queried);
    // The ID is stored only if the whole 212-byte block could be zeroed. It fills bytes 0 to 35,
    // and its first 16 bytes are repeated at 36 to 51.
    if (info != 0 && vm_rt_checked_zero(info, k_user_info_size)) {
        vm_rt_checked_store_bytes(info, queried, k_np_id_size);
        vm_rt_checked_store_bytes(info + k_np_id_size, queried, 16);
    }
    if (about != 0)
        vm_rt_checked_zero(about, k_about_me_size);
    // All 12 bytes are checked first, so the three words 1, 0, 0 are written together or not at
    // all.
    if (langs != 0 && vm_span(langs, 12)) {
        vm_rt_checked32(langs, 1);
        vm_rt_checked32(langs + 4, 0);
        vm_rt_checked32(langs + 8, 0);
    }
    if (country != 0) {
        static const uint8_t k_us[4] = {'u', 's', 0, 0};
        vm_rt_checked_store_bytes(country, k_us, 4);
    }
    empty_avatar(avatar);
    return 0;
}

uint64_t avatar_image(uint64_t r3, uint64_t r5)
{
    if (!trans_used(hle_u32(r3)))
        return answer(k_bad_id);
    empty_avatar(hle_u32(r5));
    return 0;
}

// Serves both poll and wait: neither has anything to wait for, so a result of 0 is written at
// once.
uint64_t poll(uint64_t r3, uint64_t r4)
{
    if (!trans_used(hle_u32(r3)))
        return answer(k_bad_id);
    if (hle_u32(r4) != 0)
        vm_rt_checked32(hle_u32(r4), 0);
    return 0;
}

} // namespace

HOST_STATE_UNIT(np_lookup, host_floor::firmware, lookup_reset);

NP_OFFLINE_DEFINE(sceNpLookupInit)
{
    return 0;
}

NP_OFFLINE_DEFINE(sceNpLookupTerm)
{
    return 0;
}

NP_OFFLINE_DEFINE(sceNpLookupCreateTitleCtx)
{
    // Finding and claiming a slot under one lock keeps two threads from getting the same id. The
    // ninth context without a destroy gets the table-full code.
    std::lock_guard<std::mutex> lk(g.mu);
    for (uint32_t id = 1; id <= k_titles; ++id)
        if (!g.title_used[id]) {
            g.title_used[id] = true;
            return id;
        }
    return answer(k_full);
}

NP_OFFLINE_DEFINE(sceNpLookupDestroyTitleCtx)
{
    const uint32_t id = hle_u32(r3);
    std::lock_guard<std::mutex> lk(g.mu);
    if (id < 1 || id > k_titles || !g.title_used[id])
        return answer(k_bad_id);
    // Transactions created under this title keep their slots and still pass trans_used until they
    // are destroyed themselves.
    g.title_used[id] = false;
    return 0;
}

NP_OFFLINE_DEFINE(sceNpLookupCreateTransactionCtx)
{
    const uint32_t title = hle_u32(r3);
    std::lock_guard<std::mutex> lk(g.mu);
    // The title must be live at this moment; its id is then stored as the slot's owner.
    if (title < 1 || title > k_titles || !g.title_used[title])
        return answer(k_bad_id);
    for (uint32_t id = 1; id <= k_trans; ++id)
        if (g.trans_title[id] == 0) {
            g.trans_title[id] = title;
            return id;
        }
    return answer(k_full);
}

NP_OFFLINE_DEFINE(sceNpLookupDestroyTransactionCtx)
{
    const uint32_t id = hle_u32(r3);
    std::lock_guard<std::mutex> lk(g.mu);
    if (id < 1 || id > k_trans || g.trans_title[id] == 0)
        return answer(k_bad_id);
    g.trans_title[id] = 0;
    return 0;
}

NP_OFFLINE_DEFINE(sceNpLookupAbortTransaction)
{
    return trans_used(hle_u32(r3)) ? 0 : answer(k_bad_id);
}

NP_OFFLINE_DEFINE(sceNpLookupPollAsync)
{
    return poll(r3, r4);
}

NP_OFFLINE_DEFINE(sceNpLookupWaitAsync)
{
    return poll(r3, r4);
}

NP_OFFLINE_DEFINE(sceNpLookupUserProfileAsync)
{
    return user_profile(r3, r4, r5, r6, r7, r8, r9);
}

NP_OFFLINE_DEFINE(sceNpLookupUserProfile)
{
    return user_profile(r3, r4, r5, r6, r7, r8, r9);
}

NP_OFFLINE_DEFINE(sceNpLookupAvatarImageAsync)
{
    // The URL address in r4 is not read, since the image is empty whatever it names.
    return avatar_image(r3, r5);
}

NP_OFFLINE_DEFINE(sceNpLookupAvatarImage)
{
    return avatar_image(r3, r5);
}
