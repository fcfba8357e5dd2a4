#pragma once
// The live-draw renderer's shader disk cache: every compiled vertex or pixel
// shader in a file of its own, named after the kind, a 64-bit key of the HLSL
// text and the text's length, so that a later run hands the compiled blob back
// instead of compiling again. A file holds a 32-byte header, the HLSL text
// exactly as compiled and the blob; a load checks the whole header, the whole
// text and the blob's own container checksum, and deletes a file it refuses, so
// the following store writes a fresh one under the same name.
//
// It is not the main renderer's shader cache (rsx_shader_cache.h): other folder,
// other names, other format. The folder is decided once, at the first call:
// RSX_NO_SHADER_DISK_CACHE (set at all) turns the cache off, RSX_SHADER_CACHE_DIR
// names the folder, else "scratch/rsx_shader_cache_v2" under the working folder.
//
// Several processes may share one folder: a store writes a temporary file named
// after its process and moves it over the final name only once it is complete
// and flushed. Within a process, one thread (the renderer's) uses the cache.

#include "runtime/host/gpu/gpu.h"

#include <cstdint>

inline constexpr uint32_t LD_SHADER_DISK_VERSION = 2;
// A file name with its terminating zero.
inline constexpr uint32_t LD_SHADER_DISK_PATH_BYTES = 260;
inline constexpr uint32_t LD_SHADER_DISK_DIR_MAX = 258;
inline constexpr uint32_t LD_SHADER_DISK_HEADER_BYTES = 32;
inline constexpr uint32_t LD_SHADER_DISK_SOURCE_MAX = 0x40000;
inline constexpr uint32_t LD_SHADER_DISK_BLOB_MAX = 0x400000;

// The header, little-endian; `source_length` bytes of text and `blob_length`
// bytes of blob follow it.
struct ld_shader_disk_header {
    char magic[4];             // "KQSC"
    uint32_t version;          // LD_SHADER_DISK_VERSION
    uint32_t kind;             // 'V' or 'P'
    uint32_t source_length;    // 0 .. LD_SHADER_DISK_SOURCE_MAX
    uint32_t blob_length;      // 1 .. LD_SHADER_DISK_BLOB_MAX
    uint32_t reserved;         // written 0, not read
    uint64_t key;
};
static_assert(sizeof(ld_shader_disk_header) == LD_SHADER_DISK_HEADER_BYTES);

// The file name of a shader ('V' vertex, any other kind counts as pixel for the
// counters) into out; 1 when the cache is on and the name fits, else 0. The
// first call decides whether the cache is on, for the rest of the process.
int ld_shader_disk_cache_path(char out[LD_SHADER_DISK_PATH_BYTES], char kind, uint64_t key, uint32_t source_length);
// The cached blob of that text (a reference the caller releases), or null: the
// caller then compiles and stores.
gpu_blob* ld_shader_disk_cache_load(char kind, const void* source, uint32_t source_length, uint64_t key);
// Writes the file; every failure is silent (a later load compiles again).
void ld_shader_disk_cache_store(char kind, const void* source, uint32_t source_length, uint64_t key,
                                gpu_blob* blob);
// The counter line, when count is 1 to 4 or a power of two.
void ld_shader_disk_cache_progress(uint64_t count);

// The cache's counters, [0] vertex and [1] pixel; `ready` -1 undecided, 0 off, 1 on.
struct ld_shader_disk_counters {
    uint64_t hits[2];
    uint64_t misses[2];
    uint64_t writes[2];
    uint64_t rejects;
    int32_t ready;
};
ld_shader_disk_counters ld_shader_disk_cache_counters();
// The folder once the cache is on, else "".
const char* ld_shader_disk_cache_dir();
