// The walker's resynchronisation: where get lands (put, or the start of a
// command block an SPU program wrote just before put) and the replay of what the
// skipped range held that the title waits for: fences, flip markers, semaphore
// releases and the 3D label writes. Every word is read through the IO map and the
// checked span, one translation per word position; labels stay inside the label
// area.
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_fifo_internal.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_log.h"
#include "runtime/gcm/gcm_semaphore.h"
#include "runtime/gcm/gcm_sync.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/host_state.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint32_t SPU_BLOCK_SLOTS = 16;
constexpr uint32_t SPU_BLOCK_SLACK = 64;  // a block may end this many bytes before put
constexpr uint32_t LOG_LIMIT = 8;
constexpr uint32_t SET_REFERENCE_MASK = 0xE0001FFC;
constexpr uint32_t SET_REFERENCE = 0x50;
constexpr uint32_t NV4097_SET_CONTEXT_DMA_SEMAPHORE = 0x1A4;
constexpr uint32_t NV4097_SET_SEMAPHORE_OFFSET = 0x1D6C;
constexpr uint32_t NV4097_BACK_END_WRITE_SEMAPHORE_RELEASE = 0x1D70;
constexpr uint32_t NV4097_TEXTURE_READ_SEMAPHORE_RELEASE = 0x1D74;

struct resync_state {
    bool replay_state_ready;
};
resync_state s_resync{};

// Each of the resync's lines is printed its first eight times.
struct resync_lines {
    host_log_first resyncs{LOG_LIMIT};
    host_log_first landings{LOG_LIMIT};
    host_log_first rescues{LOG_LIMIT};
};
resync_lines s_lines;
// The decoder state the replay's 3D semaphore methods go through, apart from the
// walker's so that the replay changes nothing the renderer reads.
rsx_state s_replay_state{};

// True while every IO page the block covers is mapped.
bool block_mapped(const gcm_spu_block& b)
{
    for (uint32_t page = b.io_start >> 20; page <= (b.io_end - 1) >> 20; ++page)
        if (page >= GCM_IO_PAGES || gcm_ea_page_of(page) == GCM_IO_UNMAPPED)
            return false;
    return true;
}

uint32_t landing_offset(uint32_t put)
{
    bool found = false;
    uint32_t best_start = 0;
    uint32_t best_end = 0;
    for (uint32_t i = 0; i < SPU_BLOCK_SLOTS; ++i) {
        const gcm_spu_block b = gcm_spu_block_at(i);
        const bool qualifies = b.io_start < put && b.io_end >= 1 && b.io_end <= put &&
                               put - b.io_end <= SPU_BLOCK_SLACK && block_mapped(b);
        if (qualifies && (!found || b.io_end >= best_end)) {
            found = true;
            best_start = b.io_start;
            best_end = b.io_end;
        }
    }
    if (!found)
        return put;
    if (s_lines.landings.take())
        host_log(gcm_log_err, "resync landing on SPU pushbuffer 0x%08X (put 0x%08X) instead of skipping to put\n",
                 best_start, put);
    return best_start;
}

// The next word position after the page of `pos`, keeping the positions' step.
uint64_t next_page_position(uint64_t pos)
{
    const uint64_t page_end = (pos | GCM_FIFO_PAGE_MASK) + 1;
    return pos + (page_end - pos + 3) / 4 * 4;
}

// Every word position: flip markers count as reached, SET_REFERENCE headers on
// any subchannel push their data word as a fence. Returns the fences pushed.
uint32_t scan_fences_and_markers(uint64_t pos, uint32_t landing)
{
    uint32_t fences = 0;
    while (pos + 8 <= landing) {
        uint32_t w = 0;
        if (!gcm_fifo_word_at(static_cast<uint32_t>(pos), &w)) {
            pos = next_page_position(pos);
            continue;
        }
        if (gcm_fifo_is_flip_marker(w)) {
            gcm_flip_count_reached();
        } else if ((w & SET_REFERENCE_MASK) == SET_REFERENCE) {
            uint32_t value = 0;
            if (gcm_fifo_word_at(static_cast<uint32_t>(pos + 4), &value)) {
                gcm_ref_push_at(value, static_cast<uint32_t>(pos));
                ++fences;
            }
        }
        pos += 4;
    }
    return fences;
}

// The replayed methods of one subchannel-0 run; false when a data word is unmapped.
bool replay_run(uint32_t pos, uint32_t w, uint32_t* labels)
{
    const uint32_t n = gcm_fifo_count(w);
    const uint32_t method = gcm_fifo_method(w);
    const bool non_inc = (w & 0x40000000) != 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t d = 0;
        if (!gcm_fifo_word_at(pos + 4 + 4 * i, &d))
            return false;
        const uint32_t m = non_inc ? method : method + 4 * i;
        switch (m) {
        case NV406E_SEMAPHORE_OFFSET:
            gcm_sema_set_offset(d);
            break;
        case NV406E_SEMAPHORE_RELEASE:
            if (gcm_sema_label_store(d))
                ++*labels;
            break;
        case NV4097_BACK_END_WRITE_SEMAPHORE_RELEASE:
        case NV4097_TEXTURE_READ_SEMAPHORE_RELEASE:
            ++*labels;
            [[fallthrough]];
        case NV4097_SET_CONTEXT_DMA_SEMAPHORE:
        case NV4097_SET_SEMAPHORE_OFFSET:
            if (!s_resync.replay_state_ready) {
                rsx_state_init(&s_replay_state);
                s_resync.replay_state_ready = true;
            }
            rsx_process_method(&s_replay_state, m, d);
            break;
        default:
            break;
        }
    }
    return true;
}

// The commands from `pos`, structurally: forward jumps inside the range are
// followed; anything the walk cannot follow ends it. Returns the label writes.
uint32_t replay_commands(uint64_t pos, uint32_t landing)
{
    uint32_t labels = 0;
    while (pos + 4 <= landing) {
        const uint32_t at = static_cast<uint32_t>(pos);
        uint32_t w = 0;
        if (!gcm_fifo_word_at(at, &w))
            break;
        if (w == 0) {
            const uint64_t page_end = (pos | GCM_FIFO_PAGE_MASK) + 1;
            const uint32_t max = static_cast<uint32_t>(std::max<uint64_t>((std::min<uint64_t>(page_end,
            landing) - pos) / 4, 1));
            const uint8_t* p = gcm_fifo_span(at, max * 4);
            pos += 4 * static_cast<uint64_t>(p ? gcm_fifo_zero_words(p, max) : 1);
            continue;
        }
        if (gcm_fifo_is_flip_marker(w)) {
            pos += 4;
            continue;
        }
        const bool long_jump = (w & 0xE0000003) == GCM_FIFO_JUMP_FLAG;
        if (long_jump || (w & 3) == 1) {
            const uint32_t target = long_jump ? (w & GCM_FIFO_JUMP_TARGET) : (w & 0xFFFFFFFC);
            if (target == at) {
                pos += 4;
                continue;
            }
            if (target > at && target < landing) {
                pos = target;
                continue;
            }
            break;
        }
        // A CALL leaves the range's structure unknown, as does an unknown word.
        if (gcm_fifo_is_call(w) || gcm_fifo_is_unknown(w))
            break;
        const uint32_t n = gcm_fifo_count(w);
        if (n == 0 || pos + 4 + 4 * static_cast<uint64_t>(n) > landing)
            break;
        if (gcm_fifo_subchannel(w) == 0 && !replay_run(at, w, &labels))
            break;
        pos += 4 + 4 * static_cast<uint64_t>(n);
    }
    return labels;
}

} // namespace

uint32_t gcm_fifo_resync_replay(const char* reason, uint32_t get, uint32_t last_ring_off, uint32_t put)
{
    if (s_lines.resyncs.take()) {
        host_log(gcm_log_err, "FIFO resync (%s) 0x%08X -> put 0x%08X\n", reason, get, put);
    }
    const uint32_t landing = landing_offset(put);
    const uint32_t start = get > landing ? last_ring_off : get;
    if (start < landing) {
        const uint32_t fences = scan_fences_and_markers(start, landing);
        const uint32_t labels = replay_commands(start, landing);
        if ((fences != 0 || labels != 0) && s_lines.rescues.take()) {
            host_log(gcm_log_err, "resync rescued %u fence(s) and %u label write(s) from 0x%08X..0x%08X\n", fences,
                     labels, start, landing);
        }
    }
    return landing;
}

namespace {

// The resync's log counters and private decoder state start over.
void resync_reset()
{
    s_resync = resync_state{};
    s_replay_state = rsx_state{};
    for (host_log_first* lines : {&s_lines.resyncs, &s_lines.landings, &s_lines.rescues})
        lines->reset();
}

} // namespace

HOST_STATE_UNIT(gcm_fifo_resync, host_floor::firmware, resync_reset);
