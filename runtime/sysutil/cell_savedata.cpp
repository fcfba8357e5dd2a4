// Save-data requests: the entry points and their forms, the save root and its
// listing, the scratch region, the request gate and the count of runs.
#include "runtime/sysutil/cell_savedata.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_dir.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/fs/lv2_path.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/ppu/ps3_nid.h"
#include "runtime/sysutil/cell_game_identity.h"
#include "runtime/sysutil/cell_savedata_internal.h"
#include "runtime/sysutil/sysutil_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Carries a title's save-data calls from the guest registers to savedata_execute_run. The list and
// fixed forms enumerate the folders under the save root, place records in a scratch region of
// guest memory, call the title's callback and read its choice back; the auto forms take the folder
// name straight from the title. The forms hold one request gate from their first checks to their
// return, and counted_run counts the run itself so that process exit can refuse new runs and wait
// for old ones. Root, scratch region, gate and counters live in s_sd, which savedata_reset puts
// back to its starting values.
struct savedata_switches {
    host_switch arg9_off{"PS3_SAVEDATA_ARG9_OFF", host_switch_kind::integer, host_floor::firmware, "112",
                         "the offset in the caller's parameter save area of the ninth argument of the save-data calls "
                         "that take one"};
    host_switch gamedata_root{"PS3_GAMEDATA_ROOT", host_switch_kind::text, host_floor::firmware, "",
                              "the host folder that stands for the console's root in the save-data paths "
                              "(BASE/dev_hdd0/home/00000001/savedata)"};
};
HOST_SWITCHES(savedata_switches) s_sw;

constexpr uint32_t kScratchBase = 0x024E0000;
// Also the smallest region cellSaveData_set_scratch_region accepts.
constexpr uint32_t kScratchSize = 0x20000;
constexpr const char* kDefaultRoot = "./gamedata/dev_hdd0/home/00000001/savedata";
constexpr const char* kUserFolder = "/dev_hdd0/home/00000001/savedata";
constexpr size_t kRootMax = 1024;
constexpr size_t kPrefix = 64;
constexpr size_t kChosenName = 64;   // funcList's name: at most 63 characters

// Records of the list and fixed forms (sizes reserved in the scratch region).
constexpr uint32_t kListGetList = 1712;
// The code fills just the first words of this record; the rest stays zero from the carve.
constexpr uint32_t kListGetFixed = 80;
constexpr uint32_t kListSet = 24;
constexpr uint32_t kFixedSet = 16;

// root_lock covers root and root_decided; the other members are atomics used without it. The
// scratch members are separate atomics, so their agreement depends on the request gate and not on
// their type.
struct savedata_state {
    std::mutex root_lock;
    bool root_decided;
    // savedata_root hands out a pointer into this array, so the text must not change once
    // root_decided is set, until savedata_reset.
    char root[kRootMax];
    std::atomic<uint32_t> scratch_base{kScratchBase};
    std::atomic<uint32_t> scratch_size{kScratchSize};
    std::atomic<uint32_t> scratch_next{kScratchBase};
    std::atomic<bool> request_active;   // one request at a time, nested ones included
    std::atomic<uint32_t> busy;         // runs in progress
    std::atomic<bool> refusing;         // the process is ending
    std::atomic<bool> arg9_logged;
};

savedata_state s_sd{};
thread_local uint32_t t_runs_here = 0;   // runs in progress on this thread

// A directory entry as the title reads it.
struct dir_entry {
    char name[SAVEDATA_DIR_NAME];
    // Reaches the title as zeros, since enumerate_save_dirs clears the whole entry before it
    // copies the name.
    uint8_t rest[SAVEDATA_DIR_ENTRY - SAVEDATA_DIR_NAME];
};
// Entries are copied to guest memory byte for byte as an array, so the host size has to equal the
// guest stride.
static_assert(sizeof(dir_entry) == SAVEDATA_DIR_ENTRY);

// Holds the request gate for one request; `held` is false when another
// request has it.
struct request_gate {
    bool held;
    // exchange answers the previous value, so of several callers arriving together exactly one
    // sees false and holds the gate.
    request_gate() : held(!s_sd.request_active.exchange(true, std::memory_order_acq_rel)) {}
    ~request_gate()
    {
        // A refused gate must leave the flag alone; clearing it would open the gate under the
        // request that holds it.
        if (held)
            s_sd.request_active.store(false, std::memory_order_release);
    }
    // A copy would carry held along and release the gate twice.
    request_gate(const request_gate&) = delete;
    request_gate& operator=(const request_gate&) = delete;
};

uint32_t refuse_busy(const char* entry)
{
    host_log(k_log_cell_save_data, "%s: another save-data request is in progress (rc=0x%08X)\n", entry,
             CELL_SAVEDATA_ERROR_BUSY);
    return CELL_SAVEDATA_ERROR_BUSY;
}

// The run, counted in the busy count on every path; refused once the process
// has begun to end (the count is raised before the flag is read, and the
// ending side sets the flag before it reads the count, so one of them sees the
// other).
int32_t counted_run(const char* dir, bool save, uint32_t set_buf, uint32_t func_stat, uint32_t func_file,
                    uint32_t userdata)
{
    // Given back on every way out, a callback that leaves its thread
    // (sys_ppu_thread_exit unwinds through here) included.
    struct counted {
        counted() { s_sd.busy.fetch_add(1, std::memory_order_seq_cst); }
        ~counted() { s_sd.busy.fetch_sub(1, std::memory_order_seq_cst); }
        counted(const counted&) = delete;
        counted& operator=(const counted&) = delete;
    } count;
    // Sequentially consistent order is needed on both sides: with weaker orders this thread could
    // miss the flag while the ending thread misses the count, and a run would go on unnoticed.
    if (s_sd.refusing.load(std::memory_order_seq_cst)) {
        host_log(k_log_cell_save_data, "the process is ending: no new save run for '%s' (rc=0x%08X)\n", dir,
                 CELL_SAVEDATA_ERROR_BUSY);
        return static_cast<int32_t>(CELL_SAVEDATA_ERROR_BUSY);
    }
    // Raised after the refusal test, so it counts runs that really start. It is destroyed before
    // count, so both counts fall on the way out, this one first.
    struct on_this_thread {
        on_this_thread() { ++t_runs_here; }
        ~on_this_thread() { --t_runs_here; }
        on_this_thread(const on_this_thread&) = delete;
        on_this_thread& operator=(const on_this_thread&) = delete;
    } here;
    return savedata_execute_run(dir, save, set_buf, func_stat, func_file, userdata);
}

// The guest text at ea (cut to the buffer), "" for 0. False when it runs into
// the end of guest memory without a terminating zero: such a name has no end
// and is refused, never taken cut (one cut by the buffer is refused as too
// long where it is checked).
template <size_t N>
bool guest_text(uint32_t ea, char (&out)[N])
{
    out[0] = '\0';
    // A negative copy result can mean a name too long for the buffer or one that hits the end of
    // guest memory. If all N bytes from ea lie inside guest space, it was the buffer, and the cut
    // text is accepted here. The sum is 64 bits wide so that an address near the top cannot wrap.
    return !ea || vm_checked_copy_string(ea, out, N) >= 0 || static_cast<uint64_t>(ea) + N <= VM_GUEST_SPACE;
}

uint32_t refuse_unended(const char* entry, const char* dir)
{
    host_log(k_log_cell_save_data, "%s: refused folder name '%s' without an end in guest memory (rc=0x%08X)\n", entry,
             dir, CELL_SAVEDATA_ERROR_PARAM);
    return CELL_SAVEDATA_ERROR_PARAM;
}

// Lists the save folders whose names begin with `prefix` into up to
// `capacity` entries; answers how many match, those beyond the capacity too.
uint32_t enumerate_save_dirs(const char* prefix, dir_entry* entries, uint32_t capacity)
{
    const char* root = savedata_root();
    host_dir* d = host_dir_open(root);
    // A root that cannot be opened counts as having no saves, not as an error.
    if (!d)
        return 0;
    const size_t plen = std::strlen(prefix);
    uint32_t found = 0;
    host_dir_entry e;
    // Entries keep the order in which the host lists the directory; nothing sorts them.
    // savedata_list falls back on the first one, so that order can decide which folder is used.
    while (host_dir_next(d, &e)) {
        // A folder whose name no save folder can have is never offered.
        if (!e.is_dir || e.name[0] == '.' || std::strncmp(e.name, prefix, plen) != 0 || !savedata_dir_name_ok(e.name))
            continue;
        if (found < capacity) {
            // Clears the name's tail and the remaining bytes, so no old host memory reaches the
            // title.
            std::memset(&entries[found], 0, sizeof entries[found]);
            cell_game_copy_text(entries[found].name, sizeof entries[found].name, e.name);
        }
        // Counted past the capacity as well, so callers must take the smaller of found and
        // capacity before they read entries.
        ++found;
    }
    host_dir_close(d);
    return found;
}

// Copies `count` entries to guest memory at ea through the runtime store
// sequence; false (nothing copied) when they would leave the guest space.
bool put_entries(uint32_t ea, const dir_entry* entries, uint32_t count)
{
    // With nothing to copy the address is not used, so 0 is accepted for an empty list.
    return count == 0 || vm_rt_checked_store_bytes(ea, entries, static_cast<uint64_t>(count) * sizeof *entries);
}

// funcList: the title sees the listing and names the folder. Its result, and
// the chosen name (empty when it named none; *unended when it has no end).
int32_t dispatch_func_select(uint32_t func_list, uint32_t set_buf, uint32_t userdata, const dir_entry* entries,
                             uint32_t found, uint32_t capacity, char (&chosen)[kChosenName], bool* unended)
{
    // Both outputs are set before the first return, so the caller can read them after a failure.
    chosen[0] = '\0';
    *unended = false;
    const ps3_guest_caller_fn call = g_ps3_guest_caller;
    if (!call)
        return SAVEDATA_CB_ERR_FAILURE;
    // The region is reused from its start for each dispatch. Addresses carved earlier lose their
    // contents, which the request gate makes acceptable between requests.
    savedata_scratch_restart();
    const uint32_t cb = savedata_scratch_carve(SAVEDATA_CB_SIZE);
    const uint32_t get = savedata_scratch_carve(kListGetList);
    const uint32_t set = savedata_scratch_carve(kListSet);
    if (!cb || !get || !set)
        return SAVEDATA_CB_ERR_FAILURE;
    // Entries beyond the capacity were counted but not stored, so the title is told of those held
    // here and not of the full match count.
    const uint32_t have = std::min(found, capacity);
    const uint32_t dir_list_max = vm_checked_load32(set_buf + 0);
    const uint32_t buf_size = vm_checked_load32(set_buf + 32);
    const uint32_t buf = vm_checked_load32(set_buf + 36);
    // Three limits apply: the entries held, the title's own maximum and the room in its buffer.
    // With 10 held, a maximum of 100 and room for 4, 4 are copied; without a buffer, none.
    uint32_t copied = buf ? std::min({have, dir_list_max, buf_size / SAVEDATA_DIR_ENTRY}) : 0;
    // A buffer outside guest memory does not fail the request: the title still gets its callback,
    // with a copied count of 0 and a null list.
    if (!put_entries(buf, entries, copied)) {
        host_log(k_log_cell_save_data, "funcList: the title's buffer 0x%08X lies outside guest memory\n", buf);
        copied = 0;
    }
    vm_rt_checked32(cb + SAVEDATA_CB_USERDATA, userdata);
    vm_rt_checked32(get + 0, have);
    vm_rt_checked32(get + 4, copied);
    vm_rt_checked32(get + 8, copied ? buf : 0);
    host_log(k_log_cell_save_data,
             "dispatching %s OPD=0x%08X (dirNum=%u listed=%u)%c", "funcList", func_list, have,
             copied, 10);
    // The callback runs to its end before the set record is read. The record was zeroed when
    // carved, so fields the title leaves alone read as 0.
    call(func_list, cb, get, set, 0, 0, 0, 0, 0);
    const int32_t result = static_cast<int32_t>(vm_checked_load32(cb + SAVEDATA_CB_RESULT));
    const uint32_t fixed_count = vm_checked_load32(set + 8);
    const uint32_t fixed_list = vm_checked_load32(set + 12);
    const uint32_t new_data = vm_checked_load32(set + 16);
    // The test keeps a null record from being read as guest address 4.
    const uint32_t new_name = new_data ? vm_checked_load32(new_data + 4) : 0;
    // The title can name a folder in three places, tried in this order: the first entry of the
    // fixed list, the new-data record, then the plain name at set + 4. A list entry begins with
    // its name, so the list's address is used as the name's address.
    uint32_t name_ea;
    if (fixed_count && fixed_list)
        name_ea = fixed_list;
    else if (new_name)
        name_ea = new_name;
    else
        name_ea = vm_checked_load32(set + 4);
    *unended = !guest_text(name_ea, chosen);
    host_log(k_log_cell_save_data,
             "%s returned cbResult.result=%d fixed=%u newData=%s -> '%s'%c", "funcList", result,
             fixed_count, new_name ? "yes" : "no", chosen, 10);
    return result;
}

// The list form (list save and list load).
uint32_t savedata_list(const char* entry, bool save, uint32_t set_list, uint32_t set_buf, uint32_t func_list,
                       uint32_t func_stat, uint32_t func_file, uint32_t userdata)
{
    // func_file is not required here and goes on to the run unchecked.
    if (!func_list || !set_buf || !set_list || !func_stat)
        return CELL_SAVEDATA_ERROR_PARAM;
    // Held until this function returns, through the title's callback and the run. A callback that
    // starts another of these requests is therefore answered with the busy code instead of
    // overwriting the scratch records.
    request_gate gate;
    if (!gate.held)
        return refuse_busy(entry);
    // A title's dirListMax sizes a host array: never more than the platform's
    // own maximum.
    const uint32_t asked = vm_checked_load32(set_buf + 0);
    // 0 asks for the platform maximum; larger requests are lowered to it. The fixed form treats
    // both cases differently.
    const uint32_t capacity = asked ? std::min(asked, SAVEDATA_DIRLIST_MAX) : SAVEDATA_DIRLIST_MAX;
    char prefix[kPrefix];
    // A null prefix address gives the empty prefix, which matches every name.
    guest_text(vm_checked_load32(set_list + 8), prefix);
    std::vector<dir_entry> entries;
    // The size comes from the title, so a failed allocation is turned into an error code and does
    // not leave the handler as an exception.
    try {
        entries.resize(capacity);
    } catch (const std::bad_alloc&) {
        return CELL_SAVEDATA_ERROR_INTERNAL;
    }
    const uint32_t found = enumerate_save_dirs(prefix, entries.data(), capacity);
    char chosen[kChosenName];
    bool unended = false;
    const int32_t result =
        dispatch_func_select(func_list, set_buf, userdata, entries.data(), found, capacity, chosen, &unended);
    // The callback's refusal is looked at before its name, so a title that reports an error gets
    // that answer whatever it wrote as a name.
    if (result < 0)
        return CELL_SAVEDATA_ERROR_CBRESULT;
    if (unended)
        return refuse_unended(entry, chosen);
    // A title that chose nothing gets the first listed folder. found above 0 means entries[0] was
    // filled, because the capacity is at least 1.
    if (!chosen[0] && found)
        std::snprintf(chosen, sizeof chosen, "%s", entries[0].name);
    // No choice and no matching folder. This holds for a save as well as a load, since a new save
    // needs a name from the title.
    if (!chosen[0])
        return CELL_SAVEDATA_ERROR_NODATA;
    return static_cast<uint32_t>(counted_run(chosen, save, set_buf, func_stat, func_file, userdata));
}

// Logs the reason and hands rc back, so that a refusal in savedata_fixed stays a single return
// statement.
uint32_t fixed_failure(const char* text, uint32_t rc)
{
    host_log(k_log_cell_save_data, "%s: %s (rc=0x%08X)\n", "savedata_fixed", text, rc);
    return rc;
}

// The text serves the log alone; the title receives the same callback error code for each of these
// results.
const char* fixed_error_text(int32_t result)
{
    switch (result) {
    case -5:
        return "funcFixed: ERR_INVALID";
    case -4:
        return "funcFixed: ERR_NODATA -- it found nothing it wanted in our dirList";
    case -3:
        return "funcFixed: ERR_BROKEN";
    case -2:
        return "funcFixed: ERR_FAILURE";
    case -1:
        return "funcFixed: ERR_NOSPACE";
    default:
        return "funcFixed returned an unknown cbresult";
    }
}

// The fixed form (fixed save, fixed load, list auto load).
uint32_t savedata_fixed(const char* entry, bool save, uint32_t set_list, uint32_t set_buf, uint32_t func_fixed,
                        uint32_t func_stat, uint32_t func_file, uint32_t userdata)
{
    // func_stat is left out here and tested after the callback, because funcFixed may end the
    // request without a run that would need it.
    if (!set_list || !set_buf || !func_fixed)
        return fixed_failure("setList/setBuf/funcFixed is NULL", CELL_SAVEDATA_ERROR_PARAM);
    request_gate gate;
    if (!gate.held)
        return refuse_busy(entry);
    const ps3_guest_caller_fn call = g_ps3_guest_caller;
    if (!call)
        return fixed_failure("no guest caller installed", CELL_SAVEDATA_ERROR_INTERNAL);
    const uint32_t dir_list_max = vm_checked_load32(set_buf + 0);
    // A maximum that is too large is refused here, where the list form lowers it. 0 is kept as 0:
    // no entries are listed, though found still counts the matches.
    if (dir_list_max > SAVEDATA_DIRLIST_MAX)
        return fixed_failure("dirListMax over CELL_SAVEDATA_DIRLIST_MAX", CELL_SAVEDATA_ERROR_PARAM);
    char prefix[kPrefix];
    guest_text(vm_checked_load32(set_list + 8), prefix);
    std::vector<dir_entry> entries;
    try {
        entries.resize(dir_list_max);
    } catch (const std::bad_alloc&) {
        return fixed_failure("out of host memory", CELL_SAVEDATA_ERROR_INTERNAL);
    }
    const uint32_t found = enumerate_save_dirs(prefix, entries.data(), dir_list_max);
    const uint32_t listed = std::min(found, dir_list_max);

    savedata_scratch_restart();
    const uint32_t cb = savedata_scratch_carve(SAVEDATA_CB_SIZE);
    const uint32_t get = savedata_scratch_carve(kListGetFixed);
    const uint32_t set = savedata_scratch_carve(kFixedSet);
    // The listing goes into the scratch region here, not into a buffer of the title's. An empty
    // listing needs no array, and 0 is then a valid value.
    const uint32_t array = listed ? savedata_scratch_carve(listed * SAVEDATA_DIR_ENTRY) : 0;
    // A carve answers 0 on failure, so array is tested just when something had to be placed in it.
    if (!cb || !get || !set || (listed && !array))
        return fixed_failure("scratch region too small", CELL_SAVEDATA_ERROR_INTERNAL);
    vm_rt_checked32(cb + SAVEDATA_CB_USERDATA, userdata);
    // The first word is the full number of matches and the second the number listed. With 12
    // matches and a maximum of 5 the title reads 12 and 5.
    vm_rt_checked32(get + 0, found);
    vm_rt_checked32(get + 4, listed);
    vm_rt_checked32(get + 8, array);
    put_entries(array, entries.data(), listed);

    call(func_fixed, cb, get, set, 0, 0, 0, 0, 0);
    const int32_t result = static_cast<int32_t>(vm_checked_load32(cb + SAVEDATA_CB_RESULT));
    // These two results end the request successfully without a run, before funcStat or the folder
    // name is looked at.
    if (result == 1 || result == 2)
        return 0;
    if (result != 0) {
        host_log(k_log_cell_save_data,
                 "savedata_fixed: cbresult=%d listed=%u/%u prefix='%s' root='%s'\n", result, listed,
                 found, prefix, savedata_root());
        return fixed_failure(fixed_error_text(result), CELL_SAVEDATA_ERROR_CBRESULT);
    }
    if (!func_stat)
        return fixed_failure("funcStat is NULL", CELL_SAVEDATA_ERROR_PARAM);
    const uint32_t name_ea = vm_checked_load32(set + 0);
    // Checked for range alone: 0 and 1 are accepted, and the value has no further effect in this
    // function.
    const uint32_t option = vm_checked_load32(set + 8);
    if (!name_ea || option > 1)
        return fixed_failure("funcFixed set no dirName, or an out-of-range option", CELL_SAVEDATA_ERROR_PARAM);
    char dir[SAVEDATA_DIR_NAME];
    // A name that does not fit or does not end is refused on the spot, since a cut name could
    // point at another folder. The list and auto forms leave the length to the run.
    if (vm_checked_copy_string(name_ea, dir, sizeof dir) < 0 || !savedata_dir_name_ok(dir))
        return fixed_failure("funcFixed set an unusable dirName", CELL_SAVEDATA_ERROR_PARAM);
    host_log(k_log_cell_save_data, "%s: proceeding with dir='%s' (%u listed)\n", "savedata_fixed", dir, listed);
    // userdata is read back from the callback record, so a value funcFixed stored there reaches
    // the later callbacks. It is loaded as an argument, before the run can reuse the scratch
    // region.
    return static_cast<uint32_t>(
        counted_run(dir, save, set_buf, func_stat, func_file, vm_checked_load32(cb + SAVEDATA_CB_USERDATA)));
}

// The auto forms: the folder named by the title. A run that finds no data is
// no error for a load.
uint32_t savedata_auto(const char* entry, bool save, uint32_t dir_ea, uint32_t set_buf, uint32_t func_stat,
                       uint32_t func_file, uint32_t userdata)
{
    if (!set_buf || !func_stat || !dir_ea)
        return CELL_SAVEDATA_ERROR_PARAM;
    request_gate gate;
    if (!gate.held)
        return refuse_busy(entry);
    // The run checks the name; one that does not end within the room is
    // refused there as too long.
    char dir[kChosenName];
    // Fails for a name that runs off the end of guest memory; one cut at 63 characters passes on
    // to the run.
    if (!guest_text(dir_ea, dir))
        return refuse_unended(entry, dir);
    const uint32_t rc = static_cast<uint32_t>(counted_run(dir, save, set_buf, func_stat, func_file, userdata));
    // A load that finds no data answers 0 to the title, while a save passes the same code through.
    return !save && rc == CELL_SAVEDATA_ERROR_NODATA ? 0 : rc;
}

// Logs an auto form's line: the guest folder name, "<null>" for none.
void log_auto(const char* form, uint32_t version, uint32_t dir_ea)
{
    char dir[kChosenName];
    guest_text(dir_ea, dir);
    host_log(k_log_cell_save_data, "%s(version=%u, dir='%s')\n", form, version, dir_ea ? dir : "<null>");
}

// The ninth argument: the 64-bit value in the caller's parameter save area.
uint64_t savedata_arg9(const ppu_context* ctx)
{
    // In the 64-bit PowerPC ABI the parameter save area starts at SP + 48 with 8 bytes per
    // argument, so the ninth is at 48 + 8 * 8 = 112, the default.
    const uint32_t off = static_cast<uint32_t>(s_sw.arg9_off.int_or(0, 112));
    const uint32_t sp = lo32(ctx->gpr[1]);
    // exchange lets the first caller alone print the window, even when several threads arrive
    // together; savedata_reset allows it once more.
    if (!s_sd.arg9_logged.exchange(true, std::memory_order_acq_rel)) {
        host_log(k_log_cell_save_data, "caller SP=0x%08X param-save-area window:\n", sp);
        // Twelve doublewords, from the first argument's place at 48 to 136, so the chosen offset
        // can be compared with its neighbours in the log.
        for (uint32_t at = 48; at <= 136; at += 8)
            host_log_raw(host_log_stream::out, "    SP+%3u = 0x%016llX%s\n", at,
                         static_cast<unsigned long long>(vm_checked_load64(sp + at)),
                         at == off ? "   <- taking as arg9 (userdata)" : "");
    }
    return vm_checked_load64(sp + off);
}

uint32_t user_auto(bool save, uint32_t version, uint32_t user, uint32_t dir_ea, uint32_t set_buf, uint32_t func_stat,
                   uint32_t func_file, uint32_t userdata)
{
    host_log(k_log_cell_save_data,
             "%s(user=%u, userdata=0x%08X)\n", save ? "UserAutoSave" : "UserAutoLoad", user,
             userdata);
    log_auto(save ? "AutoSave" : "AutoLoad2", version, dir_ea);
    return savedata_auto(save ? "UserAutoSave" : "UserAutoLoad", save, dir_ea, set_buf, func_stat, func_file,
                         userdata);
}

uint32_t list_auto_load(uint32_t version, uint32_t err_dialog, uint32_t set_list, uint32_t set_buf,
                        uint32_t func_fixed, uint32_t func_stat, uint32_t func_file, uint32_t userdata)
{
    // Refused before the log line and the gate, so such a call leaves no trace of a request.
    if (err_dialog > 2)
        return CELL_SAVEDATA_ERROR_PARAM;
    host_log(k_log_cell_save_data, "ListAutoLoad(version=%u)\n", version);
    return savedata_fixed("ListAutoLoad", false, set_list, set_buf, func_fixed, func_stat, func_file, userdata);
}

} // namespace

// --- Shared with the run ---

const host_switch& sysutil_switch_ps3_gamedata_root()
{
    return s_sw.gamedata_root;
}

const char* savedata_root()
{
    // The lock makes the first caller decide the path and create the folder while others wait, so
    // none of them sees a half-written text. A later change of the switch has no effect until the
    // reset.
    std::lock_guard<std::mutex> g(s_sd.root_lock);
    if (!s_sd.root_decided) {
        s_sd.root_decided = true;
        const char* base = s_sw.gamedata_root.text();
        // An empty switch counts as unset. A base of X gives X/dev_hdd0/home/00000001/savedata, so
        // the base stands for the folder above dev_hdd0.
        if (base && base[0])
            std::snprintf(s_sd.root, sizeof s_sd.root, "%s%s", base, kUserFolder);
        else
            std::snprintf(s_sd.root, sizeof s_sd.root, "%s", kDefaultRoot);
        // Creates the folder at once, so that a first listing or save does not depend on someone
        // having made it.
        host_make_dirs(s_sd.root);
    }
    return s_sd.root;
}

void savedata_folder_path(const char* dir, char (&out)[SAVEDATA_PATH])
{
    // Joins without looking at dir: the name has to pass savedata_dir_name_ok first. A path longer
    // than the buffer is cut.
    std::snprintf(out, sizeof out, "%s/%s", savedata_root(), dir);
}

void savedata_scratch_restart()
{
    // Moves the mark back and clears nothing; clearing happens in the carve. Addresses carved
    // before this call are handed out again and must not be used afterwards.
    s_sd.scratch_next.store(s_sd.scratch_base.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

// A bump allocator: the record starts where the last one ended and the mark moves on by size, with
// no rounding. From 0x024E0000 a record of 1712 bytes moves it to 0x024E06B0. The load and the
// store are separate steps, so two carves must not run at once; the request gate sees to that for
// the forms here.
uint32_t savedata_scratch_carve(uint32_t size)
{
    const uint64_t at = s_sd.scratch_next.load(std::memory_order_relaxed);
    const uint64_t end = static_cast<uint64_t>(s_sd.scratch_base.load(std::memory_order_relaxed)) +
                         s_sd.scratch_size.load(std::memory_order_relaxed);
    // Formed in 64 bits, so a large size cannot wrap past the end test. On failure the mark stays
    // put, and 0 can mean failure because base 0 is not accepted.
    if (at + size > end || !vm_rt_checked_zero(static_cast<uint32_t>(at), size))
        return 0;
    s_sd.scratch_next.store(static_cast<uint32_t>(at + size), std::memory_order_relaxed);
    return static_cast<uint32_t>(at);
}

bool savedata_dir_name_ok(const char* name)
{
    // Strictly shorter than the field, which leaves room for the terminating zero in a guest
    // entry.
    return std::strlen(name) < SAVEDATA_DIR_NAME && lv2_path_is_component(name);
}

bool savedata_file_name_ok(const char* name)
{
    // PARAM.SFO and PARAM.PFD are well-formed names but refused, so a caller that checks here
    // cannot treat them as ordinary files of the save.
    return std::strlen(name) < SAVEDATA_FILE_NAME && lv2_path_is_component(name) &&
           std::strcmp(name, "PARAM.SFO") != 0 && std::strcmp(name, "PARAM.PFD") != 0;
}

// --- Entry points ---

CELL_SAVEDATA_HANDLER(cellSaveDataListSave2)
{
    (void)r9;
    host_log(k_log_cell_save_data, "ListSave2(version=%u)\n", lo32(r3));
    // r9 is passed over and userdata is taken from r10, the eighth argument.
    return savedata_list("ListSave2", true, lo32(r4), lo32(r5), lo32(r6), lo32(r7), lo32(r8), lo32(r10));
}

CELL_SAVEDATA_HANDLER(cellSaveDataListLoad2)
{
    (void)r9;
    host_log(k_log_cell_save_data, "ListLoad2(version=%u)\n", lo32(r3));
    return savedata_list("ListLoad2", false, lo32(r4), lo32(r5), lo32(r6), lo32(r7), lo32(r8), lo32(r10));
}

CELL_SAVEDATA_HANDLER(cellSaveDataListSave)
{
    (void)r9, (void)r10;
    host_log(k_log_cell_save_data, "ListSave2(version=%u)\n", lo32(r3));
    // This form passes 0 as userdata and ignores r10, unlike cellSaveDataListSave2.
    return savedata_list("ListSave", true, lo32(r4), lo32(r5), lo32(r6), lo32(r7), lo32(r8), 0);
}

CELL_SAVEDATA_HANDLER(cellSaveDataListLoad)
{
    (void)r9, (void)r10;
    host_log(k_log_cell_save_data, "ListLoad2(version=%u)\n", lo32(r3));
    return savedata_list("ListLoad", false, lo32(r4), lo32(r5), lo32(r6), lo32(r7), lo32(r8), 0);
}

CELL_SAVEDATA_HANDLER(cellSaveDataFixedSave2)
{
    (void)r9;
    host_log(k_log_cell_save_data, "FixedSave2(version=%u)\n", lo32(r3));
    return savedata_fixed("FixedSave2", true, lo32(r4), lo32(r5), lo32(r6), lo32(r7), lo32(r8), lo32(r10));
}

CELL_SAVEDATA_HANDLER(cellSaveDataFixedLoad2)
{
    (void)r9;
    host_log(k_log_cell_save_data, "FixedLoad2(version=%u)\n", lo32(r3));
    return savedata_fixed("FixedLoad2", false, lo32(r4), lo32(r5), lo32(r6), lo32(r7), lo32(r8), lo32(r10));
}

CELL_SAVEDATA_HANDLER(cellSaveDataFixedSave)
{
    (void)r9, (void)r10;
    host_log(k_log_cell_save_data, "FixedSave2(version=%u)\n", lo32(r3));
    // As with the older list calls, the callbacks get 0 as userdata.
    return savedata_fixed("FixedSave", true, lo32(r4), lo32(r5), lo32(r6), lo32(r7), lo32(r8), 0);
}

CELL_SAVEDATA_HANDLER(cellSaveDataFixedLoad)
{
    (void)r9, (void)r10;
    host_log(k_log_cell_save_data, "FixedLoad2(version=%u)\n", lo32(r3));
    return savedata_fixed("FixedLoad", false, lo32(r4), lo32(r5), lo32(r6), lo32(r7), lo32(r8), 0);
}

CELL_SAVEDATA_HANDLER(cellSaveDataAutoSave2)
{
    (void)r5, (void)r9;
    log_auto("AutoSave2", lo32(r3), lo32(r4));
    log_auto("AutoSave", lo32(r3), lo32(r4));
    return savedata_auto("AutoSave2", true, lo32(r4), lo32(r6), lo32(r7), lo32(r8), lo32(r10));
}

CELL_SAVEDATA_HANDLER(cellSaveDataAutoSave)
{
    (void)r5, (void)r9;
    log_auto("AutoSave", lo32(r3), lo32(r4));
    // The older auto calls do forward r10 as userdata, unlike the older list and fixed calls.
    return savedata_auto("AutoSave", true, lo32(r4), lo32(r6), lo32(r7), lo32(r8), lo32(r10));
}

CELL_SAVEDATA_HANDLER(cellSaveDataAutoLoad2)
{
    (void)r5, (void)r9;
    log_auto("AutoLoad2", lo32(r3), lo32(r4));
    return savedata_auto("AutoLoad2", false, lo32(r4), lo32(r6), lo32(r7), lo32(r8), lo32(r10));
}

CELL_SAVEDATA_HANDLER(cellSaveDataAutoLoad)
{
    (void)r5, (void)r9;
    log_auto("AutoLoad", lo32(r3), lo32(r4));
    return savedata_auto("AutoLoad", false, lo32(r4), lo32(r6), lo32(r7), lo32(r8), lo32(r10));
}

CELL_SAVEDATA_HANDLER(cellSaveDataDelete2)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_cell_save_data, "Delete2(container=%u)\n", lo32(r3));
    return 0;
}

CELL_SAVEDATA_HANDLER(cellSaveDataDelete)
{
    (void)r3, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    char dir[kChosenName];
    guest_text(lo32(r4), dir);
    host_log(k_log_cell_save_data, "Delete(dir='%s', container=%u)\n", dir, lo32(r5));
    return 0;
}

CELL_SAVEDATA_HANDLER(cellSaveData_set_scratch_region_plain)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return static_cast<uint32_t>(cellSaveData_set_scratch_region(lo32(r3), lo32(r4)));
}

CELL_SAVEDATA_HANDLER(cellSaveData_register_ctx_handlers_plain)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    cellSaveData_register_ctx_handlers();
    return 0;
}

CELL_SAVEDATA_HANDLER(cellSaveDataListAutoLoad_plain)
{
    (void)r10;
    // Eight registers cannot hold the ninth argument, so userdata is 0 here;
    // ps3_savedata_list_auto_load reads it from the caller's stack.
    return list_auto_load(lo32(r3), lo32(r4), lo32(r5), lo32(r6), lo32(r7), lo32(r8), lo32(r9), 0);
}

CELL_SAVEDATA_HANDLER(cellSaveDataUserAutoSave_plain)
{
    (void)r6, (void)r10;
    // r6 is skipped, so the record addresses sit one register further on than the folder name
    // suggests.
    return user_auto(true, lo32(r3), lo32(r4), lo32(r5), lo32(r7), lo32(r8), lo32(r9), 0);
}

CELL_SAVEDATA_HANDLER(cellSaveDataUserAutoLoad_plain)
{
    (void)r6, (void)r10;
    return user_auto(false, lo32(r3), lo32(r4), lo32(r5), lo32(r7), lo32(r8), lo32(r9), 0);
}

void ps3_savedata_list_auto_load(ppu_context* ctx)
{
    const uint64_t* r = ctx->gpr;
    // r points into the same registers that receive the result. The arguments are read and the
    // whole request runs before gpr[3] is overwritten.
    ctx->gpr[3] = list_auto_load(lo32(r[3]), lo32(r[4]), lo32(r[5]), lo32(r[6]), lo32(r[7]), lo32(r[8]), lo32(r[9]),
                                 lo32(savedata_arg9(ctx)));
}

void ps3_savedata_user_auto_save(ppu_context* ctx)
{
    const uint64_t* r = ctx->gpr;
    ctx->gpr[3] = user_auto(true, lo32(r[3]), lo32(r[4]), lo32(r[5]), lo32(r[7]), lo32(r[8]), lo32(r[9]),
                            lo32(savedata_arg9(ctx)));
}

void ps3_savedata_user_auto_load(ppu_context* ctx)
{
    const uint64_t* r = ctx->gpr;
    ctx->gpr[3] = user_auto(false, lo32(r[3]), lo32(r[4]), lo32(r[5]), lo32(r[7]), lo32(r[8]), lo32(r[9]),
                            lo32(savedata_arg9(ctx)));
}

void cellSaveData_register_ctx_handlers()
{
    // These calls are registered with the context form because userdata lies on the guest stack,
    // which a handler given eight registers cannot reach.
    ps3_hle_register_ctx(ps3_nid("cellSaveDataUserAutoSave"), "cellSaveDataUserAutoSave",
                         ps3_savedata_user_auto_save);
    ps3_hle_register_ctx(ps3_nid("cellSaveDataUserAutoLoad"), "cellSaveDataUserAutoLoad",
                         ps3_savedata_user_auto_load);
}

int32_t cellSaveData_set_scratch_region(uint32_t base, uint32_t size)
{
    // Base 0 would look like a failed carve. The end must stay below 2^32 so that the mark fits in
    // 32 bits: base 0xFFFE0000 with size 0x20000 reaches exactly 2^32 and is refused.
    if (!base || base % 16 || size < kScratchSize || static_cast<uint64_t>(base) + size >= (1ull << 32))
        return static_cast<int32_t>(CELL_SAVEDATA_ERROR_PARAM);
    // The three stores are not one step and take no gate, so the region has to be set while no
    // request is carving from it.
    s_sd.scratch_base.store(base, std::memory_order_relaxed);
    s_sd.scratch_size.store(size, std::memory_order_relaxed);
    s_sd.scratch_next.store(base, std::memory_order_relaxed);
    return 0;
}

uint32_t ps3_savedata_busy()
{
    return s_sd.busy.load(std::memory_order_seq_cst);
}

void ps3_savedata_refuse_new_runs()
{
    // Stays set until savedata_reset; runs already counted carry on.
    s_sd.refusing.store(true, std::memory_order_seq_cst);
}

uint32_t ps3_savedata_end_runs(uint32_t max_steps, bool* gave_up)
{
    // The flag goes up before the count is read, the order counted_run relies on; the other way
    // round a run could start unseen after the wait.
    ps3_savedata_refuse_new_runs();
    // A run of this very thread (a callback that ends the process) cannot end
    // while this waits: it is not waited for.
    const uint32_t mine = t_runs_here;
    uint32_t waited = 0;
    // Waits in steps of 50 ms, up to max_steps of them. With 0 steps it just sets the flag and
    // reports what is still running.
    for (uint32_t step = 0; step < max_steps && ps3_savedata_busy() > mine; ++step) {
        host_sleep_ms(50);
        waited += 50;
    }
    if (gave_up)
        *gave_up = ps3_savedata_busy() > mine;
    return waited;
}

void ps3_savedata_before_exit(const char* who)
{
    ps3_savedata_refuse_new_runs();
    // With no run besides those of this thread, exit goes on at once and nothing is logged.
    if (ps3_savedata_busy() <= t_runs_here)
        return;
    host_log(k_log_cell_save_data, "%s: waiting for the save-data run in progress\n", who);
    bool gave_up = false;
    // 200 steps of 50 ms bound the wait to about 10 seconds of sleep, so a stuck callback cannot
    // hold up the exit for good.
    const uint32_t waited = ps3_savedata_end_runs(200, &gave_up);
    host_log(k_log_cell_save_data,
             "%s: %s after %u ms\n", who, gave_up ? "gave up waiting" : "the run ended", waited);
}

namespace {

// Meant for a moment without requests: a run still in progress would lower busy below 0 on its way
// out, and a pointer from savedata_root would read an empty text.
void savedata_reset()
{
    {
        std::lock_guard<std::mutex> g(s_sd.root_lock);
        s_sd.root_decided = false;
        s_sd.root[0] = '\0';
    }
    s_sd.scratch_base.store(kScratchBase);
    s_sd.scratch_size.store(kScratchSize);
    s_sd.scratch_next.store(kScratchBase);
    s_sd.request_active.store(false);
    s_sd.busy.store(0);
    s_sd.refusing.store(false);
    s_sd.arg9_logged.store(false);
}

} // namespace

HOST_STATE_UNIT(cell_savedata, host_floor::firmware, savedata_reset);
