// SPU ELF images: their span, loading into a local store, and dispatch by
// fingerprint.
#include "runtime/spu/spu_elf.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/ppu/ps3_log_verbose.h"
#include "runtime/spu/spu_job_runner.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_program_registry.h"
#include "runtime/vm/vm.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Measures SPU ELF images, loads their segments into a local store and runs the host function
// registered for an image's fingerprint. Both dispatch paths fingerprint the bytes first and look
// the result up; a miss is reported and returns 0. The workload path then builds a fresh local
// store from the ELF, while the job path hands the descriptor address to the job runner and can
// time it. Miss counts, the list of dumped fingerprints and the profile sums are shared between
// threads behind one spin lock, and a reset hook clears them.
struct job_switches {
    host_switch jobprof{"SPU_JOBPROF", host_switch_kind::integer, host_floor::firmware, "0",
                        "the seconds between the job profile prints; 0: none"};
    host_switch dump_miss{"SPU_DUMP_MISS", host_switch_kind::text, host_floor::firmware, "",
                          "the folder where job binaries without a translated image are written"};
};
HOST_SWITCHES(job_switches) s_sw;

// Size of a 32-bit ELF header. The last field read here is the two bytes at 0x30, so a buffer of
// 52 bytes covers every header read.
constexpr uint64_t kHeader = 52;
constexpr uint32_t kDumpMax = 64;

// Fields other than the lock itself are read and written with the lock held.
struct spu_job_state {
    std::atomic<int> lock{0};
    uint64_t miss_n = 0;
    // The first ndumped entries are valid; later ones may hold stale values after a reset.
    uint64_t dumped[kDumpMax] = {};
    uint32_t ndumped = 0;
    int prof_read = 0;
    int64_t prof = 0;
    // Seconds and job counts since the last print, one slot per image id modulo 64.
    double acc[64] = {};
    uint32_t cnt[64] = {};
    double last = 0;
};
spu_job_state s_job;

// Waits by spinning, so hold it for short work and never across a job run. It is not recursive:
// taking it twice on one thread would hang.
struct spu_job_lock {
    spu_job_lock()
    {
        while (s_job.lock.exchange(1, std::memory_order_acquire) != 0) {
        }
    }
    ~spu_job_lock() { s_job.lock.store(0, std::memory_order_release); }
};

// Builds the value byte by byte, so neither host byte order nor alignment matters. There is no
// bounds check; callers must test the range first.
uint32_t be32(const uint8_t* p, uint64_t at)
{
    return (uint32_t(p[at]) << 24) | (uint32_t(p[at + 1]) << 16) | (uint32_t(p[at + 2]) << 8) | p[at + 3];
}

uint32_t be16(const uint8_t* p, uint64_t at)
{
    return (uint32_t(p[at]) << 8) | p[at + 1];
}

// Checks the ELF magic, the 32-bit class and big-endian data. The machine field is not checked, so
// another big-endian 32-bit ELF passes too.
bool is_spu_elf(const uint8_t* p)
{
    return p[0] == 0x7F && p[1] == 'E' && p[2] == 'L' && p[3] == 'F' && p[4] == 1 && p[5] == 2;
}

double now_s()
{
    return static_cast<double>(host_clock_ns()) / 1e9;
}

} // namespace

// Finds the largest file offset that the section table, a segment or a section reaches, and cuts
// it to limit. Returns 0 when the header is not an acceptable ELF.
uint64_t spu_elf_image_size(const void* image, uint64_t limit)
{
    const uint8_t* p = static_cast<const uint8_t*>(image);
    // An image in guest memory is never read past the end of the guest space.
    if (p && vm_base && p >= vm_base && p < vm_base + VM_GUEST_SPACE) {
        const uint64_t room = static_cast<uint64_t>(vm_base + VM_GUEST_SPACE - p);
        if (limit > room)
            limit = room;
    }
    if (!p || limit < kHeader || !is_spu_elf(p))
        return 0;
    const uint64_t phoff = be32(p, 0x1C), shoff = be32(p, 0x20);
    const uint64_t phentsize = be16(p, 0x2A), phnum = be16(p, 0x2C);
    const uint64_t shentsize = be16(p, 0x2E), shnum = be16(p, 0x30);
    // Starts from the end of the section table: shoff 0x1000 with 10 entries of 40 bytes gives
    // 0x1190.
    uint64_t span = shoff + shnum * shentsize;
    for (uint64_t i = 0; i < phnum; ++i) {
        const uint64_t at = phoff + i * phentsize;
        // The size field ends at byte 20 of the entry. A table that runs past limit ends the scan,
        // and the span found so far still counts.
        if (at + 20 > limit)
            break;
        const uint64_t end = uint64_t(be32(p, at + 4)) + be32(p, at + 16);
        if (end > span)
            span = end;
    }
    for (uint64_t i = 0; i < shnum; ++i) {
        const uint64_t at = shoff + i * shentsize;
        if (at + 24 > limit)
            break;
        // Type 8 is SHT_NOBITS: such a section has a size but takes no bytes in the file, so
        // counting it would inflate the span.
        if (be32(p, at + 4) == 8)
            continue;
        const uint64_t end = uint64_t(be32(p, at + 16)) + be32(p, at + 20);
        if (end > span)
            span = end;
    }
    return span < limit ? span : limit;
}

// ls must hold 0x40000 bytes. On a 0 return, segments before the bad one may already have been
// copied, and entry is left unwritten.
int spu_elf_load_to_ls(const void* image, uint64_t size, uint8_t* ls, uint32_t* entry)
{
    const uint8_t* p = static_cast<const uint8_t*>(image);
    if (!p || !ls || size < kHeader || !is_spu_elf(p))
        return 0;
    const uint32_t e_entry = be32(p, 0x18);
    const uint64_t phoff = be32(p, 0x1C);
    const uint64_t phnum = be16(p, 0x2C);
    // An entry size below 32, even 0, is raised to 32, the size of a 32-bit program header, so
    // entries cannot overlap.
    const uint64_t stride = be16(p, 0x2A) > 32 ? be16(p, 0x2A) : 32;
    for (uint64_t i = 0; i < phnum; ++i) {
        const uint64_t at = phoff + i * stride;
        // A program-header table cut short is a broken image, not a shorter one.
        if (at + 32 > size)
            return 0;
        // Type 1 is PT_LOAD; other segments have nothing to place in the local store.
        if (be32(p, at) != 1)
            continue;
        const uint64_t offset = be32(p, at + 4);
        const uint64_t vaddr = be32(p, at + 8);
        const uint64_t filesz = be32(p, at + 16);
        const uint64_t memsz = be32(p, at + 20);
        // The sums are 64-bit, so large 32-bit fields cannot wrap past the checks. With vaddr
        // 0x3FF00, a memsz of 0x100 fits exactly and 0x101 is refused.
        if (filesz > memsz || vaddr + memsz > 0x40000 || offset + filesz > size)
            return 0;
        if (filesz)
            std::memcpy(ls + vaddr, p + offset, filesz);
        // The part of a segment with no file bytes must read as zero, whatever ls held before.
        if (memsz > filesz)
            std::memset(ls + vaddr + filesz, 0, memsz - filesz);
    }
    if (entry)
        *entry = e_entry;
    return 1;
}

int spu_workload_dispatch(const void* image, uint32_t size, uint32_t arg)
{
    if (!image || size == 0)
        return 0;
    const uint64_t fp = spu_workload_fingerprint_cached(image, size);
    int32_t image_id = 0;
    const spu_fn entry = spu_workload_find_img(fp, &image_id);
    if (!entry) {
        host_log(k_log_spu_workload,
                 "dispatch MISS fp=0x%016llX size=%u (no lifted SPU binary registered for this "
                 "image)\n",
                 static_cast<unsigned long long>(fp), size);
        spu_workload_report_miss("sync", fp, size, arg);
        return 0;
    }
    // The trailing parentheses zero the whole store, so gaps between segments read as zero.
    std::unique_ptr<uint8_t[]> ls(new (std::nothrow) uint8_t[0x40000]());
    if (!ls)
        return 0;
    // Used for the log line; what runs is the host function found by fingerprint.
    uint32_t e_entry = 0;
    if (!spu_elf_load_to_ls(image, size, ls.get(), &e_entry)) {
        host_log(k_log_spu_workload, "dispatch fp=0x%016llX: not a valid SPU ELF\n",
                 static_cast<unsigned long long>(fp));
        return 0;
    }
    host_log(k_log_spu_workload, "dispatch HIT fp=0x%016llX entry=0x%05X args=0x%08X image=%d -> running\n",
             static_cast<unsigned long long>(fp), e_entry, arg, image_id);
    // The answer tells its caller whether the program ran: a runner that
    // failed is not a success.
    return spu_task_run_lifted_job_abi(entry, ls.get(), arg, image_id, 0, nullptr) == 0 ? 1 : 0;
}

// Returns 1 once a registered function has been run, whatever its result code, which goes to the
// verbose log. Returns 0 for empty input or a miss.
int spu_workload_dispatch_job(const void* binary, uint32_t size, uint32_t desc_ea, int32_t desc_size)
{
    if (!binary || size == 0)
        return 0;
    const uint64_t fp = spu_workload_fingerprint_cached(binary, size);
    int32_t image_id = 0;
    const spu_fn entry = spu_workload_find_img(fp, &image_id);
    if (entry) {
        const bool verbose = ps3_log_verbose();
        if (verbose) {
            host_log(k_log_spurs_job, "dispatch HIT fp=0x%016llX image=%d job=0x%08X\n",
                     static_cast<unsigned long long>(fp), image_id, desc_ea);
            host_log_flush(host_log_stream::err);
        }
        int64_t period;
        {
            spu_job_lock lock;
            // The switch is parsed on the first hit and kept until a reset, so a later change has
            // no effect before then. Text that does not start with a number gives 0, which turns
            // profiling off.
            if (!s_job.prof_read) {
                s_job.prof = std::strtoll(s_sw.jobprof.text() ? s_sw.jobprof.text() : "0", nullptr, 10);
                s_job.prof_read = 1;
            }
            period = s_job.prof;
        }
        const double t0 = period ? now_s() : 0;
        const int32_t rc = spu_run_spurs_job(entry, image_id, desc_ea, desc_size);
        if (period) {
            const double t1 = now_s();
            spu_job_lock lock;
            // Ids 64 apart share a slot: 3 and 67 both land in 3. The unsigned cast keeps a
            // negative id in range, so -1 lands in 63.
            const uint32_t b = static_cast<uint32_t>(image_id) % 64;
            // Jobs that overlap on several threads each add their full time, so a total can exceed
            // the time between prints.
            s_job.acc[b] += t1 - t0;
            s_job.cnt[b] += 1;
            if (t1 - s_job.last >= static_cast<double>(period)) {
                s_job.last = t1;
                for (uint32_t i = 0; i < 64; ++i) {
                    if (!s_job.cnt[i])
                        continue;
                    host_log(k_log_jobprof, "image=%u n=%u total=%.2fs avg=%.2fms\n", i, s_job.cnt[i],
                             s_job.acc[i], s_job.acc[i] * 1000 / s_job.cnt[i]);
                    s_job.acc[i] = 0;
                    s_job.cnt[i] = 0;
                }
            }
        }
        if (verbose) {
            host_log(k_log_spurs_job, "job 0x%08X RETURNED rc=%d\n", desc_ea, rc);
            host_log_flush(host_log_stream::err);
        }
        return 1;
    }
    uint64_t n;
    bool dump = false;
    const char* dir = s_sw.dump_miss.text();
    {
        // The lock covers the count and the choice to dump; the file is written after it is
        // released, so slow disk work does not hold up other threads.
        spu_job_lock lock;
        n = ++s_job.miss_n;
        if (dir && dir[0]) {
            bool listed = false;
            for (uint32_t i = 0; i < s_job.ndumped; ++i)
                listed |= s_job.dumped[i] == fp;
            if (!listed && s_job.ndumped < kDumpMax) {
                // Listed before the write, so one thread dumps each fingerprint and a failed write
                // is not tried again until a reset. Once 64 are listed, new ones are not dumped.
                s_job.dumped[s_job.ndumped++] = fp;
                dump = true;
            }
        }
    }
    // Logs the first 32 misses, then numbers 100000, 200000 and so on, so a job missed on every
    // frame does not flood the log.
    if (n <= 32 || n % 100000 == 0)
        host_log(k_log_spurs_job, "dispatch MISS fp=0x%016llX size=%u job=0x%08X (#%llu)\n",
                 static_cast<unsigned long long>(fp), size, desc_ea, static_cast<unsigned long long>(n));
    spu_workload_report_miss("SPURS job", fp, size, desc_ea);
    if (dump) {
        char path[512];
        std::snprintf(path, sizeof path, "%s/spujob_%016llX_%u.bin", dir, static_cast<unsigned long long>(fp), size);
        if (std::FILE* f = std::fopen(path, "wb")) {
            const bool ok = std::fwrite(binary, 1, size, f) == size;
            // Buffered bytes may fail to reach the disk until the close, so both results must be
            // good before the dump is announced.
            if (std::fclose(f) == 0 && ok)
                host_log(k_log_spurs_job, "dumped -> %s\n", path);
        }
    }
    return 0;
}

namespace {

// Clearing prof_read makes the next hit read the profile switch again, and zeroing ndumped lets
// earlier fingerprints be dumped once more.
void job_dispatch_reset()
{
    spu_job_lock lock;
    s_job.miss_n = 0;
    s_job.ndumped = 0;
    s_job.prof_read = 0;
    s_job.prof = 0;
    s_job.last = 0;
    std::memset(s_job.acc, 0, sizeof s_job.acc);
    std::memset(s_job.cnt, 0, sizeof s_job.cnt);
}

} // namespace

HOST_STATE_UNIT(spu_elf, host_floor::firmware, job_dispatch_reset);

// Gives other units access to the switch, which is otherwise private to this unit's unnamed
// namespace.
const host_switch& spu_switch_spu_dump_miss()
{
    return s_sw.dump_miss;
}
