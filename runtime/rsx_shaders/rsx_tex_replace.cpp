// Replacement application: loader threads, the RAM cache, the sweep of
// finished loads and the upload of an image into a cache slot.
#include "runtime/rsx_shaders/rsx_tex_replace.h"

#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_semaphore.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/rsx_shaders/rsx_gpu_context.h"
#include "runtime/rsx_shaders/rsx_shaders_log.h"
#include "runtime/rsx_shaders/rsx_tex_cache.h"
#include "runtime/rsx_shaders/rsx_tex_pack.h"
#include "runtime/rsx_shaders/rsx_tex_pack_hooks.h"
#include "runtime/rsx_shaders/rsx_tex_replace_load.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Puts pack images into texture cache slots. An application looks for an image fitted to the same
// guest size and level count in the RAM cache, then in the job table; failing both, it queues a
// background load or loads in place, then checks the byte cap and uploads. Loaders take jobs from
// a locked queue and publish each result through the job's atomic state. The sweep notices
// finished jobs and disturbs the hash of waiting slots, so that the cache's next refill comes back
// here and claims the image. The loaders must be joined before the state is reset, because the
// reset frees jobs without taking the lock.
struct replace_switches {
    host_switch async{"TEX_REPLACE_ASYNC", host_switch_kind::integer, host_floor::shaders, "2",
                      "threads that load replacement textures, at most 8; 0: they load on the frame thread"};
    host_switch ram_mb{"TEX_REPLACE_RAM_MB", host_switch_kind::integer, host_floor::shaders, "768",
                       "MiB of decoded replacement images kept for textures that come back; 0: none kept"};
    host_switch mips{"TEX_REPLACE_MIPS", host_switch_kind::integer, host_floor::shaders, "1",
                     "replacement mips: 0 one level; 1 the texture's plus one per doubling; 2 full chain, box "
                     "filter; other: full chain, alpha-weighted box filter"};
};
HOST_SWITCHES(replace_switches) s_sw;

// Also the size of the thread array, so the switch's value is clamped to it before any thread is
// created.
constexpr uint32_t k_max_loaders = 8;
constexpr uint64_t k_loader_stack = 256u << 10;

// The outcome of one load. For every value but loaded the image holds no pixels that the caller
// must free.
enum load_result : uint32_t { loaded = 0, cannot_load = 1, wrong_aspect = 2, no_memory = 3 };
enum job_state : uint32_t { queued = 0, loading = 1, finished = 2 };

// One background load, identified by entry, guest size and level count together, because the
// fitted mips depend on all of them. The job table owns it from creation until free_job; the queue
// merely links it.
struct load_job {
    trp_entry* entry;
    uint32_t width, height, levels;
    // Result, image and image size may be read on the frame thread only once this is finished;
    // until then they belong to the loader.
    std::atomic<uint32_t> state;
    uint32_t result;
    uint32_t image_width, image_height;
    trp_image image;
    // Zero until the sweep first sees the job finished, then that frame number plus one.
    uint64_t noticed;
    // Link of the waiting queue, read and written under the lock.
    load_job* next;
    // Read by the loader, fixed when the job is made.
    const char* path;
    uint32_t is_dds;
    uint64_t cap;
    int64_t mips_mode;
};

// A decoded and fitted image whose buffers the cache owns. It is found by the same four values as
// a job.
struct ram_entry {
    trp_entry* entry;
    uint32_t width, height, levels;
    uint64_t last_use;
    trp_image image;
};

// An object still waiting for room in the deferred release. The frame is that of the first offer
// and is passed unchanged on each retry.
struct kept_object {
    gpu_object* obj;
    uint64_t frame;
};

struct replace_state {
    // -1 until the first application that needs a file, then 1 with at least one loader running,
    // or 0 when every load happens on the frame thread.
    int32_t on = -1;
    int64_t mips_mode = 1;
    uint64_t ram_budget = 0;
    bool ram_read = false;
    std::vector<load_job*> jobs;
    host_critical_section cs{};   // guards the queue
    host_semaphore sem{};
    // Head and tail are both null when the queue is empty.
    load_job* qh = nullptr;
    load_job* qt = nullptr;
    std::atomic<bool> quit{false};
    std::atomic<uint32_t> done{0};
    // The done count at the last full sweep; a difference from it tells the sweep that something
    // finished since.
    uint32_t seen = 0;
    uint64_t drain_frame = 0;
    host_thread* threads[k_max_loaders] = {};
    uint32_t nthreads = 0;
    std::vector<ram_entry> ram;
    uint64_t ram_bytes = 0;
    // Advances on every RAM cache insertion and hit, so the smallest last_use is the least
    // recently used image, whatever the frame number.
    uint64_t tick = 0;
    uint32_t ram_hits = 0, ram_loads = 0, queued = 0, applied = 0, sync = 0;
    std::vector<kept_object> kept;
    double apply_seconds = 0;
    uint32_t apply_calls = 0;
};
replace_state s_r;

void release(gpu_object* o)
{
    if (o)
        o->release();
}

uint64_t frame_now()
{
    const rsx_gpu_context& g = rsx_gpu();
    return g.frame_count ? g.frame_count() : 0;
}

// Recorded commands may still refer to the object, so it is handed to the renderer's delayed
// release. When that is absent or refuses, the object goes to the kept list with its frame instead
// of being released at once.
void defer(gpu_object* obj)
{
    if (!obj)
        return;
    const uint64_t frame = frame_now();
    const rsx_gpu_context& g = rsx_gpu();
    if (g.defer_release && g.defer_release(obj, frame, RSX_TEX_DEFER_FRAMES))
        return;
    s_r.kept.push_back({obj, frame});
}

// Compacts the list in place: refused objects slide down over accepted ones. With three objects of
// which the second is accepted, the third moves to index 1 and the list shrinks to two.
void offer_kept()
{
    const rsx_gpu_context& g = rsx_gpu();
    if (s_r.kept.empty() || !g.defer_release)
        return;
    size_t k = 0;
    for (const kept_object& o : s_r.kept)
        if (!g.defer_release(o.obj, o.frame, RSX_TEX_DEFER_FRAMES))
            s_r.kept[k++] = o;
    s_r.kept.resize(k);
}

// Loading and fitting, on whichever thread runs it.
uint32_t load(const char* path, uint32_t is_dds, uint64_t cap, int64_t mode, uint32_t width, uint32_t height,
              uint32_t levels, trp_image* img, uint32_t* iw, uint32_t* ih)
{
    const bool ok = is_dds ? trp_dds_load(path, img) : trp_png_load(path, cap, img);
    if (!ok)
        return cannot_load;
    // Compares the aspects by cross-multiplying in 64 bits, which avoids both rounding and
    // overflow. For a 64x32 texture a 256x128 image gives 8192 on both sides and passes; 256x120
    // gives 8192 against 7680 and is refused. The image size is copied out before the free, for
    // the log line.
    if (uint64_t(img->width) * height != uint64_t(img->height) * width) {
        *iw = img->width;
        *ih = img->height;
        trp_img_free(img);
        return wrong_aspect;
    }
    if (!trp_fit_levels(img, width, height, levels, mode)) {
        trp_img_free(img);
        return no_memory;
    }
    return loaded;
}

// Runs until quit is set. The semaphore gets one post per queued job, plus one per thread at the
// stop.
void loader(void*)
{
    for (;;) {
        host_sem_wait(&s_r.sem, -1);
        // Checked before the queue is touched, so jobs still waiting at the stop are left
        // unloaded; they remain in the job table and the reset frees them from there.
        if (s_r.quit.load(std::memory_order_acquire))
            return;
        host_cs_enter(&s_r.cs);
        load_job* j = s_r.qh;
        if (j) {
            s_r.qh = j->next;
            // Without this the next append would link itself behind a job that has already left
            // the queue, and no loader would find it.
            if (!s_r.qh)
                s_r.qt = nullptr;
        }
        host_cs_leave(&s_r.cs);
        if (!j)
            continue;
        j->state.exchange(loading, std::memory_order_acq_rel);
        j->result = load(j->path, j->is_dds, j->cap, j->mips_mode, j->width, j->height, j->levels, &j->image,
                         &j->image_width, &j->image_height);
        // The result and the image are published by the state's exchange.
        j->state.exchange(finished, std::memory_order_seq_cst);
        // Raised after the state is published, so a sweep that reads the new count also finds the
        // job finished.
        s_r.done.fetch_add(1, std::memory_order_seq_cst);
    }
}

// Whoever takes a job's image first replaces it with an empty one, so this frees just the buffers
// nobody claimed.
void free_job(load_job* j)
{
    trp_img_free(&j->image);
    delete j;
}

// Sets quit before posting, so that each woken loader sees it. A loader in the middle of a file
// completes that load before its join returns.
void replace_stop()
{
    s_r.quit.store(true, std::memory_order_release);
    if (s_r.nthreads)
        host_sem_post(&s_r.sem, s_r.nthreads);
    for (uint32_t i = 0; i < s_r.nthreads; ++i) {
        host_thread_join(s_r.threads[i], -1);
        host_thread_close(s_r.threads[i]);
        s_r.threads[i] = nullptr;
    }
    s_r.nthreads = 0;
}

// Relies on replace_stop having joined the loaders and zeroed the thread count, as it frees jobs
// and their images without locking.
void replace_reset()
{
    for (load_job* j : s_r.jobs)
        free_job(j);
    for (ram_entry& e : s_r.ram)
        trp_img_free(&e.image);
    for (const kept_object& o : s_r.kept)
        release(o.obj);
    s_r.jobs.clear();
    s_r.ram.clear();
    s_r.kept.clear();
    s_r.on = -1;
    s_r.mips_mode = 1;
    s_r.ram_budget = 0;
    s_r.ram_read = false;
    // Starts again from a count of zero, so posts for jobs that no loader took do not wake the
    // next set of threads.
    host_sem_init(&s_r.sem, 0, HOST_SEM_COUNT_MAX);
    s_r.qh = s_r.qt = nullptr;
    s_r.quit.store(false);
    s_r.done.store(0);
    s_r.seen = 0;
    s_r.drain_frame = 0;
    s_r.ram_bytes = 0;
    s_r.tick = 0;
    s_r.ram_hits = s_r.ram_loads = s_r.queued = s_r.applied = s_r.sync = 0;
    s_r.apply_seconds = 0;
    s_r.apply_calls = 0;
}

// Reads the switch on first use and keeps the result in bytes: 768 becomes 805,306,368. Zero or a
// negative value turns the cache off. The clamp to 2^40 comes before the shift by 20, so the
// result is at most 2^60 and cannot overflow.
uint64_t ram_budget()
{
    if (!s_r.ram_read) {
        s_r.ram_read = true;
        const int64_t mb = s_sw.ram_mb.int_or(10, 768);
        s_r.ram_budget = mb > 0 ? uint64_t(std::min<int64_t>(mb, int64_t(1) << 40)) << 20 : 0;
    }
    return s_r.ram_budget;
}

// Takes the image (and its buffers) when it fits a quarter of the budget.
bool ram_put(trp_entry* entry, uint32_t width, uint32_t height, uint32_t levels, const trp_image& img)
{
    const uint64_t b = ram_budget();
    // With 768 MiB, an image above 192 MiB is refused. On false the caller still owns the buffers.
    if (!b || img.total > b / 4)
        return false;
    // Evicts the least recently used images until the new one fits. The quarter limit guarantees
    // that this ends, at the latest with an empty cache.
    while (!s_r.ram.empty() && s_r.ram_bytes + img.total > b) {
        size_t lru = 0;
        for (size_t i = 1; i < s_r.ram.size(); ++i)
            if (s_r.ram[i].last_use < s_r.ram[lru].last_use)
                lru = i;
        s_r.ram_bytes -= s_r.ram[lru].image.total;
        trp_img_free(&s_r.ram[lru].image);
        // The last entry fills the gap, so the entries are in no particular order; both the
        // eviction and the lookup scan all of them.
        s_r.ram[lru] = s_r.ram.back();
        s_r.ram.pop_back();
    }
    try {
        // Grows to 256 entries first and doubles from there. The byte count is raised only after
        // the insertion succeeded, so running out of memory leaves it correct.
        if (s_r.ram.size() == s_r.ram.capacity())
            s_r.ram.reserve(std::max<size_t>(256, s_r.ram.capacity() * 2));
        s_r.ram.push_back({entry, width, height, levels, ++s_r.tick, img});
    } catch (const std::bad_alloc&) {
        return false;
    }
    s_r.ram_bytes += img.total;
    return true;
}

// Runs once, at the first application that the RAM cache cannot serve. A thread that cannot be
// created is skipped, and one success is enough for background mode. The mips mode read here is
// copied into each job, so loaders do not read the switches.
void start_loaders()
{
    const int64_t n = std::min<int64_t>(s_sw.async.int_or(10, 2), k_max_loaders);
    s_r.mips_mode = s_sw.mips.int_or(10, 1);
    s_r.on = 0;
    if (n > 0) {
        host_sem_init(&s_r.sem, 0, HOST_SEM_COUNT_MAX);
        for (int64_t i = 0; i < n; ++i) {
            host_thread_options o;
            o.stack_size = k_loader_stack;
            o.name = "texload";
            if (host_thread* t = host_thread_create(loader, nullptr, o))
                s_r.threads[s_r.nthreads++] = t;
        }
        s_r.on = s_r.nthreads ? 1 : 0;
    }
    host_log(rsx_log_texrep, "HD textures load on %d background thread(s) (TEX_REPLACE_ASYNC=0: on the frame thread)\n",
             static_cast<int>(s_r.nthreads));
}

// The mark sits on the index entry, which all slots share. It returns 0 so that callers can pass
// it on as "slot not filled".
int fail_entry(trp_entry* e)
{
    e->failed = 1;
    trp_count_repl_fail();
    return 0;
}

// Logs why a load failed and marks the entry. The image size is meaningful only for wrong_aspect;
// the default case is no_memory.
int report_result(trp_entry* e, uint32_t result, uint32_t iw, uint32_t ih, uint32_t width, uint32_t height)
{
    switch (result) {
    case cannot_load:
        host_log(rsx_log_texrep, "cannot load %s (unsupported or corrupt), keeping the original\n", e->path.c_str());
        break;
    case wrong_aspect:
        host_log(rsx_log_texrep, "%s is %ux%u but the texture is %ux%u (aspect must match), keeping the original\n",
                 e->path.c_str(), iw, ih, width, height);
        break;
    default:
        host_log(rsx_log_texrep, "out of memory making mips for %s, keeping the original\n", e->path.c_str());
        break;
    }
    return fail_entry(e);
}

void transition(gpu_command_list* list, gpu_resource* r, gpu_resource_states before, gpu_resource_states after)
{
    gpu_resource_barrier b;
    b.transition.resource = r;
    b.transition.subresource = gpu_resource_barrier_all_subresources;
    b.transition.state_before = before;
    b.transition.state_after = after;
    list->resource_barrier(1, &b);
}

// Steps 8 to 10 of an application: the slot's resource, the staging buffer
// and the copies. True when the slot holds the image.
bool upload(tex_cache_slot& slot, trp_entry* e, const trp_image& img)
{
    const rsx_gpu_context& g = rsx_gpu();
    // Returns without marking the entry failed, so it can still be applied once the device and the
    // command list exist.
    if (!g.device || !g.cmd_list)
        return false;
    // The resource is reused only when it already holds a replacement of the same size, mip count
    // and format. A zero rep_width means that it holds no replacement, so it is replaced too.
    if (slot.resource && (slot.rep_width != img.width || slot.rep_height != img.height ||
                          slot.rep_mips != img.mips || slot.rep_format != img.format || !slot.rep_width)) {
        defer(slot.resource);
        slot.resource = nullptr;
        slot.rep_width = slot.rep_height = slot.rep_mips = slot.rep_format = 0;
        slot.rep_bytes = 0;
    }
    gpu_resource_desc d{};
    d.dimension = gpu_resource_dimension_texture2d;
    d.width = img.width;
    d.height = img.height;
    d.depth_or_array_size = 1;
    d.mip_levels = static_cast<uint16_t>(img.mips);
    d.format = static_cast<gpu_format>(img.format);
    gpu_placed_subresource_footprint fp[TRP_IMAGE_LEVELS];
    uint32_t rows[TRP_IMAGE_LEVELS];
    uint64_t row_size[TRP_IMAGE_LEVELS];
    uint64_t total = 0;
    // Yields each level's offset and row pitch in the staging buffer, and the buffer size needed.
    // A total of all ones is how D3D12 reports a description it cannot lay out, hence the test
    // below.
    g.device->get_copyable_footprints(d, 0, img.mips, 0, fp, rows, row_size, &total);
    gpu_resource_desc bd{};
    bd.dimension = gpu_resource_dimension_buffer;
    bd.width = total;
    bd.layout = gpu_texture_layout_row_major;
    gpu_heap_properties up;
    up.type = gpu_heap_type_upload;
    gpu_resource* buf = nullptr;
    bool created = false;
    bool ok = total && total != ~0ull &&
              !gpu_failed(g.device->create_committed_resource(up, gpu_heap_flag_none, bd, gpu_state_generic_read,
                                                              nullptr, &buf));
    if (!ok)
        buf = nullptr;
    // Noted before a new resource is made, because the two start in different states: a reused one
    // is in the shader-read state and needs a transition, a new one is created as a copy
    // destination.
    const bool kept = slot.resource != nullptr;
    if (ok && !slot.resource) {
        gpu_heap_properties def;
        def.type = gpu_heap_type_default;
        ok = !gpu_failed(g.device->create_committed_resource(def, gpu_heap_flag_none, d, gpu_state_copy_dest, nullptr,
                                                             &slot.resource));
        if (ok)
            created = true;
        else
            slot.resource = nullptr;
    }
    void* map = nullptr;
    if (ok)
        ok = !gpu_failed(buf->map(0, nullptr, &map)) && map;
    if (ok) {
        uint8_t* base = static_cast<uint8_t*>(map);
        for (uint32_t i = 0; i < img.mips; ++i) {
            // Takes the smaller row count and row size of image and footprint, so the copy neither
            // reads past the image's level nor writes past its place in the buffer.
            const uint32_t n = std::min(img.rows[i], rows[i]);
            const uint64_t bytes = std::min<uint64_t>(img.row_bytes[i], row_size[i]);
            // Copies row by row because the buffer's row pitch can be larger than the image's
            // tightly counted row bytes.
            for (uint32_t r = 0; r < n; ++r)
                std::memcpy(base + fp[i].offset + uint64_t(r) * fp[i].footprint.row_pitch,
                            img.pixels[i] + uint64_t(r) * img.row_bytes[i], bytes);
        }
        buf->unmap(0, nullptr);
        gpu_command_list* list = g.cmd_list;
        if (kept)
            transition(list, slot.resource, gpu_state_pixel_shader_resource, gpu_state_copy_dest);
        for (uint32_t i = 0; i < img.mips; ++i) {
            gpu_texture_copy_location dst;
            dst.resource = slot.resource;
            dst.type = gpu_texture_copy_type_subresource_index;
            dst.subresource_index = i;
            gpu_texture_copy_location from;
            from.resource = buf;
            from.type = gpu_texture_copy_type_placed_footprint;
            from.placed_footprint = fp[i];
            list->copy_texture_region(&dst, 0, 0, 0, &from, nullptr);
        }
        // Leaves every level readable by shaders, which is the state the next reuse of this
        // resource assumes.
        transition(list, slot.resource, gpu_state_copy_dest, gpu_state_pixel_shader_resource);
        slot.rep_width = img.width;
        slot.rep_height = img.height;
        slot.rep_mips = img.mips;
        slot.rep_format = img.format;
        slot.rep_bytes = img.total;
    }
    // The copies read the buffer when the list executes, not when they are recorded, so it must
    // outlive this call. A null buffer is accepted.
    defer(buf);
    if (!ok) {
        // A resource created in this call can be released directly, since no command refers to it
        // yet.
        if (created) {
            release(slot.resource);
            slot.resource = nullptr;
        }
        // With no resource left, the replacement fields must read zero, or the cap would count
        // bytes that the slot does not hold.
        if (!slot.resource) {
            slot.rep_width = slot.rep_height = slot.rep_mips = slot.rep_format = 0;
            slot.rep_bytes = 0;
        }
        host_log(rsx_log_texrep, "D3D upload of %s failed, keeping the original\n", e->path.c_str());
        fail_entry(e);
        return false;
    }
    return true;
}

// Returns 1 once the slot holds the image, and 0 when it is still loading, failed or was refused.
// `have` says that an image is at hand, `owned` that this call must free it or pass it on.
int apply(tex_cache_slot& slot, trp_entry* e, uint32_t width, uint32_t height, uint32_t levels)
{
    trp_image img{};
    bool owned = false;
    bool have = false;
    if (ram_budget())
        for (ram_entry& r : s_r.ram)
            if (r.entry == e && r.width == width && r.height == height && r.levels == levels) {
                r.last_use = ++s_r.tick;
                // The image is borrowed: the cache keeps the buffers, so `owned` stays false and
                // nothing here frees them.
                img = r.image;
                ++s_r.ram_hits;
                if (s_r.ram_hits <= 4 || s_r.ram_hits % 200 == 0)
                    host_log(rsx_log_texrep, "RAM cache: %u hits, %u loads from disk, %u images %llu MB held\n",
                             s_r.ram_hits, s_r.ram_loads, static_cast<uint32_t>(s_r.ram.size()),
                             static_cast<unsigned long long>(s_r.ram_bytes >> 20));
                have = true;
                break;
            }
    if (!have && s_r.on < 0)
        start_loaders();
    if (!have && s_r.on == 1) {
        auto it = std::find_if(s_r.jobs.begin(), s_r.jobs.end(), [&](const load_job* j) {
            return j->entry == e && j->width == width && j->height == height && j->levels == levels;
        });
        if (it != s_r.jobs.end()) {
            load_job* j = *it;
            // Another request already queued this load. The slot records what it waits for, so
            // that the sweep can wake it.
            if (j->state.load(std::memory_order_seq_cst) != finished) {
                slot.pending_replacement = e;
                return 0;
            }
            const uint32_t result = j->result;
            img = j->image;
            // Takes the buffers out of the job, so that free_job below does not free them.
            j->image = trp_image{};
            const uint32_t iw = j->image_width, ih = j->image_height;
            *it = s_r.jobs.back();
            s_r.jobs.pop_back();
            free_job(j);
            if (result != loaded)
                return report_result(e, result, iw, ih, width, height);
            ++s_r.ram_loads;
            ++s_r.applied;
            if (s_r.applied <= 4 || s_r.applied % 100 == 0)
                host_log(rsx_log_texrep, "background loads: %u queued, %u applied, %u loaded synchronously (queue full)\n",
                         s_r.queued, s_r.applied, s_r.sync);
            owned = have = true;
        } else {
            // Finished jobs that nobody claimed count towards the 192 as well. With a full table,
            // or no memory for a job, control falls through to the load on this thread.
            load_job* j = s_r.jobs.size() < TEXREP_JOBS ? new (std::nothrow) load_job{} : nullptr;
            if (!j) {
                ++s_r.sync;
            } else {
                j->entry = e;
                j->width = width;
                j->height = height;
                j->levels = levels;
                // Points into the entry's own string, so the entry must stay in place and keep its
                // path while the job exists.
                j->path = e->path.c_str();
                j->is_dds = e->is_dds;
                j->cap = trp_cap_bytes();
                j->mips_mode = s_r.mips_mode;
                s_r.jobs.push_back(j);
                host_cs_enter(&s_r.cs);
                if (s_r.qt)
                    s_r.qt->next = j;
                else
                    s_r.qh = j;
                s_r.qt = j;
                host_cs_leave(&s_r.cs);
                // Posted after the job is linked, so the loader it wakes finds the job in the
                // queue.
                host_sem_post(&s_r.sem, 1);
                ++s_r.queued;
                slot.pending_replacement = e;
                return 0;
            }
        }
    }
    if (!have) {
        ++s_r.ram_loads;
        uint32_t iw = 0, ih = 0;
        if (s_r.on < 0)
            s_r.mips_mode = s_sw.mips.int_or(10, 1);
        // Reached with no loader threads or when no job could be made; the frame thread waits for
        // the file to be read and fitted.
        const uint32_t result = load(e->path.c_str(), e->is_dds, trp_cap_bytes(), s_r.mips_mode, width, height,
                                     levels, &img, &iw, &ih);
        if (result != loaded)
            return report_result(e, result, iw, ih, width, height);
        owned = true;
    }
    // The cap counts the replacements every other slot holds.
    uint64_t held = 0;
    const rsx_tex_cache& c = rsx_tex_cache_view();
    // The slot's own bytes are left out because the new image takes their place.
    for (const tex_cache_slot& s : c.slots)
        if (&s != &slot && s.resource)
            held += s.rep_bytes;
    // With a cap of 1024 MiB and 1000 MiB in other slots, a 30 MiB image is refused and a 24 MiB
    // one passes. The entry is marked for good here too, but counted as over the cap and not as a
    // failed load.
    if (held + img.total > trp_cap_bytes()) {
        e->failed = 1;
        trp_count_over_cap();
        host_log(rsx_log_texrep, "cache cap reached (%llu MB held), %s not loaded\n",
                 static_cast<unsigned long long>(held >> 20), e->path.c_str());
        if (owned)
            trp_img_free(&img);
        return 0;
    }
    // When the cache accepts the image it owns the buffers, yet `img` stays readable for the
    // upload, because nothing is evicted between the two calls.
    if (owned && ram_put(e, width, height, levels, img))
        owned = false;
    const bool ok = upload(slot, e, img);
    if (owned)
        trp_img_free(&img);
    if (!ok)
        return 0;
    trp_count_replaced();
    const uint32_t n = trp_stats_now().replaced;
    if (n <= 12 || n % 50 == 0)
        host_log(rsx_log_texrep, "indexed %u, replaced %u (%ux%u -> %ux%u, %u mips, %s)\n", trp_index_size(), n, width,
                 height, slot.rep_width, slot.rep_height, slot.rep_mips, e->path.c_str());
    return 1;
}

} // namespace

HOST_STATE_UNIT_STOP(rsx_tex_replace, host_floor::shaders, replace_stop, replace_reset);

// Times the whole application, including any load that ran on this thread, and adds it up in
// seconds.
int texrep_apply(tex_cache_slot& slot, trp_entry* entry, uint32_t width, uint32_t height, uint32_t levels)
{
    const uint64_t t0 = host_clock_ns();
    const int r = apply(slot, entry, width, height, levels);
    s_r.apply_seconds += static_cast<double>(host_clock_ns() - t0) / 1e9;
    ++s_r.apply_calls;
    return r;
}

// Sees each job through its last steps: a finished one is first noticed and its slots are woken,
// then it waits to be claimed, and at last it is dropped with its image offered to the RAM cache.
void trp_sweep_loads(tex_cache_slot* slots, uint64_t frame)
{
    // Comes before the mode test, so kept objects are offered again even when no loader threads
    // run.
    offer_kept();
    if (s_r.on != 1)
        return;
    const uint32_t done = s_r.done.load(std::memory_order_seq_cst);
    // Once a frame the table is walked even without a new finished load, because unclaimed jobs
    // must age out. Further calls in the same frame return here unless the done count moved.
    if (done == s_r.seen && (s_r.jobs.empty() || frame == s_r.drain_frame))
        return;
    s_r.seen = done;
    s_r.drain_frame = frame;
    size_t k = 0;
    for (load_job* j : s_r.jobs) {
        if (j->state.load(std::memory_order_seq_cst) != finished) {
            s_r.jobs[k++] = j;
            continue;
        }
        if (!j->noticed) {
            // The added one keeps a job noticed in frame 0 apart from one not yet noticed.
            j->noticed = frame + 1;
            for (uint32_t i = 0; i < RSX_TEX_CACHE_SLOTS; ++i) {
                tex_cache_slot& s = slots[i];
                // Compares the entry alone, so slots waiting for the same entry at another size
                // are woken too; their refill looks for its own job and marks them pending again
                // if that is unfinished.
                if (s.pending_replacement != j->entry)
                    continue;
                s.pending_replacement = nullptr;
                // Its next content check fails, and the refill applies the load.
                if (s.resource && !s.rep_width)
                    s.hash ^= 0xA5A5A5A5u;
            }
            s_r.jobs[k++] = j;
        } else if (frame > j->noticed + TEXREP_JOB_KEEP_FRAMES) {
            // If the RAM cache refuses the image, the job still owns it and free_job releases it.
            // A failed load that nobody claimed is dropped without marking its entry.
            if (j->result == loaded && ram_put(j->entry, j->width, j->height, j->levels, j->image))
                j->image = trp_image{};
            free_job(j);
        } else {
            s_r.jobs[k++] = j;
        }
    }
    s_r.jobs.resize(k);
}

// A snapshot for the frame thread. Apart from the atomic done count, the fields are read without
// synchronization, so other threads must not call it.
texrep_stats texrep_stats_now()
{
    texrep_stats s{};
    s.ram_hits = s_r.ram_hits;
    s.ram_loads = s_r.ram_loads;
    s.ram_entries = static_cast<uint32_t>(s_r.ram.size());
    s.ram_bytes = s_r.ram_bytes;
    s.queued = s_r.queued;
    s.applied = s_r.applied;
    s.sync = s_r.sync;
    s.jobs = static_cast<uint32_t>(s_r.jobs.size());
    s.loaders = s_r.nthreads;
    s.mode = s_r.on;
    s.done = s_r.done.load();
    s.kept = static_cast<uint32_t>(s_r.kept.size());
    s.apply_seconds = s_r.apply_seconds;
    s.apply_calls = s_r.apply_calls;
    return s;
}
