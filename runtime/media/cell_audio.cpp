// cellAudio's entry points, its initialisation and quit, and the mixing
// thread's pacing and delivery.
#include "runtime/host/host_audio_device.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/media/cell_audio_state.h"
#include "runtime/media/media_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The mixing thread adds to these. Underruns and drops are plain statistics, hence relaxed;
// `blocks` is raised with release order after a block is mixed, submitted and announced, so a
// reader that acquires the new count sees that work done.
cell_audio_counters g_audio_counters;

namespace {

struct audio_switches {
    host_switch buf_ms{"PS3_AUDIO_BUF_MS", host_switch_kind::integer, host_floor::firmware, "60",
                       "the host audio buffer in milliseconds, 10 to 500; read at each open"};
    host_switch mute{"PS3_MUTE", host_switch_kind::flag, host_floor::firmware, "off",
                     "the mixed sound goes to the host device as silence"};
    host_switch rate{"AUDIO_RATE", host_switch_kind::flag, host_floor::firmware, "off",
                     "prints every 5 seconds the mixed blocks per second, the silent share and the gaps in each port"};
    host_switch no_audio{"PS3_NO_AUDIO", host_switch_kind::flag, host_floor::firmware, "off",
                         "the audio library reports no audio at Init"};
};
HOST_SWITCHES(audio_switches) s_sw;

constexpr uint64_t LATE_RESTART_NS = 50000000;   // a schedule this far behind restarts at now
constexpr uint32_t DEFAULT_BUF_MS = 60;
constexpr uint32_t DEFAULT_QUIT_WAIT_MS = 2000;

// The mixing thread's own record: it owns the device and closes it when its
// loop ends, so a Quit that gives up waiting frees nothing the thread uses.
struct mixer {
    // Set by Init before the thread exists, cleared by Quit, and polled by the thread between
    // blocks and after each wait.
    std::atomic<bool> running{false};
    // Null when no device could be opened. Once the thread runs, only the thread touches it.
    host_audio_device* device = nullptr;
    host_thread* thread = nullptr;
};

struct audio_library {
    std::atomic<uint8_t> initialized{0};
    std::atomic<uint64_t> start_us{0};
    // One key for each CreateNotifyEventQueue call that gets past its address checks; a call that
    // fails later still uses its key up.
    std::atomic<uint64_t> next_key{0x8000000000000001ull};
    host_log_first config_logs{24};
    std::atomic<uint32_t> quit_wait_ms{DEFAULT_QUIT_WAIT_MS};
    std::mutex init_lock;   // Init and Quit, one at a time
    mixer* current = nullptr;   // the mixer of this initialisation
    // While this is set, Init starts no new mixer.
    mixer* stuck = nullptr;     // a mixer a Quit gave up waiting for
    // Left and right for each frame. It belongs to the library and not to a mixer, so two mixing
    // threads at once would write over each other's blocks.
    float mix_buffer[2 * CELL_AUDIO_BLOCK_FRAMES] = {};
};

audio_library s_lib;
audio_state s_state;

bool initialized()
{
    // Pairs with the release stores at the end of Init and Quit: a caller that sees 1 also sees
    // what Init set up.
    return s_lib.initialized.load(std::memory_order_acquire) != 0;
}

uint32_t buffer_ms()
{
    const char* v = s_sw.buf_ms.live();
    // atoi gives 0 for text without a number, so that falls back to 60 just as an out-of-range 5
    // or 600 does.
    const int ms = v ? std::atoi(v) : 0;
    return ms >= 10 && ms <= 500 ? static_cast<uint32_t>(ms) : DEFAULT_BUF_MS;
}

void push_notify_events()
{
    // Runs on the mixing thread without the state lock, relying on the slots' atomics. The queue
    // is looked up by key for every block, so a key whose queue does not exist, or no longer
    // exists, is passed over.
    for (const audio_notify_slot& slot : s_state.notify) {
        if (!slot.in_use.load(std::memory_order_acquire))
            continue;
        const uint64_t key = slot.key.load(std::memory_order_acquire);
        if (const uint32_t id = sys_event_find_queue_by_key(key))
            sys_event_queue_push_by_id(id, key, 0, 0, 0);
    }
}

// Waits until the device has room for a block (true) or the thread is told to
// stop (false). Without a device, or when it cannot tell, the clock paces.
bool pace(mixer& m, uint64_t i, uint64_t& t0, host_log_first& query_lines)
{
    host_audio_device* d = m.device;
    const int64_t buf = host_audio_buffer_frames(d);
    while (d) {
        const int64_t queued = host_audio_queued_frames(d);
        // Falls to the clock for this block only; the next block asks the device again. The log
        // line is limited to the first few failures of a run.
        if (queued < 0) {
            if (query_lines.take())
                host_log(k_log_cell_audio_err, "queued-frames query failed -- clock pacing\n");
            break;
        }
        const int64_t room = buf - queued;
        // More is queued than the buffer should hold, so the queue length cannot pace this block
        // and the clock does.
        if (room < 0)
            break;
        if (room >= CELL_AUDIO_BLOCK_FRAMES) {
            // An almost empty queue counts as an underrun: with 2880 frames of buffer, 128 or
            // fewer still queued. The first 65 blocks, about 347 ms, are exempt because the queue
            // is still filling.
            if (i >= 65 && room >= buf - 128)
                g_audio_counters.underruns.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        host_audio_wait(d, 10);
        // Tested after each wait, so a Quit is noticed even if the device never makes room.
        if (!m.running.load(std::memory_order_acquire))
            return false;
    }
    for (;;) {
        const uint64_t now = host_clock_ns();
        // Due times come from t0 and the block number, not from the last wake-up, so oversleeping
        // does not add up.
        const uint64_t due = t0 + cell_audio_block_ns(i);
        if (now >= due) {
            // A small lag is made up by returning at once for each overdue block. Beyond 50 ms t0
            // is moved so that block i is due now: a thread that was held up for a second would
            // otherwise rush out some 187 blocks. The subtraction cannot wrap, as now is at or
            // past t0 plus the same block time.
            if (now - due > LATE_RESTART_NS)
                t0 = now - cell_audio_block_ns(i);
            return true;
        }
        host_sleep_ms(1);
        if (!m.running.load(std::memory_order_acquire))
            return false;
    }
}

void submit(host_audio_device* d, const float* block)
{
    if (!d)
        return;
    const int64_t queued = host_audio_queued_frames(d);
    // A failed query counts as an empty queue, so the block is still offered whole.
    const int64_t room = static_cast<int64_t>(host_audio_buffer_frames(d)) - (queued < 0 ? 0 : queued);
    uint32_t n = CELL_AUDIO_BLOCK_FRAMES;
    // Never waits: what does not fit is lost and counted. With 2880 frames of buffer and 2700
    // queued, 180 frames go out and 76 are dropped.
    if (room < CELL_AUDIO_BLOCK_FRAMES) {
        n = room > 0 ? static_cast<uint32_t>(room) : 0;
        g_audio_counters.dropped.fetch_add(CELL_AUDIO_BLOCK_FRAMES - n, std::memory_order_relaxed);
    }
    // Muted blocks are submitted too, so the device goes on pacing the thread.
    if (n)
        host_audio_submit(d, block, n, s_sw.mute.on());
}

// AUDIO_RATE: every 5 s the blocks per second, the silent share, the frames
// dropped, the underruns, the device buffer and the holes of ports 0 and 1.
struct rate_report {
    // The record lives on the mixing thread's stack, so it needs no lock.
    uint64_t start_ms = 0;
    uint64_t blocks = 0, silent = 0;
    uint64_t dropped = 0, underruns = 0;   // the counters at the interval's start

    void block(const float* mix, uint32_t device_frames)
    {
        const uint64_t now = host_clock_ms();
        // True only for the first block of a run; later intervals start where the last report
        // ended.
        if (blocks == 0 && start_ms == 0)
            start_ms = now;
        ++blocks;
        bool quiet = true;
        // Stops at the first sample that is not zero, so only a fully silent block is scanned to
        // its end.
        for (uint32_t k = 0; k < 2 * CELL_AUDIO_BLOCK_FRAMES && quiet; ++k)
            quiet = mix[k] == 0.0f;
        silent += quiet ? 1 : 0;
        // Checked once per block, so an interval can run past 5 s; the rates are therefore divided
        // by the measured time.
        if (now - start_ms < 5000)
            return;
        const double secs = static_cast<double>(now - start_ms) / 1000.0;
        // The counters run on, so the report shows the difference from the values kept at the
        // interval's start.
        const uint64_t d = g_audio_counters.dropped.load(std::memory_order_relaxed);
        const uint64_t u = g_audio_counters.underruns.load(std::memory_order_relaxed);
        // 187.5 is 48000 / 256. The hole counts, unlike the counters, are set back to 0 as they
        // are read.
        host_log(k_log_audio_rate,
                 "%.1f blocks/s (real time 187.5), silent %.1f%%, dropped %.0f frames/s, underruns "
                 "%llu, device buf %u, holes %u+%u\n",
                 static_cast<double>(blocks) / secs, blocks ? 100.0 * static_cast<double>(silent) / blocks : 0.0,
                 static_cast<double>(d - dropped) / secs, static_cast<unsigned long long>(u - underruns),
                 device_frames, g_audio_holes[0].exchange(0), g_audio_holes[1].exchange(0));
        *this = rate_report{now, 0, 0, d, u};
    }
};

// One pass per block: wait until it is due, mix, copy to the WAV, submit, notify, count. Init
// hands over the mixer record, which must outlive this function; mixer_reap frees it only after
// the join.
void mix_thread(void* arg)
{
    mixer& m = *static_cast<mixer*>(arg);
    uint64_t t0 = host_clock_ns();
    host_log_first query_lines{4};   // the first failures of this run
    rate_report rate;
    for (uint64_t i = 0; m.running.load(std::memory_order_acquire); ++i) {
        if (!pace(m, i, t0, query_lines))
            break;
        audio_mix_one_block(s_lib.mix_buffer);
        audio_wav_append(s_lib.mix_buffer);
        submit(m.device, s_lib.mix_buffer);
        // After the mix and the submit, so a title woken by the event finds this block already
        // dealt with.
        push_notify_events();
        if (s_sw.rate.on())
            rate.block(s_lib.mix_buffer, host_audio_buffer_frames(m.device));
        g_audio_counters.blocks.fetch_add(1, std::memory_order_release);
    }
    // Also reached when Quit has given up waiting; no block can be appended after the loop, and
    // the device is closed here because this thread owns it.
    audio_wav_fixup();
    host_audio_close(m.device);
    m.device = nullptr;
}

// Waits up to ms for a mixer's thread; true (and the record freed) when it ended.
bool mixer_reap(mixer* m, uint32_t ms)
{
    // Milliseconds to microseconds, widened first so that a long wait does not wrap. On a timeout
    // nothing is freed, as the thread still uses the record.
    if (!host_thread_join(m->thread, static_cast<int64_t>(ms) * 1000))
        return false;
    host_thread_close(m->thread);
    delete m;
    return true;
}

audio_port* open_port(uint32_t port)
{
    // The caller holds the state lock and must keep it for as long as it uses the pointer. The
    // range is tested before the array is indexed.
    if (port >= CELL_AUDIO_PORTS || !s_state.ports[port].in_use.load(std::memory_order_acquire))
        return nullptr;
    return &s_state.ports[port];
}

// Close, Start and Stop: the port is tested and changed in one hold of the lock.
template <typename F>
uint64_t port_call(const char* what, uint64_t r3, F&& change)
{
    if (!initialized())
        return CELL_AUDIO_ERROR_NOT_INIT;
    const uint32_t port = lo32(r3);
    host_log(k_log_cell_audio, "%s(port=%u)\n", what, port);
    std::lock_guard<std::mutex> g(s_state.lock);
    // A port number out of range gets the same PORT_NOT_OPEN as a closed port, unlike in
    // counter_call, which answers PARAM.
    audio_port* p = open_port(port);
    return p ? change(*p) : CELL_AUDIO_ERROR_PORT_NOT_OPEN;
}

// GetPortBlockTag and GetPortTimestamp: port and address checks, then the
// port's block count read under the lock.
template <typename F>
uint64_t counter_call(uint64_t r3, uint64_t out, F&& answer)
{
    if (!initialized())
        return CELL_AUDIO_ERROR_NOT_INIT;
    const uint32_t port = lo32(r3);
    const uint32_t ea = lo32(out);
    // These are judged before the port's state, so a null address on a closed port answers PARAM.
    if (port >= CELL_AUDIO_PORTS || ea == 0)
        return CELL_AUDIO_ERROR_PARAM;
    std::lock_guard<std::mutex> g(s_state.lock);
    audio_port* p = open_port(port);
    return p ? answer(*p, ea) : CELL_AUDIO_ERROR_PORT_NOT_OPEN;
}

// The lowest free notify slot takes the key; false when all are in use.
bool notify_add(uint64_t key)
{
    // The lock keeps two callers from taking the same slot. Duplicates are not refused: a key
    // added twice fills two slots and gets two events per block, and each removal frees one of
    // them.
    std::lock_guard<std::mutex> g(s_state.lock);
    for (audio_notify_slot& slot : s_state.notify) {
        if (slot.in_use.load(std::memory_order_relaxed))
            continue;
        slot.key.store(key, std::memory_order_relaxed);
        // Stored after the key, with release order: the mixing thread reads without the lock and
        // must not find a slot in use with its old key.
        slot.in_use.store(1, std::memory_order_release);
        return true;
    }
    return false;
}

uint32_t port_status(const audio_port& p)
{
    // 0 is closed, 1 open but not started, 2 running.
    if (!p.in_use.load(std::memory_order_acquire))
        return 0;
    return p.started.load(std::memory_order_acquire) ? 2 : 1;
}

} // namespace

audio_state& audio_shared()
{
    return s_state;
}

uint64_t cell_audio_block_ns(uint64_t i)
{
    // 256 / 48000 s = 16 / 3 ms = 16000000 / 3 ns.
    return (i / 3) * 16000000ull + (i % 3) * 16000000ull / 3;
}

uint64_t cell_audio_tag_us(uint64_t tag)
{
    // The same split in microseconds: tag 4 gives 16000 + 5333 = 21333.
    return (tag / 3) * 16000ull + (tag % 3) * 16000ull / 3;
}

// Clears the ports and notify slots, opens the device, starts the mixing thread and only then
// marks the library initialized. A missing device is no error, but a thread that cannot start is.
uint64_t cellAudioInit(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (s_sw.no_audio.on()) {
        host_log(k_log_cell_audio, "PS3_NO_AUDIO -- reporting audio unavailable\n");
        return CELL_AUDIO_ERROR_NOT_INIT;
    }
    host_log(k_log_cell_audio, "Init()\n");
    std::lock_guard<std::mutex> init_guard(s_lib.init_lock);
    if (initialized())
        return CELL_AUDIO_ERROR_ALREADY_INIT;
    // A mixer that an earlier Quit gave up on still runs: never start a second one.
    if (s_lib.stuck) {
        // Gives the old thread one more wait of the same length as Quit's; if it still runs, Init
        // fails and can be called again.
        if (!mixer_reap(s_lib.stuck, s_lib.quit_wait_ms.load())) {
            host_log(k_log_cell_audio, "WARNING: the previous mixing thread has not stopped\n");
            return CELL_AUDIO_ERROR_AUDIOSYSTEM;
        }
        s_lib.stuck = nullptr;
    }
    {
        // Relaxed stores are enough: no mixing thread runs at this point, and the one created
        // below starts after them.
        std::lock_guard<std::mutex> g(s_state.lock);
        for (audio_port& p : s_state.ports) {
            p.in_use.store(0, std::memory_order_relaxed);
            p.started.store(0, std::memory_order_relaxed);
            p.channels = p.blocks = 0;
            p.level = 0.0f;
            p.ring_size = 0;
            p.read_count = 0;
            p.ring_ea = p.read_index_ea = 0;
        }
        for (audio_notify_slot& n : s_state.notify) {
            n.in_use.store(0, std::memory_order_relaxed);
            n.key.store(0, std::memory_order_relaxed);
        }
    }
    // On the heap, because the record has to survive a Quit that stops waiting for its thread.
    auto* m = new mixer;
    char why[192] = {};
    // 60 ms at 48000 Hz are 2880 frames.
    const uint32_t buf_frames = buffer_ms() * CELL_AUDIO_RATE / 1000;
    // On failure the device is null: the mixer still runs, paced by the clock, so block counts and
    // notify events go on without sound.
    m->device = host_audio_open(CELL_AUDIO_RATE, 2, buf_frames, why, sizeof why);
    if (m->device)
        host_log(k_log_cell_audio,
                 "output on SDL's '%s' driver, %u frames buffered\n", host_audio_driver(m->device),
                 buf_frames);
    else
        host_log(k_log_cell_audio, "no audio device (%s)\n"
                 "[cellAudio] WARNING: Audio backend init failed, continuing silently\n",
                 why);
    // The zero point of the times that GetPortTimestamp answers.
    s_lib.start_us.store(host_clock_us(), std::memory_order_release);
    g_audio_counters.blocks.store(0);
    // Before the thread is created, or its loop could end on the first test.
    m->running.store(true, std::memory_order_release);
    host_thread_options opt;
    opt.name = "audio mix";
    m->thread = host_thread_create(mix_thread, m, opt);
    if (!m->thread) {
        host_log(k_log_cell_audio, "WARNING: Could not start mixing thread\n");
        // The thread that would have closed the device never ran, so it is closed here.
        host_audio_close(m->device);
        delete m;
        return CELL_AUDIO_ERROR_AUDIOSYSTEM;
    }
    // Logged here and in Quit rather than on the thread, so that the lines keep
    // their place among the title's own.
    host_log(k_log_cell_audio, "Mixing thread started\n");
    host_thread_set_priority(m->thread, host_thread_priority::above_normal);
    s_lib.current = m;
    // Last, since the other entry points refuse work until they see it.
    s_lib.initialized.store(1, std::memory_order_release);
    return 0;
}

// Stops the mixer before closing the ports. The notify slots are left alone; the next Init clears
// them.
uint64_t cellAudioQuit(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(k_log_cell_audio, "Quit()\n");
    std::lock_guard<std::mutex> init_guard(s_lib.init_lock);
    if (!initialized())
        return CELL_AUDIO_ERROR_NOT_INIT;
    mixer* m = s_lib.current;
    s_lib.current = nullptr;
    // The thread leaves at its next test of the flag, after a wait or a finished block.
    m->running.store(false, std::memory_order_release);
    if (mixer_reap(m, s_lib.quit_wait_ms.load())) {
        host_log(k_log_cell_audio, "Mixing thread stopped\n");
    } else {
        // The thread still holds its device: it closes it itself when it
        // leaves its loop, and the next Init waits for it.
        host_log(k_log_cell_audio,
                 "WARNING: the mixing thread did not stop in %u ms\n", s_lib.quit_wait_ms.load());
        s_lib.stuck = m;
    }
    {
        // Done even if the mixer is still running, so that it finds the ports closed.
        std::lock_guard<std::mutex> g(s_state.lock);
        for (audio_port& p : s_state.ports) {
            p.in_use.store(0, std::memory_order_release);
            p.started.store(0, std::memory_order_release);
            p.ring_ea = 0;
        }
    }
    s_lib.initialized.store(0, std::memory_order_release);
    return 0;
}

uint64_t cellAudioPortOpen(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (!initialized())
        return CELL_AUDIO_ERROR_NOT_INIT;
    const uint32_t param = lo32(r3);
    const uint32_t port_out = lo32(r4);
    // Two big-endian 64-bit words: the channel count, then the block count.
    const uint8_t* pp = param ? vm_span(param, 16) : nullptr;
    if (!pp || !port_out || !vm_span(port_out, 4))
        return CELL_AUDIO_ERROR_PARAM;
    const uint64_t channels = vm_be64_at(pp);
    const uint64_t blocks = vm_be64_at(pp + 8);
    host_log(k_log_cell_audio,
             "PortOpen(nChannel=%llu, nBlock=%llu)\n", static_cast<unsigned long long>(channels),
             static_cast<unsigned long long>(blocks));
    // Holds the ring size below to a few fixed values, so the product cannot overflow.
    if ((channels != 2 && channels != 8) || (blocks != 8 && blocks != 16 && blocks != 32))
        return CELL_AUDIO_ERROR_PARAM;
    std::lock_guard<std::mutex> g(s_state.lock);
    uint32_t n = 0;
    // Takes the lowest free port, so a closed number is given out again first.
    while (n < CELL_AUDIO_PORTS && s_state.ports[n].in_use.load(std::memory_order_relaxed))
        ++n;
    if (n == CELL_AUDIO_PORTS)
        return CELL_AUDIO_ERROR_PORT_FULL;
    audio_port& p = s_state.ports[n];
    // The record is whole before the port counts as open.
    p.started.store(0, std::memory_order_relaxed);
    p.channels = channels;
    p.blocks = blocks;
    p.level = 0.0f;
    p.read_count = 0;
    // A block is 256 frames of 4-byte floats, 1024 bytes per channel: 2 channels x 8 blocks are
    // 16384 bytes, 8 x 32 are 262144.
    p.ring_size = static_cast<uint32_t>(channels * blocks * 1024);
    // Each port number has its own fixed range, so a reopened port gets the same address again.
    const uint32_t base = CELL_AUDIO_PORT_BASE + n * CELL_AUDIO_PORT_SPAN;
    if (!vm_span(base, CELL_AUDIO_PORT_SPAN))
        return CELL_AUDIO_ERROR_AUDIOSYSTEM;
    vm_note_committed(base, CELL_AUDIO_PORT_SPAN);
    // A reused range still holds the last owner's sound; zeroed, it plays as silence until the
    // title writes to it.
    vm_rt_checked_zero(base, p.ring_size);
    vm_rt_checked64(base + CELL_AUDIO_READ_INDEX_OFFSET, 0);
    p.ring_ea = base;
    p.read_index_ea = base + CELL_AUDIO_READ_INDEX_OFFSET;
    // Published last, with release order: whoever sees the port open also sees the fields above.
    // It stays silent until PortStart sets `started`.
    p.in_use.store(1, std::memory_order_release);
    vm_rt_checked32(port_out, n);
    return 0;
}

uint64_t cellAudioPortClose(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    // Only the record is closed; the guest memory stays, and the next PortOpen of this number
    // clears its ring.
    return port_call("PortClose", r3, [](audio_port& p) -> uint64_t {
        p.ring_ea = 0;
        p.started.store(0, std::memory_order_release);
        p.in_use.store(0, std::memory_order_release);
        return 0;
    });
}

uint64_t cellAudioPortStart(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return port_call("PortStart", r3, [](audio_port& p) -> uint64_t {
        // A second Start is an error and changes nothing.
        if (p.started.load(std::memory_order_relaxed))
            return CELL_AUDIO_ERROR_PORT_ALREADY_RUN;
        p.started.store(1, std::memory_order_release);
        return 0;
    });
}

uint64_t cellAudioPortStop(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return port_call("PortStop", r3, [](audio_port& p) -> uint64_t {
        if (!p.started.load(std::memory_order_relaxed))
            return CELL_AUDIO_ERROR_PORT_NOT_RUN;
        // The port stays open with its ring and block count, so a later Start carries on from
        // there.
        p.started.store(0, std::memory_order_release);
        return 0;
    });
}

uint64_t cellAudioGetPortConfig(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (!initialized())
        return CELL_AUDIO_ERROR_NOT_INIT;
    const uint32_t port = lo32(r3);
    const uint32_t ea = lo32(r4);
    std::lock_guard<std::mutex> g(s_state.lock);
    audio_port* p = open_port(port);
    // Here a closed port is reported before a null address, the reverse of counter_call.
    if (!p)
        return CELL_AUDIO_ERROR_PORT_NOT_OPEN;
    if (ea == 0)
        return CELL_AUDIO_ERROR_PARAM;
    // Put together in guest byte order on the host side and then written by one checked store.
    uint8_t rec[32] = {};
    const uint32_t status = port_status(*p);
    vm_put_be32(rec + 0, p->read_index_ea);
    vm_put_be32(rec + 4, status);
    vm_put_be64(rec + 8, p->channels);
    vm_put_be64(rec + 16, p->blocks);
    vm_put_be32(rec + 24, p->ring_size);
    vm_put_be32(rec + 28, p->ring_ea);
    if (!vm_rt_checked_store_bytes(ea, rec, sizeof rec))
        return CELL_AUDIO_ERROR_PARAM;
    // Only the first 24 answers are logged, so a title that polls does not flood the log.
    if (s_lib.config_logs.take())
        host_log(k_log_cell_audio_err, "GetPortConfig(port=%u) status=%s bufEA=0x%08X ridxEA=0x%08X\n", port,
                 status == 2 ? "RUN" : "READY", p->ring_ea, p->read_index_ea);
    return 0;
}

uint64_t cellAudioPortGetStatus(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (!initialized())
        return CELL_AUDIO_ERROR_NOT_INIT;
    const uint32_t port = lo32(r3);
    const uint32_t ea = lo32(r4);
    if (port >= CELL_AUDIO_PORTS || ea == 0)
        return CELL_AUDIO_ERROR_PARAM;
    std::lock_guard<std::mutex> g(s_state.lock);
    // A closed port is no error here: it answers status 0, where GetPortConfig refuses.
    return vm_rt_checked32(ea, port_status(s_state.ports[port])) ? 0 : CELL_AUDIO_ERROR_PARAM;
}

uint64_t cellAudioGetPortBlockTag(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                                  uint64_t)
{
    return counter_call(r3, r5, [block = r4](audio_port& p, uint32_t ea) -> uint64_t {
        // At least 1, so the remainder below is always defined.
        const uint64_t b = p.blocks ? p.blocks : 1;
        if (block >= b)
            return CELL_AUDIO_ERROR_PARAM;
        // The smallest count at or after the blocks consumed at which that block is read.
        const uint64_t c = p.read_count;
        const uint64_t r = c % b;
        // With 8 blocks and 21 consumed, r is 5: block 6 comes at 22, block 5 at 21, and block 3,
        // already passed in this round, at 21 + 3 - 5 + 8 = 27. c is never below r, so the
        // subtraction cannot wrap.
        const uint64_t tag = c + block - r + (block < r ? b : 0);
        return vm_rt_checked64(ea, tag) ? 0 : CELL_AUDIO_ERROR_PARAM;
    });
}

uint64_t cellAudioGetPortTimestamp(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                                   uint64_t)
{
    return counter_call(r3, r5, [tag = r4](audio_port& p, uint32_t ea) -> uint64_t {
        // The current count itself is accepted; only tags beyond it are unknown.
        if (tag > p.read_count)
            return CELL_AUDIO_ERROR_TAG_NOT_FOUND;
        // Computed from the block length, not recorded when the block was read: tag 375 is always
        // 2000000 us after Init.
        const uint64_t stamp = s_lib.start_us.load(std::memory_order_acquire) + cell_audio_tag_us(tag);
        return vm_rt_checked64(ea, stamp) ? 0 : CELL_AUDIO_ERROR_PARAM;
    });
}

uint64_t cellAudioCreateNotifyEventQueue(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                         uint64_t)
{
    if (!initialized())
        return CELL_AUDIO_ERROR_NOT_INIT;
    const uint32_t id_ea = lo32(r3);
    const uint32_t key_ea = lo32(r4);
    host_log(k_log_cell_audio, "CreateNotifyEventQueue(id_ea=0x%08X key_ea=0x%08X)\n", id_ea, key_ea);
    // Both addresses are tested before the queue is made, so a bad one leaves nothing to undo.
    if (!id_ea || !key_ea || !vm_span(id_ea, 4) || !vm_span(key_ea, 8))
        return CELL_AUDIO_ERROR_PARAM;
    const uint64_t key = s_lib.next_key.fetch_add(1);
    const uint32_t id = sys_event_queue_create_direct(key, 8);
    if (id == 0)
        return CELL_AUDIO_ERROR_EVENT_QUEUE;
    if (!notify_add(key)) {
        // A queue the title never hears of would be lost for good.
        sys_event_queue_destroy_direct(id);
        return CELL_AUDIO_ERROR_PARAM;
    }
    vm_rt_checked32(id_ea, id);
    vm_rt_checked64(key_ea, key);
    host_log(k_log_cell_audio,
             "CreateNotifyEventQueue -> id=%u key=0x%llX\n", id, static_cast<unsigned long long>(key));
    return 0;
}

uint64_t cellAudioSetNotifyEventQueue(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                      uint64_t)
{
    if (!initialized())
        return CELL_AUDIO_ERROR_NOT_INIT;
    host_log(k_log_cell_audio, "SetNotifyEventQueue(key=0x%llX)\n", static_cast<unsigned long long>(r3));
    // The key need not belong to a queue yet: the mixing thread looks it up for each block and
    // starts sending once it is found.
    return notify_add(r3) ? 0 : CELL_AUDIO_ERROR_PARAM;
}

uint64_t cellAudioRemoveNotifyEventQueue(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                         uint64_t)
{
    if (!initialized())
        return CELL_AUDIO_ERROR_NOT_INIT;
    host_log(k_log_cell_audio, "RemoveNotifyEventQueue(key=0x%llX)\n", static_cast<unsigned long long>(r3));
    std::lock_guard<std::mutex> g(s_state.lock);
    for (audio_notify_slot& slot : s_state.notify) {
        // Frees the first slot with this key and leaves the queue itself alone. The mixing thread
        // does not take this lock, so one event already on its way may still arrive.
        if (slot.in_use.load(std::memory_order_relaxed) && slot.key.load(std::memory_order_relaxed) == r3) {
            slot.in_use.store(0, std::memory_order_release);
            return 0;
        }
    }
    return CELL_AUDIO_ERROR_PARAM;
}

uint64_t cellAudioSetPersonalDevice(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                    uint64_t)
{
    host_log(k_log_cell_audio,
             "SetPersonalDevice(stream=%d, device=%d) - stub\n", static_cast<int32_t>(lo32(r3)),
             static_cast<int32_t>(lo32(r4)));
    return 0;
}

uint64_t cellAudioUnsetPersonalDevice(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                      uint64_t)
{
    host_log(k_log_cell_audio, "UnsetPersonalDevice(stream=%d) - stub\n", static_cast<int32_t>(lo32(r3)));
    return 0;
}

void cell_audio_set_quit_wait_for_tests(uint32_t ms)
{
    // 0 restores the default. The value also bounds Init's wait for a mixer left behind.
    s_lib.quit_wait_ms.store(ms ? ms : DEFAULT_QUIT_WAIT_MS);
}

namespace {

// The mixing thread stops first: until it has, it pushes into the kernel's
// event queues and writes the WAV copy.
void audio_mixer_stop()
{
    // Called before init_lock is taken below, because Quit locks it itself and a std::mutex cannot
    // be locked twice by one thread.
    if (initialized())
        cellAudioQuit(0, 0, 0, 0, 0, 0, 0, 0);
    std::lock_guard<std::mutex> init_guard(s_lib.init_lock);
    // A mixer that Quit gave up on gets a longer wait of 10 s; if that fails too it stays
    // recorded, so a later Init still waits for it.
    if (s_lib.stuck && mixer_reap(s_lib.stuck, 10000))
        s_lib.stuck = nullptr;
}

void audio_library_reset()
{
    {
        std::lock_guard<std::mutex> g(s_state.lock);
        // Only `warned` needs clearing here, as Init resets the other port fields this file uses.
        for (audio_port& p : s_state.ports)
            p.warned = false;
    }
    // Back to the first key, so a fresh start hands out the same keys again.
    s_lib.next_key.store(0x8000000000000001ull);
    s_lib.config_logs.reset();
    s_lib.quit_wait_ms.store(DEFAULT_QUIT_WAIT_MS);
    g_audio_counters.blocks.store(0);
    g_audio_counters.underruns.store(0);
    g_audio_counters.dropped.store(0);
}

} // namespace

const host_switch& media_switch_audio_rate()
{
    return s_sw.rate;
}

HOST_STATE_UNIT_STOP(cell_audio, host_floor::firmware, audio_mixer_stop, audio_library_reset);
