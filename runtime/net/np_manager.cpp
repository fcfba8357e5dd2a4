// The NP manager's flags, its one callback and the fake user name. The title
// sets the name on one thread while the pumping thread reads it through the
// relay client, so it lives under a lock and every reader gets its own copy.
#include "runtime/net/np_manager.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/net/net_neighbour_hooks.h"
#include "runtime/net/np_online.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

constexpr host_log_channel k_log_np{"sceNp", host_log_stream::out};
constexpr host_log_channel k_log_np_err{"sceNp", host_log_stream::err};
// Must stay within NP_FAKE_USERNAME_MAX characters, because np_manager_reset copies it without a
// bound. The initial value of s_fake_username repeats this text, so change both together.
constexpr const char* k_default_username = "PS3Player";

std::atomic<bool> s_np_initialized{false};
// Kept apart from s_np_initialized: np_manager_term does not clear it, so readers that need both
// libraries up have to test both flags.
std::atomic<bool> s_score_initialized{false};
// Callback descriptor in the high half, its argument in the low half, so that
// a request queued on one thread never pairs one registration's callback with
// another's argument.
std::atomic<uint64_t> s_callback{0};
// The status last printed: 0 none yet, 1 online, 2 offline.
std::atomic<int> s_status_printed{0};

std::mutex s_name_lock;
// Holds up to 16 characters plus a zero. Both writers clear the whole array and then copy at most
// 16 bytes, so the last byte stays zero and a full copy is a terminated string.
char s_fake_username[NP_FAKE_USERNAME_MAX + 1] = "PS3Player";

// Puts the unit back to its starting state. The relaxed stores give no ordering to a thread
// running at the same time; only the name change is guarded, by its lock.
void np_manager_reset()
{
    s_np_initialized.store(false, std::memory_order_relaxed);
    s_score_initialized.store(false, std::memory_order_relaxed);
    s_callback.store(0, std::memory_order_relaxed);
    s_status_printed.store(0, std::memory_order_relaxed);
    std::lock_guard<std::mutex> g(s_name_lock);
    std::memset(s_fake_username, 0, sizeof s_fake_username);
    std::memcpy(s_fake_username, k_default_username, std::strlen(k_default_username));
}

// Goes through a signed 32-bit value so that widening carries the sign into the upper half of r3:
// 0x8002aa01 becomes 0xFFFFFFFF8002AA01.
uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

bool initialized()
{
    return s_np_initialized.load(std::memory_order_acquire);
}

// Queues callback(a1, a2, argument) for the next pump when one is registered.
void queue_callback(uint32_t a1, uint32_t a2)
{
    // One load takes both halves, so the pair always comes from a single registration. Descriptor
    // 0x00010000 with argument 0x20 is held as 0x0001000000000020.
    const uint64_t cb = s_callback.load(std::memory_order_acquire);
    const uint32_t descriptor = static_cast<uint32_t>(cb >> 32);
    // A zero descriptor means nothing is registered, whatever the argument half holds. The event
    // is then dropped and the caller is not told.
    if (descriptor == 0)
        return;
    // The five array elements not listed are zero.
    const uint64_t args[8] = {a1, a2, static_cast<uint32_t>(cb)};
    net_queue_guest_call(descriptor, args);
}

// A record of `size` zero bytes with at most `max` characters of `text` at +0.
void put_text(uint8_t* rec, const char* text, size_t max)
{
    // Writes no terminator. Callers pass a zeroed record and a limit below the field size, so the
    // bytes after the text end the string.
    std::memcpy(rec, text, std::min(std::strlen(text), max));
}

// Stores a host-built record; false when it would leave guest memory.
bool store(uint32_t ea, const uint8_t* rec, uint32_t size)
{
    return vm_rt_checked_store_bytes(ea, rec, size);
}

// The identity records. Each answers SCE_NP_ERROR_INVALID_ARGUMENT for a zero
// or unwritable output and prints its line with the ID it wrote.
enum class identity { np_id, online_id, online_name, profile };

// Builds the record in a zeroed host buffer sized for the largest kind, then stores only the first
// `size` bytes for the kind asked for. The user number does not select an account: it appears only
// in the log line, and every user gets the relay client's ID.
uint64_t write_identity(identity kind, int32_t user, uint32_t out)
{
    if (!initialized())
        return answer(SCE_NP_ERROR_NOT_INITIALIZED);
    if (out == 0)
        return answer(SCE_NP_ERROR_INVALID_ARGUMENT);
    const char* id = np_relm_online_id();
    uint8_t rec[NP_USER_PROFILE_SIZE] = {};
    uint32_t size = 0;
    const char* what = "";
    switch (kind) {
    case identity::np_id:
        put_text(rec, id, 16);
        size = NP_ID_SIZE;
        what = "GetNpId";
        break;
    case identity::online_id:
        put_text(rec, id, 16);
        size = NP_ONLINE_ID_SIZE;
        what = "GetOnlineId";
        break;
    case identity::online_name:
        // The limit is 47 characters in a 48-byte field, which keeps the last byte zero.
        put_text(rec, id, NP_ONLINE_NAME_SIZE - 1);
        size = NP_ONLINE_NAME_SIZE;
        what = "GetOnlineName";
        break;
    case identity::profile:
        // The profile begins with the same 36 bytes as the NP ID record, and the online name
        // follows at +36, ending by +83. The rest of the 212 bytes stays zero.
        put_text(rec, id, 16);
        put_text(rec + NP_ID_SIZE, id, NP_ONLINE_NAME_SIZE - 1);
        size = NP_USER_PROFILE_SIZE;
        what = "GetUserProfile";
        break;
    }
    if (!store(out, rec, size))
        return answer(SCE_NP_ERROR_INVALID_ARGUMENT);
    host_log(k_log_np, "%s(user=%d) -> \"%s\"\n", what, user, id);
    return 0;
}

// A big-endian word at a pointer the title must give.
uint64_t write_word(uint32_t ea, uint32_t v)
{
    // Zero is tested first, so no store is tried at a null address. A failed store gives the same
    // error as a null pointer.
    if (ea == 0 || !vm_rt_checked32(ea, v))
        return answer(SCE_NP_ERROR_INVALID_ARGUMENT);
    return 0;
}

uint64_t account_age(int32_t user, uint32_t out)
{
    if (!initialized())
        return answer(SCE_NP_ERROR_NOT_INITIALIZED);
    // write_word returns 0 on success, so a nonzero r is already the widened error code and goes
    // straight back to the title.
    if (const uint64_t r = write_word(out, 25))
        return r;
    host_log(k_log_np, "GetAccountAge(user=%d) -> 25\n", user);
    return 0;
}

} // namespace

HOST_STATE_UNIT(np_manager, host_floor::firmware, np_manager_reset);

const char* np_fake_username()
{
    // Each thread reads into its own copy, stable until its next call.
    thread_local char copy[NP_FAKE_USERNAME_MAX + 1];
    std::lock_guard<std::mutex> g(s_name_lock);
    // The copy is made under the lock, so a name being replaced on another thread is never seen
    // half written. A second call on the same thread overwrites the text behind the earlier
    // pointer.
    std::memcpy(copy, s_fake_username, sizeof copy);
    return copy;
}

void np_set_fake_username(const char* name)
{
    if (!name)
        return;
    std::lock_guard<std::mutex> g(s_name_lock);
    // Clearing first removes the tail of a longer old name: without it, "Bob" set over "PS3Player"
    // would read as "BobPlayer". An empty name is accepted and leaves the name empty.
    std::memset(s_fake_username, 0, sizeof s_fake_username);
    std::memcpy(s_fake_username, name, std::min<size_t>(std::strlen(name), NP_FAKE_USERNAME_MAX));
}

bool np_is_initialized()
{
    return initialized();
}

bool np_score_is_initialized()
{
    // The manager test is needed as well because the score flag outlives np_manager_term.
    return initialized() && s_score_initialized.load(std::memory_order_acquire);
}

// The handlers must keep all eight 64-bit parameters to match their declarations in the header;
// with fewer, a definition would be a separate overload. Each macro names just the registers its
// handlers read.
#define NO_ARGS uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG3 uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG34 uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG345 uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG3456 uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t, uint64_t

int32_t np_manager_init(uint32_t pool_size, uint32_t)
{
    host_log(k_log_np, "Init(poolSize=%u, username=\"%s\")\n", pool_size, np_relm_online_id());
    // The exchange sets the flag and reads its old value in one step, so of two threads calling
    // together only one gets 0. The pool size is just logged, and the log line appears for a
    // repeated call too.
    if (s_np_initialized.exchange(true, std::memory_order_acq_rel))
        return static_cast<int32_t>(SCE_NP_ERROR_ALREADY_INITIALIZED);
    return 0;
}

int32_t np_manager_term()
{
    host_log(k_log_np, "Term()\n");
    // Only the manager flag is cleared. The registered callback and the score flag keep their
    // values across a terminate.
    if (!s_np_initialized.exchange(false, std::memory_order_acq_rel))
        return static_cast<int32_t>(SCE_NP_ERROR_NOT_INITIALIZED);
    return 0;
}

uint64_t sceNpInit(ARG34)
{
    return hle_sext(np_manager_init(lo32(r3), lo32(r4)));
}

uint64_t sceNpTerm(NO_ARGS)
{
    return hle_sext(np_manager_term());
}

uint64_t sceNpSetFakeUsername(ARG3)
{
    // Works before sceNpInit as well. A null pointer counts as success and leaves the name
    // unchanged.
    const uint32_t ea = lo32(r3);
    if (ea == 0)
        return 0;
    // At most 16 characters are used: read no further than that.
    char name[NP_FAKE_USERNAME_MAX + 1];
    vm_checked_copy_string(ea, name, sizeof name);
    np_set_fake_username(name);
    return 0;
}

uint64_t sceNpManagerGetStatus(ARG3)
{
    if (!initialized())
        return answer(SCE_NP_ERROR_NOT_INITIALIZED);
    const bool online = np_relm_enabled();
    // The status word is 3 when online and all ones, -1 as a signed value, when offline. A failed
    // store returns before the printed status is touched.
    if (const uint64_t r = write_word(lo32(r3), online ? 3u : 0xFFFFFFFFu))
        return r;
    const int now = online ? 1 : 2;
    // Titles may poll this, so a line is printed only when the status differs from the last one:
    // online, online, offline prints two lines.
    if (s_status_printed.exchange(now, std::memory_order_acq_rel) != now)
        host_log(k_log_np, "ManagerGetStatus() -> %s\n", online ? "ONLINE" : "OFFLINE");
    return 0;
}

uint64_t sceNpManagerRegisterCallback(ARG34)
{
    if (!initialized())
        return answer(SCE_NP_ERROR_NOT_INITIALIZED);
    const uint32_t cb = lo32(r3), arg = lo32(r4);
    // The descriptor is widened before the shift, since shifting a 32-bit value by 32 is
    // undefined. The single store replaces any earlier registration, and a zero callback leaves
    // none.
    s_callback.store(static_cast<uint64_t>(cb) << 32 | arg, std::memory_order_release);
    host_log(k_log_np, "ManagerRegisterCallback()\n");
    // A title registering while online is told so through its new callback. The store above has to
    // come first, because queue_callback reads the registration back from s_callback.
    if (np_relm_enabled() && cb != 0)
        queue_callback(NP_MANAGER_EVENT_ONLINE, 0);
    return 0;
}

uint64_t sceNpManagerUnregisterCallback(NO_ARGS)
{
    // Clears callback and argument together and succeeds whether or not the manager is initialised
    // or anything was registered.
    s_callback.store(0, std::memory_order_release);
    return 0;
}

uint64_t sceNpManagerGetNpId(ARG3)
{
    // The call carries no user number, so 0 is passed for the log line.
    return write_identity(identity::np_id, 0, lo32(r3));
}

uint64_t sceNpGetNpId(ARG34)
{
    return write_identity(identity::np_id, static_cast<int32_t>(lo32(r3)), lo32(r4));
}

uint64_t sceNpManagerGetOnlineId(ARG3)
{
    return write_identity(identity::online_id, 0, lo32(r3));
}

uint64_t sceNpGetOnlineId(ARG34)
{
    return write_identity(identity::online_id, static_cast<int32_t>(lo32(r3)), lo32(r4));
}

uint64_t sceNpManagerGetOnlineName(ARG3)
{
    return write_identity(identity::online_name, 0, lo32(r3));
}

uint64_t sceNpGetOnlineName(ARG34)
{
    return write_identity(identity::online_name, static_cast<int32_t>(lo32(r3)), lo32(r4));
}

uint64_t sceNpGetUserProfile(ARG34)
{
    return write_identity(identity::profile, static_cast<int32_t>(lo32(r3)), lo32(r4));
}

uint64_t sceNpGetAccountRegion(ARG34)
{
    if (!initialized())
        return answer(SCE_NP_ERROR_NOT_INITIALIZED);
    // The value is the ASCII pair "US" in the low half of the word, so guest memory receives the
    // bytes 00 00 55 53.
    if (const uint64_t r = write_word(lo32(r4), 0x00005553))
        return r;
    host_log(k_log_np, "GetAccountRegion(user=%d) -> US\n", static_cast<int32_t>(lo32(r3)));
    return 0;
}

uint64_t sceNpManagerGetAccountRegion(ARG34)
{
    if (!initialized())
        return answer(SCE_NP_ERROR_NOT_INITIALIZED);
    const uint32_t country = lo32(r3), language = lo32(r4);
    // Both outputs are checked before anything is written, so a bad language pointer cannot leave
    // the country code filled in alone. Bad arguments are also reported ahead of the offline
    // error.
    if (country == 0 || language == 0 || !vm_span(country, 4) || !vm_span(language, 4))
        return answer(SCE_NP_ERROR_INVALID_ARGUMENT);
    if (!np_relm_enabled())
        return answer(SCE_NP_ERROR_OFFLINE);
    const uint8_t us[4] = {'u', 's', 0, 0};
    store(country, us, 4);
    vm_rt_checked32(language, 1);
    return 0;
}

uint64_t sceNpGetAccountAge(ARG34)
{
    return account_age(static_cast<int32_t>(lo32(r3)), lo32(r4));
}

uint64_t sceNpManagerGetAccountAge(ARG3)
{
    return account_age(0, lo32(r3));
}

uint64_t sceNpGetMyLanguages(ARG3)
{
    if (!initialized())
        return answer(SCE_NP_ERROR_NOT_INITIALIZED);
    const uint32_t out = lo32(r3);
    uint8_t rec[12] = {};
    // The record is three big-endian words, 1, 0 and 0, stored in one call.
    vm_put_be32(rec, 1);   // English, no second or third language
    if (out == 0 || !store(out, rec, sizeof rec))
        return answer(SCE_NP_ERROR_INVALID_ARGUMENT);
    host_log(k_log_np, "GetMyLanguages() -> English\n");
    return 0;
}

uint64_t sceNpManagerGetContentRatingFlag(ARG34)
{
    if (!initialized())
        return answer(SCE_NP_ERROR_NOT_INITIALIZED);
    // Either output may be null and is then skipped. The age must agree with the 25 that
    // account_age gives.
    if (const uint32_t restricted = lo32(r3))
        vm_rt_checked32(restricted, 0);
    if (const uint32_t age = lo32(r4))
        vm_rt_checked32(age, 25);
    return 0;
}

uint64_t sceNpManagerGetChatRestrictionFlag(ARG3)
{
    if (!initialized())
        return answer(SCE_NP_ERROR_NOT_INITIALIZED);
    if (const uint32_t restricted = lo32(r3))
        vm_rt_checked32(restricted, 0);
    return 0;
}

uint64_t sceNpManagerRequestTicket2(uint64_t r3, uint64_t, uint64_t r5, uint64_t, uint64_t r7, uint64_t, uint64_t,
                                    uint64_t)
{
    if (!initialized())
        return answer(SCE_NP_ERROR_NOT_INITIALIZED);
    // A cookie of exactly 1024 bytes is accepted and 1025 is refused. These checks precede the
    // offline test, so a malformed request gets its own error even when offline.
    if (lo32(r3) == 0 || lo32(r5) == 0 || lo32(r7) > 1024)
        return answer(SCE_NP_ERROR_INVALID_TICKET_REQUEST);
    if (!np_relm_enabled()) {
        host_log(k_log_np, "ManagerRequestTicket2() -> OFFLINE\n");
        return answer(SCE_NP_ERROR_OFFLINE);
    }
    // The got-ticket event, carrying its failure: the relay service issues none.
    queue_callback(NP_MANAGER_EVENT_GOT_TICKET, SCE_NP_ERROR_NO_TICKET);
    host_log(k_log_np, "ManagerRequestTicket2() -> GOT_TICKET failed (relm issues no tickets)\n");
    return 0;
}

uint64_t sceNpManagerGetTicket(ARG34)
{
    (void)r3;
    if (!initialized())
        return answer(SCE_NP_ERROR_NOT_INITIALIZED);
    // Reports a ticket size of 0 and leaves the buffer in r3 untouched.
    return write_word(lo32(r4), 0);
}

uint64_t sceNpManagerGetTicketParam(ARG34)
{
    if (!initialized())
        return answer(SCE_NP_ERROR_NOT_INITIALIZED);
    // Parameter ids 0 to 11 with an output pointer get the no-ticket error; id 12 or a null output
    // is an invalid argument. Nothing is ever written to the output.
    return answer(lo32(r3) < 12 && lo32(r4) != 0 ? SCE_NP_ERROR_NO_TICKET : SCE_NP_ERROR_INVALID_ARGUMENT);
}

uint64_t sceNpManagerGetNetworkTime(ARG3)
{
    if (!initialized())
        return answer(SCE_NP_ERROR_NOT_INITIALIZED);
    const uint32_t out = lo32(r3);
    if (out == 0 || !vm_span(out, 8))
        return answer(SCE_NP_ERROR_INVALID_ARGUMENT);
    if (!np_relm_enabled())
        return answer(SCE_NP_ERROR_OFFLINE);
    // Whole seconds are turned into microseconds and moved to the year 1 epoch, so one second past
    // 1970 gives 62135596801000000. The tick therefore advances in steps of a million.
    vm_rt_checked64(out, host_clock_wall_seconds() * 1000000ull + NP_TICKS_AT_1970);
    return 0;
}

uint64_t sceNpScoreInit(NO_ARGS)
{
    // Tested before the manager flag, so a score library left initialised after sceNpTerm answers
    // "already initialised" rather than "manager not initialised".
    if (s_score_initialized.load(std::memory_order_acquire))
        return answer(SCE_NP_SCORE_ERROR_ALREADY_INITIALIZED);
    if (!initialized())
        return answer(SCE_NP_ERROR_NOT_INITIALIZED);
    // Settles a race between two callers that both passed the first test: the one that finds the
    // flag already set gets the error.
    if (s_score_initialized.exchange(true, std::memory_order_acq_rel))
        return answer(SCE_NP_SCORE_ERROR_ALREADY_INITIALIZED);
    return 0;
}

uint64_t sceNpScoreTerm(NO_ARGS)
{
    if (!s_score_initialized.load(std::memory_order_acquire))
        return answer(SCE_NP_SCORE_ERROR_NOT_INITIALIZED);
    // With the manager down this returns early and the score flag stays set.
    if (!initialized())
        return answer(SCE_NP_ERROR_NOT_INITIALIZED);
    if (!s_score_initialized.exchange(false, std::memory_order_acq_rel))
        return answer(SCE_NP_SCORE_ERROR_NOT_INITIALIZED);
    return 0;
}

uint64_t sceNpFriendlist(ARG345)
{
    if (!initialized())
        return answer(SCE_NP_FRIENDLIST_ERROR_NOT_INITIALIZED);
    if (lo32(r3) == 0)
        return answer(SCE_NP_FRIENDLIST_ERROR_INVALID_ARGUMENT);
    host_log(k_log_np_err, "Friendlist(arg=0x%08X, container=%u): offline\n", lo32(r4), lo32(r5));
    // The answer is offline even when the relay service is configured; np_relm_enabled is not
    // consulted here.
    return answer(SCE_NP_ERROR_OFFLINE);
}

uint64_t sceNpFriendlistAbortGui(NO_ARGS)
{
    // sceNpFriendlist never opens a dialog, so an initialised manager has nothing to abort.
    return answer(initialized() ? SCE_NP_FRIENDLIST_ERROR_NO_DIALOG : SCE_NP_FRIENDLIST_ERROR_NOT_INITIALIZED);
}

uint64_t sceNpProfileCallGui(ARG3456)
{
    if (!initialized())
        return answer(SCE_NP_PROFILE_ERROR_NOT_INITIALIZED);
    if (lo32(r3) == 0 || lo32(r4) == 0)
        return answer(SCE_NP_PROFILE_ERROR_INVALID_ARGUMENT);
    host_log(k_log_np_err, "ProfileCallGui(arg=0x%08X, options=0x%llX): offline\n", lo32(r5),
             static_cast<unsigned long long>(r6));
    return answer(SCE_NP_ERROR_OFFLINE);
}

uint64_t sceNpProfileAbortGui(NO_ARGS)
{
    return answer(initialized() ? SCE_NP_PROFILE_ERROR_NO_DIALOG : SCE_NP_FRIENDLIST_ERROR_NOT_INITIALIZED);
}

uint64_t sceNpCustomMenuRegisterActions(ARG3456)
{
    if (!initialized())
        return answer(SCE_NP_CUSTOM_MENU_ERROR_NOT_INITIALIZED);
    if (lo32(r3) == 0 || lo32(r4) == 0)
        return answer(SCE_NP_CUSTOM_MENU_ERROR_INVALID_ARGUMENT);
    host_log(k_log_np, "CustomMenuRegisterActions: no online menu (arg=0x%08X options=0x%llX)\n", lo32(r5),
             static_cast<unsigned long long>(r6));
    // Valid arguments still end in an error, so the handler is not kept and
    // sceNpCustomMenuActionSetActivation has no actions to work on.
    return answer(SCE_NP_CUSTOM_MENU_ERROR_NO_MENU);
}

uint64_t sceNpCustomMenuActionSetActivation(ARG34)
{
    if (!initialized())
        return answer(SCE_NP_CUSTOM_MENU_ERROR_NOT_INITIALIZED);
    if (lo32(r3) == 0)
        return answer(SCE_NP_CUSTOM_MENU_ERROR_INVALID_ARGUMENT);
    host_log(k_log_np, "CustomMenuActionSetActivation: no registered actions (options=0x%llX)\n",
             static_cast<unsigned long long>(r4));
    return answer(SCE_NP_CUSTOM_MENU_ERROR_NO_ACTIONS);
}

uint64_t sceNpBasicAddPlayersHistory(ARG34)
{
    if (!initialized())
        return answer(SCE_NP_BASIC_ERROR_NOT_INITIALIZED);
    const uint32_t npid = lo32(r3), description = lo32(r4);
    // Only the first byte of the NP ID is examined: a null pointer, an unreachable address and an
    // empty ID all give the same error.
    const uint8_t* first = npid ? vm_span(npid, 1) : nullptr;
    if (!first || *first == 0)
        return answer(SCE_NP_BASIC_ERROR_INVALID_ARGUMENT);
    if (description != 0) {
        // Probing one byte first separates a bad pointer, an invalid argument, from text that is
        // too long. A null description is allowed and skips both checks.
        if (!vm_span(description, 1))
            return answer(SCE_NP_BASIC_ERROR_INVALID_ARGUMENT);
        // Longer than 341 characters: the terminator is not within the first 342 bytes.
        char text[343];
        // The buffer has room for 342 characters and a zero, one more than allowed, so an overlong
        // text can be told from one that just fits: 341 passes and 342 fails.
        if (vm_checked_copy_string(description, text, sizeof text) < 0 || std::strlen(text) > 341)
            return answer(SCE_NP_BASIC_ERROR_DESCRIPTION_TOO_LONG);
    }
    return answer(SCE_NP_BASIC_ERROR_HISTORY_UNAVAILABLE);
}

uint64_t sceNpBasicGetBlockListEntry(ARG34)
{
    if (!initialized())
        return answer(SCE_NP_BASIC_ERROR_NOT_INITIALIZED);
    if (lo32(r4) == 0)
        return answer(SCE_NP_BASIC_ERROR_INVALID_ARGUMENT);
    // The index is only logged, and the NP ID output must be nonnull although nothing is written
    // to it.
    host_log(k_log_np_err, "GetBlockListEntry(%u): no online block list\n", lo32(r3));
    return answer(SCE_NP_ERROR_NO_BLOCK_LIST);
}
