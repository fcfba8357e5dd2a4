// The score library beside baselines doing the same work:
// - a synchronous RecordScore against our stand-in on loopback (the record
//   body, the frame, the relay pump and the readable wait, the stand-in's
//   answer) vs a raw TCP exchange of the same sizes with an echo thread;
// - a 100-entry ranking answer applied into guest arrays (the answer walked
//   in place, the rank data and comments built, both arrays stored) vs the
//   same records built in host memory and stored with one
//   vm_rt_checked_store_bytes per array.
#include "runtime/host/host_env.h"
#include "runtime/host/host_socket.h"
#include "runtime/host/host_state.h"
#include "runtime/net/np_online.h"
#include "runtime/net/np_score.h"
#include "runtime/net/np_score_probe.h"
#include "runtime/net/relm_connection.h"
#include "runtime/net/relm_wire.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"
#include "tools/relm_standin/relm_standin.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Times the score library in two pairs, each a library path beside a hand-written baseline fed the
// same score or entries. The first pair measures a full round trip, so each side runs a second
// thread that answers while the benchmark thread waits. The second pair uses no network: a
// ready-made ranking answer goes through the probe functions, and its baseline writes the same
// fields into the same guest arrays. Library state and environment variables outlive a benchmark,
// so the library runs reset the state at both ends and the online one also clears its variables.
constexpr uint32_t kCommId = 0x00B00000;
constexpr uint32_t kRanks = 0x00B10000;
constexpr uint32_t kComments = 0x00B20000;
constexpr int64_t kScore = 123456;

void set_online(uint16_t port)
{
    const std::string at = "127.0.0.1:" + std::to_string(port);
    host_setenv("PS3_NET_ONLINE", "1");
    host_setenv("RELM_SERVER", at.c_str());
    host_setenv("PS3_NP_ONLINE_ID", "Bench");
    ps3_env_reset_for_tests();
}

void set_offline()
{
    host_unsetenv("PS3_NET_ONLINE");
    host_unsetenv("RELM_SERVER");
    host_unsetenv("PS3_NP_ONLINE_ID");
    ps3_env_reset_for_tests();
}

void BM_NpScoreRecordScoreSync(benchmark::State& state)
{
    if (!vm_base && !alloc_guest_vm()) {
        state.SkipWithError("no guest space");
        return;
    }
    host_state_reset_floor(host_floor::firmware);
    relm_standin server;
    relm_standin_options opt;
    // Port 0 lets the system pick a free port, which is why server.port() is read only after
    // start().
    opt.bind = host_sockaddr4_loopback(0);
    server.start(opt);
    std::atomic<bool> stop{false};
    // The thread captures server and stop by reference, so it must be joined before either leaves
    // scope. The flag is tested between steps, so a stop takes effect once the current step
    // returns.
    std::thread serve([&] {
        while (!stop.load())
            server.step(5);
    });
    set_online(server.port());
    // Ten bytes are the nine characters and the closing zero.
    std::memcpy(vm_base + kCommId, "NPWR99999", 10);
    const uint64_t title = sceNpScoreCreateTitleCtx(kCommId, 0, 0, 0, 0, 0, 0, 0);
    const uint64_t trans = sceNpScoreCreateTransactionCtx(title, 0, 0, 0, 0, 0, 0, 0);
    // There is no return here on purpose: after SkipWithError the loop below runs no iterations
    // and control still reaches the join. Returning with the thread joinable would end the
    // process.
    if (!np_relm_connected())
        state.SkipWithError("no connection");
    for (auto _ : state) {
        if (sceNpScoreRecordScore(trans, 1, kScore, 0, 0, 0, 0, 0) != 0) {
            // Once inside a range-based loop, SkipWithError does not leave it, so the break is
            // needed.
            state.SkipWithError("no answer");
            break;
        }
    }
    host_state_reset_floor(host_floor::firmware);
    set_offline();
    stop = true;
    serve.join();
}

// The same exchange without the library: the record frame out, the rank
// frame back, through a thread that answers each request as it arrives.
void BM_RawTcpExchangeOfTheSameSizes(benchmark::State& state)
{
    relm_score_record r;
    r.board = 1;
    r.score = kScore;
    const relm_bytes body = relm_score_record_build(r);
    relm_bytes request, answer;
    relm_frame_write(request, RELM_RECORD_SCORE, 2, body.data(), body.size());
    const relm_bytes rank = relm_u32_build(1);
    relm_frame_write(answer, RELM_SCORE_RECORDED, 2, rank.data(), rank.size());
    const int l = host_socket_tcp();
    host_socket_bind(l, host_sockaddr4_loopback(0));
    host_socket_listen(l, 1);
    host_sockaddr4 at;
    host_socket_local_addr(l, &at);
    const int c = host_socket_tcp();
    host_socket_connect(c, at, 1000);
    host_socket_set_nodelay(c, true);
    // Connect and accept can run one after the other on this thread because the listening socket's
    // backlog completes the connection before accept is called.
    const int a = host_socket_accept(l, nullptr);
    // Both ends turn off send coalescing, so small frames leave at once and the timing holds no
    // wait for an acknowledgement.
    host_socket_set_nodelay(a, true);
    std::thread echo([&] {
        std::vector<uint8_t> buf(request.size());
        for (;;) {
            size_t got = 0;
            // TCP may deliver a frame in pieces, so bytes are gathered until a whole request is
            // in; one answer then goes out per request.
            while (got < buf.size()) {
                const int64_t n = host_socket_recv(a, buf.data() + got, buf.size() - got);
                if (n <= 0)
                    return;
                got += static_cast<size_t>(n);
            }
            host_socket_send(a, answer.data(), answer.size());
        }
    });
    std::vector<uint8_t> in(answer.size());
    for (auto _ : state) {
        host_socket_send(c, request.data(), request.size());
        size_t got = 0;
        while (got < in.size()) {
            const int64_t n = host_socket_recv(c, in.data() + got, in.size() - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        benchmark::DoNotOptimize(in.data());
    }
    // Closing the client end makes the echo thread's recv return 0 or less, which is its only way
    // out, so this must precede the join. Socket a is closed after the join because the thread
    // still uses it.
    host_socket_close(c);
    echo.join();
    host_socket_close(a);
    host_socket_close(l);
}

// Entry i has rank i and score 100000 - i, so scores fall from 99999 at rank 1 to 99900 at rank
// 100, in ranking order. Names grow from Player1 to Player100.
relm_ranking hundred_entries()
{
    relm_ranking r;
    r.total = 1000;
    for (uint32_t i = 1; i <= 100; ++i)
        r.entries.push_back({i, "Player" + std::to_string(i), 100000 - i, "a comment of some length", 1700000000 + i});
    return r;
}

void BM_NpScoreRankingAnswerIntoGuestArrays(benchmark::State& state)
{
    if (!vm_base && !alloc_guest_vm()) {
        state.SkipWithError("no guest space");
        return;
    }
    host_state_reset_floor(host_floor::firmware);
    const uint64_t title = sceNpScoreCreateTitleCtx(0, 0, 0, 0, 0, 0, 0, 0);
    const uint32_t trans = static_cast<uint32_t>(sceNpScoreCreateTransactionCtx(title, 0, 0, 0, 0, 0, 0, 0));
    relm_bytes payload = relm_ranking_build(hundred_entries());
    relm_msg m;
    m.type = RELM_RANKING;
    m.id = 2;
    // The message only points at the bytes, so payload has to stay alive and unchanged throughout
    // the loop.
    m.payload = payload.data();
    m.len = static_cast<uint32_t>(payload.size());
    for (auto _ : state) {
        // Each pass begins a new request and hands its tag to the answer handler, so every
        // iteration applies the full answer.
        void* tag = np_score_probe_begin_ranking(trans, kRanks, kComments, 100, false);
        np_score_probe_on_ranking(tag, &m);
    }
    // Reads the rank at offset 88 of the last record, index 99, which must be 100. This shows that
    // the whole array was reached, not just its start.
    if (vm_checked_load32(kRanks + 99 * NP_SCORE_RANK_DATA_BYTES + 88) != 100)
        state.SkipWithError("the answer did not land");
    state.SetItemsProcessed(state.iterations() * 100);
    host_state_reset_floor(host_floor::firmware);
}

// The same records built from the parsed entries in host memory and stored
// with one checked store per array.
void BM_HostBuiltRecordsAndOneStore(benchmark::State& state)
{
    if (!vm_base && !alloc_guest_vm()) {
        state.SkipWithError("no guest space");
        return;
    }
    const relm_ranking r = hundred_entries();
    // Static arrays keep these buffers off the stack, and as true arrays they let sizeof give the
    // full byte count for the stores below.
    static uint8_t ranks[100 * NP_SCORE_RANK_DATA_BYTES];
    static uint8_t comments[100 * NP_SCORE_COMMENT_BYTES];
    for (auto _ : state) {
        for (uint32_t i = 0; i < 100; ++i) {
            const relm_rank_entry& e = r.entries[i];
            uint8_t* out = ranks + i * NP_SCORE_RANK_DATA_BYTES;
            // Clearing first supplies the zero after each name, since the copies below take only
            // the characters, and blanks the fields that are not written.
            std::memset(out, 0, NP_SCORE_RANK_DATA_BYTES);
            std::memcpy(out, e.online_id.data(), e.online_id.size());
            std::memcpy(out + 36, e.online_id.data(), e.online_id.size());
            vm_put_be32(out + 88, e.rank);
            vm_put_be32(out + 92, e.rank);
            vm_put_be32(out + 96, e.rank);
            vm_put_be64(out + 104, static_cast<uint64_t>(e.score));
            // The date is in seconds and the record wants microseconds from another epoch: entry
            // 1, at 1700000001, becomes 1700000001000000 plus the offset of 1970.
            vm_put_be64(out + 120, e.date * 1000000 + NP_SCORE_TICKS_AT_1970);
        }
        std::memset(comments, 0, sizeof comments);
        for (uint32_t i = 0; i < 100; ++i)
            std::memcpy(comments + i * NP_SCORE_COMMENT_BYTES, r.entries[i].comment.data(), r.entries[i].comment.size());
        vm_rt_checked_store_bytes(kRanks, ranks, sizeof ranks);
        vm_rt_checked_store_bytes(kComments, comments, sizeof comments);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

} // namespace

BENCHMARK(BM_NpScoreRecordScoreSync);
BENCHMARK(BM_RawTcpExchangeOfTheSameSizes);
BENCHMARK(BM_NpScoreRankingAnswerIntoGuestArrays);
BENCHMARK(BM_HostBuiltRecordsAndOneStore);
