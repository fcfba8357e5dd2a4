// cellSail: the player's states and events, without playback.
#include "runtime/media/cell_sail.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/media/media_log.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Stands in for a movie player that has no decoder: it keeps player and descriptor records, moves
// players through their states and sends the title's callback the matching events. Boot,
// OpenStream, Start, Stop and CloseStream copy the player's record under the lock and drive a
// player_walk, which calls the title with the lock released. Since that callback may destroy the
// player, a generation number shows each step whether the record is still the same. A movie needs
// Initialize2, CreateDescriptor, AddDescriptor, Boot, OpenStream and Start, in that order; Start
// runs straight through to the stopped state.
struct sail_switches {
    // Looked at in each Initialize2, which then fails before it touches the title's structure or
    // takes a record.
    host_switch no_sail{"PS3_NO_SAIL", host_switch_kind::flag, host_floor::firmware, "off",
                        "the movie player reports that no player can be created (the title skips its movies)"};
};
HOST_SWITCHES(sail_switches) s_sw;

struct sail_player {
    // key is the guest address of the title's player structure. cb_func may be 0, and then no
    // events are sent; cb_arg goes to the callback as its first argument.
    uint32_t key = 0, allocator = 0, cb_func = 0, cb_arg = 0;
    bool in_use = false;
    // Walks end in 0 (initialized), 2 (booted or closed) or 4 (opened or stopped). The others are
    // passed through: 1 in Boot, 3 in OpenStream, 5 and 6 in Start, 7 in Start and Stop, 8 in
    // CloseStream.
    int32_t state = 0;
    // Descriptor numbers, 0 for none: desc is the one added last, open_desc the one whose stream
    // is open. They can differ, as a title may add another descriptor while a stream is open.
    int32_t desc = 0, open_desc = 0;
    bool paused = false;
    uint64_t generation = 0;   // changes whenever the record is filled or cleared
};

struct sail_descriptor {
    bool in_use = false;
    int32_t stream_type = 0;
    uint32_t player = 0;
    // The title's own address, handed back by GetUri; the copy in uri serves the log lines.
    uint32_t uri_ea = 0;
    char uri[CELL_SAIL_URI_MAX + 1] = {};
};

// Slots handed out by PlayerCreate. They are separate from the player records, which Initialize2
// fills.
struct created_player {
    bool in_use = false;
    uint64_t v1 = 0, v2 = 0;
};

struct sail_library {
    // Not recursive, so it must be released before the title is called or a helper that locks is
    // used.
    std::mutex lock;
    sail_player players[CELL_SAIL_PLAYERS];
    sail_descriptor descs[CELL_SAIL_DESCRIPTORS];
    created_player created[CELL_SAIL_PLAYERS];
    bool initialized = false;
    // Source of the generation numbers. It only grows until sail_reset, so a record that is
    // cleared and filled again never shows an old number.
    uint64_t generations = 0;
    host_log_first sound_frame_lines{3};
    host_log_first graphics_frame_lines{3};
};

sail_library s_lib;

using lock_t = std::lock_guard<std::mutex>;

// The caller must hold the lock, and the pointer is good only while it does.
sail_player* find_player(uint32_t key)
{
    for (sail_player& p : s_lib.players)
        if (p.in_use && p.key == key)
            return &p;
    return nullptr;
}

// For calls that need to know only that the player exists. It takes the lock itself, so it must
// not be called with the lock held.
bool known(uint64_t player)
{
    lock_t g(s_lib.lock);
    return find_player(lo32(player)) != nullptr;
}

// Turns a descriptor number into its record: number 1 is descs[0]. 0, numbers past the table and
// negative ones, which become huge when unsigned, give null. The caller must hold the lock.
sail_descriptor* find_desc(uint64_t number)
{
    if (number < 1 || number > CELL_SAIL_DESCRIPTORS)
        return nullptr;
    sail_descriptor& d = s_lib.descs[number - 1];
    return d.in_use ? &d : nullptr;
}

// Copies the text into the caller's buffer so that it stays valid once the lock is released.
// Returning the buffer allows use inside a log call.
const char* uri_of(int32_t number, char* buf, size_t size)
{
    lock_t g(s_lib.lock);
    const sail_descriptor* d = find_desc(static_cast<uint64_t>(number));
    std::snprintf(buf, size, "%s", d ? d->uri : "(no descriptor)");
    return buf;
}

// One player's walk through a state-changing call: every step looks at the
// record again, so a callback that finalised or destroyed the player (or a
// new player that took its record) ends the walk.
class player_walk {
public:
    explicit player_walk(const sail_player& p) : key_(p.key), cb_(p.cb_func), arg_(p.cb_arg), gen_(p.generation) {}

    // Sets the state (when `state` is not negative), then sends the event;
    // false once the player is gone.
    bool step(int32_t state, uint32_t major, uint32_t minor, uint64_t a0, uint64_t a1)
    {
        {
            // The inner scope ends the lock before the event goes out; a callback that calls back
            // in would otherwise block on it.
            lock_t g(s_lib.lock);
            sail_player* p = find_player(key_);
            // The key alone is not enough: the title may have set up a new player at the same
            // address.
            if (!p || p->generation != gen_)
                return false;
            // Stored before the event, so a callback that asks for the state gets the new one. A
            // negative state sends an event without a change.
            if (state >= 0)
                p->state = state;
        }
        send(major, minor, a0, a1);
        // Asked again because the callback may just have removed the player.
        return alive();
    }
    // A state change is event 3/0 with the new state as its first value.
    bool state(int32_t s) { return step(s, 3, 0, static_cast<uint64_t>(s), 0); }
    bool alive() const
    {
        lock_t g(s_lib.lock);
        const sail_player* p = find_player(key_);
        return p && p->generation == gen_;
    }

private:
    void send(uint32_t major, uint32_t minor, uint64_t a0, uint64_t a1)
    {
        // Without a callback the walk goes on and the states still change.
        if (cb_ == 0 || !g_ps3_guest_caller)
            return;
        host_log(k_log_cell_sail, "event major=%u minor=%u arg0=0x%llX arg1=0x%llX\n", major, minor,
                 static_cast<unsigned long long>(a0), static_cast<unsigned long long>(a1));
        // Major and minor share one 64-bit argument, major on top: event 2/10 is sent as
        // 0x20000000A.
        g_ps3_guest_caller(cb_, arg_, static_cast<uint64_t>(major) << 32 | minor, a0, a1, 0, 0, 0, 0);
    }

    uint32_t key_, cb_, arg_;
    uint64_t gen_;
};

// Hands out a copy, since a pointer into the table could be refilled by another thread once the
// lock is gone.
bool snapshot(uint64_t player, sail_player* out)
{
    lock_t g(s_lib.lock);
    const sail_player* p = find_player(lo32(player));
    if (!p)
        return false;
    *out = *p;
    return true;
}

// Zeroes the first n bytes of a title structure (32-bit stores).
bool zero_guest(uint32_t ea, uint32_t n)
{
    return vm_rt_checked_zero(ea, n);
}

// Logs an adapter call and checks only that the adapter is not null. Both values are passed to the
// log; a format with one conversion ignores the second, as in printf.
uint64_t adapter_call(uint64_t adapter, const char* fmt, uint64_t a1 = 0)
{
    host_log(k_log_cell_sail, fmt, lo32(adapter), lo32(a1));
    return lo32(adapter) ? 0 : CELL_SAIL_ERROR_ARG;
}

} // namespace

MEDIA_HANDLER(cellSailInit)
{
    MEDIA_UNUSED(r3, r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_sail, "Init()\n");
    lock_t g(s_lib.lock);
    // A second Init without Term is refused.
    if (s_lib.initialized)
        return CELL_SAIL_ERROR_STATE;
    // Init empties the PlayerCreate slots but leaves players and descriptors as they are.
    for (created_player& c : s_lib.created)
        c = {};
    s_lib.initialized = true;
    return 0;
}

// Only lowers the flag, which PlayerCreate alone tests; existing players and descriptors keep
// working.
MEDIA_HANDLER(cellSailTerm)
{
    MEDIA_UNUSED(r3, r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_sail, "Term()\n");
    lock_t g(s_lib.lock);
    s_lib.initialized = false;
    return 0;
}

MEDIA_HANDLER(cellSailPlayerCreate)
{
    MEDIA_UNUSED(r3, r4, r8, r9, r10);
    host_log(k_log_cell_sail, "PlayerCreate()\n");
    const uint32_t out = lo32(r7);
    uint32_t k = 0;
    {
        lock_t g(s_lib.lock);
        if (!s_lib.initialized)
            return CELL_SAIL_ERROR_STATE;
        // Checked before a slot is searched, so a bad address does not use one up.
        if (out == 0 || !vm_span(out, 4))
            return CELL_SAIL_ERROR_ARG;
        while (k < CELL_SAIL_PLAYERS && s_lib.created[k].in_use)
            ++k;
        if (k == CELL_SAIL_PLAYERS)
            return CELL_SAIL_ERROR_FULL;
        s_lib.created[k] = {true, r5, r6};
    }
    vm_rt_checked32(out, k);
    return 0;
}

// Creates the player's record, or refills it when the title initializes the same address again.
MEDIA_HANDLER(cellSailPlayerInitialize2)
{
    MEDIA_UNUSED(r7, r8, r9, r10);
    const uint32_t key = lo32(r3);
    host_log(k_log_cell_sail, "PlayerInitialize2(self=0x%08X alloc=0x%08X cb=0x%08X)\n", key, lo32(r4), lo32(r5));
    if (key == 0)
        return CELL_SAIL_ERROR_ARG;
    if (s_sw.no_sail.on()) {
        host_log(k_log_cell_sail, "PS3_NO_SAIL -- reporting player creation failure\n");
        return CELL_SAIL_ERROR_ARG;
    }
    // Comes before a record is taken, so an unusable structure address leaves the table unchanged.
    if (!zero_guest(key, 512))
        return CELL_SAIL_ERROR_ARG;
    sail_player copy;
    {
        lock_t g(s_lib.lock);
        // A refilled record gets a new generation, which ends any walk still running for the
        // earlier player at this address.
        sail_player* p = find_player(key);
        for (uint32_t k = 0; !p && k < CELL_SAIL_PLAYERS; ++k)
            if (!s_lib.players[k].in_use)
                p = &s_lib.players[k];
        if (!p)
            return CELL_SAIL_ERROR_FULL;
        *p = sail_player{};
        p->key = key;
        p->allocator = lo32(r4);
        p->cb_func = lo32(r5);
        p->cb_arg = lo32(r6);
        p->in_use = true;
        // Must follow the clearing of the record, which sets the generation to 0.
        p->generation = ++s_lib.generations;
        copy = *p;
    }
    // The callback can run before this call returns. The lock is already released and the record
    // complete, so the title may use the player from inside it.
    player_walk(copy).state(0);
    return 0;
}

// An unknown player is not an error. Clearing the record also drops its open_desc, so the
// descriptor it had open can be destroyed afterwards.
MEDIA_HANDLER(cellSailPlayerFinalize)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_sail, "PlayerFinalize(0x%08X)\n", lo32(r3));
    lock_t g(s_lib.lock);
    if (sail_player* p = find_player(lo32(r3))) {
        *p = sail_player{};
        p->generation = ++s_lib.generations;
    }
    return 0;
}

// Same effect as Finalize; after a Finalize it finds nothing and still answers 0.
MEDIA_HANDLER(cellSailPlayerDestroy)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_sail, "PlayerDestroy(%u)\n", lo32(r3));
    lock_t g(s_lib.lock);
    if (sail_player* p = find_player(lo32(r3))) {
        *p = sail_player{};
        p->generation = ++s_lib.generations;
    }
    return 0;
}

MEDIA_HANDLER(cellSailMemAllocatorInitialize)
{
    MEDIA_UNUSED(r6, r7, r8, r9, r10);
    const uint32_t alloc = lo32(r3), funcs = lo32(r4);
    // Both structures must be word-aligned and wholly in the guest space, so a refused call has
    // written nothing.
    if (alloc == 0 || funcs == 0 || (alloc & 3) || (funcs & 3) || !vm_span(alloc, 12) || !vm_span(funcs, 8))
        return CELL_SAIL_ERROR_ARG;
    // Both words are read before the first store, so the result is right even if the two
    // structures overlap.
    const uint32_t f0 = vm_checked_load32(funcs), f1 = vm_checked_load32(funcs + 4);
    vm_rt_checked32(alloc, f0);
    vm_rt_checked32(alloc + 4, f1);
    vm_rt_checked32(alloc + 8, lo32(r5));
    return 0;
}

// Clears 256 bytes of the title's structure; the function table's address is only logged.
MEDIA_HANDLER(cellSailSoundAdapterInitialize)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_sail, "SoundAdapterInitialize(self=0x%08X funcs=0x%08X)\n", lo32(r3), lo32(r4));
    return lo32(r3) && zero_guest(lo32(r3), 256) ? 0 : CELL_SAIL_ERROR_ARG;
}

MEDIA_HANDLER(cellSailGraphicsAdapterInitialize)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_sail, "GraphicsAdapterInitialize(self=0x%08X funcs=0x%08X)\n", lo32(r3), lo32(r4));
    return lo32(r3) && zero_guest(lo32(r3), 256) ? 0 : CELL_SAIL_ERROR_ARG;
}

MEDIA_HANDLER(cellSailSoundAdapterSetPreferredFormat)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    return adapter_call(r3, "SoundAdapterSetPreferredFormat(self=0x%08X fmt=0x%08X)\n", r4);
}

MEDIA_HANDLER(cellSailGraphicsAdapterSetPreferredFormat)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    return adapter_call(r3, "GraphicsAdapterSetPreferredFormat(self=0x%08X fmt=0x%08X)\n", r4);
}

MEDIA_HANDLER(cellSailSoundAdapterFinalize)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    return adapter_call(r3, "SoundAdapterFinalize(self=0x%08X)\n");
}

MEDIA_HANDLER(cellSailGraphicsAdapterFinalize)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    return adapter_call(r3, "GraphicsAdapterFinalize(self=0x%08X)\n");
}

// No frame is ever produced: a call with valid addresses is told that the queue is empty, and the
// info structure is not written.
MEDIA_HANDLER(cellSailSoundAdapterGetFrame)
{
    MEDIA_UNUSED(r6, r7, r8, r9, r10);
    if (s_lib.sound_frame_lines.take())
        host_log(k_log_cell_sail, "SoundAdapterGetFrame(self=0x%08X samples=%u info=0x%08X) -> EMPTY (no decoder)\n",
                 lo32(r3), lo32(r4), lo32(r5));
    return lo32(r3) && lo32(r5) ? CELL_SAIL_ERROR_EMPTY : CELL_SAIL_ERROR_ARG;
}

MEDIA_HANDLER(cellSailGraphicsAdapterGetFrame2)
{
    MEDIA_UNUSED(r8, r9, r10);
    if (s_lib.graphics_frame_lines.take())
        host_log(k_log_cell_sail,
                 "GraphicsAdapterGetFrame2(self=0x%08X info=0x%08X prev=0x%08X flip=0x%08X flags=0x%llX) -> EMPTY (no "
                 "decoder)\n",
                 lo32(r3), lo32(r4), lo32(r5), lo32(r6), static_cast<unsigned long long>(r7));
    return lo32(r3) && lo32(r4) ? CELL_SAIL_ERROR_EMPTY : CELL_SAIL_ERROR_ARG;
}

MEDIA_HANDLER(cellSailSoundAdapterUpdateAvSync)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    return lo32(r3) ? 0 : CELL_SAIL_ERROR_ARG;
}

MEDIA_HANDLER(cellSailGraphicsAdapterUpdateAvSync)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    return lo32(r3) ? 0 : CELL_SAIL_ERROR_ARG;
}

MEDIA_HANDLER(cellSailPlayerCreateDescriptor)
{
    MEDIA_UNUSED(r5, r8, r9, r10);
    const uint32_t uri_ea = lo32(r6), out = lo32(r7);
    char uri[CELL_SAIL_URI_MAX + 1];
    // At most 511 characters, and never a byte past the guest space.
    if (uri_ea == 0)
        std::snprintf(uri, sizeof uri, "null");
    else
        vm_checked_copy_string(uri_ea, uri, sizeof uri);
    host_log(k_log_cell_sail, "CreateDescriptor(player=0x%08X, type=%d, uri=\"%s\")\n", lo32(r3),
             static_cast<int32_t>(r4), uri);
    // Tested before a descriptor is taken, so a failed call does not leave one in use that the
    // title has no number for.
    if (out == 0 || !vm_span(out, 4))
        return CELL_SAIL_ERROR_ARG;
    uint32_t k = 0;
    {
        lock_t g(s_lib.lock);
        while (k < CELL_SAIL_DESCRIPTORS && s_lib.descs[k].in_use)
            ++k;
        if (k == CELL_SAIL_DESCRIPTORS)
            return CELL_SAIL_ERROR_FULL;
        sail_descriptor& d = s_lib.descs[k];
        d = sail_descriptor{};
        d.in_use = true;
        d.stream_type = static_cast<int32_t>(r4);
        // Kept as given; the player need not exist yet.
        d.player = lo32(r3);
        d.uri_ea = uri_ea;
        std::memcpy(d.uri, uri, sizeof uri);
    }
    // Numbers start at 1, so slot 0 is reported as 1 and 0 is free to mean no descriptor.
    vm_rt_checked32(out, k + 1);
    return 0;
}

MEDIA_HANDLER(cellSailPlayerDestroyDescriptor)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    lock_t g(s_lib.lock);
    sail_descriptor* d = find_desc(r4);
    if (!d)
        return CELL_SAIL_ERROR_ARG;
    const int32_t number = static_cast<int32_t>(r4);
    // Whichever player asks, a descriptor whose stream some player has open stays.
    for (const sail_player& p : s_lib.players)
        if (p.in_use && p.open_desc == number)
            return CELL_SAIL_ERROR_STATE;
    // Drops the calling player's choice as well. The number can be given out again, and OpenStream
    // would then open a descriptor the title never added.
    if (sail_player* p = find_player(lo32(r3)))
        if (p->desc == number)
            p->desc = 0;
    *d = sail_descriptor{};
    return 0;
}

// A player holds one descriptor: a later Add replaces the earlier one and takes effect at the next
// OpenStream. An unknown player is ignored and the call still answers 0.
MEDIA_HANDLER(cellSailPlayerAddDescriptor)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_sail, "AddDescriptor(player=0x%08X, desc=%u)\n", lo32(r3), lo32(r4));
    lock_t g(s_lib.lock);
    if (!find_desc(r4))
        return CELL_SAIL_ERROR_ARG;
    if (sail_player* p = find_player(lo32(r3)))
        p->desc = static_cast<int32_t>(r4);
    return 0;
}

// Clears the choice only when it is this descriptor. A stream that is already open stays open, as
// open_desc is not touched.
MEDIA_HANDLER(cellSailPlayerRemoveDescriptor)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    lock_t g(s_lib.lock);
    if (!find_desc(r4))
        return CELL_SAIL_ERROR_ARG;
    if (sail_player* p = find_player(lo32(r3)))
        if (p->desc == static_cast<int32_t>(r4))
            p->desc = 0;
    return 0;
}

// Nothing is built; the answer only tells whether the descriptor exists.
MEDIA_HANDLER(cellSailDescriptorCreateDatabase)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_sail, "DescriptorCreateDatabase(desc=%u)\n", lo32(r3));
    lock_t g(s_lib.lock);
    return find_desc(r3) ? 0 : CELL_SAIL_ERROR_ARG;
}

MEDIA_HANDLER(cellSailDescriptorDestroyDatabase)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    lock_t g(s_lib.lock);
    return find_desc(r3) ? 0 : CELL_SAIL_ERROR_ARG;
}

MEDIA_HANDLER(cellSailDescriptorSetAutoSelection)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    lock_t g(s_lib.lock);
    return find_desc(r3) ? 0 : CELL_SAIL_ERROR_ARG;
}

MEDIA_HANDLER(cellSailDescriptorGetStreamType)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    int32_t type;
    {
        // The type is taken under the lock and stored in guest memory after its release.
        lock_t g(s_lib.lock);
        const sail_descriptor* d = find_desc(r3);
        if (!d || lo32(r4) == 0)
            return CELL_SAIL_ERROR_ARG;
        type = d->stream_type;
    }
    return vm_rt_checked32(lo32(r4), static_cast<uint32_t>(type)) ? 0 : CELL_SAIL_ERROR_ARG;
}

// The result is the address itself, so an unknown descriptor gives 0, the same as one created with
// a null address.
MEDIA_HANDLER(cellSailDescriptorGetUri)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    lock_t g(s_lib.lock);
    const sail_descriptor* d = find_desc(r3);
    return d ? d->uri_ea : 0;
}

MEDIA_HANDLER(cellSailPlayerGetState)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    sail_player p;
    if (lo32(r4) == 0 || !snapshot(r3, &p))
        return CELL_SAIL_ERROR_ARG;
    return vm_rt_checked32(lo32(r4), static_cast<uint32_t>(p.state)) ? 0 : CELL_SAIL_ERROR_ARG;
}

MEDIA_HANDLER(cellSailPlayerGetStreamNum)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    if (lo32(r4) == 0 || !known(r3))
        return CELL_SAIL_ERROR_ARG;
    // Without a decoder no streams are found, so a known player has 0, and GetStreamInfo answers
    // its error to match.
    return vm_rt_checked32(lo32(r4), 0) ? 0 : CELL_SAIL_ERROR_ARG;
}

MEDIA_HANDLER(cellSailPlayerGetStreamInfo)
{
    MEDIA_UNUSED(r4, r6, r7, r8, r9, r10);
    return lo32(r5) != 0 && known(r3) ? CELL_SAIL_ERROR_STREAM_INFO : CELL_SAIL_ERROR_ARG;
}

MEDIA_HANDLER(cellSailPlayerSetSoundAdapter)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    return known(r3) ? 0 : CELL_SAIL_ERROR_ARG;
}

MEDIA_HANDLER(cellSailPlayerSetGraphicsAdapter)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    return known(r3) ? 0 : CELL_SAIL_ERROR_ARG;
}

MEDIA_HANDLER(cellSailPlayerCancel)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    return known(r3) ? 0 : CELL_SAIL_ERROR_ARG;
}

MEDIA_HANDLER(cellSailPlayerSetParameter)
{
    MEDIA_UNUSED(r7, r8, r9, r10);
    host_log(k_log_cell_sail, "PlayerSetParameter(type=0x%X p0=0x%llX p1=0x%llX)\n", lo32(r4),
             static_cast<unsigned long long>(r5), static_cast<unsigned long long>(r6));
    return known(r3) ? 0 : CELL_SAIL_ERROR_ARG;
}

// Changes only the flag that IsPaused reports: no state change and no event.
MEDIA_HANDLER(cellSailPlayerSetPaused)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    lock_t g(s_lib.lock);
    sail_player* p = find_player(lo32(r3));
    if (!p)
        return CELL_SAIL_ERROR_ARG;
    host_log(k_log_cell_sail, "PlayerSetPaused(%u, %u)\n", lo32(r3), lo32(r4));
    p->paused = lo32(r4) != 0;
    return 0;
}

MEDIA_HANDLER(cellSailPlayerPause)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    lock_t g(s_lib.lock);
    sail_player* p = find_player(lo32(r3));
    if (!p)
        return CELL_SAIL_ERROR_ARG;
    p->paused = true;
    return 0;
}

MEDIA_HANDLER(cellSailPlayerIsPaused)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    sail_player p;
    // An unknown player counts as not paused.
    return snapshot(r3, &p) && p.paused ? 1 : 0;
}

MEDIA_HANDLER(cellSailPlayerSetRepeatMode)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    if (!known(r3))
        return CELL_SAIL_ERROR_ARG;
    host_log(k_log_cell_sail, "SetRepeatMode(%u, %d)\n", lo32(r3), static_cast<int32_t>(r4));
    // The mode is handed back as the result and not kept.
    return lo32(r4);
}

MEDIA_HANDLER(cellSailPlayerBoot)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_sail, "PlayerBoot(%u)\n", lo32(r3));
    sail_player p;
    if (!snapshot(r3, &p))
        return CELL_SAIL_ERROR_ARG;
    player_walk w(p);
    // The && chain stops at the first step that finds the player gone. State 1 comes first, then
    // the completion event 2/1 with the title's r4, then state 2. The call answers 0 either way.
    w.state(1) && w.step(-1, 2, 1, 0, r4) && w.state(2);
    return 0;
}

// Opens the descriptor chosen by AddDescriptor and leaves the player in state 4, ready for Start.
MEDIA_HANDLER(cellSailPlayerOpenStream)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    int32_t desc;
    sail_player p;
    char uri[CELL_SAIL_URI_MAX + 1];
    {
        // Player, chosen descriptor and its text are read under one lock, so they belong together.
        lock_t g(s_lib.lock);
        const sail_player* pp = find_player(lo32(r3));
        if (!pp)
            return CELL_SAIL_ERROR_ARG;
        p = *pp;
        desc = p.desc;
        // A desc of 0 finds nothing, so opening without an added descriptor ends in the state
        // error before an event is sent.
        const sail_descriptor* d = find_desc(static_cast<uint64_t>(desc));
        std::snprintf(uri, sizeof uri, "%s", d ? d->uri : "(no descriptor)");
        if (!d) {
            host_log(k_log_cell_sail, "PlayerOpenStream(desc=%u uri=\"%s\")\n", static_cast<uint32_t>(desc), uri);
            return CELL_SAIL_ERROR_STATE;
        }
    }
    host_log(k_log_cell_sail, "PlayerOpenStream(desc=%u uri=\"%s\")\n", static_cast<uint32_t>(desc), uri);
    player_walk w(p);
    // The request was accepted, so a player destroyed by its own callback still gets 0.
    if (!w.state(3))
        return 0;
    {
        // The callback has run since the copy was made, so the record has to be found and its
        // generation compared again before it is written.
        lock_t g(s_lib.lock);
        sail_player* pp = find_player(lo32(r3));
        if (!pp || pp->generation != p.generation)
            return 0;
        // From here DestroyDescriptor refuses this number. It is set before event 4/0, so the
        // callback already finds the stream open.
        pp->open_desc = desc;
    }
    // Event 4/0 carries the descriptor's number and 2/2 the title's r4; state 4 comes last because
    // Start accepts no other.
    w.step(-1, 4, 0, static_cast<uint64_t>(desc), 0) && w.step(-1, 2, 2, 0, r4) && w.state(4);
    return 0;
}

MEDIA_HANDLER(cellSailPlayerStart)
{
    MEDIA_UNUSED(r4, r6, r7, r8, r9, r10);
    host_log(k_log_cell_sail, "PlayerStart(%u)\n", lo32(r3));
    sail_player p;
    if (!snapshot(r3, &p))
        return CELL_SAIL_ERROR_ARG;
    // State 4 follows from OpenStream, from Stop and from an earlier Start, so a movie can be
    // started again without reopening it.
    if (p.state != 4)
        return CELL_SAIL_ERROR_STATE;
    player_walk w(p);
    // State 5, event 2/10 with the title's r5, then state 6: the title sees playback begin as
    // usual.
    if (!(w.state(5) && w.step(-1, 2, 10, 0, r5) && w.state(6)))
        return 0;
    char uri[CELL_SAIL_URI_MAX + 1];
    sail_player now;
    // Read afresh, since a callback may have closed the stream or opened another; 0 makes the log
    // line say that there is no descriptor.
    const int32_t open = snapshot(r3, &now) ? now.open_desc : 0;
    host_log(k_log_cell_sail, "no decoder: movie %s skipped\n", uri_of(open, uri, sizeof uri));
    // With nothing to play the movie ends at once, so the title has seen both start and end by the
    // time Start returns.
    w.state(7) && w.state(4);
    return 0;
}

MEDIA_HANDLER(cellSailPlayerStop)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_sail, "PlayerStop(%u)\n", lo32(r3));
    sail_player p;
    if (!snapshot(r3, &p))
        return CELL_SAIL_ERROR_ARG;
    player_walk w(p);
    // Takes the same path from 7 to 4 as the end of Start, with the completion event 2/11 and the
    // title's r4 in between.
    w.state(7) && w.step(-1, 2, 11, 0, r4) && w.state(4);
    return 0;
}

// Undoes OpenStream: it releases the open descriptor and brings the player back to state 2, where
// Boot left it.
MEDIA_HANDLER(cellSailPlayerCloseStream)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    sail_player p;
    if (!snapshot(r3, &p))
        return CELL_SAIL_ERROR_ARG;
    host_log(k_log_cell_sail, "PlayerCloseStream(desc=%u)\n", static_cast<uint32_t>(p.open_desc));
    player_walk w(p);
    if (!w.state(8))
        return 0;
    int32_t closed = 0;
    {
        lock_t g(s_lib.lock);
        sail_player* pp = find_player(lo32(r3));
        if (!pp || pp->generation != p.generation)
            return 0;
        // Taken from the live record and not from the copy, which dates from before the state 8
        // callback.
        closed = pp->open_desc;
        if (closed) {
            // Closing also removes the descriptor from the player, so the next OpenStream needs a
            // new Add. One added while the stream was open is kept.
            if (pp->desc == closed)
                pp->desc = 0;
            // Cleared before event 5/0 goes out, so the callback can already destroy the
            // descriptor.
            pp->open_desc = 0;
        }
    }
    // Event 5/0 is left out when no stream was open; the completion event 2/3 and state 2 follow
    // all the same.
    if (closed && !w.step(-1, 5, 0, static_cast<uint64_t>(closed), 0))
        return 0;
    w.step(-1, 2, 3, 0, r4) && w.state(2);
    return 0;
}

namespace {

void sail_reset()
{
    lock_t g(s_lib.lock);
    for (sail_player& p : s_lib.players)
        p = sail_player{};
    for (sail_descriptor& d : s_lib.descs)
        d = sail_descriptor{};
    for (created_player& c : s_lib.created)
        c = {};
    s_lib.initialized = false;
    // Numbers start from 1 again, so no walk may be under way across a reset: its old number could
    // come up again.
    s_lib.generations = 0;
    s_lib.sound_frame_lines.reset();
    s_lib.graphics_frame_lines.reset();
}

} // namespace

HOST_STATE_UNIT(cell_sail, host_floor::firmware, sail_reset);
