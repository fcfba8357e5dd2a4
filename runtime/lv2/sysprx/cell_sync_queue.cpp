// cellSync's queue and lock-free queue. The queue keeps the platform's 32-byte
// big-endian object: w0 {pop or peek in progress, next write index}, w1 {push in
// progress, element count}, changed under the lock line, and the element copies
// made outside it while the in-progress flag keeps others away. The lock-free
// queue keeps host-order indices and a spin word that serialises its users.
#include "runtime/lv2/sysprx/cell_sync.h"

#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/lv2/sysprx/cell_sync_internal.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdio>
#include <cstring>

namespace {

// Queue object offsets and control-word fields.
constexpr uint32_t Q_W0 = 0, Q_W1 = 4, Q_SIZE = 8, Q_DEPTH = 12, Q_BUFFER = 16, Q_RESERVED = 24;
// The low bit of a control word's top byte is the flag and the 24 bits below it are the index or
// count, so w >> 24 reads as 0 or 1 and can be added to a count.
constexpr uint32_t Q_FLAG = 1u << 24;
constexpr uint32_t Q_FIELD = Q_FLAG - 1;
// A blocking queue call tries this many times in a row before it yields.
constexpr int k_queue_tries = 101;

// The fields only Initialize writes, read before the lock line is taken. The write index and the
// count are left out because they change with each call and must be read under the line.
struct queue_geometry {
    uint32_t size;
    uint32_t depth;
    uint32_t buffer;
};

queue_geometry queue_geometry_of(uint32_t q)
{
    // The buffer field is a 64-bit big-endian word; its low 32 bits are the guest address.
    return {cell_sync_load_be32(q + Q_SIZE), cell_sync_load_be32(q + Q_DEPTH),
            static_cast<uint32_t>(__builtin_bswap64(cell_sync_word<uint64_t>(q + Q_BUFFER).load()))};
}

// Shared entry check: r3 is the queue, aligned to 32 bytes, and r4 the element or result address.
// Only a zero r4 is refused here; a range outside the guest space shows up later, when the copy or
// the store fails.
uint32_t check_queue(uint64_t r3, uint64_t r4)
{
    if (const uint32_t bad = cell_sync_check_object(lo32(r3), 32, CELL_SYNC_QUEUE_BYTES))
        return bad;
    return lo32(r4) ? 0 : CELL_SYNC_ERROR_NULL_POINTER;
}

// Clears an in-progress flag at `word` (Q_W0 or Q_W1) under the lock line.
void queue_flag_clear(uint32_t q, uint32_t word)
{
    cell_sync_lockline line;
    // The word is read again because the other side may have changed its low 24 bits during the
    // copy. A push leaves w1 at 0x01000003, a pop meanwhile makes it 0x01000002, and clearing must
    // give 2, not 3.
    cell_sync_store_be32(q + word, cell_sync_load_be32(q + word) & Q_FIELD);
    // The object is 32 bytes aligned to 32, so it lies within one lock line and notifying q covers
    // both control words.
    cell_sync_lockline::notify(q);
}

// Reserves a slot under the lock line, copies the element outside it, then drops the flag. BUSY
// means either a full queue or another push in progress.
uint32_t queue_try_push(uint32_t q, uint32_t src)
{
    const queue_geometry g = queue_geometry_of(q);
    if (g.depth == 0)
        return CELL_SYNC_ERROR_INVAL;   // never initialised
    uint32_t pos = 0;
    {
        cell_sync_lockline line;
        const uint32_t w0 = cell_sync_load_be32(q + Q_W0);
        const uint32_t w1 = cell_sync_load_be32(q + Q_W1);
        const uint32_t count = w1 & Q_FIELD;
        // A pop lowers the count before it has copied its element out, so its flag counts as one
        // more occupied slot. With depth 4, count 3 and a pop in progress, 1 + 3 >= 4 answers
        // busy, and the slot being read is not overwritten.
        if ((w1 & Q_FLAG) || (w0 >> 24) + count >= g.depth)
            return CELL_SYNC_ERROR_BUSY;
        pos = w0 & Q_FIELD;
        const uint32_t next = pos + 1 == g.depth ? 0 : pos + 1;
        // The top byte of w0 is kept: a pop or peek may be in progress and still owns that flag.
        cell_sync_store_be32(q + Q_W0, (w0 & ~Q_FIELD) | next);
        // The count already includes the new element, though its bytes are not there yet; the flag
        // beside it tells takers to leave one element alone.
        cell_sync_store_be32(q + Q_W1, Q_FLAG | (count + 1));
        cell_sync_lockline::notify(q);
    }
    // The offset is computed in 64 bits, so a large index times the size cannot wrap back into the
    // guest space.
    const bool copied = cell_sync_copy_coherent(g.buffer + static_cast<uint64_t>(pos) * g.size, src, g.size);
    // Cleared whether or not the copy succeeded; a flag left set would keep every later push busy.
    queue_flag_clear(q, Q_W1);
    if (cell_sync_sw().qtrace)
        host_log(lv2_log_syncq, "push q=0x%08X pos=%u\n", q, pos);
    return copied ? 0 : CELL_SYNC_ERROR_NULL_POINTER;
}

// The pop (remove), or the peek, of the oldest element.
uint32_t queue_try_take(uint32_t q, uint32_t dst, bool remove)
{
    const queue_geometry g = queue_geometry_of(q);
    if (g.depth == 0)
        return CELL_SYNC_ERROR_INVAL;   // never initialised
    uint32_t index = 0;
    {
        cell_sync_lockline line;
        const uint32_t w0 = cell_sync_load_be32(q + Q_W0);
        const uint32_t w1 = cell_sync_load_be32(q + Q_W1);
        const uint32_t count = w1 & Q_FIELD;
        // An element still being pushed is counted but not readable. With count 1 and a push in
        // progress, 1 >= 1 answers busy; an empty queue gives 0 >= 0 and is busy too.
        if ((w0 & Q_FLAG) || (w1 >> 24) >= count)
            return CELL_SYNC_ERROR_BUSY;
        // The oldest element lies count slots behind the write index. With depth 4, write index 1
        // and count 3, (4 + 1 - 3) % 4 = 2, and the elements are in slots 2, 3 and 0. Adding the
        // depth first keeps the subtraction from going below zero.
        index = (g.depth + (w0 & Q_FIELD) - count) % g.depth;
        // A peek takes the flag as well, so no pop can release the slot while it is being copied.
        cell_sync_store_be32(q + Q_W0, w0 | Q_FLAG);
        // The write index stays as it is: lowering the count alone moves the oldest position
        // forward. The top byte of w1 is kept for a push in progress.
        if (remove)
            cell_sync_store_be32(q + Q_W1, (w1 & ~Q_FIELD) | (count - 1));
        cell_sync_lockline::notify(q);
    }
    const bool copied = cell_sync_copy_coherent(dst, g.buffer + static_cast<uint64_t>(index) * g.size, g.size);
    queue_flag_clear(q, Q_W0);
    if (cell_sync_sw().qtrace)
        host_log(lv2_log_syncq, "%s q=0x%08X pos=%u\n", remove ? "pop " : "peek", q, index);
    return copied ? 0 : CELL_SYNC_ERROR_NULL_POINTER;
}

// Repeats a try call until it answers something other than BUSY. There is no timeout, and errors
// such as INVAL for a queue of depth 0 come back at once.
template <typename Try>
uint32_t queue_blocking(Try attempt)
{
    for (;;) {
        for (int i = 0; i < k_queue_tries; ++i) {
            const uint32_t rc = attempt();
            if (rc != CELL_SYNC_ERROR_BUSY)
                return rc;
        }
        std::this_thread::yield();
    }
}

// Takes an in-progress flag at `word` for Clear, waiting while another holds it.
void queue_flag_take(uint32_t q, uint32_t word)
{
    for (;;) {
        {
            // The inner block ends the hold on the lock line before the yield; otherwise the
            // thread that owns the flag could not take the line to clear it.
            cell_sync_lockline line;
            const uint32_t w = cell_sync_load_be32(q + word);
            if (!(w & Q_FLAG)) {
                cell_sync_store_be32(q + word, w | Q_FLAG);
                cell_sync_lockline::notify(q);
                return;
            }
        }
        std::this_thread::yield();
    }
}

// Lock-free queue words (host order).
constexpr uint32_t LF_HEAD = 0, LF_TAIL = 4, LF_COUNT = 8, LF_DEPTH = 12, LF_SIZE = 16, LF_BUFFER = 24,
                   LF_DIRECTION = 32, LF_SPIN = 36;

// A guest word of the lock-free queue without a byte swap, unlike the big-endian words of the
// queue above.
std::atomic_ref<uint32_t> lf(uint32_t q, uint32_t off)
{
    return cell_sync_word<uint32_t>(q + off);
}

uint32_t check_lfqueue(uint64_t r3, uint64_t r4)
{
    if (const uint32_t bad = cell_sync_check_object(lo32(r3), 8, CELL_SYNC_LFQUEUE_BYTES))
        return bad;
    return lo32(r4) ? 0 : CELL_SYNC_ERROR_NULL_POINTER;
}

bool lf_spin_try(uint32_t q)
{
    // A failed exchange writes the value it found into its expected argument, so each try starts
    // from a fresh 0.
    uint32_t free = 0;
    return lf(q, LF_SPIN).compare_exchange_strong(free, 1);
}

void lf_spin_take(uint32_t q)
{
    cell_sync_spin_until([&] { return lf_spin_try(q); });
}

// Only the holder may call this. The store also publishes the index and count changes made while
// the word was held.
void lf_spin_release(uint32_t q)
{
    lf(q, LF_SPIN).store(0);
}

// Returns a 64-bit address, so that an index and size reaching past the guest space are refused by
// cell_sync_copy instead of wrapping.
uint64_t lf_slot(uint32_t q, uint32_t index)
{
    const uint32_t buf = lo32(cell_sync_word<uint64_t>(q + LF_BUFFER).load(std::memory_order_relaxed));
    return buf + static_cast<uint64_t>(index) * lf(q, LF_SIZE).load(std::memory_order_relaxed);
}

// The index after i in a queue of the object's depth (0 for a queue never initialised).
uint32_t lf_step(uint32_t q, uint32_t i)
{
    const uint32_t depth = lf(q, LF_DEPTH).load();
    // With depth 4, index 3 steps to 0. The test for 0 avoids a division by zero.
    return depth ? (i + 1) % depth : 0;
}

// With the spin word held and room in the queue: stores the element at the tail.
uint32_t lf_push_held(uint32_t q, uint32_t src)
{
    const uint32_t tail = lf(q, LF_TAIL).load();
    const bool copied = cell_sync_copy(lf_slot(q, tail), src, lf(q, LF_SIZE).load(std::memory_order_relaxed));
    // The helper finishes the whole operation, spin word included, so callers return its result
    // directly and must not release again.
    lf(q, LF_TAIL).store(lf_step(q, tail));
    lf(q, LF_COUNT).fetch_add(1);
    lf_spin_release(q);
    return copied ? 0 : CELL_SYNC_ERROR_NULL_POINTER;
}

// With the spin word held and an element in the queue: takes it from the head.
uint32_t lf_pop_held(uint32_t q, uint32_t dst)
{
    const uint32_t head = lf(q, LF_HEAD).load();
    const bool copied = cell_sync_copy(dst, lf_slot(q, head), lf(q, LF_SIZE).load(std::memory_order_relaxed));
    lf(q, LF_HEAD).store(lf_step(q, head));
    // Lowered only after the element has been copied out, since a lower count is what lets waiting
    // pushers go on.
    lf(q, LF_COUNT).fetch_sub(1);
    lf_spin_release(q);
    return copied ? 0 : CELL_SYNC_ERROR_NULL_POINTER;
}

// Also used without the spin word, where the answer is only a hint and must be tested again once
// the word is held. A depth of 0 reads as full.
bool lf_full(uint32_t q)
{
    return lf(q, LF_COUNT).load() >= lf(q, LF_DEPTH).load();
}

bool lf_empty(uint32_t q)
{
    return lf(q, LF_COUNT).load() == 0;
}

// Stores one of the lock-free queue's fields, big-endian, at r4.
uint64_t lf_get(uint64_t r3, uint64_t r4, uint32_t off)
{
    if (const uint32_t bad = check_lfqueue(r3, r4))
        return bad;
    return vm_plain_result32(lo32(r4), lf(lo32(r3), off).load()) ? 0 : CELL_SYNC_ERROR_NULL_POINTER;
}

} // namespace

uint64_t cellSyncQueueInitialize(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t,
                                 uint64_t)
{
    const uint32_t q = lo32(r3);
    const uint32_t buf = lo32(r4);
    const uint32_t size = lo32(r5);
    const uint32_t depth = lo32(r6);
    // A null buffer is accepted only for elements of 0 bytes.
    if (q == 0 || (buf == 0 && size != 0))
        return CELL_SYNC_ERROR_NULL_POINTER;
    // The depth must fit the 24-bit field, because the count can rise as far as the depth without
    // touching the flag.
    if (size % 16 != 0 || depth == 0 || depth > Q_FIELD)
        return CELL_SYNC_ERROR_INVAL;
    if (buf % 16 != 0 || q % 32 != 0)
        return CELL_SYNC_ERROR_ALIGN;
    // The product is taken in 64 bits: 0x10000 bytes times 0x10000 elements would be 0 in 32 bits
    // and pass.
    if (!vm_span(buf, static_cast<uint64_t>(size) * depth))
        return CELL_SYNC_ERROR_INVAL;
    vm_rt::vm_write32(q + Q_SIZE, size);
    vm_rt::vm_write32(q + Q_DEPTH, depth);
    vm_rt::vm_write64(q + Q_BUFFER, buf);
    vm_rt::vm_write64(q + Q_RESERVED, 0);
    // One 64-bit store clears w0 and w1 together, leaving the queue empty with neither flag set.
    vm_rt::vm_write64(q + Q_W0, 0);
    if (cell_sync_sw().qtrace)
        host_log(lv2_log_syncq, "init q=0x%08X buf=0x%08X size=%u depth=%u\n", q, buf, size, depth);
    return 0;
}

uint64_t cellSyncQueueTryPush(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (const uint32_t bad = check_queue(r3, r4))
        return bad;
    return queue_try_push(lo32(r3), lo32(r4));
}

uint64_t cellSyncQueuePush(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (const uint32_t bad = check_queue(r3, r4))
        return bad;
    return queue_blocking([&] { return queue_try_push(lo32(r3), lo32(r4)); });
}

uint64_t cellSyncQueueTryPop(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (const uint32_t bad = check_queue(r3, r4))
        return bad;
    return queue_try_take(lo32(r3), lo32(r4), true);
}

uint64_t cellSyncQueuePop(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (const uint32_t bad = check_queue(r3, r4))
        return bad;
    return queue_blocking([&] { return queue_try_take(lo32(r3), lo32(r4), true); });
}

// Waits while the queue is empty, like Pop, but leaves the count as it was, so the next take
// returns the same element.
uint64_t cellSyncQueuePeek(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (const uint32_t bad = check_queue(r3, r4))
        return bad;
    return queue_blocking([&] { return queue_try_take(lo32(r3), lo32(r4), false); });
}

uint64_t cellSyncQueueSize(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (const uint32_t bad = check_queue(r3, r4))
        return bad;
    // Read without the lock line, so it is a snapshot: it includes an element still being pushed
    // and leaves out one still being popped.
    const uint32_t count = cell_sync_load_be32(lo32(r3) + Q_W1) & Q_FIELD;
    return vm_rt_checked32(lo32(r4), count) ? 0 : CELL_SYNC_ERROR_NULL_POINTER;
}

uint64_t cellSyncQueueClear(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t q = lo32(r3);
    if (const uint32_t bad = cell_sync_check_object(q, 32, CELL_SYNC_QUEUE_BYTES))
        return bad;
    // Pushers and poppers that come while both flags are held see busy.
    queue_flag_take(q, Q_W0);
    // Every Clear takes w0 before w1, and pushes and takes hold a single flag each, so two callers
    // cannot wait on each other.
    queue_flag_take(q, Q_W1);
    cell_sync_lockline line;
    // These stores reset the index and count and drop both flags at once; one hold of the line
    // keeps others from seeing only half of it.
    cell_sync_store_be32(q + Q_W0, 0);
    cell_sync_store_be32(q + Q_W1, 0);
    cell_sync_lockline::notify(q);
    return 0;
}

uint64_t cellSyncLFQueueInitialize(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t,
                                   uint64_t, uint64_t)
{
    if (const uint32_t bad = check_lfqueue(r3, r4))
        return bad;
    const uint32_t q = lo32(r3);
    const uint32_t buf = lo32(r4);
    const uint32_t size = lo32(r5);
    const uint32_t depth = lo32(r6);
    const uint32_t direction = lo32(r7);
    if (size == 0 || depth == 0)
        return CELL_SYNC_ERROR_INVAL;
    uint8_t* elements = vm_span(buf, static_cast<uint64_t>(size) * depth);
    if (!elements)
        return CELL_SYNC_ERROR_INVAL;
    // Clearing the spin word here frees it whatever it held, so no other thread may be using the
    // queue during Initialize.
    for (uint32_t off : {LF_HEAD, LF_TAIL, LF_COUNT, LF_SPIN})
        lf(q, off).store(0);
    lf(q, LF_DEPTH).store(depth);
    lf(q, LF_SIZE).store(size);
    cell_sync_word<uint64_t>(q + LF_BUFFER).store(buf);
    // Stored as given, without a check; in these handlers it is only handed back by GetDirection.
    lf(q, LF_DIRECTION).store(direction);
    std::memset(elements, 0, static_cast<size_t>(size) * depth);
    host_log(lv2_log_cellsync, "LFQueueInitialize(size=%u, depth=%u, dir=%u)\n", size, depth, direction);
    return 0;
}

uint64_t cellSyncLFQueuePush(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (const uint32_t bad = check_lfqueue(r3, r4))
        return bad;
    const uint32_t q = lo32(r3);
    for (;;) {
        // The wait is done without the spin word, so that a popper can take it and make room.
        cell_sync_spin_until([&] { return !lf_full(q); });
        lf_spin_take(q);
        // Tested again because several pushers may have seen the same free slot. With depth 4 and
        // count 3, the first one in makes it 4 and the next must go back to waiting.
        if (!lf_full(q))
            return lf_push_held(q, lo32(r4));
        lf_spin_release(q);
    }
}

uint64_t cellSyncLFQueueTryPush(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (const uint32_t bad = check_lfqueue(r3, r4))
        return bad;
    const uint32_t q = lo32(r3);
    if (lf_full(q))
        return CELL_SYNC_ERROR_LFQ_FULL;
    // BUSY means another thread holds the spin word, which says nothing about room; a full queue
    // has its own code.
    if (!lf_spin_try(q))
        return CELL_SYNC_ERROR_BUSY;
    if (lf_full(q)) {
        lf_spin_release(q);
        return CELL_SYNC_ERROR_LFQ_FULL;
    }
    return lf_push_held(q, lo32(r4));
}

uint64_t cellSyncLFQueuePop(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (const uint32_t bad = check_lfqueue(r3, r4))
        return bad;
    const uint32_t q = lo32(r3);
    for (;;) {
        cell_sync_spin_until([&] { return !lf_empty(q); });
        lf_spin_take(q);
        if (!lf_empty(q))
            return lf_pop_held(q, lo32(r4));
        // Released before waiting again: a pusher needs the word to add the element this loop
        // waits for.
        lf_spin_release(q);
    }
}

uint64_t cellSyncLFQueueTryPop(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (const uint32_t bad = check_lfqueue(r3, r4))
        return bad;
    const uint32_t q = lo32(r3);
    if (lf_empty(q))
        return CELL_SYNC_ERROR_LFQ_EMPTY;
    if (!lf_spin_try(q))
        return CELL_SYNC_ERROR_BUSY;
    // Another popper may have taken the last element between the first test and the spin word.
    if (lf_empty(q)) {
        lf_spin_release(q);
        return CELL_SYNC_ERROR_LFQ_EMPTY;
    }
    return lf_pop_held(q, lo32(r4));
}

uint64_t cellSyncLFQueueGetDirection(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                     uint64_t)
{
    return lf_get(r3, r4, LF_DIRECTION);
}

uint64_t cellSyncLFQueueDepth(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return lf_get(r3, r4, LF_DEPTH);
}

uint64_t cellSyncLFQueueSize(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    // The number of elements held, not the bytes per element, and read without the spin word.
    return lf_get(r3, r4, LF_COUNT);
}

uint64_t cellSyncLFQueueClear(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t q = lo32(r3);
    if (const uint32_t bad = cell_sync_check_object(q, 8, CELL_SYNC_LFQUEUE_BYTES))
        return bad;
    // Waits for a push or pop in progress to finish, so its index and count updates cannot land
    // after the reset.
    lf_spin_take(q);
    // Depth, element size, buffer and direction stay, so the queue is usable at once; the old
    // element bytes are left in place.
    for (uint32_t off : {LF_HEAD, LF_TAIL, LF_COUNT})
        lf(q, off).store(0);
    lf_spin_release(q);
    return 0;
}
