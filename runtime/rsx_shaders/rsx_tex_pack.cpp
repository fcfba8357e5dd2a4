// The pack key, the start-up, the dump observer and its frame step, the index
// and the statistics; and the texture cache's hook into them.
#include "runtime/rsx_shaders/rsx_tex_pack.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_dir.h"
#include "runtime/host/host_exit.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_gpu_context.h"
#include "runtime/rsx_shaders/rsx_png_encode.h"
#include "runtime/rsx_shaders/rsx_shaders_log.h"
#include "runtime/rsx_shaders/rsx_switches.h"
#include "runtime/rsx_shaders/rsx_tex_cache.h"
#include "runtime/rsx_shaders/rsx_tex_dump_frame.h"
#include "runtime/rsx_shaders/rsx_tex_dump_writer.h"
#include "runtime/rsx_shaders/rsx_tex_layout.h"
#include "runtime/rsx_shaders/rsx_tex_pack_hooks.h"
#include "runtime/rsx_shaders/rsx_tex_replace.h"
#include "runtime/vm/vm.h"

#include <xxhash.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The switches are read once, in trp_startup; a value outside the range a description names falls
// back to that switch's default there.
struct pack_switches {
    host_switch replace_mb{"TEX_REPLACE_MB", host_switch_kind::integer, host_floor::shaders, "768",
                           "MiB the replacement textures held in the texture cache may take (used above 0)"};
    host_switch dump_log{"TEX_DUMP_LOG", host_switch_kind::integer, host_floor::shaders, "0",
                         "above 0: a line for each texture handed to the dump writer"};
    host_switch dump_delay{"TEX_DUMP_DELAY", host_switch_kind::integer, host_floor::shaders, "30",
                           "frames a new texture waits before it is dumped (used at 0 and above)"};
};
HOST_SWITCHES(pack_switches) s_sw;

// A power of two on purpose: trp_observe keeps the top 14 bits of a 32-bit hash as the bucket
// number, and 2^14 is 16384. Changing one means changing the shift as well.
constexpr uint32_t k_buckets = 16384;
// Must stay 65536, because set_has and set_add wrap their probe index with the mask 0xFFFF.
constexpr uint32_t k_set_slots = 65536;
// A change at frame 100 followed by one at frame 219 is one run; a next change at frame 220 would
// start a new one.
constexpr uint64_t k_dynamic_gap = 119;   // frames between changes that still count as one run
constexpr uint64_t k_progress_frames = 900;
constexpr trp_caps k_caps{2048, 256ull << 20, 384ull << 20, 49152};

// What was last seen at one address, size and format. Each bucket holds one record with no
// chaining, so a different texture hashing to the same bucket takes it over and loses the old
// one's history.
struct key_record {
    uint32_t address, width, height, format;
    uint64_t key;
    uint64_t last_change;
    // Content changes in the current run; from the fourth on the texture counts as dynamic and is
    // no longer parked.
    uint32_t changes;
    int32_t pending;   // its parked dump, -1: none
    uint32_t used;
};

// A decoded copy waiting out the delay. It owns data, a malloc block, until the block is freed or
// handed to a writer job.
struct parked_dump {
    uint64_t key;
    uint32_t width, height, format, kind;
    uint8_t* data;
    uint64_t frame;
    // The bucket of the key_record that parked it, the way back from slot to record; the record's
    // pending index is the way forward, and both have to agree.
    uint32_t record;
    uint32_t used;
};

struct pack_state {
    // -1 before start-up, 0 when neither feature runs, 1 when dumping or replacement is on.
    int state = -1;
    bool dump_on = false;
    bool repl_on = false;
    std::string dump_dir, repl_dir;
    int64_t delay = 30;
    bool verbose = false;
    uint64_t frame = 0;
    uint64_t cap_bytes = 768ull << 20;
    trp_caps caps = k_caps;
    std::vector<key_record> keys;
    std::vector<parked_dump> pends;
    uint32_t npend = 0;
    // The sum of trp_dump_bytes over the used slots. Each path that empties a slot subtracts the
    // same amount, or the parking limit in trp_observe would drift.
    uint64_t pend_bytes = 0;
    // Keys already handed to the writer, as an open-addressed hash table in which 0 marks an empty
    // slot.
    std::vector<uint64_t> set;
    uint32_t set_n = 0;
    // Sorted by key with one entry per key once trp_startup is done, which the binary search in
    // trp_find needs.
    std::vector<trp_entry> idx;
    uint32_t seen = 0, dropped = 0, dyn_keys = 0, skip_fmt = 0;
    uint32_t replaced = 0, repl_fail = 0, over_cap = 0;
    double ms = 0;
    uint64_t last_stat = 0;
    uint32_t last_w = 0, last_r = 0;
};
pack_state s_p;
// The exit report is registered once for the process; the handler reports
// whatever the state holds then.
bool s_exit_registered = false;

// Leaves the freed pointers in the slots, so a caller has to replace or reset the slots straight
// afterwards.
void free_parked()
{
    for (parked_dump& d : s_p.pends)
        std::free(d.data);
}

// The parked blocks are raw pointers that the vector does not free, so they go before the state is
// overwritten. State is -1 again afterwards, and the next upload runs the start-up anew.
void pack_reset()
{
    free_parked();
    s_p = pack_state{};
}

uint64_t frame_now()
{
    const rsx_gpu_context& g = rsx_gpu();
    return g.frame_count ? g.frame_count() : 0;
}

// Drops a record's parked dump when its content changed or its bucket is taken over, so that what
// reaches the writer stayed unchanged for the whole delay. The record ends with no pending dump in
// either case.
void discard_parked(key_record& r)
{
    if (r.pending < 0)
        return;
    parked_dump& d = s_p.pends[r.pending];
    if (d.used) {
        std::free(d.data);
        s_p.pend_bytes -= trp_dump_bytes(d.kind, d.width, d.height);
        --s_p.npend;
        d = parked_dump{};
    }
    r.pending = -1;
}

bool set_has(uint64_t key)
{
    // Key 0 is stored as 1, since 0 means empty; the two keys therefore share one entry.
    const uint64_t k = key ? key : 1;
    // Linear probing from the key's low 16 bits, wrapping from 0xFFFF to 0. Entries are not
    // removed one by one, so the first empty slot proves the key absent; the count n ends the
    // search in a full table.
    for (uint32_t i = static_cast<uint32_t>(k & 0xFFFF), n = 0; n < k_set_slots; ++n, i = (i + 1) & 0xFFFF) {
        if (s_p.set[i] == k)
            return true;
        if (!s_p.set[i])
            return false;
    }
    return false;
}

void set_add(uint64_t key)
{
    const uint64_t k = key ? key : 1;
    for (uint32_t i = static_cast<uint32_t>(k & 0xFFFF), n = 0; n < k_set_slots; ++n, i = (i + 1) & 0xFFFF) {
        if (s_p.set[i] == k)
            return;
        if (!s_p.set[i]) {
            s_p.set[i] = k;
            ++s_p.set_n;
            return;
        }
    }
}

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only the name is lowered, so ext has to be given in lower case.
bool ends_with_nocase(const char* s, size_t n, const char* ext)
{
    const size_t e = std::strlen(ext);
    if (n < e)
        return false;
    for (size_t i = 0; i < e; ++i) {
        char c = s[n - e + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != ext[i])
            return false;
    }
    return true;
}

std::string join(const std::string& folder, const char* name)
{
    std::string p = folder;
    if (p.empty() || p.back() != '/')
        p += '/';
    p += name;
    return p;
}

void scan(const std::string& folder, int depth)
{
    host_dir* d = host_dir_open(folder.c_str());
    if (!d)
        return;
    host_dir_entry e;
    while (host_dir_next(d, &e)) {
        // Skips hidden names, and with them any "." or ".." entry, which would send the recursion
        // back into the same tree.
        if (e.name[0] == '.')
            continue;
        const std::string path = join(folder, e.name);
        if (path.size() > TRP_PATH_MAX)
            continue;
        // The root is depth 0, so folders down to TRP_SCAN_DEPTH levels below it are read.
        if (e.is_dir) {
            if (depth < TRP_SCAN_DEPTH)
                scan(path, depth + 1);
            continue;
        }
        trp_entry t{};
        if (s_p.idx.size() >= TRP_INDEX_MAX || !trp_index_name(e.name, &t.key, &t.is_dds))
            continue;
        t.path = path;
        s_p.idx.push_back(std::move(t));
    }
    host_dir_close(d);
}

void at_exit()
{
    if (s_p.state == 1)
        trp_report("exit");
}

void start_dump()
{
    host_make_dirs(s_p.dump_dir.c_str());
    // A failure here or in the writer's start clears dump_on, and trp_observe then returns before
    // it touches tables that may have no size.
    try {
        s_p.set.assign(k_set_slots, 0);
        s_p.keys.assign(k_buckets, key_record{});
        s_p.pends.assign(s_p.caps.parked, parked_dump{});
    } catch (const std::bad_alloc&) {
        s_p.dump_on = false;
    }
    if (s_p.dump_on && !trp_writer_start(s_p.dump_dir))
        s_p.dump_on = false;
    if (s_p.dump_on)
        host_log(rsx_log_texdump, "dumping to %s (delay %d frames)\n", s_p.dump_dir.c_str(),
                 static_cast<int>(s_p.delay));
    else
        host_log(rsx_log_texdump, "init failed, dumping off\n");
}

// A folder value that cannot be used as a name turns its feature off with a line.
bool folder_of(const host_switch& sw, const host_log_channel& chan, const char* feature, std::string* out)
{
    if (!sw.nonempty())
        return false;
    *out = trp_folder_name(sw.text());
    if (out->empty()) {
        host_log(chan, "folder name of %zu characters is too long, %s off\n", std::strlen(sw.text()),
                 feature);
        return false;
    }
    return true;
}

} // namespace

HOST_STATE_UNIT(rsx_tex_pack, host_floor::shaders, pack_reset);

uint64_t trp_hash(const void* data, uint64_t length, uint64_t seed)
{
    return XXH64(data, static_cast<size_t>(length), seed);
}

// With 16-bit sides the three fields do not overlap: height from bit 0, width from bit 28, the
// format byte from bit 56. 256x128 with format 0x85 gives 0x8500001000000080. Equal bytes of
// another shape or format thus hash from another seed. Pack files are found by this key, so a
// changed seed orphans existing packs.
uint64_t trp_key_seed(uint32_t width, uint32_t height, uint32_t format)
{
    return uint64_t(height) ^ (uint64_t(width) << 28) ^ (uint64_t(format & 0xFF) << 56);
}

// Empty for a null, empty or overlong value. Trailing slashes go, but a lone "/" stays: "packs//"
// becomes "packs".
std::string trp_folder_name(const char* value)
{
    if (!value)
        return {};
    std::string s = value;
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    if (s.size() > TRP_PATH_MAX)
        return {};
    return s;
}

bool trp_index_name(const char* name, uint64_t* key, uint32_t* is_dds)
{
    const size_t n = std::strlen(name);
    // 16 hex digits and a four-character extension are the shortest name. Whatever stands between
    // them is ignored, so a suffix with size and format is allowed.
    if (n < 20)
        return false;
    uint64_t k = 0;
    for (int i = 0; i < 16; ++i) {
        const char c = name[i];
        if (!is_hex(c))
            return false;
        // Setting bit 0x20 lowers a letter: 'B' becomes 'b' and yields 11. The first digit ends up
        // in the highest four bits.
        k = k << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    const bool dds = ends_with_nocase(name, n, ".dds");
    if (!dds && !ends_with_nocase(name, n, ".png"))
        return false;
    *key = k;
    *is_dds = dds ? 1 : 0;
    return true;
}

void trp_startup()
{
    if (s_p.state >= 0)
        return;
    // Set before the switches are read, so the early return below leaves the features off and
    // later uploads do not repeat the start-up.
    s_p.state = 0;
    s_p.dump_on = folder_of(rsx_shaders_switch_tex_dump(), rsx_log_texdump, "dumping", &s_p.dump_dir);
    s_p.repl_on = folder_of(rsx_shaders_switch_tex_replace(), rsx_log_texrep, "replacement", &s_p.repl_dir);
    if (!s_p.dump_on && !s_p.repl_on)
        return;
    const int64_t mb = s_sw.replace_mb.int_or(10, 768);
    s_p.cap_bytes = uint64_t(mb > 0 ? mb : 768) << 20;
    s_p.verbose = s_sw.dump_log.int_or(10, 0) > 0;
    const int64_t delay = s_sw.dump_delay.int_or(10, 30);
    s_p.delay = delay >= 0 ? delay : 30;
    if (s_p.dump_on)
        start_dump();
    if (s_p.repl_on) {
        scan(s_p.repl_dir, 0);
        // Within one key DDS sorts before PNG, and the unique step below keeps the first entry, so
        // a DDS file wins over a PNG of the same key.
        std::sort(s_p.idx.begin(), s_p.idx.end(), [](const trp_entry& a, const trp_entry& b) {
            return a.key != b.key ? a.key < b.key : a.is_dds > b.is_dds;
        });
        s_p.idx.erase(std::unique(s_p.idx.begin(), s_p.idx.end(),
                                  [](const trp_entry& a, const trp_entry& b) { return a.key == b.key; }),
                      s_p.idx.end());
        host_log(rsx_log_texrep, "indexed %u, replaced 0 (dir %s, cap %llu MB)\n",
                 static_cast<uint32_t>(s_p.idx.size()), s_p.repl_dir.c_str(),
                 static_cast<unsigned long long>(s_p.cap_bytes >> 20));
    }
    // Worked out again because start_dump may have turned dumping off.
    s_p.state = s_p.dump_on || s_p.repl_on ? 1 : 0;
    if (s_p.state == 1 && !s_exit_registered) {
        s_exit_registered = true;
        host_on_exit(at_exit);
    }
}

int trp_state()
{
    return s_p.state;
}

bool trp_dumping()
{
    return s_p.dump_on;
}

bool trp_replacing()
{
    return s_p.repl_on;
}

const std::string& trp_dump_dir()
{
    return s_p.dump_dir;
}

const std::string& trp_repl_dir()
{
    return s_p.repl_dir;
}

uint64_t trp_cap_bytes()
{
    return s_p.cap_bytes;
}

// Parks a decoded copy of a texture whose content is new to its record and not yet handed to the
// writer. trp_dump_frame sends it on after the delay, unless a change or a bucket takeover
// discards it first.
void trp_observe(uint32_t address, uint32_t width, uint32_t height, uint32_t format, uint64_t key,
                 const rsx_tex_layout& layout, const uint8_t* data, uint64_t frame)
{
    ++s_p.seen;
    if (!s_p.dump_on)
        return;
    const uint32_t b = ((height * 0xC2B2AE3Du) ^ (format * 0x27D4EB2Fu) ^ (address * 0x9E3779B1u) ^
                        (width * 0x85EBCA77u)) >> 18;
    key_record& r = s_p.keys[b];
    if (r.used && r.address == address && r.width == width && r.height == height && r.format == format) {
        // Unchanged content ends here, so a texture uploaded again does not restart its delay.
        if (r.key == key)
            return;
        // A change more than 119 frames after the last one starts a new run at 1, which lets a
        // formerly dynamic texture be parked again.
        r.changes = frame > r.last_change + k_dynamic_gap ? 1 : r.changes + 1;
        r.last_change = frame;
        r.key = key;
        discard_parked(r);
        // Tested for equality so that a run is counted once, however long it goes on.
        if (r.changes == 4)
            ++s_p.dyn_keys;
        if (r.changes >= 4)
            return;
    } else {
        // A record never used is zeroed: its pending index 0 names no dump of its own.
        if (r.used)
            discard_parked(r);
        r = key_record{address, width, height, format, key, frame, 0, -1, 1};
    }
    if (set_has(key))
        return;
    const uint32_t kind = layout.decode_class == rsx_tex_class_dxt1    ? trp_kind_dxt1
                          : layout.decode_class == rsx_tex_class_dxt23 ? trp_kind_dxt3
                          : layout.decode_class == rsx_tex_class_dxt45 ? trp_kind_dxt5
                                                                       : trp_kind_rgba8;
    const uint64_t size = trp_dump_bytes(kind, width, height);
    int32_t slot = -1;
    // Both limits are checked before the search and the allocation; with no room, slot stays -1
    // and the texture is counted as dropped.
    if (s_p.pend_bytes + size <= s_p.caps.parked_bytes && s_p.npend < s_p.pends.size())
        for (uint32_t i = 0; i < s_p.pends.size(); ++i)
            if (!s_p.pends[i].used) {
                slot = static_cast<int32_t>(i);
                break;
            }
    uint8_t* buf = slot >= 0 && size <= SIZE_MAX ? static_cast<uint8_t*>(std::malloc(size ? size : 1)) : nullptr;
    const uint32_t pitch = kind == trp_kind_rgba8 ? width * 4 : layout.row_pitch;
    if (!buf || !rsx_texture_decode(buf, pitch, data, layout.byte_size, width, height, &layout,
                                    static_cast<uint32_t>(rsx_texture_argb_is_rgba()))) {
        // No free slot, no memory and a refused decode all end here; freeing a null buffer does
        // nothing.
        std::free(buf);
        ++s_p.dropped;
        return;
    }
    s_p.pends[slot] = parked_dump{key, width, height, format, kind, buf, frame, b, 1};
    r.pending = slot;
    ++s_p.npend;
    s_p.pend_bytes += size;
}

void trp_dump_frame(uint64_t frame)
{
    if (s_p.state != 1)
        return;
    s_p.frame = frame;
    if (s_p.dump_on && s_p.npend) {
        for (uint32_t i = 0; i < s_p.pends.size(); ++i) {
            parked_dump& d = s_p.pends[i];
            // With a delay of 30, a texture parked at frame 100 leaves at frame 130.
            if (!d.used || frame < d.frame + uint64_t(s_p.delay))
                continue;
            // The record lets go of the slot before it is emptied; otherwise a later change would
            // discard whichever dump uses the slot next.
            key_record& r = s_p.keys[d.record];
            if (r.pending == static_cast<int32_t>(i))
                r.pending = -1;
            const uint64_t size = trp_dump_bytes(d.kind, d.width, d.height);
            // Asked again because two addresses with equal content can both be parked under one
            // key; the first is queued and the second is just released.
            if (!set_has(d.key)) {
                if (trp_writer_queued_bytes() + size > s_p.caps.queued_bytes) {
                    ++s_p.dropped;
                } else if (s_p.set_n < s_p.caps.queued_keys) {
                    trp_dump_job* j = new (std::nothrow) trp_dump_job{nullptr, d.data, d.kind, d.width, d.height,
                                                                      d.format, d.key};
                    if (!j) {
                        ++s_p.dropped;
                    } else {
                        set_add(d.key);
                        if (s_p.verbose)
                            host_log(rsx_log_texdump, "f%llu %016" PRIx64 "_%ux%u_f%02x\n",
                                     static_cast<unsigned long long>(frame), d.key, d.width, d.height,
                                     d.format & 0xFF);
                        // The job owns the pixels from here on, and the null makes the free below
                        // do nothing. In the branches without a job that free releases them.
                        d.data = nullptr;
                        trp_writer_queue(j);
                    }
                }
            }
            std::free(d.data);
            s_p.pend_bytes -= size;
            --s_p.npend;
            d = parked_dump{};
        }
    }
    if (frame >= s_p.last_stat + k_progress_frames) {
        // Moved on even when nothing is reported, so the counts are compared once per 900 frames.
        s_p.last_stat = frame;
        const trp_writer_counts c = trp_writer_counts_now();
        if (c.written != s_p.last_w || s_p.replaced != s_p.last_r) {
            s_p.last_w = c.written;
            s_p.last_r = s_p.replaced;
            trp_report("progress");
        }
    }
}

// Null when the key is not indexed. The pointer goes into the index vector and holds until the
// state is reset.
trp_entry* trp_find(uint64_t key)
{
    auto it = std::lower_bound(s_p.idx.begin(), s_p.idx.end(), key,
                               [](const trp_entry& e, uint64_t k) { return e.key < k; });
    return it != s_p.idx.end() && it->key == key ? &*it : nullptr;
}

uint32_t trp_index_size()
{
    return static_cast<uint32_t>(s_p.idx.size());
}

const trp_entry* trp_index_at(uint32_t i)
{
    return i < s_p.idx.size() ? &s_p.idx[i] : nullptr;
}

void trp_report(const char* reason)
{
    if (s_p.dump_on) {
        const trp_writer_counts c = trp_writer_counts_now();
        host_log(rsx_log_texdump,
                 "%s (frame %llu): seen %u, written %ld, existed %ld, failed %ld, dropped %u, dynamic-skipped %u, "
                 "unsupported-fmt %u, pending %u, render-thread cost %.1f ms\n",
                 reason, static_cast<unsigned long long>(s_p.frame), s_p.seen, static_cast<long>(c.written),
                 static_cast<long>(c.existed), static_cast<long>(c.failed), s_p.dropped, s_p.dyn_keys, s_p.skip_fmt,
                 s_p.npend, s_p.ms);
    }
    if (s_p.repl_on)
        host_log(rsx_log_texrep,
                 "%s: indexed %u, replaced %u (load failures %u, over cap %u, render-thread cost %.1f ms)\n", reason,
                 trp_index_size(), s_p.replaced, s_p.repl_fail, s_p.over_cap, s_p.ms);
    host_log_flush(host_log_stream::err);
}

trp_stats trp_stats_now()
{
    const trp_writer_counts c = trp_writer_counts_now();
    trp_stats s{};
    s.seen = s_p.seen;
    s.written = c.written;
    s.existed = c.existed;
    s.failed = c.failed;
    s.dropped = s_p.dropped;
    s.dyn_keys = s_p.dyn_keys;
    s.skip_fmt = s_p.skip_fmt;
    s.replaced = s_p.replaced;
    s.repl_fail = s_p.repl_fail;
    s.over_cap = s_p.over_cap;
    s.npend = s_p.npend;
    s.pend_bytes = s_p.pend_bytes;
    s.queued_keys = s_p.set_n;
    s.ms = s_p.ms;
    return s;
}

void trp_count_replaced()
{
    ++s_p.replaced;
}

void trp_count_repl_fail()
{
    ++s_p.repl_fail;
}

void trp_count_over_cap()
{
    ++s_p.over_cap;
}

void trp_add_ms(double ms)
{
    s_p.ms += ms;
}

// Parked dumps are dropped, since the slot table may change size, and the records must forget
// their slot numbers. Their keys stay, so unchanged textures are not parked again.
void trp_set_caps_for_tests(const trp_caps& caps)
{
    free_parked();
    s_p.caps = caps;
    if (!s_p.pends.empty())
        s_p.pends.assign(caps.parked, parked_dump{});
    for (key_record& r : s_p.keys)
        r.pending = -1;
    s_p.npend = 0;
    s_p.pend_bytes = 0;
}

// True when a replacement was applied to the slot; false leaves the caller with the guest texture.
// The first call runs the start-up.
bool trp_offer_upload(tex_cache_slot* slots, uint32_t slot, uint32_t data_address, uint32_t width, uint32_t height,
                      uint32_t format, uint32_t guest_levels)
{
    if (s_p.state < 0)
        trp_startup();
    if (s_p.state != 1)
        return false;
    const uint64_t t0 = host_clock_ns();
    tex_cache_slot& t = slots[slot];
    rsx_tex_layout l;
    rsx_texture_layout_pitched(format, width, height, t.pitch, &l);
    bool applied = false;
    // A range test that relies on the enum order: RGBA8 is 2 and the DXT classes are 3 to 5.
    // Classes on either side are neither dumped nor replaced.
    if (l.decode_class < rsx_tex_class_rgba8 || l.decode_class > rsx_tex_class_dxt45) {
        ++s_p.skip_fmt;
    } else if (const uint8_t* p = vm_span(data_address, l.byte_size)) {
        // Only the span the cache checked is read.
        const uint64_t key = trp_hash(p, l.byte_size, trp_key_seed(width, height, format));
        // Comes before the replacement, from the guest's own bytes, so replaced textures are
        // dumped in their original form as well.
        trp_observe(data_address, width, height, format, key, l, p, frame_now());
        if (s_p.repl_on && !(format & RSX_TEX_UNNORMALIZED)) {
            trp_entry* e = trp_find(key);
            // An entry marked as failed is not tried again on later uploads.
            if (e && !e->failed)
                applied = texrep_apply(t, e, width, height, guest_levels) != 0;
        }
    }
    s_p.ms += static_cast<double>(host_clock_ns() - t0) / 1e6;
    return applied;
}
