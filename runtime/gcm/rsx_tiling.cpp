// RSX tiling: the table of tiled main-memory regions and the CPU copies that
// store bytes of such a region where the RSX keeps them. Every span is computed
// in 64-bit arithmetic and no byte is moved outside the region it belongs to.
#include "runtime/gcm/rsx_tiling.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_rwlock.h"
#include "runtime/host/host_state.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t MAIN_MEMORY = 1;
constexpr uint64_t WINDOW = 0x100000;      // pieces never cross a 1 MiB boundary of the offset
constexpr uint64_t SPACE = uint64_t(1) << 32;
constexpr uint64_t CHUNK = 32;             // the tiled mapping moves 32-byte blocks
constexpr uint64_t UNIT = 256;             // a row's column unit: 8 blocks whose places differ in bits 7-10 only
constexpr uint64_t UNIT_SPREAD = 0x800;    // ... all inside one aligned 2 KiB of the region
constexpr uint64_t FOOTPRINT_ALIGN = 0x10000;
constexpr uint32_t UNTILED_LOGS = 4;

struct tiling_state {
    rsx_tile_region tiles[RSX_TILE_REGIONS];   // under lock
    std::atomic<uint32_t> bound;               // bit i while region i is bound
    host_rwlock lock;
    host_log_first untiled_lines{UNTILED_LOGS};
};
tiling_state s_rsx;

// The lowest-offset bound region overlapping [a, e), under the shared lock.
bool find_region(uint64_t a, uint64_t e, rsx_tile_region* out)
{
    bool found = false;
    host_rwlock_lock_shared(&s_rsx.lock);
    const uint32_t bound = s_rsx.bound.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < RSX_TILE_REGIONS; ++i) {
        if (!(bound >> i & 1))
            continue;
        const rsx_tile_region& r = s_rsx.tiles[i];
        if (r.offset < e && a < uint64_t(r.offset) + r.size && (!found || r.offset < out->offset)) {
            *out = r;
            found = true;
        }
    }
    host_rwlock_unlock_shared(&s_rsx.lock);
    return found;
}

// The tiled place of linear offset a of region r, a lying `in_row` bytes into
// row `row` of the region.
uint64_t tiled_place(const rsx_tile_region& r, uint64_t a, uint64_t row, uint64_t in_row)
{
    const uint64_t units = r.pitch >> 8, column = in_row >> 8, b16 = (uint64_t(r.offset) >> 14) & 0x3FFFF;
    const uint64_t tile = (row >> 6) * units + column + b16;
    const uint64_t cb = column + b16;
    const uint64_t bank = units & 1 ? tile : (row >> 6) + (((cb & 1) << 1) | ((cb >> 1) & 1));
    return ((a & 0x1F) + ((a & 0x20) << 3)) | (row & 3) << 5 | (row & 0x38) << 8 |
           (((row >> 2) ^ (a >> 6)) & 1) << 7 | (((row >> 3) ^ (a >> 7)) & 1) << 10 |
           (((row >> 4) ^ (a >> 6) ^ tile) & 1) << 9 | (((bank + r.bank) & 3) | (tile & 0x3FFFC)) << 14;
}

// One copy between the caller's buffer and the bytes at (location, offset).
struct copy_job {
    const rsx_tiling_mem* mem;
    uint32_t location;
    uint64_t start;   // the offset of buffer[0]
    uint8_t* buffer;
    bool write;
    bool complete = true;

    uint8_t* at(uint64_t offset) const { return buffer + (offset - start); }

    void missing(uint64_t offset, uint64_t n)
    {
        if (!write)
            std::memset(at(offset), 0, n);
        complete = false;
    }

    // The 8 blocks of a column unit of one row, or of the same unit of 4 rows
    // (`Rows` 1 or 4) starting at row 4m: the unit's first block of the first
    // row is at `host` + `first`; block k lies there with bit 8 from k's bit 0,
    // bits 7 and 9 from its bit 1 and bit 10 from its bit 2, as the mapping
    // flips them, and the same block of the next rows follows it 32 bytes on
    // (the rows' low bits are bits 5 and 6 of the place). Each group is read
    // whole before it is stored, so that no load waits behind a store to the
    // same place of another 4 KiB page.
    template <uint64_t Rows>
    void move_unit(uint8_t* host, uint64_t first, uint64_t offset, uint64_t pitch)
    {
        static constexpr uint64_t flips[UNIT / CHUNK] = {0, 0x100, 0x280, 0x380, 0x400, 0x500, 0x680, 0x780};
        for (uint64_t k = 0; k < UNIT / CHUNK; ++k) {
            uint8_t* place = host + (first ^ flips[k]);
            uint8_t* mine = at(offset + k * CHUNK);
            if (write && mem->store) {
                if constexpr (Rows == 1) {
                    mem->store(mem->user, place, mine, CHUNK);
                } else {
                    uint8_t group[Rows * CHUNK];
                    for (uint64_t i = 0; i < Rows; ++i)
                        std::memcpy(group + i * CHUNK, mine + i * pitch, CHUNK);
                    mem->store(mem->user, place, group, static_cast<uint32_t>(Rows * CHUNK));
                }
                continue;
            }
            uint8_t group[Rows * CHUNK];
            if (write) {
                for (uint64_t i = 0; i < Rows; ++i)
                    std::memcpy(group + i * CHUNK, mine + i * pitch, CHUNK);
                std::memcpy(place, group, Rows * CHUNK);
            } else {
                std::memcpy(group, place, Rows * CHUNK);
                for (uint64_t i = 0; i < Rows; ++i)
                    std::memcpy(mine + i * pitch, group + i * CHUNK, CHUNK);
            }
        }
    }

    void move(uint8_t* host, uint64_t offset, uint64_t n)
    {
        const uint32_t len = static_cast<uint32_t>(n);
        if (!write)
            std::memcpy(at(offset), host, len);
        else if (mem->store)
            mem->store(mem->user, host, at(offset), len);
        else
            std::memcpy(host, at(offset), len);
    }

    uint8_t* window(uint32_t loc, uint64_t offset, uint64_t n) const
    {
        if (offset + n > SPACE)
            return nullptr;
        return mem->ptr(mem->user, loc, static_cast<uint32_t>(offset), static_cast<uint32_t>(n));
    }

    void linear(uint32_t loc, uint64_t a, uint64_t e)
    {
        while (a < e) {
            const uint64_t n = std::min(e, (a & ~(WINDOW - 1)) + WINDOW) - a;
            if (uint8_t* host = window(loc, a, n))
                move(host, a, n);
            else
                missing(a, n);
            a += n;
        }
    }

    // The 1 MiB host window of the region around a tiled place, asked for only
    // when a place leaves the current one.
    struct tiled_window {
        uint64_t lo = 1, hi = 0;
        uint8_t* host = nullptr;
    };

    void refresh(const rsx_tile_region& r, tiled_window& w, uint64_t p)
    {
        w.lo = std::max(p & ~(WINDOW - 1), uint64_t(r.offset));
        w.hi = std::min((p & ~(WINDOW - 1)) + WINDOW, uint64_t(r.offset) + r.size);
        w.host = window(MAIN_MEMORY, w.lo, w.hi - w.lo);
    }

    // One block of n <= 32 bytes at a, `in_row` bytes into `row`, at its tiled place.
    void block(const rsx_tile_region& r, tiled_window& w, uint64_t a, uint64_t n, uint64_t row, uint64_t in_row)
    {
        const uint64_t base = r.offset, end = base + r.size;
        const uint64_t p = tiled_place(r, a, row, in_row);
        const uint64_t inside = p >= base && p - base < r.size ? std::min(n, end - p) : 0;
        if (inside && !(p >= w.lo && p + inside <= w.hi))
            refresh(r, w, p);
        if (inside && w.host)
            move(w.host + (p - w.lo), a, inside);
        else
            missing(a, inside);
        if (inside < n)
            missing(a + inside, n - inside);
    }

    // True when the 2 KiB that a column unit at tiled place p spreads over lie
    // in the window, after asking for p's window if they lie in the region.
    bool spread_in_window(const rsx_tile_region& r, tiled_window& w, uint64_t p)
    {
        const uint64_t s = p & ~(UNIT_SPREAD - 1);
        if (w.host && s >= w.lo && s + UNIT_SPREAD <= w.hi)
            return true;
        if (s < r.offset || s + UNIT_SPREAD > uint64_t(r.offset) + r.size)
            return false;
        refresh(r, w, p);
        return w.host && s >= w.lo && s + UNIT_SPREAD <= w.hi;
    }

    // [a, e) inside region r, each 32-byte block at its tiled place. With a
    // 256-byte aligned base (a tile pitch is a multiple of 256) the blocks go by
    // whole column units, one mapping for 8 blocks, and by bands of 4 rows from
    // a row 4m on, which fill whole 128-byte runs of the tile; a unit whose
    // 2 KiB are not in one window, and every other piece, goes block by block.
    void tiled(const rsx_tile_region& r, uint64_t a, uint64_t e)
    {
        const uint64_t base = r.offset, pitch = r.pitch;
        tiled_window w;
        // The row and the place in it follow the blocks, without a division per block.
        uint64_t row = (a - base) / pitch, in_row = (a - base) % pitch;
        const bool whole_units = (base & (UNIT - 1)) == 0;
        while (a < e) {
            if (whole_units && in_row == 0 && (row & 3) == 0 && e - a >= 4 * pitch) {
                for (uint64_t c = 0; c < pitch; c += UNIT) {
                    const uint64_t p = tiled_place(r, a + c, row, c);
                    if (spread_in_window(r, w, p)) {
                        move_unit<4>(w.host, p - w.lo, a + c, pitch);
                        continue;
                    }
                    for (uint64_t i = 0; i < 4; ++i)
                        for (uint64_t k = 0; k < UNIT; k += CHUNK)
                            block(r, w, a + i * pitch + c + k, CHUNK, row + i, c + k);
                }
                a += 4 * pitch;
                row += 4;
                continue;
            }
            if (whole_units && (a & (UNIT - 1)) == 0 && e - a >= UNIT) {
                const uint64_t p = tiled_place(r, a, row, in_row);
                if (spread_in_window(r, w, p)) {
                    move_unit<1>(w.host, p - w.lo, a, pitch);
                    in_row += UNIT;
                    if (in_row == pitch) {
                        in_row = 0;
                        ++row;
                    }
                    a += UNIT;
                    continue;
                }
            }
            const uint64_t n = std::min(e, (a & ~(CHUNK - 1)) + CHUNK) - a;
            block(r, w, a, n, row, in_row);
            in_row += n;
            if (in_row >= pitch) {
                in_row -= pitch;
                ++row;
            }
            a += n;
        }
    }

    // Bytes whose offset passes the 32-bit space are missing.
    void run(uint64_t a, uint64_t length)
    {
        const uint64_t e = std::min(a + length, SPACE);
        if (a + length > e)
            missing(e, a + length - e);
        rsx_tile_region r;
        while (location == MAIN_MEMORY && a < e && rsx_tiling_active() && find_region(a, e, &r)) {
            const uint64_t base = r.offset, end = std::min<uint64_t>(e, base + r.size);
            if (base > a) {
                linear(location, a, base);
                a = base;
            }
            const uint64_t first = rsx_tiled_address(r, base);
            if (rsx_tile_pitch_ok(r.pitch) && first >= base && first - base < r.size) {
                tiled(r, a, end);
            } else {
                if (s_rsx.untiled_lines.take())
                    host_log_raw(host_log_stream::err,
                                 "[rsx tiling] tile 0x%X+0x%X pitch %u has no tiling; read as linear\n", r.offset,
                                 r.size, r.pitch);
                linear(location, a, end);
            }
            a = end;
        }
        linear(location, a, e);
    }
};

uint32_t tiling_copy(const rsx_tiling_mem* mem, uint32_t location, uint32_t offset, uint8_t* buffer,
                     uint32_t length, bool write)
{
    if (length == 0)
        return 1;
    copy_job job{mem, location, offset, buffer, write};
    job.run(offset, length);
    return job.complete ? 1 : 0;
}

} // namespace

void rsx_tiling_set(uint32_t index, uint32_t location, uint32_t offset, uint32_t size, uint32_t pitch,
                    uint32_t bank)
{
    if (index >= RSX_TILE_REGIONS)
        return;
    const bool keep = location == MAIN_MEMORY && size != 0 && pitch != 0;
    host_rwlock_lock_exclusive(&s_rsx.lock);
    s_rsx.tiles[index] = keep ? rsx_tile_region{offset, size, pitch, bank & 3} : rsx_tile_region{};
    if (keep)
        s_rsx.bound.fetch_or(1u << index, std::memory_order_release);
    else
        s_rsx.bound.fetch_and(~(1u << index), std::memory_order_release);
    host_rwlock_unlock_exclusive(&s_rsx.lock);
}

uint32_t rsx_tiling_active()
{
    return s_rsx.bound.load(std::memory_order_acquire) != 0 ? 1 : 0;
}

uint32_t rsx_tiling_find(uint32_t location, uint32_t offset, uint32_t size, rsx_tile_region* out)
{
    if (location != MAIN_MEMORY || size == 0 || !rsx_tiling_active())
        return 0;
    return find_region(offset, uint64_t(offset) + size, out) ? 1 : 0;
}

uint32_t rsx_tiled_read(const rsx_tiling_mem* mem, uint32_t location, uint32_t offset, void* buffer,
                        uint32_t length)
{
    return tiling_copy(mem, location, offset, static_cast<uint8_t*>(buffer), length, false);
}

uint32_t rsx_tiled_write(const rsx_tiling_mem* mem, uint32_t location, uint32_t offset, const void* buffer,
                         uint32_t length)
{
    // The buffer is only read on this path.
    return tiling_copy(mem, location, offset, static_cast<uint8_t*>(const_cast<void*>(buffer)), length, true);
}

uint32_t rsx_tiling_footprint(uint32_t location, uint32_t offset, uint32_t size, uint32_t* out_start,
                              uint32_t* out_length)
{
    *out_start = offset;
    *out_length = size;
    if (location != MAIN_MEMORY || size == 0)
        return 0;
    const uint64_t end = uint64_t(offset) + size;
    uint64_t lo = offset, hi = end, cursor = offset;
    uint32_t touched = 0;
    rsx_tile_region r;
    while (rsx_tiling_active() && find_region(cursor, end, &r)) {
        const uint64_t g = r.offset, e = g + r.size, band = uint64_t(r.pitch) * 64;
        const uint64_t t = std::min(end, e);
        const uint64_t d = cursor > g ? cursor - g : 0;
        const uint64_t s = std::max(g, (g + d - d % band) & ~(FOOTPRINT_ALIGN - 1));
        const uint64_t d2 = t - 1 - g + band;
        const uint64_t u = std::min(e, (g + d2 - d2 % band + FOOTPRINT_ALIGN - 1) & ~(FOOTPRINT_ALIGN - 1));
        lo = std::min(lo, s);
        hi = std::max(hi, u);
        touched = 1;
        if (end <= e)
            break;
        cursor = e;
    }
    *out_start = static_cast<uint32_t>(lo);
    *out_length = static_cast<uint32_t>(std::min<uint64_t>(hi - lo, 0xFFFFFFFF));
    return touched;
}

uint32_t gcm_rect_tiled(uint32_t is_local, uint32_t offset, uint32_t size, uint32_t rows)
{
    if (is_local || !rsx_tiling_active())
        return 0;
    const uint64_t bytes = std::min<uint64_t>(uint64_t(size) * std::max<uint32_t>(rows, 1), 0xFFFFFFFF);
    rsx_tile_region r;
    return rsx_tiling_find(MAIN_MEMORY, offset, static_cast<uint32_t>(bytes), &r);
}

bool rsx_tile_pitch_ok(uint32_t pitch)
{
    if (pitch < 0x200 || pitch > 0x10000 || pitch % 0x100)
        return false;
    uint32_t q = pitch / 0x100;
    while (!(q & 1))
        q >>= 1;
    return q == 1 || q == 3 || q == 5 || q == 7 || q == 13;
}

uint64_t rsx_tiled_address(const rsx_tile_region& region, uint64_t a)
{
    if (region.pitch == 0)
        return a;
    const uint64_t rel = a - region.offset;
    return tiled_place(region, a, rel / region.pitch, rel % region.pitch);
}

namespace {

// Every region empty, nothing logged.
void tiling_reset()
{
    for (uint32_t i = 0; i < RSX_TILE_REGIONS; ++i)
        rsx_tiling_set(i, 0, 0, 0, 0, 0);
    s_rsx.untiled_lines.reset();
}

} // namespace

HOST_STATE_UNIT(rsx_tiling, host_floor::firmware, tiling_reset);
