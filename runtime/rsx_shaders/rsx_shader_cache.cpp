// The shader compile cache: a table of compiled shaders in memory, a folder of
// shader files on disk, and the compiler behind both.
#include "runtime/rsx_shaders/rsx_shader_cache.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_dir.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_module_path.h"
#include "runtime/host/host_rename.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/rsx_shaders/rsx_shaders_log.h"
#include "runtime/rsx_shaders/rsx_switches.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Counters, moved only by calls that are not quiet (the frame-clock thread).
struct sbc_counters {
    std::atomic<uint32_t> nmemhit{0};
    std::atomic<uint32_t> ndiskhit{0};
    std::atomic<uint32_t> ncompile{0};
    std::atomic<double> compile{0};
    std::atomic<double> hitch_compile{0};
    std::atomic<uint32_t> hitch_ncompile{0};
};
sbc_counters s_count;

struct sbc_switches {
    host_switch fast{"RSX_SHADER_FAST", host_switch_kind::integer, host_floor::shaders, "1",
                     "at least 1: shaders are compiled without optimisation first, and fully only when that fails"};
};
HOST_SWITCHES(sbc_switches) s_sw;

struct sbc_entry {
    uint64_t fnv;
    uint64_t mix;
    uint32_t length;
    gpu_blob* blob;   // one reference owned by the table
};

// Twice the entries, so a probe always meets an empty slot.
constexpr uint32_t k_index_slots = 2 * RSX_SBC_ENTRIES;

// An index slot: entry + 1 in the low 16 bits (0 for an empty slot) and a tag
// of the key's other hash in the high 16, so a probe reads an entry only when
// the tag says it is likely the one.
constexpr uint32_t slot_of(uint32_t entry, uint64_t mix)
{
    return uint32_t(mix >> 48) << 16 | (entry + 1);
}

// The table. A zeroed critical section is a valid unlocked one, so the lock
// needs no creation on first use. Entries are only appended; the index maps a
// hash of fnv to entry + 1 by linear probing, and a later entry with an equal
// key always lands further along the probe than an earlier one, so a lookup
// finds the first equal entry, as a scan of the entries in order would.
// Appends take the lock; lookups do not: an entry is written whole before the
// slot that names it is published, and neither changes afterwards, so a lookup
// that sees the slot sees the entry. The reset alone empties them, when no
// thread compiles.
struct sbc_table {
    host_critical_section cs;
    sbc_entry entries[RSX_SBC_ENTRIES];
    std::atomic<uint32_t> index[k_index_slots];
    uint32_t n;
};
sbc_table s_sbc;

// The folder, decided once under cs and published by dir_decided.
struct sbc_config {
    host_critical_section cs;
    std::atomic<int> dir_decided{0};
    bool dir_on = false;
    char dir[RSX_SBC_DIR_MAX + 1] = {};
    std::atomic<int> fast{-1};   // RSX_SHADER_FAST at least 1: -1 until read
    std::atomic<rsx_sbc_compiler> compiler{nullptr};
};
sbc_config s_cfg;

// Run-wide limits of the messages.
struct sbc_messages {
    host_log_first fast_compiled{8};
    host_log_first failed{16};
    host_log_first name_too_long{1};
};
sbc_messages s_msg;
constexpr char k_key_tag[4] = {'R', 'K', 'E', 'Y'};
// The key chunk: u64 fnv, u64 mix, u32 length, u32 profile length, the profile.
constexpr uint32_t k_key_fixed = 24;

uint32_t index_home(uint64_t fnv)
{
    return uint32_t(fnv ^ (fnv >> 29) ^ (fnv >> 47)) & (k_index_slots - 1);
}

bool key_equal(const sbc_entry& e, const rsx_sbc_key& k)
{
    return e.fnv == k.fnv && e.mix == k.mix && e.length == k.length;
}

bool profile_ok(const char* profile)
{
    size_t n = 0;
    for (; profile[n]; n++) {
        const char c = profile[n];
        if (n >= RSX_SBC_PROFILE_MAX ||
            !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return n > 0;
}

// Decides the folder: RSX_SHADER_CACHE ("0" = none), else the program's folder
// followed by "/shader_cache_d3d12"; a folder longer than the limit is refused.
void decide_dir()
{
    char folder[RSX_SBC_DIR_MAX + 1];
    const char* env = rsx_shaders_switch_rsx_shader_cache().text();
    if (env && *env) {
        if (strcmp(env, "0") == 0)
            return;
        if (strlen(env) > RSX_SBC_DIR_MAX) {
            host_log(rsx_log_shader, "RSX_SHADER_CACHE is longer than %u characters: no disk cache%c",
                     RSX_SBC_DIR_MAX, 10);
            return;
        }
        strcpy(folder, env);
    } else {
        const std::string exe = host_module_path();
        const size_t slash = exe.rfind('/');
        if (exe.empty() || exe.size() > RSX_SBC_DIR_MAX || slash == std::string::npos)
            return;
        const int n = snprintf(folder, sizeof folder, "%.*s/shader_cache_d3d12", int(slash), exe.c_str());
        if (n < 0 || size_t(n) >= sizeof folder) {
            host_log(rsx_log_shader, "the program's folder is too long for the shader cache: no disk cache%c", 10);
            return;
        }
    }
    // An existing folder is fine; one that cannot be made only costs compiles.
    host_dir_make(folder);
    strcpy(s_cfg.dir, folder);
    s_cfg.dir_on = true;
}

} // namespace

bool rsx_sbc_fast_compile_on()
{
    int v = s_cfg.fast.load(std::memory_order_relaxed);
    if (v < 0) {
        v = !s_sw.fast.on() || s_sw.fast.int_or(10, 0) >= 1 ? 1 : 0;
        s_cfg.fast.store(v, std::memory_order_relaxed);
    }
    return v != 0;
}

namespace {

uint32_t key_chunk(const rsx_sbc_key& key, const char* profile, uint8_t* out)
{
    const uint32_t plen = uint32_t(strlen(profile));
    memcpy(out, &key.fnv, 8);
    memcpy(out + 8, &key.mix, 8);
    memcpy(out + 16, &key.length, 4);
    memcpy(out + 20, &plen, 4);
    memcpy(out + k_key_fixed, profile, plen);
    return k_key_fixed + plen;
}

// A file's bytes are used only as a sound container with code whose key
// chunk names exactly this key and profile.
bool file_matches(const void* data, size_t size, const rsx_sbc_key& key, const char* profile)
{
    if (!gpu_shader_container_sound(data, size) || !gpu_shader_spirv(data, size, nullptr, nullptr))
        return false;
    const uint8_t* chunk = nullptr;
    uint32_t len = 0;
    if (!gpu_shader_find_chunk(data, size, k_key_tag, &chunk, &len))
        return false;
    uint8_t want[k_key_fixed + RSX_SBC_PROFILE_MAX];
    const uint32_t want_len = key_chunk(key, profile, want);
    return len == want_len && memcmp(chunk, want, want_len) == 0;
}

gpu_blob* read_file(const char* path, const rsx_sbc_key& key, const char* profile)
{
    host_file* f = host_file_open_mode(path, "rb");
    if (!f)
        return nullptr;
    int64_t size = -1;
    if (host_file_seek(f, 0, HOST_SEEK_END)) {
        size = host_file_tell(f);
        if (!host_file_seek(f, 0, HOST_SEEK_SET))
            size = -1;
    }
    gpu_blob* blob = nullptr;
    if (size >= RSX_SBC_FILE_MIN && size <= RSX_SBC_FILE_MAX && gpu_succeeded(gpu_create_blob(size_t(size), &blob))) {
        const size_t got = host_file_read(f, blob->get_buffer_pointer(), size_t(size));
        if (got != size_t(size) || !file_matches(blob->get_buffer_pointer(), size_t(size), key, profile)) {
            blob->release();
            blob = nullptr;
        }
    }
    host_file_close(f);
    return blob;
}

// The compiler's container with the key chunk added, written to its file.
void store_file(const char* path, const rsx_sbc_key& key, const char* profile, gpu_blob* code)
{
    uint8_t data[k_key_fixed + RSX_SBC_PROFILE_MAX];
    const uint32_t len = key_chunk(key, profile, data);
    gpu_blob* keyed = nullptr;
    if (gpu_failed(gpu_shader_container_add_chunk(code->get_buffer_pointer(), code->get_buffer_size(), k_key_tag,
                                                  data, len, &keyed)))
        return;
    rsx_sbc_write(path, keyed);
    keyed->release();
}

// The file of this text, when disk caching is on and its name fits.
bool file_path(char (&path)[RSX_SBC_PATH_BYTES], const rsx_sbc_key& key, const char* source_name,
               const char* profile, int quiet)
{
    const char* dir = rsx_sbc_dir();
    if (!dir)
        return false;
    if (rsx_sbc_file_name(path, sizeof path, dir, key, profile))
        return true;
    if (!quiet && s_msg.name_too_long.take())
        host_log(rsx_log_shader, "%s: no cache file name for profile \"%s\" in %u bytes: compiled without the "
                 "disk cache%c", source_name, profile, RSX_SBC_PATH_BYTES, 10);
    return false;
}

// Counts one compiler run that began at t0 and returns its milliseconds.
double count_compile(uint64_t t0, int quiet)
{
    const double seconds = double(host_clock_ns() - t0) * 1e-9;
    if (!quiet) {
        s_count.ncompile.fetch_add(1, std::memory_order_relaxed);
        s_count.compile.fetch_add(seconds, std::memory_order_relaxed);
        s_count.hitch_ncompile.fetch_add(1, std::memory_order_relaxed);
        s_count.hitch_compile.fetch_add(seconds, std::memory_order_relaxed);
    }
    return seconds * 1000.0;
}

gpu_result keep(const rsx_sbc_key& key, gpu_blob* blob, gpu_blob** out)
{
    rsx_sbc_append(key, blob);
    *out = blob;
    return gpu_ok;
}

void release(gpu_blob*& b)
{
    if (b)
        b->release();
    b = nullptr;
}

} // namespace

rsx_sbc_key rsx_sbc_key_of(const char* text, uint32_t length, const char* profile)
{
    uint64_t fnv = 0xcbf29ce484222325ull;
    uint64_t mix = 0x9e3779b97f4a7c15ull;
    const auto* t = reinterpret_cast<const uint8_t*>(text);
    for (uint32_t i = 0; i < length; i++) {
        fnv = (fnv ^ t[i]) * 0x100000001b3ull;
        mix = (mix + t[i]) * 0xff51afd7ed558ccdull;
        mix ^= mix >> 29;
    }
    for (const auto* p = reinterpret_cast<const uint8_t*>(profile); *p; p++) {
        fnv = (fnv ^ *p) * 0x100000001b3ull;
        mix = (mix ^ *p) * 0xc4ceb9fe1a85ec53ull;
    }
    return {fnv, mix, length};
}

bool rsx_sbc_file_name(char* buf, size_t size, const char* dir, const rsx_sbc_key& key, const char* profile)
{
    if (!buf || size == 0)
        return false;
    buf[0] = 0;
    if (!dir || !profile || !profile_ok(profile))
        return false;
    const int n = snprintf(buf, size, "%s/%016llx%016llx_%u_%s.dxbc", dir, (unsigned long long)key.fnv,
                           (unsigned long long)key.mix, key.length, profile);
    if (n < 0 || size_t(n) >= size) {
        buf[0] = 0;
        return false;
    }
    return true;
}

gpu_blob* rsx_sbc_lookup(const rsx_sbc_key& key)
{
    const uint32_t tag = slot_of(0, key.mix) & 0xFFFF0000u;
    for (uint32_t s = index_home(key.fnv);; s = (s + 1) & (k_index_slots - 1)) {
        const uint32_t x = s_sbc.index[s].load(std::memory_order_acquire);
        if (x == 0)
            return nullptr;
        if ((x & 0xFFFF0000u) != tag)
            continue;
        const sbc_entry& e = s_sbc.entries[(x & 0xFFFFu) - 1];
        if (key_equal(e, key)) {
            // The table keeps its own reference until the reset.
            e.blob->add_ref();
            return e.blob;
        }
    }
}

bool rsx_sbc_append(const rsx_sbc_key& key, gpu_blob* blob)
{
    if (!blob)
        return false;
    host_cs_enter(&s_sbc.cs);
    const bool room = s_sbc.n < RSX_SBC_ENTRIES;
    if (room) {
        blob->add_ref();
        s_sbc.entries[s_sbc.n] = {key.fnv, key.mix, key.length, blob};
        uint32_t s = index_home(key.fnv);
        while (s_sbc.index[s].load(std::memory_order_relaxed) != 0)
            s = (s + 1) & (k_index_slots - 1);
        s_sbc.index[s].store(slot_of(s_sbc.n, key.mix), std::memory_order_release);
        s_sbc.n++;
    }
    host_cs_leave(&s_sbc.cs);
    return room;
}

uint32_t rsx_sbc_count()
{
    host_cs_enter(&s_sbc.cs);
    const uint32_t n = s_sbc.n;
    host_cs_leave(&s_sbc.cs);
    return n;
}

const char* rsx_sbc_dir()
{
    if (s_cfg.dir_decided.load(std::memory_order_acquire) == 0) {
        host_cs_enter(&s_cfg.cs);
        if (s_cfg.dir_decided.load(std::memory_order_relaxed) == 0) {
            decide_dir();
            s_cfg.dir_decided.store(1, std::memory_order_release);
        }
        host_cs_leave(&s_cfg.cs);
    }
    return s_cfg.dir_on ? s_cfg.dir : nullptr;
}

void rsx_sbc_write(const char* path, gpu_blob* blob)
{
    if (!path || !blob)
        return;
    // A temporary name of the calling thread, so concurrent writers of one
    // file never share it; the rename makes the file appear whole.
    char tmp[RSX_SBC_PATH_BYTES + 32];
    const int n = snprintf(tmp, sizeof tmp, "%s.%llu.tmp", path, (unsigned long long)host_thread_current_id());
    if (n < 0 || size_t(n) >= sizeof tmp)
        return;
    host_file* f = host_file_open_mode(tmp, "wb");
    if (!f)
        return;
    const size_t size = blob->get_buffer_size();
    bool ok = host_file_write(f, blob->get_buffer_pointer(), size) == size;
    ok = host_file_close(f) && ok;
    if (!ok || !host_rename_replace(tmp, path))
        host_file_remove(tmp);
}

gpu_result rsx_compile_cached_ex(const char* text, uint32_t length, const char* source_name, const char* profile,
                                 gpu_blob** out, int quiet)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    if (!text || !profile)
        return gpu_e_invalidarg;
    const char* name = source_name ? source_name : "shader";
    const rsx_sbc_key key = rsx_sbc_key_of(text, length, profile);

    if (gpu_blob* hit = rsx_sbc_lookup(key)) {
        if (!quiet)
            s_count.nmemhit.fetch_add(1, std::memory_order_relaxed);
        *out = hit;
        return gpu_ok;
    }

    char path[RSX_SBC_PATH_BYTES];
    const bool disk = file_path(path, key, name, profile, quiet);
    if (disk) {
        if (gpu_blob* file = read_file(path, key, profile)) {
            if (!quiet)
                s_count.ndiskhit.fetch_add(1, std::memory_order_relaxed);
            return keep(key, file, out);
        }
    }

    rsx_sbc_compiler compile = s_cfg.compiler.load(std::memory_order_relaxed);
    if (!compile)
        compile = gpu_compile;
    gpu_blob* code = nullptr;
    gpu_blob* errors = nullptr;
    if (rsx_sbc_fast_compile_on()) {
        const uint64_t t0 = host_clock_ns();
        const gpu_result r = compile(text, length, source_name, nullptr, nullptr, "main", profile,
                                     gpu_compile_skip_optimization, 0, &code, &errors);
        const double ms = count_compile(t0, quiet);
        release(errors);
        if (r >= 0 && code) {
            if (!quiet && s_msg.fast_compiled.take())
                host_log(rsx_log_shader, "%s compiled without optimization in %.1f ms (%u bytes HLSL)%c", name, ms,
                         length, 10);
            if (disk)
                store_file(path, key, profile, code);
            return keep(key, code, out);
        }
        // A failure here is not reported: the full compile decides.
        release(code);
    }

    const uint64_t t0 = host_clock_ns();
    const gpu_result r = compile(text, length, source_name, nullptr, nullptr, "main", profile, 0, 0, &code, &errors);
    count_compile(t0, quiet);
    if (r < 0 || !code) {
        if (!quiet && s_msg.failed.take()) {
            const char* why = errors ? static_cast<const char*>(errors->get_buffer_pointer()) : nullptr;
            const size_t why_len = why ? strnlen(why, errors->get_buffer_size()) : 0;
            if (why && why_len)
                host_log(rsx_log_d3d12, "%s compile FAIL: %.*s\n", name, int(why_len), why);
            else
                host_log(rsx_log_d3d12, "%s compile FAIL: ?\n", name);
        }
        release(code);
        release(errors);
        return r < 0 ? r : gpu_e_fail;
    }
    release(errors);
    if (disk)
        store_file(path, key, profile, code);
    return keep(key, code, out);
}

void rsx_sbc_set_compiler_for_tests(rsx_sbc_compiler fn)
{
    s_cfg.compiler.store(fn, std::memory_order_relaxed);
}

rsx_sbc_counters rsx_sbc_counters_now()
{
    rsx_sbc_counters c;
    c.nmemhit = s_count.nmemhit.load(std::memory_order_relaxed);
    c.ndiskhit = s_count.ndiskhit.load(std::memory_order_relaxed);
    c.ncompile = s_count.ncompile.load(std::memory_order_relaxed);
    c.compile = s_count.compile.load(std::memory_order_relaxed);
    c.hitch_compile = s_count.hitch_compile.load(std::memory_order_relaxed);
    c.hitch_ncompile = s_count.hitch_ncompile.load(std::memory_order_relaxed);
    return c;
}

rsx_sbc_counters rsx_sbc_take_prof()
{
    rsx_sbc_counters c{};
    c.nmemhit = s_count.nmemhit.exchange(0, std::memory_order_relaxed);
    c.ndiskhit = s_count.ndiskhit.exchange(0, std::memory_order_relaxed);
    c.ncompile = s_count.ncompile.exchange(0, std::memory_order_relaxed);
    c.compile = s_count.compile.exchange(0, std::memory_order_relaxed);
    c.hitch_compile = s_count.hitch_compile.load(std::memory_order_relaxed);
    c.hitch_ncompile = s_count.hitch_ncompile.load(std::memory_order_relaxed);
    return c;
}

uint32_t rsx_sbc_compiles()
{
    return s_count.ncompile.load(std::memory_order_relaxed);
}

void rsx_sbc_count_hitch(double seconds)
{
    s_count.hitch_compile.fetch_add(seconds, std::memory_order_relaxed);
    s_count.hitch_ncompile.fetch_add(1, std::memory_order_relaxed);
}

namespace {

// As a new process has it: the table emptied and its references released,
// the folder and RSX_SHADER_FAST read again, messages and counters at zero,
// the real compiler. Files on disk stay.
void sbc_forget()
{
    host_cs_enter(&s_sbc.cs);
    for (uint32_t i = 0; i < s_sbc.n; i++)
        s_sbc.entries[i].blob->release();
    memset(s_sbc.entries, 0, sizeof s_sbc.entries);
    for (std::atomic<uint32_t>& x : s_sbc.index)
        x.store(0, std::memory_order_relaxed);
    s_sbc.n = 0;
    host_cs_leave(&s_sbc.cs);

    s_cfg.dir_decided.store(0, std::memory_order_relaxed);
    s_cfg.dir_on = false;
    s_cfg.dir[0] = 0;
    s_cfg.fast.store(-1, std::memory_order_relaxed);
    s_cfg.compiler.store(nullptr, std::memory_order_relaxed);
    s_msg.fast_compiled.reset();
    s_msg.failed.reset();
    s_msg.name_too_long.reset();
    for (std::atomic<uint32_t>* c : {&s_count.nmemhit, &s_count.ndiskhit, &s_count.ncompile, &s_count.hitch_ncompile})
        c->store(0);
    s_count.compile.store(0);
    s_count.hitch_compile.store(0);
}

} // namespace

HOST_STATE_UNIT(rsx_shader_cache, host_floor::shaders, sbc_forget);
