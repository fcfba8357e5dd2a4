#pragma once
// The shader compile cache. Every HLSL text of the translated-program path is
// compiled through rsx_compile_cached_ex, which keys it by two 64-bit hashes of
// text and profile and the text's length, and answers from an in-memory table
// of up to 2048 compiled shaders, then from a folder of shader files that
// outlives the process, and only then compiles (first without optimisation).
//
// A cache file is the compiler's container (runtime/host/gpu/gpu_shader.h) with
// one more chunk, "RKEY", that names the key it was compiled for; a file is
// used only when it is a sound container of the right size whose key chunk
// matches, so a damaged, truncated or foreign file is compiled again and
// replaced. Executors find chunks by tag and ignore the key chunk.
//
// Any thread may compile at once (the frame-clock thread and the pipeline
// workers); appends to the table take a lock that is not held while files are
// read or shaders compiled, and lookups take none.

#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_shader.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t RSX_SBC_ENTRIES = 2048;
// The longest cache folder, in characters.
inline constexpr uint32_t RSX_SBC_DIR_MAX = 259;
// A cache file's path with its terminating zero.
inline constexpr uint32_t RSX_SBC_PATH_BYTES = 324;
// The sizes of a cache file that are read at all.
inline constexpr uint32_t RSX_SBC_FILE_MIN = 33;
inline constexpr uint32_t RSX_SBC_FILE_MAX = 16777215;
// The profile's characters in a file name: letters, digits and '_'.
inline constexpr uint32_t RSX_SBC_PROFILE_MAX = 31;

// The key of a text T compiled for profile P.
struct rsx_sbc_key {
    uint64_t fnv;     // FNV-1a 64 over T then P
    uint64_t mix;     // the multiply-xorshift hash of T then P
    uint32_t length;  // bytes of T
};

// Counters, moved only by calls that are not quiet (the frame-clock thread);
// read by the renderer's statistics.
struct rsx_sbc_counters {
    uint32_t nmemhit;       // answers from the table
    uint32_t ndiskhit;      // answers from a file
    uint32_t ncompile;      // compiler runs
    double compile;         // seconds in the compiler
    double hitch_compile;   // the same for the hitch report, with the waits for compile jobs
    uint32_t hitch_ncompile;
};
rsx_sbc_counters rsx_sbc_counters_now();
// The profile report's period: the memory hits, disk hits, compiler runs and
// compile seconds since the last call, each read and zeroed by one exchange so
// that no count added meanwhile is lost; the hitch sums stay (they only grow).
rsx_sbc_counters rsx_sbc_take_prof();
// Compiler runs so far (the counter alone).
uint32_t rsx_sbc_compiles();
// A wait of the frame-clock thread for a compile job, for the hitch report.
void rsx_sbc_count_hitch(double seconds);

// Compiles (or finds) text[0..length) for profile with entry "main". 0 with
// *out holding a reference the caller releases; a negative result code with
// *out null on failure (the compiler's, or gpu_e_invalidarg for a null text,
// profile or out). quiet = 1 (the pipeline workers) moves no counter and
// prints nothing.
gpu_result rsx_compile_cached_ex(const char* text, uint32_t length, const char* source_name, const char* profile,
                                 gpu_blob** out, int quiet);

// The cache folder, or null when disk caching is off; fixed by the first call,
// which creates the folder (one level).
const char* rsx_sbc_dir();

// RSX_SHADER_FAST (an integer, 1 when unset) is at least 1: compiles try
// without optimisation first. Read once; the pipeline workers' start reads it
// before any worker runs.
bool rsx_sbc_fast_compile_on();

// Writes one cache file: the whole blob to a temporary file of the calling
// thread, then renamed over path in one step. Failures leave no file behind
// and print nothing.
void rsx_sbc_write(const char* path, gpu_blob* blob);

// The key of a text and profile.
rsx_sbc_key rsx_sbc_key_of(const char* text, uint32_t length, const char* profile);

// The file of a key in folder dir: "<dir>/<fnv><mix>_<length>_<profile>.dxbc"
// with sixteen lowercase hexadecimal digits per hash. False (buf emptied when
// size allows) when the profile is not 1..31 letters, digits or '_' or the
// path does not fit in size bytes with its zero.
bool rsx_sbc_file_name(char* buf, size_t size, const char* dir, const rsx_sbc_key& key, const char* profile);

// The table: the first entry with this key (one more reference for the
// caller), or null. Append adds the key with one more reference to blob while
// fewer than 2048 entries are in use: true when it was added.
gpu_blob* rsx_sbc_lookup(const rsx_sbc_key& key);
bool rsx_sbc_append(const rsx_sbc_key& key, gpu_blob* blob);
// Entries in use.
uint32_t rsx_sbc_count();

// Tests and benchmarks: the compiler that rsx_compile_cached_ex calls, in
// gpu_compile's shape (null: gpu_compile).
using rsx_sbc_compiler = gpu_result (*)(const void* src, size_t size, const char* source_name,
                                        const gpu_shader_macro* defines, gpu_include* include, const char* entry,
                                        const char* target, uint32_t flags1, uint32_t flags2, gpu_blob** code,
                                        gpu_blob** errors);
void rsx_sbc_set_compiler_for_tests(rsx_sbc_compiler fn);
