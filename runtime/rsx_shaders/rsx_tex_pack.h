#pragma once
// Texture packs: every texture the title uses named by one 64-bit key (XXH64
// of its level-0 bytes as they lie in guest memory, seeded with its size and
// format byte), dumped once as "<key>_<w>x<h>_f<format>.png" with TEX_DUMP,
// and replaced by a key-named DDS or PNG file of the TEX_REPLACE folder.
// This file owns the key, the start-up of both features, the dump observer
// (a texture waits TEX_DUMP_DELAY frames parked, so that one still being
// filled is written settled; one that keeps changing is skipped as dynamic),
// the pack index and the statistics lines. Frame-clock thread only, except
// where a function says otherwise.
//
// Host paths keep '/': trailing ones are dropped from the folder names (a
// lone "/" stays), and every name is built at its full length; one longer
// than TRP_PATH_MAX is refused, never cut.

#include <cstdint>
#include <string>

struct rsx_tex_layout;

inline constexpr uint64_t TRP_PATH_MAX = 4095;
inline constexpr uint32_t TRP_INDEX_MAX = 65536;
// Folder levels below the pack folder that are indexed.
inline constexpr int TRP_SCAN_DEPTH = 4;

// A replacement file of the index.
struct trp_entry {
    uint64_t key;
    std::string path;
    uint32_t is_dds;
    uint32_t failed;   // set for good when the file cannot be used
};

// XXH64 of n bytes.
uint64_t trp_hash(const void* data, uint64_t length, uint64_t seed);
// The key's seed: height ^ (width << 28) ^ (format << 56), format the whole byte.
uint64_t trp_key_seed(uint32_t width, uint32_t height, uint32_t format);

// A folder switch's value as the pack uses it: trailing '/' dropped (a lone
// "/" kept); empty when it is empty or longer than TRP_PATH_MAX.
std::string trp_folder_name(const char* value);
// Whether a file name takes part in the index: at least 20 characters, 16
// hexadecimal digits first (the key), ".dds" or ".png" last in either case.
bool trp_index_name(const char* name, uint64_t* key, uint32_t* is_dds);

// The pack start-up: reads the switches once; the first non-cube upload runs it.
void trp_startup();
// -1 before the start-up, then 1 when dumping or replacement is on, else 0.
int trp_state();
bool trp_dumping();
bool trp_replacing();
// The pack's folders as the start-up normalised them.
const std::string& trp_dump_dir();
const std::string& trp_repl_dir();
// TEX_REPLACE_MB in bytes.
uint64_t trp_cap_bytes();

// Offers an uploaded non-cube texture of decode class 2 to 5 to the dump.
// `data` is level 0 in guest memory, `layout`'s byte size readable.
void trp_observe(uint32_t address, uint32_t width, uint32_t height, uint32_t format, uint64_t key,
                 const rsx_tex_layout& layout, const uint8_t* data, uint64_t frame);
// The index entry of a key, or null.
trp_entry* trp_find(uint64_t key);
uint32_t trp_index_size();
const trp_entry* trp_index_at(uint32_t i);
// The statistics lines ("progress", "exit").
void trp_report(const char* reason);

struct trp_stats {
    uint32_t seen, written, existed, failed, dropped, dyn_keys, skip_fmt;
    uint32_t replaced, repl_fail, over_cap;
    uint32_t npend;         // parked dumps
    uint64_t pend_bytes;
    uint32_t queued_keys;   // keys handed to the writer
    double ms;              // time in the pack hooks on the frame-clock thread
};
trp_stats trp_stats_now();
// Counts of the replacement side.
void trp_count_replaced();
void trp_count_repl_fail();
void trp_count_over_cap();
void trp_add_ms(double ms);

// The observer's caps: parked dumps and their bytes, the writer queue's bytes
// and the keys handed to the writer. A test sets smaller ones after the
// state's reset (which puts the real ones back).
struct trp_caps {
    uint32_t parked;        // 2,048
    uint64_t parked_bytes;  // 256 MiB
    uint64_t queued_bytes;  // 384 MiB
    uint32_t queued_keys;   // 49,152
};
void trp_set_caps_for_tests(const trp_caps& caps);
