// sceNpTus: the older in-memory tables and the title contexts.
#include "runtime/net/np_tus.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/net/np_online.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Serves the sceNpTus calls from tables in process memory and plain argument checks. A handler
// narrows the registers it needs with lo32, checks them, and answers 0, a context id or an error
// code. The older calls move values between guest memory and s_ctx, s_variables and s_data under
// s_lock. The title calls keep s_title under title_guard, and their multi-slot and try-and-set
// requests end in refuse, which yields a code. Both halves share s_initialized; where both locks
// are held, s_lock is taken before the spin byte.
constexpr host_log_channel k_log{"sceNpTus", host_log_stream::out};
constexpr const char* kOwner = "corvane_user";

// Deleting clears set alone, so value and changes stay behind: a slot set to 5, deleted and set to
// 9 reports two changes.
struct tus_variable {
    bool set;
    int64_t value;
    int64_t changes;
};

struct tus_data {
    bool set;
    std::vector<uint8_t> copy;
    uint32_t info_size;
    uint8_t info[NP_TUS_INFO_BYTES];
};

struct tus_title_ctx {
    bool in_use;
    uint8_t comm_id[12];   // the passphrase is never needed, so it is never kept
};

std::atomic<bool> s_initialized{false};

// The older tables: the title's threads set, read and delete slots at once.
std::mutex s_lock;
bool s_ctx[NP_TUS_CONTEXTS];
tus_variable s_variables[NP_TUS_SLOTS];
tus_data s_data[NP_TUS_SLOTS];

// The title contexts, under a spin byte.
std::atomic<uint8_t> s_title_lock{0};
tus_title_ctx s_title[NP_TUS_TITLE_CONTEXTS];

// Not re-entrant: a thread that takes it twice spins forever, so title_of expects its caller to
// hold it already.
class title_guard {
public:
    title_guard()
    {
        // While the byte is held the inner loop just reads, so waiters do not keep pulling the
        // cache line from the holder. Acquire pairs with the release in the destructor and makes
        // the last holder's writes to s_title visible.
        while (s_title_lock.exchange(1, std::memory_order_acquire))
            while (s_title_lock.load(std::memory_order_relaxed))
                __builtin_ia32_pause();
    }
    ~title_guard() { s_title_lock.store(0, std::memory_order_release); }
    title_guard(const title_guard&) = delete;
    title_guard& operator=(const title_guard&) = delete;
};

void clear_tables_locked()
{
    for (bool& c : s_ctx)
        c = false;
    for (tus_variable& v : s_variables)
        v = {};
    for (tus_data& d : s_data) {
        d.set = false;
        // Swapping with a temporary gives the block's memory back at once; clear() would keep the
        // vector's capacity.
        std::vector<uint8_t>().swap(d.copy);
        d.info_size = 0;
        std::memset(d.info, 0, sizeof d.info);
    }
}

void tus_reset()
{
    s_initialized.store(false, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> g(s_lock);
        clear_tables_locked();
    }
    title_guard g;
    for (tus_title_ctx& t : s_title)
        t = {};
}

uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

bool initialized()
{
    return s_initialized.load(std::memory_order_acquire);
}

// The older calls' variable record of a slot; the caller holds the lock.
bool write_variable_locked(uint32_t ea, const tus_variable& v)
{
    // Value at 0, change count at 8, owner text from 16, a 1 at 36 and zeros elsewhere. The
    // owner's 12 characters fill bytes 16 to 27 and the zeroed rest ends the text; one longer than
    // 20 would run into byte 36.
    uint8_t rec[NP_TUS_VARIABLE_BYTES] = {};
    vm_put_be64(rec + 0, static_cast<uint64_t>(v.value));
    vm_put_be64(rec + 8, static_cast<uint64_t>(v.changes));
    std::memcpy(rec + 16, kOwner, std::strlen(kOwner));
    rec[36] = 1;
    return vm_rt_checked_store_bytes(ea, rec, sizeof rec);
}

// Shared by the setters so that changes counts each write, even one that stores the same value
// again. The caller has checked slot and holds s_lock.
void set_locked(uint32_t slot, int64_t value)
{
    tus_variable& v = s_variables[slot];
    v.value = value;
    v.set = true;
    v.changes += 1;
}

// The slot IDs of a delete call: count big-endian words, the whole range in
// guest space (sizes in 64 bits); false when it is not.
bool read_slot_ids(uint32_t ea, uint64_t count, std::vector<uint32_t>* out)
{
    // A count of 0x40000000 makes 0x100000000 bytes here; in 32 bits it would wrap to 0 and the
    // span check would cover nothing.
    const uint64_t bytes = count * 4;
    const uint8_t* p = vm_span(ea, bytes);
    if (!p)
        return false;
    out->resize(count);
    for (uint64_t i = 0; i < count; ++i)
        (*out)[i] = vm_be32_at(p + i * 4);
    return true;
}

// The checks that the multi-slot requests share, in the platform's order up to
// the slot list: 0 or the code.
uint32_t slot_list_check(uint32_t ids, int32_t count)
{
    // The address is summed in 64 bits so that it cannot wrap. A word with its top bit set, such
    // as 0xFFFFFFFF, is negative and fails; an id of 200 passes, since the table size is not
    // compared here.
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* p = vm_span(ids + static_cast<uint64_t>(i) * 4, 4);
        if (!p || static_cast<int32_t>(vm_be32_at(p)) < 0)
            return NP_TUS_TITLE_INVALID_ARGUMENT;
    }
    return 0;
}

// Where a request that passed its checks ends: nothing is ever sent.
uint32_t refuse(uint32_t target)
{
    // The multi-slot requests leave the initialized test to this point, so before Init a bad
    // argument still gets its own code. With the relay enabled the answer is an invalid id,
    // because no transaction context is ever handed out.
    if (!initialized())
        return NP_TUS_TITLE_NOT_INITIALIZED;
    if (!target)
        return NP_TUS_TITLE_INSUFFICIENT_ARGUMENT;
    return np_relm_enabled() ? NP_TUS_TITLE_INVALID_ID : NP_TUS_TITLE_OFFLINE;
}

} // namespace

HOST_STATE_UNIT(np_tus, host_floor::firmware, tus_reset);

#define UNUSED8 (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10

NP_TUS_HANDLER(sceNpTusInit)
{
    UNUSED8;
    host_log(k_log, "Init()\n");
    // The lock spans the test and the store, so of two threads calling Init at once one gets 0 and
    // the other the already-initialized code.
    std::lock_guard<std::mutex> g(s_lock);
    if (initialized())
        return answer(NP_TUS_ERROR_ALREADY_INITIALIZED);
    clear_tables_locked();
    s_initialized.store(true, std::memory_order_release);
    return 0;
}

NP_TUS_HANDLER(sceNpTusTerm)
{
    UNUSED8;
    host_log(k_log, "Term()\n");
    std::lock_guard<std::mutex> g(s_lock);
    if (!initialized())
        return answer(NP_TUS_ERROR_NOT_INITIALIZED);
    clear_tables_locked();
    // The spin byte is held across both the flag and the wipe, so a title call either finishes
    // before them or sees the flag down. Without it a context could be created in an entry already
    // wiped.
    title_guard t;
    s_initialized.store(false, std::memory_order_release);
    for (tus_title_ctx& c : s_title)
        c = {};
    return 0;
}

// --- Title-context calls ---

NP_TUS_HANDLER(sceNpTusCreateTitleCtx)
{
    UNUSED8;
    const uint32_t comm_id = lo32(r3), passphrase = lo32(r4), self = lo32(r5);
    title_guard g;
    if (!initialized())
        return answer(NP_TUS_TITLE_NOT_INITIALIZED);
    if (!comm_id || !passphrase || !self)
        return answer(NP_TUS_TITLE_INSUFFICIENT_ARGUMENT);
    // Takes the lowest free entry: entry 0 gives id 0x7001, entry 31 gives 0x7020. The id of a
    // destroyed context is therefore given out again.
    for (uint32_t i = 0; i < NP_TUS_TITLE_CONTEXTS; ++i) {
        tus_title_ctx& c = s_title[i];
        if (c.in_use)
            continue;
        c.in_use = true;
        vm_checked_load_bytes(c.comm_id, comm_id, sizeof c.comm_id);
        return NP_TUS_TITLE_CONTEXT_FIRST + i;
    }
    return answer(NP_TUS_TITLE_TOO_MANY_OBJECTS);
}

namespace {

// The title context of an id in use, or null; the caller holds the spin byte.
tus_title_ctx* title_of(uint64_t id)
{
    // Unsigned subtraction folds both bounds into one test: 0x7003 gives 2, while 0x7000 wraps to
    // 0xFFFFFFFF and fails before s_title is indexed.
    const uint32_t n = lo32(id) - NP_TUS_TITLE_CONTEXT_FIRST;
    return n < NP_TUS_TITLE_CONTEXTS && s_title[n].in_use ? &s_title[n] : nullptr;
}

} // namespace

NP_TUS_HANDLER(sceNpTusDestroyTitleCtx)
{
    UNUSED8;
    title_guard g;
    if (!initialized())
        return answer(NP_TUS_TITLE_NOT_INITIALIZED);
    tus_title_ctx* c = title_of(r3);
    if (!c)
        return answer(NP_TUS_TITLE_INVALID_ID);
    *c = {};
    return 0;
}

NP_TUS_HANDLER(sceNpTusCreateTransactionCtx)
{
    UNUSED8;
    if (!initialized())
        return answer(NP_TUS_TITLE_NOT_INITIALIZED);
    // Comes before the context is looked up, so a bad id goes unnoticed while the relay is
    // disabled. Online, even a valid context gets NP_TUS_NOT_AVAILABLE.
    if (!np_relm_enabled())
        return answer(NP_TUS_TITLE_OFFLINE);
    title_guard g;
    return answer(title_of(r3) ? NP_TUS_NOT_AVAILABLE : NP_TUS_TITLE_INVALID_ID);
}

NP_TUS_HANDLER(sceNpTusDestroyTransactionCtx)
{
    UNUSED8;
    return answer(initialized() ? NP_TUS_TITLE_INVALID_ID : NP_TUS_TITLE_NOT_INITIALIZED);
}

NP_TUS_HANDLER(sceNpTusSetMultiSlotVariableAsync)
{
    UNUSED8;
    const uint32_t target = lo32(r4), ids = lo32(r5), values = lo32(r6);
    const int32_t count = static_cast<int32_t>(lo32(r7));
    if (!ids || !values)
        return answer(NP_TUS_TITLE_INSUFFICIENT_ARGUMENT);
    if (lo32(r8) || count <= 0)
        return answer(NP_TUS_TITLE_INVALID_ARGUMENT);
    // Checked before the list is walked, which bounds slot_list_check to 64 words.
    if (count > static_cast<int32_t>(NP_TUS_SLOTS))
        return answer(NP_TUS_TITLE_TOO_MANY_SLOTS);
    if (const uint32_t code = slot_list_check(ids, count))
        return answer(code);
    return answer(refuse(target));
}

NP_TUS_HANDLER(sceNpTusGetMultiSlotVariableAsync)
{
    UNUSED8;
    const uint32_t target = lo32(r4), ids = lo32(r5), records = lo32(r6), size = lo32(r7);
    const int32_t count = static_cast<int32_t>(lo32(r8));
    if (!ids || !records)
        return answer(NP_TUS_TITLE_INSUFFICIENT_ARGUMENT);
    if (lo32(r9) || count <= 0)
        return answer(NP_TUS_TITLE_INVALID_ARGUMENT);
    // The size must match exactly, 360 bytes for 3 slots. The product is taken in 64 bits so that
    // a huge count cannot wrap onto a matching size. A count over 64 gets this code first unless
    // its size fits.
    if (static_cast<uint64_t>(size) != static_cast<uint64_t>(count) * NP_TUS_ASYNC_RECORD_BYTES)
        return answer(NP_TUS_TITLE_INVALID_SIZE);
    if (count > static_cast<int32_t>(NP_TUS_SLOTS))
        return answer(NP_TUS_TITLE_TOO_MANY_SLOTS);
    if (const uint32_t code = slot_list_check(ids, count))
        return answer(code);
    return answer(refuse(target));
}

NP_TUS_HANDLER(sceNpTusTryAndSetVariableAsync)
{
    UNUSED8;
    const uint32_t target = lo32(r4), result = lo32(r8), size = lo32(r9), option = lo32(r10);
    const int32_t slot = static_cast<int32_t>(lo32(r5));
    if (!initialized())
        return answer(NP_TUS_TITLE_NOT_INITIALIZED);
    if (!result)
        return answer(NP_TUS_TITLE_INSUFFICIENT_ARGUMENT);
    if (slot < 0)
        return answer(NP_TUS_TITLE_INVALID_ARGUMENT);
    if (size != NP_TUS_ASYNC_RECORD_BYTES || (option && vm_checked_load32(option) != 16))
        return answer(NP_TUS_TITLE_INVALID_SIZE);
    return answer(refuse(target));
}

NP_TUS_HANDLER(sceNpTusPollAsync)
{
    UNUSED8;
    // No request is ever in flight, so a zero result is stored at once; a null pointer skips the
    // store.
    if (const uint32_t out = lo32(r4))
        vm_rt_checked32(out, 0);
    return 0;
}

NP_TUS_HANDLER(sceNpTusWaitAsync)
{
    UNUSED8;
    if (const uint32_t out = lo32(r4))
        vm_rt_checked32(out, 0);
    return 0;
}

NP_TUS_HANDLER(sceNpTusAbortRequest)
{
    UNUSED8;
    return 0;
}

// --- Older context calls ---

NP_TUS_HANDLER(sceNpTusCreateCtx)
{
    UNUSED8;
    host_log(k_log, "CreateCtx()\n");
    const uint32_t out = lo32(r3);
    std::lock_guard<std::mutex> g(s_lock);
    if (!initialized())
        return answer(NP_TUS_ERROR_NOT_INITIALIZED);
    // Tested before an entry is claimed, so a bad pointer cannot leave a context in use that the
    // title never learned of.
    if (!out || !vm_span(out, 4))
        return answer(NP_TUS_ERROR_INVALID_ARGUMENT);
    for (uint32_t i = 0; i < NP_TUS_CONTEXTS; ++i) {
        if (s_ctx[i])
            continue;
        s_ctx[i] = true;
        vm_rt_checked32(out, i);
        return 0;
    }
    return answer(NP_TUS_ERROR_OUT_OF_MEMORY);
}

NP_TUS_HANDLER(sceNpTusDestroyCtx)
{
    UNUSED8;
    const uint32_t ctx = lo32(r3);
    host_log(k_log, "DestroyCtx(ctx=%u)\n", ctx);
    std::lock_guard<std::mutex> g(s_lock);
    // Needs no initialized test: Init and Term clear the table, so outside that span no entry is
    // in use and the id is refused.
    if (ctx >= NP_TUS_CONTEXTS || !s_ctx[ctx])
        return answer(NP_TUS_ERROR_INVALID_ARGUMENT);
    s_ctx[ctx] = false;
    return 0;
}

NP_TUS_HANDLER(sceNpTusSetVariable)
{
    UNUSED8;
    const uint32_t slot = lo32(r4);
    const int64_t value = static_cast<int64_t>(r5);
    host_log(k_log, "SetVariable(slot=%u, val=%lld)\n", slot, static_cast<long long>(value));
    std::lock_guard<std::mutex> g(s_lock);
    if (!initialized())
        return answer(NP_TUS_ERROR_NOT_INITIALIZED);
    if (slot >= NP_TUS_SLOTS)
        return answer(NP_TUS_ERROR_INVALID_ARGUMENT);
    set_locked(slot, value);
    return 0;
}

NP_TUS_HANDLER(sceNpTusGetVariable)
{
    UNUSED8;
    const uint32_t slot = lo32(r5), out = lo32(r6);
    std::lock_guard<std::mutex> g(s_lock);
    if (!initialized())
        return answer(NP_TUS_ERROR_NOT_INITIALIZED);
    if (slot >= NP_TUS_SLOTS || !out || !vm_span(out, NP_TUS_VARIABLE_BYTES))
        return answer(NP_TUS_ERROR_INVALID_ARGUMENT);
    if (!s_variables[slot].set)
        return answer(NP_TUS_ERROR_NOT_FOUND);
    write_variable_locked(out, s_variables[slot]);
    return 0;
}

NP_TUS_HANDLER(sceNpTusTryAndSetVariable)
{
    UNUSED8;
    const uint32_t slot = lo32(r4), out = lo32(r7);
    const int64_t value = static_cast<int64_t>(r6);
    host_log(k_log, "SetVariable(slot=%u, val=%lld)\n", slot, static_cast<long long>(value));
    std::lock_guard<std::mutex> g(s_lock);
    if (!initialized())
        return answer(NP_TUS_ERROR_NOT_INITIALIZED);
    if (slot >= NP_TUS_SLOTS)
        return answer(NP_TUS_ERROR_INVALID_ARGUMENT);
    set_locked(slot, value);
    if (out)
        write_variable_locked(out, s_variables[slot]);
    return 0;
}

NP_TUS_HANDLER(sceNpTusAddAndGetVariable)
{
    UNUSED8;
    const uint32_t slot = lo32(r4), out = lo32(r6);
    const int64_t addend = static_cast<int64_t>(r5);
    if (slot >= NP_TUS_SLOTS)
        return answer(NP_TUS_ERROR_INVALID_ARGUMENT);
    std::lock_guard<std::mutex> g(s_lock);
    const tus_variable& v = s_variables[slot];
    // An unset slot counts as 0 even when a deleted value is still stored in it. The sum is
    // unsigned because signed overflow is undefined; the largest int64_t plus 1 wraps to the
    // smallest.
    const int64_t value = static_cast<int64_t>(static_cast<uint64_t>(v.set ? v.value : 0) + static_cast<uint64_t>(addend));
    host_log(k_log, "SetVariable(slot=%u, val=%lld)\n", slot, static_cast<long long>(value));
    if (!initialized())
        return answer(NP_TUS_ERROR_NOT_INITIALIZED);
    set_locked(slot, value);
    if (out)
        write_variable_locked(out, s_variables[slot]);
    return 0;
}

NP_TUS_HANDLER(sceNpTusDeleteMultiSlotVariable)
{
    UNUSED8;
    const uint32_t ids_ea = lo32(r4);
    if (!ids_ea)
        return answer(NP_TUS_ERROR_INVALID_ARGUMENT);
    std::vector<uint32_t> ids;
    if (!read_slot_ids(ids_ea, lo32(r5), &ids))
        return answer(NP_TUS_ERROR_INVALID_ARGUMENT);
    std::lock_guard<std::mutex> g(s_lock);
    // Ids past the table are passed over and a repeated one changes nothing more. The change count
    // goes on from where it stood at the next write.
    for (uint32_t id : ids)
        if (id < NP_TUS_SLOTS)
            s_variables[id].set = false;
    return 0;
}

NP_TUS_HANDLER(sceNpTusSetData)
{
    UNUSED8;
    const uint32_t slot = lo32(r4), data = lo32(r5), size = lo32(r6), info = lo32(r7);
    host_log(k_log, "SetData(slot=%u, size=%u)\n", slot, size);
    // An early way out before the copy. It is tested again under the lock, since Term may run
    // while the bytes are being copied.
    if (!initialized())
        return answer(NP_TUS_ERROR_NOT_INITIALIZED);
    if (slot >= NP_TUS_SLOTS || !data)
        return answer(NP_TUS_ERROR_INVALID_ARGUMENT);
    const uint8_t* src = vm_span(data, size);
    const uint8_t* info_src = info ? vm_span(info, 4 + NP_TUS_INFO_BYTES) : nullptr;
    if (!src || (info && !info_src))
        return answer(NP_TUS_ERROR_INVALID_ARGUMENT);
    // The copy is made before the lock is taken and swapped in under it.
    std::vector<uint8_t> copy;
    try {
        copy.assign(src, src + size);
    } catch (const std::bad_alloc&) {
        return answer(NP_TUS_ERROR_OUT_OF_MEMORY);
    }
    std::lock_guard<std::mutex> g(s_lock);
    if (!initialized())
        return answer(NP_TUS_ERROR_NOT_INITIALIZED);
    tus_data& d = s_data[slot];
    // The old block moves into the local vector, which was declared before the guard and so is
    // freed after the lock is released.
    d.copy.swap(copy);
    d.set = true;
    if (info_src) {
        d.info_size = vm_be32_at(info_src);
        std::memcpy(d.info, info_src + 4, NP_TUS_INFO_BYTES);
    } else {
        d.info_size = 0;
        std::memset(d.info, 0, sizeof d.info);
    }
    return 0;
}

NP_TUS_HANDLER(sceNpTusGetData)
{
    UNUSED8;
    const uint32_t slot = lo32(r5), buf = lo32(r6), buf_size = lo32(r7), size_out = lo32(r8), info_out = lo32(r9);
    std::lock_guard<std::mutex> g(s_lock);
    if (!initialized())
        return answer(NP_TUS_ERROR_NOT_INITIALIZED);
    if (slot >= NP_TUS_SLOTS)
        return answer(NP_TUS_ERROR_INVALID_ARGUMENT);
    const tus_data& d = s_data[slot];
    if (!d.set)
        return answer(NP_TUS_ERROR_NOT_FOUND);
    // A short buffer gets the front of the block while size_out still reports the whole: a
    // 100-byte block read into 64 bytes copies 64 and reports 100.
    const uint64_t n = std::min<uint64_t>(d.copy.size(), buf_size);
    // The outputs are checked together before the first store, so a bad pointer leaves guest
    // memory untouched. A null one skips that output.
    if ((buf && !vm_span(buf, n)) || (size_out && !vm_span(size_out, 4)) ||
        (info_out && !vm_span(info_out, 4 + NP_TUS_INFO_BYTES)))
        return answer(NP_TUS_ERROR_INVALID_ARGUMENT);
    if (buf)
        vm_rt_checked_store_bytes(buf, d.copy.data(), n);
    if (size_out)
        vm_rt_checked32(size_out, static_cast<uint32_t>(d.copy.size()));
    if (info_out) {
        vm_rt_checked32(info_out, d.info_size);
        vm_rt_checked_store_bytes(info_out + 4, d.info, NP_TUS_INFO_BYTES);
    }
    return 0;
}

NP_TUS_HANDLER(sceNpTusDeleteMultiSlotData)
{
    UNUSED8;
    const uint32_t ids_ea = lo32(r4);
    if (!ids_ea)
        return answer(NP_TUS_ERROR_INVALID_ARGUMENT);
    std::vector<uint32_t> ids;
    if (!read_slot_ids(ids_ea, lo32(r5), &ids))
        return answer(NP_TUS_ERROR_INVALID_ARGUMENT);
    std::vector<uint8_t> dropped[NP_TUS_SLOTS];   // freed after the lock is let go
    std::lock_guard<std::mutex> g(s_lock);
    for (uint32_t id : ids) {
        // Skipping unset slots also handles a repeated id, whose second swap would move the block
        // back into the table.
        if (id >= NP_TUS_SLOTS || !s_data[id].set)
            continue;
        dropped[id].swap(s_data[id].copy);
        s_data[id].set = false;
    }
    return 0;
}
