// The live-draw renderer's shader disk cache (rsx_ld_shader_cache.h).
#include "runtime/rsx_alt/rsx_ld_shader_cache.h"

#include "runtime/host/gpu/gpu_shader.h"
#include "runtime/host/host_console.h"
#include "runtime/host/host_dir.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_file_replace.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_alt/rsx_alt_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct disk_switches {
    host_switch off{"RSX_NO_SHADER_DISK_CACHE", host_switch_kind::flag, host_floor::renderer, "off",
                    "set at all (also empty): the live-draw renderer keeps no compiled shaders on disk"};
    // The folder name in this text is fixed, while decide() builds the real default from
    // LD_SHADER_DISK_VERSION, so a new version number has to be entered here too.
    host_switch dir{"RSX_SHADER_CACHE_DIR", host_switch_kind::text, host_floor::renderer,
                    "scratch/rsx_shader_cache_v2",
                    "the live-draw renderer's shader disk cache folder, at most 258 characters (one level is "
                    "created)"};
};
HOST_SWITCHES(disk_switches) s_sw;

// All state of the cache. dir may be used only while ready is 1.
struct disk_cache {
    int32_t ready = -1;   // -1 undecided, 0 off, 1 on
    // Room for the longest accepted folder: 258 characters and the terminating zero take 259 of
    // the 260 bytes.
    char dir[LD_SHADER_DISK_DIR_MAX + 2] = {};
    uint64_t hits[2] = {};
    uint64_t misses[2] = {};
    uint64_t writes[2] = {};
    uint64_t rejects = 0;
};
disk_cache s_disk;

void disk_reset()
{
    // A fresh object sets ready back to -1, so the next path, load or store call that gets as far
    // as the path reads the switches again, and the counters restart at zero.
    s_disk = disk_cache{};
}

constexpr char k_magic[4] = {'K', 'Q', 'S', 'C'};

uint32_t kind_slot(char kind)
{
    return kind == 'V' ? 0 : 1;
}

bool worth_a_line(uint64_t count)
{
    // count & (count - 1) clears the lowest set bit, so only a power of two leaves 0: 8 & 7 is 0
    // and earns a line, 6 & 5 is 4 and does not. Zero would pass both tests and is ruled out
    // first.
    return count != 0 && (count <= 4 || (count & (count - 1)) == 0);
}

// Every early answer leaves the cache off for the rest of the process.
bool decide()
{
    s_disk.ready = 0;
    if (s_sw.off.on()) {
        host_log(rsx_alt_log_shader_disk, "disabled\n");
        return false;
    }
    const char* env = s_sw.dir.text();
    // A variable that is set but empty counts as not set and gives the default folder.
    if (env && *env) {
        // This has to come before the strcpy, which checks no bounds.
        if (strlen(env) > LD_SHADER_DISK_DIR_MAX)
            return false;
        strcpy(s_disk.dir, env);
    } else {
        // Only one level is created per call, so the parent comes first. Its result can be
        // ignored: without the parent, making the folder below fails and is handled there.
        host_dir_make("scratch");
        snprintf(s_disk.dir, sizeof s_disk.dir, "scratch/rsx_shader_cache_v%u", LD_SHADER_DISK_VERSION);
    }
    // EEXIST is the normal case from the second run on. It also arises when a plain file has that
    // name, which the folder test below turns away.
    if (!host_dir_make(s_disk.dir) && errno != EEXIST) {
        host_log(rsx_alt_log_shader_disk, "cannot create '%s' error=%lu\n", s_disk.dir,
                 static_cast<unsigned long>(errno));
        s_disk.dir[0] = 0;
        return false;
    }
    if (!host_path_is_dir(s_disk.dir)) {
        s_disk.dir[0] = 0;
        return false;
    }
    s_disk.ready = 1;
    host_log(rsx_alt_log_shader_disk, "enabled dir='%s' version=%u\n", s_disk.dir, LD_SHADER_DISK_VERSION);
    return true;
}

uint32_t get32(const uint8_t* p)
{
    // Put together byte by byte, so neither the host's byte order nor the alignment of p matters:
    // 02 00 00 00 gives 2.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

struct file_closer {
    void operator()(host_file* f) const { host_file_close(f); }
};
using file_ptr = std::unique_ptr<host_file, file_closer>;

// The blob of an open cache file when every part of it is the caller's, else null.
gpu_blob* read_entry(host_file* f, char kind, const void* source, uint32_t source_length, uint64_t key)
{
    uint8_t h[LD_SHADER_DISK_HEADER_BYTES];
    if (host_file_read(f, h, sizeof h) != sizeof h)
        return nullptr;
    uint64_t stored_key = 0;
    // From the top byte, h[31], down to h[24], which undoes the two put32 calls in the store.
    for (int i = 7; i >= 0; i--)
        stored_key = stored_key << 8 | h[24 + i];
    const uint32_t blob_length = get32(h + 16);
    // Both lengths are checked before they size an allocation, so a damaged header can ask for at
    // most 256 KiB of text and 4 MiB of blob.
    if (memcmp(h, k_magic, 4) != 0 || get32(h + 4) != LD_SHADER_DISK_VERSION ||
        get32(h + 8) != uint32_t(uint8_t(kind)) || get32(h + 12) != source_length || stored_key != key ||
        source_length > LD_SHADER_DISK_SOURCE_MAX || blob_length == 0 || blob_length > LD_SHADER_DISK_BLOB_MAX)
        return nullptr;
    if (source_length) {
        std::vector<uint8_t> stored(source_length);
        // Two texts of equal length may share a 64-bit key and therefore a file name; only this
        // comparison keeps one from getting the other's shader.
        if (host_file_read(f, stored.data(), source_length) != source_length ||
            memcmp(stored.data(), source, source_length) != 0)
            return nullptr;
    }
    gpu_blob* blob = nullptr;
    if (gpu_failed(gpu_create_blob(blob_length, &blob)) || !blob)
        return nullptr;
    // A blob that is not the container it claims to be would reach the driver.
    if (host_file_read(f, blob->get_buffer_pointer(), blob_length) != blob_length ||
        !gpu_shader_container_check(blob->get_buffer_pointer(), blob_length)) {
        blob->release();
        return nullptr;
    }
    return blob;
}

} // namespace

HOST_STATE_UNIT(rsx_ld_shader_cache, host_floor::renderer, disk_reset);

int ld_shader_disk_cache_path(char out[LD_SHADER_DISK_PATH_BYTES], char kind, uint64_t key, uint32_t source_length)
{
    // The only place that triggers the decision; load and store reach it through this call.
    if (s_disk.ready < 0)
        decide();
    if (s_disk.ready != 1 || !out)
        return 0;
    // The name adds 32 characters to the folder, so with the terminating zero a folder of up to
    // 227 fits. snprintf returns the length it needed, so 260 or more means the name was cut off.
    const int n = snprintf(out, LD_SHADER_DISK_PATH_BYTES, "%s/%c_%016llX_%08X.bin", s_disk.dir, kind,
                           static_cast<unsigned long long>(key), source_length);
    return n >= 1 && n < int(LD_SHADER_DISK_PATH_BYTES) ? 1 : 0;
}

gpu_blob* ld_shader_disk_cache_load(char kind, const void* source, uint32_t source_length, uint64_t key)
{
    char path[LD_SHADER_DISK_PATH_BYTES];
    if ((!source && source_length) || !ld_shader_disk_cache_path(path, kind, key, source_length))
        return nullptr;
    const uint32_t k = kind_slot(kind);
    // A file that does not open is a plain miss; one that read_entry refuses counts as a reject
    // and a miss.
    if (file_ptr f{host_file_open(path, HOST_FILE_READ)}) {
        if (gpu_blob* blob = read_entry(f.get(), kind, source, source_length, key)) {
            s_disk.hits[k]++;
            ld_shader_disk_cache_progress(s_disk.hits[k]);
            return blob;
        }
        // Closed before the removal, since some systems, Windows among them, normally refuse to
        // delete an open file.
        f.reset();
        host_file_remove(path);
        s_disk.rejects++;
    }
    s_disk.misses[k]++;
    ld_shader_disk_cache_progress(s_disk.misses[k]);
    return nullptr;
}

void ld_shader_disk_cache_store(char kind, const void* source, uint32_t source_length, uint64_t key,
                                gpu_blob* blob)
{
    if (source_length > LD_SHADER_DISK_SOURCE_MAX || (!source && source_length) || !blob)
        return;
    const size_t blob_length = blob->get_buffer_size();
    const void* blob_bytes = blob->get_buffer_pointer();
    // The upper limit also guarantees that the length survives the cast to 32 bits in the header.
    if (blob_length == 0 || blob_length > LD_SHADER_DISK_BLOB_MAX || !blob_bytes)
        return;
    char path[LD_SHADER_DISK_PATH_BYTES];
    if (!ld_shader_disk_cache_path(path, kind, key, source_length))
        return;
    char tmp[LD_SHADER_DISK_PATH_BYTES];
    const int n = snprintf(tmp, sizeof tmp, "%s.tmp.%lu", path, static_cast<unsigned long>(host_process_id()));
    // The temporary name is longer than the final one, so it needs a length check of its own.
    if (n < 1 || n >= int(sizeof tmp))
        return;

    // The whole file is built in memory and handed over in one call. With 1000 bytes of text and a
    // 5000-byte blob it is 6032 bytes, the text at offset 32 and the blob at 1032.
    std::vector<uint8_t> file(LD_SHADER_DISK_HEADER_BYTES + source_length + blob_length);
    uint8_t* h = file.data();
    memcpy(h, k_magic, 4);
    put32(h + 4, LD_SHADER_DISK_VERSION);
    put32(h + 8, uint8_t(kind));
    put32(h + 12, source_length);
    put32(h + 16, uint32_t(blob_length));
    put32(h + 20, 0);
    // Low half first, so that the eight bytes form one little-endian number.
    put32(h + 24, uint32_t(key));
    put32(h + 28, uint32_t(key >> 32));
    if (source_length)
        memcpy(h + LD_SHADER_DISK_HEADER_BYTES, source, source_length);
    memcpy(h + LD_SHADER_DISK_HEADER_BYTES + source_length, blob_bytes, blob_length);
    if (!host_file_write_replace(path, tmp, 0, file.data(), file.size(), false))
        return;
    const uint32_t k = kind_slot(kind);
    // Counted only after the replacement succeeded.
    s_disk.writes[k]++;
    ld_shader_disk_cache_progress(s_disk.writes[k]);
}

void ld_shader_disk_cache_progress(uint64_t count)
{
    // count only decides whether to print; the line shows all counters. Callers pass the one they
    // have just raised.
    if (!worth_a_line(count))
        return;
    host_log(rsx_alt_log_shader_disk,
             "hits{vs=%llu ps=%llu} misses{vs=%llu ps=%llu} writes{vs=%llu ps=%llu} rejects=%llu\n",
             static_cast<unsigned long long>(s_disk.hits[0]), static_cast<unsigned long long>(s_disk.hits[1]),
             static_cast<unsigned long long>(s_disk.misses[0]), static_cast<unsigned long long>(s_disk.misses[1]),
             static_cast<unsigned long long>(s_disk.writes[0]), static_cast<unsigned long long>(s_disk.writes[1]),
             static_cast<unsigned long long>(s_disk.rejects));
}

ld_shader_disk_counters ld_shader_disk_cache_counters()
{
    // A copy, which later loads and stores do not change. Asking for it does not trigger the
    // decision, so ready can still be -1.
    ld_shader_disk_counters c{};
    for (int i = 0; i < 2; i++) {
        c.hits[i] = s_disk.hits[i];
        c.misses[i] = s_disk.misses[i];
        c.writes[i] = s_disk.writes[i];
    }
    c.rejects = s_disk.rejects;
    c.ready = s_disk.ready;
    return c;
}

const char* ld_shader_disk_cache_dir()
{
    // Points into the cache's own state, so disk_reset() changes the text behind a pointer kept
    // from here.
    return s_disk.ready == 1 ? s_disk.dir : "";
}
