// The texture dump's writer thread and its queue.
#include "runtime/rsx_shaders/rsx_tex_dump_writer.h"

#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_dir.h"
#include "runtime/host/host_event.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_random.h"
#include "runtime/host/host_rename.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_thread.h"
#include "runtime/rsx_shaders/rsx_png_encode.h"
#include "runtime/rsx_shaders/rsx_tex_pack.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// State shared by the queueing side and the worker. The lock covers the list and its byte count,
// while folder and tmp_tag are set before the thread is created and so are read by it without the
// lock.
struct writer_state {
    host_critical_section cs;   // guards head, tail and qbytes
    host_event ev;              // auto-reset: one set may stand for several orders
    trp_dump_job* head;
    trp_dump_job* tail;
    // Includes the job being written, since the worker subtracts a job's size only after it is
    // done with it.
    uint64_t qbytes;
    host_thread* thread;
    std::atomic<bool> quit;
    std::string folder;
    std::string tmp_tag;        // makes this process's temporary names its own
    std::atomic<uint32_t> written, existed, failed;
};
writer_state s_w{};

// The data goes to free and the job to delete, so a queued job must come from new and its pixels
// from malloc.
void free_job(trp_dump_job* j)
{
    std::free(j->data);
    delete j;
}

// Unlinks the oldest job, or returns null when the queue is empty. The job then belongs to the
// caller, so the slow file work runs outside the lock.
trp_dump_job* take_head()
{
    host_cs_enter(&s_w.cs);
    trp_dump_job* j = s_w.head;
    if (j) {
        s_w.head = j->next;
        // Without this, the next trp_writer_queue would link its job behind one already taken, and
        // head would stay null.
        if (!s_w.head)
            s_w.tail = nullptr;
    }
    host_cs_leave(&s_w.cs);
    return j;
}

void done_with(trp_dump_job* j)
{
    // The size is computed first because free_job deletes the fields it comes from.
    const uint64_t size = trp_dump_bytes(j->kind, j->width, j->height);
    free_job(j);
    host_cs_enter(&s_w.cs);
    // The clamp keeps the unsigned count from wrapping below zero.
    s_w.qbytes -= std::min(s_w.qbytes, size);
    host_cs_leave(&s_w.cs);
}

void worker(void*)
{
    for (;;) {
        host_event_wait(&s_w.ev, -1);
        // One wake empties the whole queue, since several jobs may have been queued behind a
        // single set of the event.
        while (trp_dump_job* j = take_head()) {
            // Once quit is set the remaining jobs are still taken and freed but no longer written,
            // so a stop waits for at most the file in progress.
            if (!s_w.quit.load(std::memory_order_acquire)) {
                switch (trp_write_dump(s_w.folder, *j)) {
                case trp_write_result::written: s_w.written.fetch_add(1, std::memory_order_relaxed); break;
                case trp_write_result::existed: s_w.existed.fetch_add(1, std::memory_order_relaxed); break;
                case trp_write_result::failed: s_w.failed.fetch_add(1, std::memory_order_relaxed); break;
                }
            }
            done_with(j);
        }
        if (s_w.quit.load(std::memory_order_acquire))
            return;
    }
}

// Sets quit before the event, so the woken worker sees it and leaves. The join comes before the
// last loop, which frees whatever no worker took.
void writer_stop()
{
    if (s_w.thread) {
        s_w.quit.store(true, std::memory_order_release);
        host_event_set(&s_w.ev);
        host_thread_join(s_w.thread, -1);
        host_thread_close(s_w.thread);
        s_w.thread = nullptr;
    }
    while (trp_dump_job* j = take_head())
        free_job(j);
}

void writer_reset()
{
    // Drops the pointers without freeing anything, so writer_stop must have emptied the queue
    // before.
    s_w.head = s_w.tail = nullptr;
    s_w.qbytes = 0;
    s_w.quit.store(false);
    s_w.folder.clear();
    s_w.tmp_tag.clear();
    s_w.written.store(0);
    s_w.existed.store(0);
    s_w.failed.store(0);
    host_event_init(&s_w.ev, false, false);
}

// Every byte, then the close; a short write (a full disk) fails the file.
bool write_all(const char* path, const std::vector<uint8_t>& bytes)
{
    host_file* f = host_file_open(path, HOST_FILE_WRITE | HOST_FILE_CREATE | HOST_FILE_EXCLUSIVE);
    if (!f)
        return false;
    const bool wrote = host_file_write(f, bytes.data(), bytes.size()) == bytes.size();
    const bool closed = host_file_close(f);
    return wrote && closed;
}

std::string temp_tag()
{
    uint64_t r = 0;
    // Without random bytes the tag falls back to the address of s_w mixed with a constant.
    if (!host_random_bytes(&r, sizeof r))
        r = reinterpret_cast<uintptr_t>(&s_w) ^ 0x9E3779B97F4A7C15ull;
    char t[24];
    std::snprintf(t, sizeof t, ".%016" PRIx64 ".tmp", r);
    return t;
}

} // namespace

HOST_STATE_UNIT_STOP(rsx_tex_dump_writer, host_floor::shaders, writer_stop, writer_reset);

// Key 0x1a2b at 256 by 128 with format 0x1a5 gives 0000000000001a2b_256x128_fa5.png, as only the
// low format byte is kept. A path longer than TRP_PATH_MAX comes back empty, which trp_write_dump
// counts as failed.
std::string trp_dump_file_name(const std::string& folder, uint64_t key, uint32_t width, uint32_t height,
                               uint32_t format)
{
    char name[64];
    std::snprintf(name, sizeof name, "%016" PRIx64 "_%ux%u_f%02x.png", key, width, height, format & 0xFF);
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    if (path.size() > TRP_PATH_MAX)
        return {};
    return path;
}

// Encodes into a temporary name beside the final one and then renames, so a half-written PNG never
// stands under the final name. The job stays the caller's to free.
trp_write_result trp_write_dump(const std::string& folder, const trp_dump_job& job)
{
    const std::string final_name = trp_dump_file_name(folder, job.key, job.width, job.height, job.format);
    // Covers a call made without trp_writer_start, which otherwise sets the tag.
    if (s_w.tmp_tag.empty())
        s_w.tmp_tag = temp_tag();
    const std::string tmp = final_name + s_w.tmp_tag;
    if (final_name.empty() || tmp.size() > TRP_PATH_MAX)
        return trp_write_result::failed;
    // Checked before decoding and encoding, so a texture already dumped costs only this lookup.
    if (host_path_exists(final_name.c_str()))
        return trp_write_result::existed;
    std::vector<uint8_t> png;
    {
        uint8_t* rgba = job.data;
        uint8_t* decoded = nullptr;
        // RGBA8 data is encoded in place; any other kind is first expanded into a buffer of its
        // own, freed right after the encode.
        if (job.kind != trp_kind_rgba8) {
            const uint64_t bytes = trp_dump_bytes(trp_kind_rgba8, job.width, job.height);
            decoded = bytes <= SIZE_MAX ? static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1)) : nullptr;
            if (!decoded)
                return trp_write_result::failed;
            trp_dxt_to_rgba(job.kind, job.data, job.width, job.height, decoded);
            rgba = decoded;
        }
        const bool ok = trp_png_encode(rgba, job.width, job.height, &png);
        std::free(decoded);
        if (!ok)
            return trp_write_result::failed;
    }
    if (!write_all(tmp.c_str(), png)) {
        host_file_remove(tmp.c_str());
        return trp_write_result::failed;
    }
    if (host_rename_noreplace(tmp.c_str(), final_name.c_str()))
        return trp_write_result::written;
    // Saved before the removal, which may overwrite errno.
    const int err = errno;
    host_file_remove(tmp.c_str());
    // Another run wrote the same texture in the meantime.
    return err == EEXIST ? trp_write_result::existed : trp_write_result::failed;
}

// Does nothing when the thread already runs, so a different folder passed then is ignored. After a
// failed creation the thread stays null and a later call tries again.
bool trp_writer_start(const std::string& folder)
{
    if (s_w.thread)
        return true;
    s_w.folder = folder;
    s_w.tmp_tag = temp_tag();
    s_w.quit.store(false);
    host_event_init(&s_w.ev, false, false);
    host_thread_options o;
    o.name = "texdump";
    s_w.thread = host_thread_create(worker, nullptr, o);
    if (!s_w.thread)
        return false;
    host_thread_set_priority(s_w.thread, host_thread_priority::below_normal);
    return true;
}

bool trp_writer_running()
{
    return s_w.thread != nullptr;
}

// Takes ownership of the job and appends it, so files are written in queueing order. Kind, width
// and height must not change afterwards, because done_with computes the same size again to
// subtract it.
void trp_writer_queue(trp_dump_job* job)
{
    job->next = nullptr;
    const uint64_t size = trp_dump_bytes(job->kind, job->width, job->height);
    host_cs_enter(&s_w.cs);
    if (s_w.tail)
        s_w.tail->next = job;
    else
        s_w.head = job;
    s_w.tail = job;
    s_w.qbytes += size;
    host_cs_leave(&s_w.cs);
    // Set after the job is linked and the lock released, so the woken worker finds the job.
    host_event_set(&s_w.ev);
}

uint64_t trp_writer_queued_bytes()
{
    host_cs_enter(&s_w.cs);
    const uint64_t b = s_w.qbytes;
    host_cs_leave(&s_w.cs);
    return b;
}

trp_writer_counts trp_writer_counts_now()
{
    // The three counters are read one after another, so the worker may advance one between the
    // reads.
    return {s_w.written.load(std::memory_order_relaxed), s_w.existed.load(std::memory_order_relaxed),
            s_w.failed.load(std::memory_order_relaxed)};
}
