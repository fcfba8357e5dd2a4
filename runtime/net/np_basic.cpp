// NP Basic's flag and the handler it records.
#include "runtime/net/np_basic.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/net/np_manager.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

constexpr host_log_channel k_log_basic{"sceNpBasic", host_log_stream::out};

// Atomic and outside s_lock, so that initialized() can test it without locking.
std::atomic<bool> s_basic_initialized{false};
// Guards s_handler alone: its three words have to be replaced and read as one set.
std::mutex s_lock;
np_basic_handler_view s_handler = {};

void np_basic_reset()
{
    s_basic_initialized.store(false, std::memory_order_relaxed);
    std::lock_guard<std::mutex> g(s_lock);
    s_handler = {};
}

// The code is made signed before it is widened, since the guest expects an error in r3 as a
// negative number.
uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

// Either this unit's own Init or a running NP manager is enough, so calls can still pass after
// sceNpBasicTerm while the manager is up.
bool initialized()
{
    return s_basic_initialized.load(std::memory_order_acquire) || np_is_initialized();
}

// The online ID at the start of an NP ID, at most 16 characters; "(null)" for
// address 0.
struct online_id_text {
    // 16 characters and the terminator.
    char text[17];
    explicit online_id_text(uint32_t npid)
    {
        // Address 0 gets a fixed text, so guest memory is not read for it.
        if (npid == 0)
            std::snprintf(text, sizeof text, "(null)");
        else
            vm_checked_copy_string(npid, text, sizeof text);
    }
};

// Shared by the three entry counts: each list is reported as empty by writing 0 to the guest word.
// These calls do not ask whether NP Basic was initialized.
uint64_t count_zero(uint32_t out)
{
    // The test for 0 comes first, so no write to address 0 is tried; a failed write is reported
    // like a missing pointer.
    if (out == 0 || !vm_rt_checked32(out, 0))
        return answer(SCE_NP_ERROR_INVALID_ARGUMENT);
    return 0;
}

uint64_t unavailable_message(const char* what, uint32_t to)
{
    // Logged before the state is tested, so an attempt made too early shows up as well. The
    // temporary online_id_text lives until the end of the statement, which keeps its text valid
    // for the call.
    host_log(k_log_basic, "%s(to=%.16s)\n", what, online_id_text(to).text);
    return answer(initialized() ? SCE_NP_ERROR_MESSAGE_UNAVAILABLE : SCE_NP_ERROR_NOT_INITIALIZED);
}

} // namespace

HOST_STATE_UNIT(np_basic, host_floor::firmware, np_basic_reset);

// Returns a copy made under the lock, so the caller gets three words that belong together and can
// use them with the lock released.
np_basic_handler_view np_basic_handler()
{
    std::lock_guard<std::mutex> g(s_lock);
    return s_handler;
}

#define NO_ARGS uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG3 uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG34 uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG345 uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t

uint64_t sceNpBasicInit(ARG34)
{
    (void)r3;
    host_log(k_log_basic, "Init(poolSize=%u)\n", lo32(r4));
    // Test and set in one step: of two threads calling at once, just one gets 0. Only the local
    // flag counts here, so a running NP manager does not make the first Init fail.
    if (s_basic_initialized.exchange(true, std::memory_order_acq_rel))
        return answer(SCE_NP_ERROR_ALREADY_INITIALIZED);
    return 0;
}

uint64_t sceNpBasicTerm(NO_ARGS)
{
    host_log(k_log_basic, "Term()\n");
    if (!s_basic_initialized.exchange(false, std::memory_order_acq_rel))
        return answer(SCE_NP_ERROR_NOT_INITIALIZED);
    return 0;
}

// Answers that no event is waiting on every call, whether or not Init was called.
uint64_t sceNpBasicGetEvent(NO_ARGS)
{
    return answer(SCE_NP_BASIC_ERROR_NO_EVENT);
}

uint64_t sceNpBasicRegisterHandler(ARG345)
{
    host_log(k_log_basic, "RegisterHandler()\n");
    if (!initialized())
        return answer(SCE_NP_ERROR_NOT_INITIALIZED);
    std::lock_guard<std::mutex> g(s_lock);
    // A second registration replaces the first; np_basic_handler() is how other code gets at the
    // three words.
    s_handler = {lo32(r3), lo32(r4), lo32(r5)};
    return 0;
}

uint64_t sceNpBasicUnregisterHandler(NO_ARGS)
{
    host_log(k_log_basic, "UnregisterHandler()\n");
    return initialized() ? 0 : answer(SCE_NP_ERROR_NOT_INITIALIZED);
}

uint64_t sceNpBasicGetFriendListEntryCount(ARG3)
{
    return count_zero(lo32(r3));
}

uint64_t sceNpBasicGetBlockListEntryCount(ARG3)
{
    return count_zero(lo32(r3));
}

uint64_t sceNpBasicGetPlayersHistoryEntryCount(ARG34)
{
    (void)r3;
    return count_zero(lo32(r4));
}

// Fits the count of 0 from sceNpBasicGetFriendListEntryCount: no index can name an entry.
uint64_t sceNpBasicGetFriendListEntry(NO_ARGS)
{
    return answer(initialized() ? SCE_NP_ERROR_ID_NOT_FOUND : SCE_NP_ERROR_NOT_INITIALIZED);
}

uint64_t sceNpBasicGetFriendPresence(NO_ARGS)
{
    return answer(initialized() ? SCE_NP_ERROR_ID_NOT_FOUND : SCE_NP_ERROR_NOT_INITIALIZED);
}

uint64_t sceNpBasicSetPresence(ARG3)
{
    host_log(k_log_basic, "SetPresence()\n");
    if (!initialized())
        return answer(SCE_NP_ERROR_NOT_INITIALIZED);
    // Only the address is tested for 0; the presence data behind it is not read.
    return lo32(r3) ? 0 : answer(SCE_NP_ERROR_INVALID_ARGUMENT);
}

uint64_t sceNpBasicSetPresenceDetails(ARG34)
{
    const uint32_t options = lo32(r4);
    // Options 1 to 3 pass, 0 and 4 are refused. Arguments are judged without asking for
    // initialization, and this call answers with the SCE_NP_BASIC_ERROR codes.
    if (lo32(r3) == 0 || options < 1 || options > 3)
        return answer(SCE_NP_BASIC_ERROR_INVALID_ARGUMENT);
    host_log(k_log_basic, "SetPresenceDetails: publishing unavailable (options=%u)\n", options);
    return answer(SCE_NP_BASIC_ERROR_PRESENCE_UNAVAILABLE);
}

uint64_t sceNpBasicSendMessage(ARG3)
{
    return unavailable_message("SendMessage", lo32(r3));
}

uint64_t sceNpBasicSendMessageAttachment(ARG34)
{
    const uint32_t to = lo32(r3), subject = lo32(r4);
    // The subject is read only for the line, and no further than 256 bytes: one
    // without its terminator there is refused.
    char subj[256] = "(null)";
    // A subject address of 0 is allowed and keeps the "(null)" text. With 256 bytes of room, 255
    // characters and the terminator fit. This refusal comes before the test for initialization.
    if (subject != 0 && vm_checked_copy_string(subject, subj, sizeof subj) < 0) {
        host_log(k_log_basic, "SendMessageAttachment(to=%.16s): the subject at 0x%08X is unreadable or longer than "
                 "255 bytes\n", online_id_text(to).text, subject);
        return answer(SCE_NP_ERROR_INVALID_ARGUMENT);
    }
    host_log(k_log_basic, "SendMessageAttachment(to=%.16s, subj=%s)\n", online_id_text(to).text, subj);
    return answer(initialized() ? SCE_NP_ERROR_MESSAGE_UNAVAILABLE : SCE_NP_ERROR_NOT_INITIALIZED);
}

uint64_t sceNpBasicSendInGameInvitation(ARG3)
{
    return unavailable_message("SendInGameInvitation", lo32(r3));
}

uint64_t sceNpBasicRecvInGameInvitation(ARG345)
{
    (void)r3;
    (void)r4;
    if (!initialized())
        return answer(SCE_NP_ERROR_NOT_INITIALIZED);
    // The count is optional: 0 in r5 skips the write, and a failed write does not change the
    // answer.
    if (const uint32_t count = lo32(r5))
        vm_rt_checked32(count, 0);
    return answer(SCE_NP_ERROR_ID_NOT_FOUND);
}

// The name is only logged and not stored, so the block list count stays 0.
uint64_t sceNpBasicAddBlockListEntry(ARG3)
{
    host_log(k_log_basic, "AddBlockListEntry(%.16s)\n", online_id_text(lo32(r3)).text);
    return initialized() ? 0 : answer(SCE_NP_ERROR_NOT_INITIALIZED);
}

uint64_t sceNpBasicAddPlayersHistoryAsync(uint64_t, uint64_t, uint64_t, uint64_t r6, uint64_t, uint64_t, uint64_t,
                                          uint64_t)
{
    // No request is queued: the guest's request word gets 1 on each call, and the answer is 0 even
    // without such a word.
    if (const uint32_t request = lo32(r6))
        vm_rt_checked32(request, 1);
    return 0;
}

uint64_t sceNpBasicRegisterContextSensitiveHandler(NO_ARGS)
{
    return 0;
}
