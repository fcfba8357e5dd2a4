// The graphics library's 15 tile records and 8 zcull records, which tell the
// tiling table what main memory is tiled, and the tiled-pitch table. An index
// beyond a table is refused before it reaches it.
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_log.h"
#include "runtime/gcm/gcm_record_copy.h"
#include "runtime/gcm/gcm_reports.h"
#include "runtime/gcm/rsx_tiling.h"
#include "runtime/ppu/ps3_log_verbose.h"
#include "runtime/host/host_state.h"

#include <atomic>
#include <cstdio>

namespace {

// Keeps the tile and zcull records as atomic words, with a copy of each table for the title to
// read. A setter or bind call cuts the index to its low byte, checks it, stores into the record
// and then updates the copy, which is built by the two read callbacks. Setting, binding or
// unbinding a tile also changes its tiling-table entry; zcull records stop at the copy. The loads
// and stores are relaxed and no lock is taken here, so no order between the fields of a record may
// be relied on.
constexpr uint32_t TILE_WORDS = 9;    // eight words and the bound byte (padded)
constexpr uint32_t ZCULL_WORDS = 12;  // offset, width, height, eight words, bound
// The last of the twelve words; cellGcmSetZcull writes 0 there and only the bind call sets it to
// 1.
constexpr uint32_t ZCULL_BOUND = 11;
constexpr uint32_t PITCH_LOGS = 4;

// The fields up to bank stand in the order of the words in the title's copy. The tile word packs
// pitch << 8 with the location in its low byte.
struct tile_record {
    std::atomic<uint32_t> tile, limit, pitch, compression, offset, size, base, bank, bound;
};

// Declared ahead because tiles_state names both readers in its initializers, while their bodies
// need s_tiles.
void read_tile(uint32_t index, uint32_t* w);
void read_zcull(uint32_t index, uint32_t* w);

struct tiles_state {
    tile_record tiles[GCM_TILE_RECORDS];
    std::atomic<uint32_t> zcull[GCM_ZCULL_RECORDS][ZCULL_WORDS];
    gcm_record_copy tile_copy{GCM_TILE_RECORDS, TILE_WORDS, read_tile, {}, {}};
    gcm_record_copy zcull_copy{GCM_ZCULL_RECORDS, ZCULL_WORDS, read_zcull, {}, {}};
    host_log_first pitch_lines{PITCH_LOGS};
};
tiles_state s_tiles;

// Must stay in ascending order: cellGcmGetTiledPitchSize takes the first entry that is large
// enough.
constexpr uint32_t k_tiled_pitches[] = {
    512,   768,   1024,  1280,  1536,  1792,  2048,  2560,  3072,  3328,  3584,  4096,  5120,  6144,  6656,  7168,
    8192,  10240, 12288, 13312, 14336, 16384, 20480, 24576, 26624, 28672, 32768, 40960, 49152, 53248, 57344, 65536,
};

void read_tile(uint32_t index, uint32_t* w)
{
    const tile_record& t = s_tiles.tiles[index];
    // This array fixes the word order of the copied record, so reordering it changes what the
    // title reads.
    const std::atomic<uint32_t>* fields[] = {&t.tile, &t.limit, &t.pitch, &t.compression,
                                             &t.offset, &t.size, &t.base, &t.bank};
    for (uint32_t i = 0; i < 8; ++i)
        w[i] = fields[i]->load(std::memory_order_relaxed);
    // A bound value of 1 becomes 0x01000000, which puts 1 in the first byte and 0 in the three
    // padding bytes.
    w[8] = t.bound.load(std::memory_order_relaxed) << 24;   // the bound byte first, big-endian
}

void read_zcull(uint32_t index, uint32_t* w)
{
    // The bound word is copied unshifted, unlike a tile's: 1 stays 0x00000001.
    for (uint32_t i = 0; i < ZCULL_WORDS; ++i)
        w[i] = s_tiles.zcull[index][i].load(std::memory_order_relaxed);
}


// The record's tiling-table entry: location bit 0, offset, size, pitch, bank.
void tell_tiling(uint32_t index)
{
    const tile_record& t = s_tiles.tiles[index];
    rsx_tiling_set(index, t.tile.load(std::memory_order_relaxed) & 1, t.offset.load(std::memory_order_relaxed),
                   t.size.load(std::memory_order_relaxed), t.pitch.load(std::memory_order_relaxed),
                   t.bank.load(std::memory_order_relaxed));
}

// Clears the record alone; the callers update the copy afterwards, so a reset can clear the whole
// table first.
void clear_tile(uint32_t index)
{
    tile_record& t = s_tiles.tiles[index];
    for (std::atomic<uint32_t>* f : {&t.tile, &t.limit, &t.pitch, &t.compression, &t.offset, &t.size, &t.base,
                                     &t.bank, &t.bound})
        f->store(0, std::memory_order_relaxed);
}

// Binding and unbinding: the bound flag of the record, and for a tile the
// tiling table's entry (from the record, or empty).
void tile_bound(uint32_t index, uint32_t bound)
{
    // Stored before the update, because read_tile takes the flag from the record.
    s_tiles.tiles[index].bound.store(bound, std::memory_order_relaxed);
    gcm_record_copy_update(s_tiles.tile_copy, index);
    // Unbinding leaves the region fields in the record, so a later bind restores the same tiling
    // entry without another cellGcmSetTile.
    if (bound)
        tell_tiling(index);
    else
        rsx_tiling_set(index, 0, 0, 0, 0, 0);
}

void zcull_bound(uint32_t index, uint32_t bound)
{
    s_tiles.zcull[index][ZCULL_BOUND].store(bound, std::memory_order_relaxed);
    gcm_record_copy_update(s_tiles.zcull_copy, index);
}

// A bind call of a table of `count` records: the index is the first argument's
// low byte.
int32_t bind_call(uint32_t index, uint32_t count, uint32_t bound, const char* name,
                  void (*apply)(uint32_t index, uint32_t bound))
{
    // The mask comes before the check: 0x102 selects record 2, while 0x1FF becomes 255 and is
    // refused.
    index &= 0xFF;
    if (index >= count)
        return CELL_GCM_ERROR_INVALID_VALUE;
    if (ps3_log_verbose())
        host_log(gcm_log, "%s(index=%u)\n", name, index);
    // The callbacks index their tables without a check, so they must run only after the one above.
    apply(index, bound);
    return 0;
}

} // namespace

// Stores a whole tile and binds it in the same call when its pitch is not zero. A refused index
// changes nothing.
int32_t cellGcmSetTile(uint32_t index, uint32_t location, uint32_t offset, uint32_t size, uint32_t pitch,
                       uint32_t compression, uint32_t base, uint32_t bank)
{
    index &= 0xFF;
    if (index >= GCM_TILE_RECORDS)
        return CELL_GCM_ERROR_INVALID_VALUE;
    // Keeps the location from spilling into the pitch bits of the tile word.
    location &= 0xFF;
    if (ps3_log_verbose())
        host_log(gcm_log, "SetTile(index=%u, loc=%u, offset=0x%X, size=0x%X, pitch=%u)\n", index, location, offset,
                 size, pitch);
    tile_record& t = s_tiles.tiles[index];
    // Pitch 0x1000 at location 1 gives 0x00100001; tell_tiling later reads the location back from
    // bit 0.
    t.tile.store(pitch << 8 | location, std::memory_order_relaxed);
    // The limit is the last byte inside the region: offset 0x100000 with size 0x200000 gives
    // 0x2FFFFF. A size of 0 wraps to offset - 1.
    t.limit.store(offset + size - 1, std::memory_order_relaxed);
    t.pitch.store(pitch, std::memory_order_relaxed);
    t.compression.store(compression & 0xFF, std::memory_order_relaxed);
    t.offset.store(offset, std::memory_order_relaxed);
    t.size.store(size, std::memory_order_relaxed);
    t.base.store(base & 0xFFFF, std::memory_order_relaxed);
    t.bank.store(bank & 0xFF, std::memory_order_relaxed);
    // A pitch of 0 means no tiling: the record is marked unbound and the table entry below is
    // emptied.
    t.bound.store(pitch != 0 ? 1 : 0, std::memory_order_relaxed);
    gcm_record_copy_update(s_tiles.tile_copy, index);
    if (pitch != 0)
        rsx_tiling_set(index, location & 1, offset, size, pitch, bank & 0xFF);
    else
        rsx_tiling_set(index, 0, 0, 0, 0, 0);
    return 0;
}

int32_t cellGcmSetTileInfo(uint32_t index, uint32_t location, uint32_t offset, uint32_t size, uint32_t pitch,
                           uint32_t compression, uint32_t base, uint32_t bank)
{
    return cellGcmSetTile(index, location, offset, size, pitch, compression, base, bank);
}

int32_t cellGcmBindTile(uint32_t index)
{
    return bind_call(index, GCM_TILE_RECORDS, 1, "BindTile", tile_bound);
}

int32_t cellGcmUnbindTile(uint32_t index)
{
    return bind_call(index, GCM_TILE_RECORDS, 0, "UnbindTile", tile_bound);
}

// Wipes the record's region fields as well as the bound flag, so a later bind finds only zeros,
// whereas cellGcmUnbindTile keeps them.
int32_t cellGcmSetInvalidateTile(uint32_t index)
{
    index &= 0xFF;
    if (index >= GCM_TILE_RECORDS)
        return CELL_GCM_ERROR_INVALID_VALUE;
    host_log(gcm_log, "SetInvalidateTile(index=%u)\n", index);
    clear_tile(index);
    gcm_record_copy_update(s_tiles.tile_copy, index);
    return 0;
}

int32_t cellGcmSetZcull(uint32_t index, uint32_t offset, uint32_t width, uint32_t height, uint32_t cull_start,
                        uint32_t z_format, uint32_t aa_format, uint32_t zcull_dir, uint32_t zcull_format,
                        uint32_t s_func, uint32_t s_ref, uint32_t s_mask)
{
    index &= 0xFF;
    if (index >= GCM_ZCULL_RECORDS)
        return CELL_GCM_ERROR_INVALID_VALUE;
    if (ps3_log_verbose())
        host_log(gcm_log, "SetZcull(index=%u, offset=0x%X, %ux%u)\n", index, offset, width, height);
    // The order matches ZCULL_WORDS, and the values are stored unmasked. The closing 0 leaves the
    // record unbound, even if it was bound before, until cellGcmBindZcull runs.
    const uint32_t words[ZCULL_WORDS] = {offset,    width,     height,       cull_start, z_format, aa_format,
                                         zcull_dir, zcull_format, s_func, s_ref,      s_mask,   0};
    for (uint32_t i = 0; i < ZCULL_WORDS; ++i)
        s_tiles.zcull[index][i].store(words[i], std::memory_order_relaxed);
    gcm_record_copy_update(s_tiles.zcull_copy, index);
    return 0;
}

// Sets the same record for callers without the last four values, which become 0.
int32_t gcm_set_zcull_registers(uint32_t index, uint32_t offset, uint32_t width, uint32_t height,
                                uint32_t cull_start, uint32_t z_format, uint32_t aa_format, uint32_t zcull_dir)
{
    return cellGcmSetZcull(index, offset, width, height, cull_start, z_format, aa_format, zcull_dir, 0, 0, 0, 0);
}

int32_t cellGcmBindZcull(uint32_t index)
{
    return bind_call(index, GCM_ZCULL_RECORDS, 1, "BindZcull", zcull_bound);
}

int32_t cellGcmUnbindZcull(uint32_t index)
{
    return bind_call(index, GCM_ZCULL_RECORDS, 0, "UnbindZcull", zcull_bound);
}

// Rounds up to the nearest tiled pitch: 7680 gives 8192. The result is 0 for size 0 and for sizes
// above 65536.
uint32_t cellGcmGetTiledPitchSize(uint32_t size)
{
    uint32_t pitch = 0;
    // Without this test a size of 0 would match the first entry and return 512.
    if (size != 0)
        for (uint32_t p : k_tiled_pitches)
            if (p >= size) {
                pitch = p;
                break;
            }
    if (s_tiles.pitch_lines.take())
        host_log(gcm_log_err, "GetTiledPitchSize(0x%X) -> 0x%X\n", size, pitch);
    return pitch;
}

// The index is the low byte, as for the setters.
uint32_t cellGcmGetTileInfo(uint32_t index)
{
    return gcm_record_copy_checked(s_tiles.tile_copy, index & 0xFF, "GetTileInfo");
}

uint32_t cellGcmGetZcullInfo(uint32_t index)
{
    return gcm_record_copy_checked(s_tiles.zcull_copy, index & 0xFF, "GetZcullInfo");
}

// Clears both tables before updating the copies, so that the updates see only zeros.
void gcm_tiles_reset()
{
    for (uint32_t i = 0; i < GCM_TILE_RECORDS; ++i)
        clear_tile(i);
    for (auto& z : s_tiles.zcull)
        for (std::atomic<uint32_t>& w : z)
            w.store(0, std::memory_order_relaxed);
    // The index passed is the record count, one past the last record, so it names no single
    // record.
    gcm_record_copy_update(s_tiles.tile_copy, GCM_TILE_RECORDS);
    gcm_record_copy_update(s_tiles.zcull_copy, GCM_ZCULL_RECORDS);
}

namespace {

// No tile or zcull region, the guest copies forgotten.
void tiles_reset()
{
    // Both copies are forgotten first because gcm_tiles_reset updates them; in the other order it
    // would still work on the old ones.
    gcm_record_copy_forget(s_tiles.tile_copy);
    gcm_record_copy_forget(s_tiles.zcull_copy);
    gcm_tiles_reset();
    s_tiles.pitch_lines.reset();
}

} // namespace

HOST_STATE_UNIT(gcm_tiles, host_floor::firmware, tiles_reset);
