// Several threads opening, using and closing video decoders, demuxers and
// movie players at once: no two threads ever hold one record, and each sees
// only its own AUs and pictures (run under ThreadSanitizer in CI).
#include "runtime/media/cell_dmux.h"
#include "runtime/media/cell_pamf.h"
#include "runtime/media/cell_sail.h"
#include "runtime/media/cell_vdec.h"
#include "runtime/media/vdec_picture.h"
#include "runtime/media/vdec_sequence.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/vm/vm_guest_words.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/pamf_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kThreads = 6, kRounds = 150;
constexpr uint32_t kArea = 0x01000000, kStride = 0x10000;   // each thread's own guest memory

// Each thread's scratch: its records at +0, AU bytes at +0x100, picture at +0x1000.
uint32_t scratch(uint32_t t)
{
    return kArea + t * kStride;
}

// Claims `slot` for thread t+1; false when another thread holds it.
bool claim(std::atomic<uint32_t>* owners, uint32_t slot, uint32_t t)
{
    uint32_t free = 0;
    return owners[slot].compare_exchange_strong(free, t + 1);
}

class MovieStress : public GuestMemoryTest {};

TEST_F(MovieStress, DecodersAndDemuxersNeverShareARecord)
{
    std::atomic<uint32_t> vdec_owner[CELL_VDEC_DECODERS + 1] = {}, dmux_owner[CELL_DMUX_DEMUXERS] = {},
                          es_owner[CELL_DMUX_ES] = {};
    std::atomic<uint32_t> shared{0}, wrong{0}, opened{0};
    // A 16 x 16 MPEG-2 sequence header: the pictures stay small.
    const uint8_t au[8] = {0, 0, 1, 0xB3, 0x01, 0x00, 0x10, 0x24};
    for (uint32_t t = 0; t < kThreads; ++t) {
        poke_bytes(scratch(t) + 0x100, au, sizeof au);
        poke_be32(scratch(t) + 0x00, VDEC_CODEC_MPEG2);   // the decoder type, the demuxer type
    }
    auto worker = [&](uint32_t t) {
        const uint32_t s = scratch(t);
        for (uint32_t round = 0; round < kRounds; ++round) {
            // A video decoder: open, decode this thread's AU, take its picture, close.
            if (cellVdecOpen(s, 0, 0, s + 0x10, 0, 0, 0, 0) == 0) {
                const uint32_t h = vm_checked_load32(s + 0x10);
                if (!claim(vdec_owner, h, t)) {
                    ++shared;
                } else {
                    ++opened;
                    vm_rt_checked32(s + 0x20, s + 0x100);
                    vm_rt_checked32(s + 0x24, sizeof au);
                    vm_rt_checked64(s + 0x28, uint64_t{t} << 32 | round);
                    cellVdecDecodeAu(h, 0, s + 0x20, 0, 0, 0, 0, 0);
                    cellVdecGetPicItem(h, s + 0x40, 0, 0, 0, 0, 0, 0);
                    const uint32_t item = vm_checked_load32(s + 0x40);
                    if (item == 0 || vm_checked_load32(item + 4) != s + 0x100 ||
                        vm_checked_load64(item + 0x10) != (uint64_t{t} << 32 | round))
                        ++wrong;
                    vm_rt_checked32(s + 0x50, VDEC_FORMAT_RGBA);
                    if (cellVdecGetPicture(h, s + 0x50, s + 0x1000, 0, 0, 0, 0, 0) != 0)
                        ++wrong;
                    vdec_owner[h].store(0);
                    cellVdecClose(h, 0, 0, 0, 0, 0, 0, 0);
                }
            }
            // A demuxer with one ES: this thread's chunk comes back as its AU.
            if (cellDmuxOpen(s, 0, 0, 0, s + 0x60, 0, 0, 0) == 0) {
                const uint32_t d = vm_checked_load32(s + 0x60);
                if (!claim(dmux_owner, d, t)) {
                    ++shared;
                    continue;
                }
                if (cellDmuxEnableEs(d, s, 0, 0, 0, s + 0x64, 0, 0) == 0) {
                    const uint32_t es = vm_checked_load32(s + 0x64);
                    if (!claim(es_owner, es, t)) {
                        ++shared;
                    } else {
                        cellDmuxSetStream(d, s + 0x100 + round, 8, 0, 0, 0, 0, 0);
                        if (cellDmuxGetAu(es, s + 0x68, 0, 0, 0, 0, 0, 0) != 0 ||
                            vm_checked_load32(vm_checked_load32(s + 0x68)) != s + 0x100 + round)
                            ++wrong;
                        es_owner[es].store(0);
                        cellDmuxDisableEs(es, 0, 0, 0, 0, 0, 0, 0);
                    }
                }
                dmux_owner[d].store(0);
                cellDmuxClose(d, 0, 0, 0, 0, 0, 0, 0);
            }
        }
    };
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < kThreads; ++t)
            threads.emplace_back(worker, t);
        for (std::thread& th : threads)
            th.join();
    });
    EXPECT_EQ(shared.load(), 0u);
    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_GT(opened.load(), 0u);
}

// Readers and players keyed by the title's structures: each thread's own key
// keeps its own record.
TEST_F(MovieStress, ReadersAndPlayersKeepTheirKeys)
{
    std::atomic<uint32_t> wrong{0}, players{0};
    std::vector<std::vector<uint8_t>> files;
    for (uint32_t t = 0; t < kThreads; ++t) {
        files.push_back(pamf_builder().mux_rate(1000 + t).avc(16, 16).bytes());
        poke_bytes(scratch(t) + 0x1000, files[t].data(), files[t].size());
    }
    auto worker = [&](uint32_t t) {
        const uint32_t s = scratch(t);
        for (uint32_t round = 0; round < kRounds; ++round) {
            if (cellPamfReaderInitialize(s, s + 0x1000, files[t].size(), 0, 0, 0, 0, 0) != 0 ||
                cellPamfReaderGetMuxRateBound(s, 0, 0, 0, 0, 0, 0, 0) != 1000 + t)
                ++wrong;
            // Four players for six threads: a full table is an answer, not a fault.
            const uint64_t rc = cellSailPlayerInitialize2(s + 0x2000, 0, 0, 0, 0, 0, 0, 0);
            if (rc == 0) {
                ++players;
                cellSailPlayerBoot(s + 0x2000, 0, 0, 0, 0, 0, 0, 0);
                if (cellSailPlayerGetState(s + 0x2000, s + 0x3000, 0, 0, 0, 0, 0, 0) != 0 ||
                    vm_checked_load32(s + 0x3000) != 2)
                    ++wrong;
                cellSailPlayerFinalize(s + 0x2000, 0, 0, 0, 0, 0, 0, 0);
            } else if (rc != CELL_SAIL_ERROR_FULL) {
                ++wrong;
            }
        }
    };
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < kThreads; ++t)
            threads.emplace_back(worker, t);
        for (std::thread& th : threads)
            th.join();
    });
    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_GT(players.load(), 0u);
}

} // namespace
