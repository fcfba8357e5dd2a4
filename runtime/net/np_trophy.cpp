// sceNpTrophy: the context and handle tables, unlocks and the trophy file.
#include "runtime/net/np_trophy.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_dir.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_file_replace.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/lv2/fs/lv2_path.h"
#include "runtime/net/net_neighbour_hooks.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Answers a title's trophy calls from fixed tables in memory and mirrors the unlocks to disk. A
// title initialises, creates a context and a handle, then registers the context, which loads its
// file; unlocking and the queries on unlock data are refused before that. An unlock marks a slot
// and rewrites the whole file at once, so memory leads and the file follows. The helpers ending in
// _locked, and the lookups by number, expect the caller to hold s_lock. Where the file lies is
// settled at first use, unless the host or the title has named a folder.
constexpr host_log_channel k_log{"sceNpTrophy", host_log_stream::out};

constexpr uint32_t kCommIdBytes = 12;
constexpr uint32_t kCommIdText = 9;   // the text ends at byte 9 at the latest
constexpr uint32_t kLineMax = 255;
constexpr const char* kDefaultFolder = "gamedata/trophies";
constexpr const char* kDefaultRoot = "gamedata";

// One entry of the context table. Saving is done only for contexts whose registered flag is set,
// and that flag goes up after the file was read, so a context that never loaded its file cannot
// replace it with an empty set.
struct trophy_context {
    bool in_use;
    bool registered;
    char comm_id[kCommIdBytes + 1];   // the record's bytes, always terminated
    // Holds 0 or 1 and no other value, because unlocked_count adds the bytes up.
    uint8_t unlocked[NP_TROPHY_SLOTS];
    // Wall-clock seconds of the unlock, or 0 when the file's line gave no readable time.
    uint64_t times[NP_TROPHY_SLOTS];
    // The number of valid trophy IDs, not of unlocked ones. It bounds the IDs that index both
    // arrays, so it must not exceed NP_TROPHY_SLOTS.
    uint32_t count;
};

struct trophy_state {
    bool initialized;
    trophy_context ctx[NP_TROPHY_CONTEXTS];
    // Handle n is entry n - 1; a handle carries nothing but being in use.
    bool handles[NP_TROPHY_HANDLES];
    char folder[NP_TROPHY_PATH_MAX + 1];
    bool folder_set;       // set by the title or the host: the save root no longer matters
    bool root_adopted;     // the save root was looked at once
};

// Guards s_st and the file work. It is not recursive, so a thread that holds it must not enter a
// handler that takes it.
std::mutex s_lock;
trophy_state s_st;
std::atomic<np_trophy_root_fn> s_root_fn{nullptr};   // wired at start-up, not state

// The folder text has to be put back after the clearing, which empties it. Both folder flags end
// up false, so the save root is looked at again on the next use. Nothing is written to disk here,
// unlike in sceNpTrophyTerm.
void trophy_reset()
{
    std::lock_guard<std::mutex> g(s_lock);
    s_st = {};
    std::snprintf(s_st.folder, sizeof s_st.folder, "%s", kDefaultFolder);
}

uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

// Folds three cases into null: no function wired, a null answer and an empty answer. Callers then
// need a single test before they fall back to their default.
const char* save_root()
{
    const np_trophy_root_fn fn = s_root_fn.load(std::memory_order_acquire);
    const char* root = fn ? fn() : nullptr;
    return root && *root ? root : nullptr;
}

// Cuts a folder longer than 511 characters instead of refusing it, which is why
// sceNpTrophySetStoragePath checks the length beforehand. A later call replaces an earlier folder.
void set_folder_locked(const char* folder)
{
    const size_t n = strnlen(folder, NP_TROPHY_PATH_MAX);
    std::memcpy(s_st.folder, folder, n);
    s_st.folder[n] = '\0';
    s_st.folder_set = true;
}

// The trophy folder: once per process the save root's "trophies" folder
// replaces the default, unless a folder was set first. The caller holds the lock.
const char* folder_locked()
{
    if (!s_st.folder_set && !s_st.root_adopted) {
        // Marked before the root is asked for, so an empty answer counts too: the default folder
        // then stays until the next reset, even if a save root is wired later.
        s_st.root_adopted = true;
        if (const char* root = save_root())
            std::snprintf(s_st.folder, sizeof s_st.folder, "%s/trophies", root);
    }
    return s_st.folder;
}

// Built anew on each call, so after a change of folder the next save of a registered context goes
// to the new place, while the old file stays where it was.
std::string file_of(const trophy_context& c)
{
    return std::string(folder_locked()) + "/" + c.comm_id + ".json";
}

// One entry per line is a rule of the format, not a matter of looks, because apply_line takes at
// most one ID from a line. With slots 3 and 7 unlocked, the comma before the second entry ends the
// first entry's line. Without unlocks the list is empty but the text is still valid JSON.
std::string trophy_text(const trophy_context& c)
{
    std::string text = "{\n  \"trophies\": [";
    bool first = true;
    char entry[96];
    for (uint32_t id = 0; id < NP_TROPHY_SLOTS; ++id) {
        if (!c.unlocked[id])
            continue;
        if (!first)
            text += ',';
        first = false;
        // The longest entry, a three-digit ID with a 20-digit time, takes 53 characters and so
        // fits the buffer.
        std::snprintf(entry, sizeof entry, "\n    { \"id\": %u, \"timestamp\": %llu }", id,
                      static_cast<unsigned long long>(c.times[id]));
        text += entry;
    }
    text += "\n  ]\n}\n";
    return text;
}

// Writes the context's file whole; the old file stays until the new one is
// complete, so a process that ends mid-write keeps every earlier unlock.
void trophy_save_locked(const trophy_context& c)
{
    const std::string path = file_of(c);
    const std::string text = trophy_text(c);
    const std::string tmp = path + ".tmp";
    // The folder is made when the first write finds it missing, not on every unlock.
    if (host_file_write_replace(path.c_str(), tmp.c_str(), 0, text.data(), text.size(), false))
        return;
    // Reached after a failed first write, whatever the cause; the write is then tried once more. A
    // second failure is only logged: the unlocks stay in memory, and since each save writes the
    // full set, the next one carries them again.
    host_make_dirs(folder_locked());
    if (!host_file_write_replace(path.c_str(), tmp.c_str(), 0, text.data(), text.size(), false))
        host_log(k_log, "WARNING: Could not save trophies to %s\n", path.c_str());
}

// Lines without a usable ID, such as the braces, are skipped. A negative ID wraps to a huge
// unsigned number and fails the range test. A missing or unreadable time still unlocks the trophy,
// with time 0.
void apply_line(trophy_context& c, const char* line)
{
    const char* id_at = std::strstr(line, "\"id\":");
    unsigned id = 0;
    if (!id_at || std::sscanf(id_at, "\"id\": %u", &id) != 1 || id >= NP_TROPHY_SLOTS)
        return;
    unsigned long long t = 0;
    if (const char* ts = std::strstr(line, "\"timestamp\":"))
        if (std::sscanf(ts, "\"timestamp\": %llu", &t) != 1)
            t = 0;
    c.unlocked[id] = 1;
    c.times[id] = t;
}

// A file that cannot be opened, as on a title's first run, leaves the context as it is. Entries
// are laid over the slots and nothing is cleared, so the context relies on having been emptied at
// creation.
void trophy_load_locked(trophy_context& c)
{
    const std::string path = file_of(c);
    host_file* f = host_file_open_mode(path.c_str(), "rb");
    if (!f)
        return;
    std::string text;
    char buf[4096];
    for (size_t n; (n = host_file_read(f, buf, sizeof buf)) > 0;)
        text.append(buf, n);
    host_file_close(f);
    // Lines of at most 255 characters, as a line reader with a 256-byte buffer
    // sees them: a longer line comes in pieces.
    size_t at = 0;
    char line[kLineMax + 1];
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        const size_t end = nl == std::string::npos ? text.size() : nl + 1;
        // A line of 300 characters, newline included, is parsed as a piece of 255 and one of 45,
        // each by itself. The end lies beyond the start, so n is at least 1 and the loop moves on.
        const size_t n = std::min<size_t>(end - at, kLineMax);
        std::memcpy(line, text.data() + at, n);
        line[n] = '\0';
        apply_line(c, line);
        at += n;
    }
    host_log(k_log, "Loaded trophy data from %s\n", path.c_str());
}

// The context of a number 1..4 in use, or null; the caller holds the lock.
trophy_context* context_of(uint64_t id)
{
    const uint32_t n = lo32(id);
    // The test against 0 must come first, since n - 1 would wrap for it. Only the low 32 bits of
    // the guest register count.
    return n >= 1 && n <= NP_TROPHY_CONTEXTS && s_st.ctx[n - 1].in_use ? &s_st.ctx[n - 1] : nullptr;
}

bool handle_in_use(uint64_t id)
{
    const uint32_t n = lo32(id);
    return n >= 1 && n <= NP_TROPHY_HANDLES && s_st.handles[n - 1];
}

uint32_t unlocked_count(const trophy_context& c)
{
    uint32_t n = 0;
    for (uint8_t u : c.unlocked)
        n += u;
    return n;
}

// The checks of the calls on a registered context: 0, or the code to answer.
uint32_t registered_check(uint64_t ctx, trophy_context** out)
{
    // The order of the tests decides which code a caller sees when several apply. The out pointer
    // is written only when the answer is 0, so callers must test the code before they use it.
    if (!s_st.initialized)
        return NP_TROPHY_ERROR_NOT_INITIALIZED;
    trophy_context* c = context_of(ctx);
    if (!c)
        return NP_TROPHY_ERROR_UNKNOWN_CONTEXT;
    if (!c->registered)
        return NP_TROPHY_ERROR_CONTEXT_NOT_REGISTERED;
    *out = c;
    return 0;
}

// Copies no terminator: the record must be zeroed beforehand, and the copy stops at size - 1 bytes
// so that the field's last byte remains 0.
void put_text(uint8_t* dst, uint32_t size, const char* text)
{
    std::memcpy(dst, text, strnlen(text, size - 1));
}

bool store(uint32_t ea, const void* src, uint64_t n)
{
    return vm_rt_checked_store_bytes(ea, src, n);
}

// A folder the title names: relative, no ".." and no empty part, no '\\'.
bool title_folder_ok(const char* rel)
{
    if (!*rel || rel[0] == '/')
        return false;
    const char* p = rel;
    while (*p) {
        const char* slash = std::strchr(p, '/');
        const size_t n = slash ? static_cast<size_t>(slash - p) : std::strlen(p);
        char part[256];
        // A length of 0 here means two slashes in a row, as in "a//b". A single trailing slash, as
        // in "a/", is accepted because the loop ends right after it.
        if (n == 0 || n >= sizeof part)
            return false;
        std::memcpy(part, p, n);
        part[n] = '\0';
        // A "." part is let through without the component check, so a title can name the save root
        // itself.
        if (std::strcmp(part, ".") != 0 && !lv2_path_is_component(part))
            return false;
        p += n;
        if (*p == '/')
            ++p;
    }
    return true;
}

} // namespace

HOST_STATE_UNIT(np_trophy, host_floor::firmware, trophy_reset);

// Has to run before the folder is first used, because folder_locked asks for the root once and
// keeps the outcome. The release store pairs with the acquire load in save_root.
void np_trophy_set_save_root(np_trophy_root_fn fn)
{
    s_root_fn.store(fn, std::memory_order_release);
}

void np_trophy_set_storage_path(const char* folder)
{
    if (!folder)
        return;
    std::lock_guard<std::mutex> g(s_lock);
    set_folder_locked(folder);
}

// More than a read: it can be the first use that adopts the save root, so calling it before the
// root is wired settles the default folder.
void np_trophy_storage_path(char* out, uint32_t size)
{
    std::lock_guard<std::mutex> g(s_lock);
    std::snprintf(out, size, "%s", folder_locked());
}

// Empties the contexts and handles but leaves the folder alone, since the host or the title may
// set it before initialising.
NP_TROPHY_HANDLER(sceNpTrophyInit)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log, "Init()\n");
    std::lock_guard<std::mutex> g(s_lock);
    if (s_st.initialized)
        return answer(NP_TROPHY_ERROR_ALREADY_INITIALIZED);
    for (trophy_context& c : s_st.ctx)
        c = {};
    for (bool& h : s_st.handles)
        h = false;
    s_st.initialized = true;
    return 0;
}

NP_TROPHY_HANDLER(sceNpTrophyTerm)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log, "Term()\n");
    std::lock_guard<std::mutex> g(s_lock);
    if (!s_st.initialized)
        return answer(NP_TROPHY_ERROR_NOT_INITIALIZED);
    // Saving has to come before the clearing below, because the file text is built from these
    // slots.
    for (trophy_context& c : s_st.ctx)
        if (c.in_use && c.registered)
            trophy_save_locked(c);
    for (trophy_context& c : s_st.ctx)
        c = {};
    for (bool& h : s_st.handles)
        h = false;
    s_st.initialized = false;
    return 0;
}

NP_TROPHY_HANDLER(sceNpTrophyCreateContext)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t out = lo32(r3), id_ea = lo32(r4);
    std::lock_guard<std::mutex> g(s_lock);
    if (!s_st.initialized)
        return answer(NP_TROPHY_ERROR_NOT_INITIALIZED);
    if (!out || !id_ea || !vm_span(out, 4) || !vm_span(id_ea, kCommIdBytes))
        return answer(NP_TROPHY_ERROR_INVALID_ARGUMENT);
    // Zeroed and one byte longer than the record, so the text is terminated even when all 12 bytes
    // are in use.
    char comm_id[kCommIdBytes + 1] = {};
    vm_checked_load_bytes(comm_id, id_ea, kCommIdBytes);
    // The text names the trophy file: one path component of at most 9 characters.
    if (strnlen(comm_id, kCommIdBytes) > kCommIdText || !lv2_path_is_component(comm_id))
        return answer(NP_TROPHY_ERROR_INVALID_ARGUMENT);
    for (uint32_t i = 0; i < NP_TROPHY_CONTEXTS; ++i) {
        trophy_context& c = s_st.ctx[i];
        if (c.in_use)
            continue;
        c = {};
        c.in_use = true;
        std::memcpy(c.comm_id, comm_id, sizeof comm_id);
        c.count = NP_TROPHY_SLOTS;
        // The title gets the index plus one, which keeps 0 free as a number that context_of
        // refuses.
        vm_rt_checked32(out, i + 1);
        host_log(k_log, "CreateContext(commId=\"%s\") -> ctx=%u\n", c.comm_id, i + 1);
        return 0;
    }
    return answer(NP_TROPHY_ERROR_OUT_OF_MEMORY);
}

NP_TROPHY_HANDLER(sceNpTrophyDestroyContext)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    std::lock_guard<std::mutex> g(s_lock);
    if (!s_st.initialized)
        return answer(NP_TROPHY_ERROR_NOT_INITIALIZED);
    trophy_context* c = context_of(r3);
    if (!c)
        return answer(NP_TROPHY_ERROR_UNKNOWN_CONTEXT);
    // An unregistered context is dropped without a save, so a file already on disk under its ID is
    // left untouched.
    if (c->registered)
        trophy_save_locked(*c);
    *c = {};
    host_log(k_log, "DestroyContext(ctx=%u)\n", lo32(r3));
    return 0;
}

NP_TROPHY_HANDLER(sceNpTrophyCreateHandle)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t out = lo32(r3);
    std::lock_guard<std::mutex> g(s_lock);
    if (!s_st.initialized)
        return answer(NP_TROPHY_ERROR_NOT_INITIALIZED);
    if (!out || !vm_span(out, 4))
        return answer(NP_TROPHY_ERROR_INVALID_ARGUMENT);
    // The lowest free entry wins, so numbers come back: with handles 1, 2 and 3 in use, destroying
    // 2 makes the next call return 2.
    for (uint32_t i = 0; i < NP_TROPHY_HANDLES; ++i) {
        if (s_st.handles[i])
            continue;
        s_st.handles[i] = true;
        vm_rt_checked32(out, i + 1);
        host_log(k_log, "CreateHandle() -> handle=%u\n", i + 1);
        return 0;
    }
    return answer(NP_TROPHY_ERROR_OUT_OF_MEMORY);
}

NP_TROPHY_HANDLER(sceNpTrophyDestroyHandle)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    std::lock_guard<std::mutex> g(s_lock);
    if (!s_st.initialized)
        return answer(NP_TROPHY_ERROR_NOT_INITIALIZED);
    if (!handle_in_use(r3))
        return answer(NP_TROPHY_ERROR_UNKNOWN_HANDLE);
    s_st.handles[lo32(r3) - 1] = false;
    host_log(k_log, "DestroyHandle(handle=%u)\n", lo32(r3));
    return 0;
}

// Works in three stages: checks and file load under the lock, a direct status call without it,
// then a recheck and a second status call that is queued rather than made here.
NP_TROPHY_HANDLER(sceNpTrophyRegisterContext)
{
    (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t ctx = lo32(r3), handle = lo32(r4), cb = lo32(r5), arg = lo32(r6);
    ps3_guest_caller_fn caller = nullptr;
    {
        std::lock_guard<std::mutex> g(s_lock);
        if (!s_st.initialized)
            return answer(NP_TROPHY_ERROR_NOT_INITIALIZED);
        trophy_context* c = context_of(ctx);
        if (!c)
            return answer(NP_TROPHY_ERROR_UNKNOWN_CONTEXT);
        if (!handle_in_use(handle))
            return answer(NP_TROPHY_ERROR_UNKNOWN_HANDLE);
        if (c->registered)
            return answer(NP_TROPHY_ERROR_ALREADY_REGISTERED);
        if (!cb)
            return answer(NP_TROPHY_ERROR_INVALID_ARGUMENT);
        caller = g_ps3_guest_caller;
        // Tested before the load, so a refusal leaves the context unregistered and its slots
        // unchanged.
        if (!caller)
            return answer(NP_TROPHY_ERROR_NO_GUEST_CALLER);
        trophy_load_locked(*c);
        // Set before the status call, so the callback can already unlock and query trophies on
        // this context.
        c->registered = true;
        host_log(k_log, "RegisterContext(ctx=%u, handle=%u, statusCb=0x%08X, arg=0x%08X) -> loaded saved data\n", ctx,
                 handle, cb, arg);
    }
    // Guest code runs without the lock: the callback may call back into the library.
    caller(cb, ctx, NP_TROPHY_STATUS_INSTALLED, 0, 0, arg, 0, 0, 0);
    {
        std::lock_guard<std::mutex> g(s_lock);
        // The lock was free during the callback, which may have ended the library or destroyed the
        // context or handle. All three are therefore looked up again, and the earlier context
        // pointer is not carried over.
        if (!s_st.initialized)
            return answer(NP_TROPHY_ERROR_NOT_INITIALIZED);
        if (!context_of(ctx))
            return answer(NP_TROPHY_ERROR_UNKNOWN_CONTEXT);
        if (!handle_in_use(handle))
            return answer(NP_TROPHY_ERROR_UNKNOWN_HANDLE);
    }
    // Same argument order as in the direct call, only with the completion status in place of the
    // installed one.
    const uint64_t args[8] = {ctx, NP_TROPHY_STATUS_PROCESSING_COMPLETE, 0, 0, arg, 0, 0, 0};
    if (net_queue_guest_call(cb, args) != 0) {
        std::lock_guard<std::mutex> g(s_lock);
        // If the second call cannot be queued, the registration is taken back so that the title
        // can try again. The context is looked up once more because the lock was free in between.
        if (trophy_context* c = context_of(ctx))
            c->registered = false;
        return answer(NP_TROPHY_ERROR_OUT_OF_MEMORY);
    }
    return 0;
}

NP_TROPHY_HANDLER(sceNpTrophyGetRequiredDiskSpace)
{
    (void)r4, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    std::lock_guard<std::mutex> g(s_lock);
    if (!s_st.initialized)
        return answer(NP_TROPHY_ERROR_NOT_INITIALIZED);
    if (!context_of(r3))
        return answer(NP_TROPHY_ERROR_UNKNOWN_CONTEXT);
    const uint32_t out = lo32(r5);
    // Asks for an existing context but not a registered one, so a title can query the space before
    // registering. The answer is a fixed 1 MiB as a 64-bit value, and a failed store is reported
    // as a bad argument.
    if (!out || !vm_rt_checked64(out, 1048576))
        return answer(NP_TROPHY_ERROR_INVALID_ARGUMENT);
    host_log(k_log, "GetRequiredDiskSpace(ctx=%u) -> 1MB\n", lo32(r3));
    return 0;
}

NP_TROPHY_HANDLER(sceNpTrophyUnlockTrophy)
{
    (void)r4, (void)r7, (void)r8, (void)r9, (void)r10;
    const int32_t id = static_cast<int32_t>(lo32(r5));
    const uint32_t platinum = lo32(r6);
    std::lock_guard<std::mutex> g(s_lock);
    trophy_context* c = nullptr;
    if (const uint32_t code = registered_check(r3, &c))
        return answer(code);
    if (id < 0 || static_cast<uint32_t>(id) >= c->count)
        return answer(NP_TROPHY_ERROR_INVALID_ARGUMENT);
    // Refusing a repeat also protects the first unlock's time, in this run and for unlocks loaded
    // from the file.
    if (c->unlocked[id])
        return answer(NP_TROPHY_ERROR_ALREADY_UNLOCKED);
    c->unlocked[id] = 1;
    c->times[id] = host_clock_wall_seconds();
    const char* bar = "************************************************************\n";
    host_log_raw(host_log_stream::out, "%s", bar);
    host_log_raw(host_log_stream::out, "*  TROPHY UNLOCKED!  Trophy #%d                            \n", id);
    host_log_raw(host_log_stream::out, "*  Context: %u  CommId: %s                                 \n", lo32(r3),
                 c->comm_id);
    host_log_raw(host_log_stream::out, "%s", bar);
    // Done under the lock and before the call returns, so the file does not wait for the context
    // or the library to end.
    trophy_save_locked(*c);
    // The out address is optional. The word is all ones, -1 when read as signed, whichever
    // trophies are unlocked.
    if (platinum)
        vm_rt_checked32(platinum, 0xFFFFFFFFu);
    return 0;
}

NP_TROPHY_HANDLER(sceNpTrophyGetTrophyUnlockState)
{
    (void)r4, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t flags = lo32(r5), count = lo32(r6);
    std::lock_guard<std::mutex> g(s_lock);
    trophy_context* c = nullptr;
    if (const uint32_t code = registered_check(r3, &c))
        return answer(code);
    if (!flags || !count || !vm_span(flags, 16) || !vm_span(count, 4))
        return answer(NP_TROPHY_ERROR_INVALID_ARGUMENT);
    uint8_t words[16] = {};
    for (uint32_t id = 0; id < NP_TROPHY_SLOTS; ++id)
        if (c->unlocked[id])
            words[(id / 32) * 4 + 3 - (id % 32) / 8] |= static_cast<uint8_t>(1u << (id % 8));
    store(flags, words, sizeof words);
    // This is the number of trophy IDs, 128, and not how many are unlocked.
    vm_rt_checked32(count, c->count);
    return 0;
}

NP_TROPHY_HANDLER(sceNpTrophyGetGameInfo)
{
    (void)r4, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t details = lo32(r5), data = lo32(r6);
    std::lock_guard<std::mutex> g(s_lock);
    trophy_context* c = nullptr;
    if (const uint32_t code = registered_check(r3, &c))
        return answer(code);
    // Both addresses are optional, and both are tested before anything is written, so a bad second
    // one cannot leave the first record filled in.
    if ((details && !vm_span(details, NP_TROPHY_GAME_DETAILS_BYTES)) ||
        (data && !vm_span(data, NP_TROPHY_GAME_DATA_BYTES)))
        return answer(NP_TROPHY_ERROR_INVALID_ARGUMENT);
    if (details) {
        uint8_t rec[NP_TROPHY_GAME_DETAILS_BYTES] = {};
        // Fixed numbers for every title; the first equals the sum of the next four, 1 + 2 + 8 + 21
        // = 32, so keep them in step.
        vm_put_be32(rec + 0, 32);
        vm_put_be32(rec + 4, 1);
        vm_put_be32(rec + 8, 2);
        vm_put_be32(rec + 12, 8);
        vm_put_be32(rec + 16, 21);
        put_text(rec + 20, 128, "PS3 Game");
        put_text(rec + 148, 1024, "Trophy set");
        store(details, rec, sizeof rec);
    }
    if (data) {
        const uint32_t n = unlocked_count(*c);
        uint8_t rec[NP_TROPHY_GAME_DATA_BYTES] = {};
        vm_put_be32(rec + 0, n);
        // The same total goes in at offsets 0 and 16, and the words between them stay 0.
        vm_put_be32(rec + 16, n);
        store(data, rec, sizeof rec);
    }
    host_log(k_log, "GetGameInfo(ctx=%u)\n", lo32(r3));
    return 0;
}

NP_TROPHY_HANDLER(sceNpTrophyGetTrophyInfo)
{
    (void)r4, (void)r8, (void)r9, (void)r10;
    const int32_t id = static_cast<int32_t>(lo32(r5));
    const uint32_t details = lo32(r6), data = lo32(r7);
    std::lock_guard<std::mutex> g(s_lock);
    trophy_context* c = nullptr;
    if (const uint32_t code = registered_check(r3, &c))
        return answer(code);
    if (id < 0 || static_cast<uint32_t>(id) >= c->count)
        return answer(NP_TROPHY_ERROR_INVALID_ARGUMENT);
    if ((details && !vm_span(details, NP_TROPHY_DETAILS_BYTES)) || (data && !vm_span(data, NP_TROPHY_DATA_BYTES)))
        return answer(NP_TROPHY_ERROR_INVALID_ARGUMENT);
    if (details) {
        uint8_t rec[NP_TROPHY_DETAILS_BYTES] = {};
        char text[256];
        // The ID sits at 0 and a fixed 4 at offset 4, the name fills 8 to 135 and the description
        // 136 to 391; the last four bytes stay 0.
        vm_put_be32(rec + 0, static_cast<uint32_t>(id));
        vm_put_be32(rec + 4, 4);
        std::snprintf(text, sizeof text, "Trophy %d", id);
        put_text(rec + 8, 128, text);
        std::snprintf(text, sizeof text, "Trophy #%d description", id);
        put_text(rec + 136, 256, text);
        store(details, rec, sizeof rec);
    }
    if (data) {
        uint8_t rec[NP_TROPHY_DATA_BYTES] = {};
        // A locked trophy reports time 0, as does an unlocked one whose time could not be read, so
        // byte 12 is what tells them apart.
        vm_put_be64(rec + 0, c->unlocked[id] ? c->times[id] : 0);
        vm_put_be32(rec + 8, static_cast<uint32_t>(id));
        rec[12] = c->unlocked[id] ? 1 : 0;
        store(data, rec, sizeof rec);
    }
    return 0;
}

NP_TROPHY_HANDLER(sceNpTrophyGetGameProgress)
{
    (void)r4, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t out = lo32(r5);
    std::lock_guard<std::mutex> g(s_lock);
    trophy_context* c = nullptr;
    if (const uint32_t code = registered_check(r3, &c))
        return answer(code);
    if (!out || !vm_span(out, 4))
        return answer(NP_TROPHY_ERROR_INVALID_ARGUMENT);
    // Integer division rounds down: of 128 slots, 1 unlocked gives 0, 64 give 50 and 127 give 99,
    // so 100 appears only with every slot unlocked.
    const uint32_t pct = c->count ? unlocked_count(*c) * 100 / c->count : 0;
    vm_rt_checked32(out, pct);
    host_log(k_log, "GetGameProgress(ctx=%u) -> %u%%\n", lo32(r3), pct);
    return 0;
}

NP_TROPHY_HANDLER(sceNpTrophySetStoragePath)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t ea = lo32(r3);
    if (!ea)
        return 0;
    char rel[NP_TROPHY_PATH_MAX + 1];
    if (vm_checked_copy_string(ea, rel, sizeof rel) < 0 || !title_folder_ok(rel))
        return answer(NP_TROPHY_ERROR_INVALID_ARGUMENT);
    // Asked for on each call and before the lock is taken, which works because the function
    // pointer is atomic and no shared state is touched yet.
    const char* root = save_root();
    char folder[NP_TROPHY_PATH_MAX + 2];
    const int n = std::snprintf(folder, sizeof folder, "%s/%s", root ? root : kDefaultRoot, rel);
    // snprintf returns the full length even when it cuts, so an overlong result is refused rather
    // than shortened. With the default root "gamedata", 8 + 1 characters are used up and the
    // title's part may have 502.
    if (n < 0 || static_cast<uint32_t>(n) > NP_TROPHY_PATH_MAX)
        return answer(NP_TROPHY_ERROR_INVALID_ARGUMENT);
    std::lock_guard<std::mutex> g(s_lock);
    set_folder_locked(folder);
    return 0;
}
