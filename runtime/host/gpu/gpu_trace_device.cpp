// The trace executor's factory, adapter and device: object creation, the
// call log, the error list, descriptor handles and resource lookup.
#include "runtime/host/gpu/gpu_trace_impl.h"

#include "runtime/host/gpu/gpu_window.h"
#include "runtime/host/host_event.h"
#include "runtime/host/host_state.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace gpu_trace {

namespace {

// Creates the trace executor's factory, adapter, device and the objects under them, and keeps the
// per-device state the rest of the executor reports into. The device hands out ids, appends calls
// and errors to its logs, and maps descriptor handles and buffer addresses back to objects. The
// logs, names and lookup tables sit behind device::lock, a non-recursive mutex that record, error,
// label and new_id take themselves, so they must be called with it released. Calls that tests can
// make fail consult the plans before they build or record anything. The gpu_trace functions at the
// end read this state for tests.
constexpr uint32_t k_vendor_id = 0;
constexpr uint32_t k_device_id = 0;
constexpr gpu_luid k_luid = {0x7472, 0};   // "tr"
// Granularity of the fake buffer addresses. commit_resource rounds the end of a buffer up to it
// and then skips one more step, so neighbouring buffers do not touch.
constexpr uint64_t k_va_alignment = 65536;
constexpr uint32_t k_max_swap_buffers = 16;

// Rounds v up to a multiple of a by integer division, so a need not be a power of two but must not
// be 0. With v = 70000 and a = 65536 this is 135535 / 65536 = 2, times 65536 = 131072; a v that is
// already a multiple comes back unchanged.
uint64_t align_up(uint64_t v, uint64_t a)
{
    return (v + a - 1) / a * a;
}

// gpu_trace_fail_call's plans: calls of each op left before the failing one.
struct fail_plans {
    // The plans have a mutex of their own because they are shared by the whole process:
    // create_device and query_video_memory_info consult them on an adapter, where there is no
    // device lock to use.
    std::mutex lock;
    // Counts down to the failing call, indexed by op. 0 means that no plan is set, which is also
    // the state a plan leaves behind when it fires.
    uint32_t left[size_t(gpu_trace_op::count)] = {};
    gpu_result result[size_t(gpu_trace_op::count)] = {};
};
// One instance serves every trace adapter and device, so a plan set while testing one device can
// be used up by a call on another.
fail_plans s_fail;

// Holds no state besides its reference count, so the separate adapters the factory hands out are
// interchangeable and report the same LUID.
struct adapter final : ref_object<gpu_adapter> {
    gpu_result get_desc(gpu_adapter_desc* out) override
    {
        if (!out)
            return gpu_e_invalidarg;
        *out = {};
        snprintf(out->description, sizeof out->description, "trace executor (CPU)");
        out->vendor_id = k_vendor_id;
        out->device_id = k_device_id;
        out->adapter_luid = k_luid;
        out->flags = gpu_adapter_flag_software;
        return gpu_ok;
    }
    gpu_result create_device(gpu_feature_level level, gpu_device** out) override
    {
        if (!out)
            return gpu_e_invalidarg;
        *out = nullptr;
        // One feature level is accepted. The check stands before planned_failure, so a request
        // with another level does not use up a planned call.
        if (level != gpu_feature_level_11_0)
            return gpu_e_invalidarg;
        gpu_result failure;
        if (planned_failure(gpu_trace_op::create_device, &failure))
            return failure;
        auto* d = new (std::nothrow) device;
        if (!d)
            return gpu_e_outofmemory;
        *out = d;
        return gpu_ok;
    }
    gpu_result query_video_memory_info(uint32_t node, gpu_memory_segment_group group,
                                       gpu_query_video_memory_info* out) override
    {
        // The arguments are checked first, so a rejected query neither counts towards a plan nor
        // reaches the write through out.
        gpu_result checked = gpu_check_video_memory_query(node, group, out);
        if (gpu_failed(checked))
            return checked;
        gpu_result failure;
        if (planned_failure(gpu_trace_op::query_video_memory_info, &failure))
            return failure;
        *out = group == gpu_memory_segment_group_local ? gpu_trace_local_memory_info : gpu_trace_non_local_memory_info;
        return gpu_ok;
    }
};

struct factory final : ref_object<gpu_factory> {
    // The enumeration calls all end here. Index 0 gives a new adapter whose reference belongs to
    // the caller; a higher index gives not-found, the answer that ends a caller's loop over
    // adapters. The out pointer is cleared first, so a failed call does not leave a stale adapter
    // in it.
    gpu_result one_adapter(uint32_t index, gpu_adapter** out)
    {
        if (!out)
            return gpu_e_invalidarg;
        *out = nullptr;
        if (index > 0)
            return gpu_dxgi_error_not_found;
        *out = new adapter;
        return gpu_ok;
    }
    gpu_result enum_adapters(uint32_t index, gpu_adapter** out) override { return one_adapter(index, out); }
    gpu_result enum_adapter_by_gpu_preference(uint32_t index, gpu_gpu_preference, gpu_adapter** out) override
    {
        return one_adapter(index, out);
    }
    gpu_result enum_adapter_by_luid(gpu_luid luid, gpu_adapter** out) override
    {
        // An unknown LUID is an invalid argument, not the not-found answer that an index past the
        // end gets. The null test is needed here because this path returns before one_adapter can
        // make it.
        if (luid.low_part != k_luid.low_part || luid.high_part != k_luid.high_part) {
            if (out)
                *out = nullptr;
            return gpu_e_invalidarg;
        }
        return one_adapter(0, out);
    }
    gpu_result enum_warp_adapter(gpu_adapter** out) override { return one_adapter(0, out); }
    gpu_result check_allow_tearing(bool* allowed) override
    {
        if (!allowed)
            return gpu_e_invalidarg;
        *allowed = false;
        return gpu_ok;
    }
    gpu_result create_swap_chain_for_window(gpu_command_queue* q, gpu_window* window, const gpu_swap_chain_desc& desc,
                                            gpu_swap_chain** out) override;
};

// A view of the device's error list as debug messages. It keeps no copy: messages are numbered by
// their place in dev->errors, so clearing here also empties what gpu_trace_error_count and
// gpu_trace_error_at see, and the other way round.
struct info_queue final : child<gpu_info_queue> {
    info_queue(device* d, uint32_t object_id) : child(d, object_id) {}
    uint64_t get_num_stored_messages() override
    {
        std::lock_guard<std::mutex> g(dev->lock);
        return dev->errors.size();
    }
    // Works in two calls, as in Direct3D 12: with a null message it reports the bytes needed, then
    // the caller passes a buffer of at least that size. Another thread may clear the errors in
    // between, in which case the second call fails on the index.
    gpu_result get_message(uint64_t index, gpu_message* message, size_t* byte_length) override
    {
        if (!byte_length)
            return gpu_e_invalidarg;
        std::lock_guard<std::mutex> g(dev->lock);
        if (index >= dev->errors.size())
            return gpu_e_invalidarg;
        const std::string& text = dev->errors[index];
        // The message struct and its text share one block: the struct first, then the characters
        // with their terminator. A text of 20 characters needs sizeof(gpu_message) + 21 bytes.
        size_t need = sizeof(gpu_message) + text.size() + 1;
        if (!message) {
            *byte_length = need;
            return gpu_ok;
        }
        if (*byte_length < need)
            return gpu_e_invalidarg;
        // The text goes directly behind the struct in the caller's buffer, so description stays
        // valid for as long as that buffer does, even after the stored errors are cleared.
        char* dst = reinterpret_cast<char*>(message + 1);
        memcpy(dst, text.c_str(), text.size() + 1);
        *message = {};
        message->severity = gpu_message_severity_error;
        message->description = dst;
        message->description_byte_length = text.size() + 1;
        return gpu_ok;
    }
    void clear_stored_messages() override
    {
        std::lock_guard<std::mutex> g(dev->lock);
        dev->errors.clear();
    }
};

// Starts a call record with the op and its object; res, arg and value stay zero, so callers fill
// in just what their op uses. Device-level calls pass the device's own id as the object.
gpu_trace_call call_of(gpu_trace_op op, uint32_t object)
{
    gpu_trace_call c;
    c.op = op;
    c.object = object;
    return c;
}

uint32_t id_of(gpu_object* o)
{
    return gpu_trace_id(o);
}

// Buffers take fake GPU addresses of their own, far apart, so a root argument
// names its buffer and offset.
bool valid_buffer_desc(const gpu_resource_desc& d)
{
    // A buffer is described as a one-row, one-mip texture with no format and row-major layout, as
    // Direct3D 12 asks. A width of 0 is refused, so a committed buffer has at least one byte and a
    // non-empty address range.
    return d.width > 0 && d.height == 1 && d.depth_or_array_size == 1 && d.mip_levels == 1 &&
           d.format == gpu_format_unknown && d.layout == gpu_texture_layout_row_major;
}

}  // namespace

// ---- Objects' own calls -------------------------------------------------------------------

void device_add_ref(device* d)
{
    // Null is accepted here and in device_release, so callers need not test for a device first.
    if (d)
        d->add_ref();
}

void device_release(device* d)
{
    if (d)
        d->release();
}

// Stores the name in the device's table, not in the object, which is why a recorded call can still
// be described after its object is released. A null name is stored as an empty one, and label then
// falls back to the number.
void device_set_name(device* d, uint32_t id, const char* utf8)
{
    if (!d)
        return;
    std::lock_guard<std::mutex> g(d->lock);
    if (id < d->names.size())
        d->names[id] = utf8 ? utf8 : "";
}

// Counts one call of op and tells whether it is the one that must fail. With a plan for the 2nd
// call, the first takes left from 2 to 1 and passes; the second takes it to 0, fills in the result
// and returns true. As left is then 0, later calls pass until a new plan is set. When this returns
// false, result is not written, so callers must not read it.
bool planned_failure(gpu_trace_op op, gpu_result* result)
{
    std::lock_guard<std::mutex> g(s_fail.lock);
    uint32_t& left = s_fail.left[size_t(op)];
    // The test for 0 must come first: decrementing an unsigned 0 would wrap and start a huge
    // countdown for an op without a plan.
    if (left == 0 || --left != 0)
        return false;
    *result = s_fail.result[size_t(op)];
    return true;
}

resource::~resource()
{
    // Leaves the device's table of live resources before the bytes are freed, so a lookup by id or
    // GPU address made afterwards cannot return this object.
    dev->forget_resource(this);
    std::free(data);
}

// Hands out the resource's own storage, not a staging copy, so CPU writes are seen by copies that
// run later and readback data is there once the copy has executed. The range is ignored.
// Default-heap resources and subresources other than 0 are refused with an error and a null
// pointer.
gpu_result resource::map(uint32_t subresource, const gpu_range*, void** out)
{
    if (heap == gpu_heap_type_default || subresource != 0) {
        dev->error("map: %s is %s", dev->label(id).c_str(),
                   heap == gpu_heap_type_default ? "in the default heap (not mappable)" : "a buffer (subresource 0 only)");
        if (out)
            *out = nullptr;
        return gpu_e_invalidarg;
    }
    // Maps are counted, so mapping twice needs two unmaps. A call with a null out still counts as
    // a map.
    ++maps;
    if (out)
        *out = data;
    return gpu_ok;
}

void resource::unmap(uint32_t subresource, const gpu_range*)
{
    // An unmap without a matching map is reported and leaves the count alone; decrementing it at 0
    // would break the balance for later maps.
    if (subresource != 0 || maps.load() == 0) {
        dev->error("unmap: %s is not mapped", dev->label(id).c_str());
        return;
    }
    --maps;
}

heap::~heap()
{
    // The device keeps a plain pointer to the heap, without a reference, so the heap must take
    // itself off the list or handle lookups would walk freed slots.
    dev->forget_heap(this);
}

gpu_cpu_descriptor_handle heap::get_cpu_descriptor_handle_for_heap_start()
{
    // A CPU handle is the address of the heap's slot array as a number, and callers step it by
    // k_descriptor_increment. The slots vector must therefore not be resized once the heap is
    // created: handles already given out would point at the old storage, and cpu_slot would no
    // longer match them.
    return {reinterpret_cast<size_t>(slots.data())};
}

gpu_gpu_descriptor_handle heap::get_gpu_descriptor_handle_for_heap_start()
{
    return {gpu_start};
}

// Sets the event at once when the fence has already reached v, otherwise queues the pair for
// complete. Test and queueing happen under the lock that complete holds, so a completion cannot
// slip between them and leave the event unset.
gpu_result fence::set_event_on_completion(uint64_t v, host_event* event)
{
    if (!event)
        return gpu_e_invalidarg;
    std::lock_guard<std::mutex> g(lock);
    if (value.load() >= v)
        host_event_set(event);
    else
        waits.push_back({v, event});
    return gpu_ok;
}

// Stores the new value and sets the events of the waits it satisfies. With waits for 3, 5 and 8,
// completing 5 sets the first two and keeps the third.
void fence::complete(uint64_t v)
{
    std::lock_guard<std::mutex> g(lock);
    value.store(v);
    for (size_t i = 0; i < waits.size();) {
        if (waits[i].first <= v) {
            host_event_set(waits[i].second);
            // The index stays put after an erase, because the next wait has moved into this place;
            // advancing would skip it.
            waits.erase(waits.begin() + long(i));
        } else {
            ++i;
        }
    }
}

// Tells queue::signal whether to hold the completion back, and if so remembers the highest value
// signalled so far. Signals of 5 and then 7 on a held fence leave 7 to be completed when
// gpu_trace_hold_fence lets it go.
bool fence::hold_signal(uint64_t v)
{
    std::lock_guard<std::mutex> g(lock);
    if (held)
        held_value = std::max(held_value, v);
    return held;
}

gpu_result allocator::reset()
{
    gpu_result failure;
    if (planned_failure(gpu_trace_op::allocator_reset, &failure))
        return failure;
    // Recorded before the check, so the log shows the attempt even when the reset is refused.
    dev->record(call_of(gpu_trace_op::allocator_reset, id));
    // An allocator whose list is still recording must not be reset; in Direct3D 12 that would pull
    // the memory from under the list.
    if (command_list* l = recording.load()) {
        dev->error("allocator reset: command list %s is still recording on it", dev->label(l->id).c_str());
        return gpu_e_fail;
    }
    return gpu_ok;
}

// Runs the lists immediately and in order on the calling thread, through execute_list. A list that
// is foreign, null or still open is reported and skipped, and the ones after it still run.
void queue::execute_command_lists(uint32_t num, gpu_command_list* const* lists)
{
    gpu_trace_call c = call_of(gpu_trace_op::execute_command_lists, id);
    c.arg[0] = num;
    // The id is 0 when there is no first list or it is not a trace object, so the record can be
    // made before the lists are checked.
    c.arg[1] = num && lists ? id_of(lists[0]) : 0;
    dev->record(c);
    for (uint32_t i = 0; lists && i < num; ++i) {
        auto* l = dynamic_cast<command_list*>(lists[i]);
        if (!l || l->dev != dev) {
            dev->error("execute: list %u is not a command list of this device", i);
            continue;
        }
        if (l->open) {
            dev->error("execute: command list %s is still open", dev->label(l->id).c_str());
            continue;
        }
        execute_list(dev, l);
    }
}

// Because execute_command_lists has finished its work by the time it returns, a signal can
// complete the fence right away unless a test holds it. A fence of another executor is recorded
// with id 0 and then refused.
gpu_result queue::signal(gpu_fence* f, uint64_t value)
{
    gpu_result failure;
    if (planned_failure(gpu_trace_op::queue_signal, &failure))
        return failure;
    auto* tf = dynamic_cast<fence*>(f);
    gpu_trace_call c = call_of(gpu_trace_op::queue_signal, id);
    c.arg[0] = id_of(f);
    c.arg[1] = value;
    dev->record(c);
    if (!tf)
        return gpu_e_invalidarg;
    // Work runs when it is submitted, so everything before the signal is done.
    if (!tf->hold_signal(value))
        tf->complete(value);
    return gpu_ok;
}

swap_chain::~swap_chain()
{
    // Drops the references the swap chain received from commit_resource. A back buffer that a
    // caller fetched with get_buffer lives on until the caller releases it.
    for (resource* r : buffers)
        r->release();
}

gpu_result swap_chain::get_buffer(uint32_t i, gpu_resource** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    if (i >= buffers.size())
        return gpu_e_invalidarg;
    // The caller receives a reference of its own, separate from the one the swap chain keeps.
    buffers[i]->add_ref();
    *out = buffers[i];
    return gpu_ok;
}

// Records the call, then checks and shows the current back buffer and moves on to the next. A
// planned failure leaves no record, while a removed device does: the call is logged first, then
// fails without a state check, a picture or a change of buffer.
gpu_result swap_chain::present(uint32_t sync_interval, uint32_t flags)
{
    gpu_result failure;
    if (planned_failure(gpu_trace_op::present, &failure))
        return failure;
    resource* b = buffers[index];
    gpu_trace_call c = call_of(gpu_trace_op::present, id);
    c.res[0] = b->id;
    c.arg[0] = sync_interval;
    c.arg[1] = flags;
    dev->record(c);
    if (gpu_failed(dev->removed.load()))
        return gpu_dxgi_error_device_removed;
    // A wrong state is reported but does not stop the present, so one missing barrier gives one
    // error and the frame loop goes on.
    if (b->states[0] != gpu_state_present)
        dev->error("present: back buffer %u (%s) is in state 0x%X, not present (0x0)", index,
                   dev->label(b->id).c_str(), b->states[0]);
    // Without a window, or once it is destroyed, the present goes through with nothing drawn. The
    // RGBA8 blit matches the one format that swap chain creation accepts.
    if (window && !gpu_window_get_info(window).destroyed)
        gpu_window_blit_rgba8(window, b->data, b->subs[0].width, b->subs[0].height, uint32_t(b->subs[0].row_bytes));
    // Goes round the buffers in order: with 2 buffers the index runs 0, 1, 0. It advances after a
    // present that went through, so a failed one is retried on the same buffer.
    index = (index + 1) % uint32_t(buffers.size());
    return gpu_ok;
}

namespace {

// Builds the swap chain on the queue's device. The queue must belong to this executor, as that is
// where the device comes from; the factory itself knows of none.
gpu_result factory::create_swap_chain_for_window(gpu_command_queue* q, gpu_window* window,
                                                 const gpu_swap_chain_desc& desc, gpu_swap_chain** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    auto* tq = dynamic_cast<queue*>(q);
    if (!tq)
        return gpu_e_invalidarg;
    gpu_result failure;
    if (planned_failure(gpu_trace_op::create_swap_chain, &failure))
        return failure;
    device* d = tq->dev;
    uint32_t w = desc.width, h = desc.height;
    // A size of 0 is taken from the window, separately for width and height: a request of 0 x 600
    // on an 800 x 500 window gives 800 x 600. Without a window, a 0 remains and is refused below.
    if (window && (!w || !h)) {
        gpu_window_info info = gpu_window_get_info(window);
        w = w ? w : info.width;
        h = h ? h : info.height;
    }
    if (!w || !h || desc.format != gpu_format_r8g8b8a8_unorm || desc.buffer_count < 1 ||
        desc.buffer_count > k_max_swap_buffers || desc.sample_desc.count != 1) {
        d->error("create_swap_chain: %ux%u format %u, %u buffers is not offered", w, h, desc.format,
                 desc.buffer_count);
        return gpu_dxgi_error_invalid_call;
    }
    auto* sc = new swap_chain(d, d->new_id());
    sc->window = window;
    gpu_resource_desc bd;
    bd.dimension = gpu_resource_dimension_texture2d;
    bd.width = w;
    bd.height = h;
    bd.format = gpu_format_r8g8b8a8_unorm;
    bd.flags = gpu_resource_flag_allow_render_target;
    for (uint32_t i = 0; i < desc.buffer_count; ++i) {
        gpu_resource* r = nullptr;
        // Goes to commit_resource directly, past the plan check in create_committed_resource, so
        // back buffers do not use up a planned failure. They do obey the allocation limit, and
        // each is recorded as a committed resource ahead of the create_swap_chain call.
        gpu_result res = d->commit_resource({gpu_heap_type_default}, bd, gpu_state_present, &r);
        if (gpu_failed(res)) {
            // Releasing the swap chain also releases the buffers collected so far, so a failure
            // halfway leaves none of them behind.
            sc->release();
            return res;
        }
        auto* tr = static_cast<resource*>(r);
        char name[32];
        snprintf(name, sizeof name, "back buffer %u", i);
        tr->set_name(name);
        // The reference that commit_resource returned passes to the swap chain here, which is why
        // there is no add_ref.
        sc->buffers.push_back(tr);
    }
    gpu_trace_call c = call_of(gpu_trace_op::create_swap_chain, sc->id);
    c.res[0] = sc->buffers[0]->id;
    c.res[1] = sc->buffers.size() > 1 ? sc->buffers[1]->id : 0;
    c.arg[0] = w;
    c.arg[1] = h;
    c.arg[2] = desc.buffer_count;
    d->record(c);
    *out = sc;
    return gpu_ok;
}

}  // namespace

// ---- The device ----------------------------------------------------------------------------

device::device()
{
    // The device acts as its own dev, so code shared with the child objects can go through dev
    // here too.
    dev = this;
    // Slot 0 must be filled before the first new_id. It keeps the table's index equal to the id,
    // with 0 left to mean no object.
    names.push_back("");   // id 0: none
    id = new_id();
    names[id] = "device";
    // The debug layer setting is sampled once, so turning it on later does not give an existing
    // device an info queue.
    info_queue = gpu_debug_layer_enabled();
}

device::~device()
{
    // Children hold a reference, so nothing of this device lives on.
}

// Adds an empty name and takes the next number under one lock, so the name table and the ids grow
// in step and names[id] exists for every id handed out. Ids are not reused, which keeps old
// records unambiguous.
uint32_t device::new_id()
{
    std::lock_guard<std::mutex> g(lock);
    names.emplace_back();
    return next_id++;
}

void device::record(const gpu_trace_call& call)
{
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(call);
}

// Formats first and locks afterwards. Callers often pass label(...) as an argument, and label
// takes the same lock; it has let go by the time this body runs. Texts longer than 511 characters
// are cut off.
void device::error(const char* fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(lock);
    errors.emplace_back(text);
}

// Gives the quoted name when there is one, else a number sign and the id: 'depth' or #7. It
// returns a copy, so the text stays usable when another thread renames the object.
std::string device::label(uint32_t object_id)
{
    std::lock_guard<std::mutex> g(lock);
    std::string s;
    if (object_id < names.size() && !names[object_id].empty()) {
        s.reserve(names[object_id].size() + 2);
        s.push_back('\'');
        s.append(names[object_id]);
        s.push_back('\'');
    } else {
        s.push_back('#');
        s.append(std::to_string(object_id));
    }
    return s;
}

// Finds a resource by the id that descriptors and recorded calls carry, or null when it has been
// released. The pointer comes without a reference, so it lasts no longer than the references held
// elsewhere.
resource* device::find_resource(uint32_t object_id)
{
    std::lock_guard<std::mutex> g(lock);
    auto it = live.find(object_id);
    return it == live.end() ? nullptr : it->second;
}

void device::forget_resource(resource* r)
{
    std::lock_guard<std::mutex> g(lock);
    live.erase(r->id);
}

void device::forget_heap(heap* h)
{
    std::lock_guard<std::mutex> g(lock);
    for (size_t i = 0; i < heaps.size(); ++i)
        if (heaps[i] == h) {
            heaps.erase(heaps.begin() + long(i));
            break;
        }
}

// Turns a CPU handle back into its slot by searching the live heaps. It must lie inside a heap's
// range and fall exactly on a slot: with a heap at S and an increment of D, S + 2 * D is slot 2,
// while S + 2 * D + 1 matches nothing. A miss is reported under the caller's name, and heap_id and
// index then keep their values, so callers set them to 0 beforehand.
descriptor* device::cpu_slot(gpu_cpu_descriptor_handle h, const char* what, uint32_t* heap_id, uint32_t* index)
{
    {
        std::lock_guard<std::mutex> g(lock);
        for (heap* hp : heaps) {
            size_t start = reinterpret_cast<size_t>(hp->slots.data());
            size_t end = start + hp->slots.size() * k_descriptor_increment;
            if (h.ptr >= start && h.ptr < end && (h.ptr - start) % k_descriptor_increment == 0) {
                uint32_t i = uint32_t((h.ptr - start) / k_descriptor_increment);
                if (heap_id)
                    *heap_id = hp->id;
                if (index)
                    *index = i;
                return &hp->slots[i];
            }
        }
    }
    // Stands outside the locked block above because error takes the same lock and would deadlock
    // inside it.
    error("%s: CPU descriptor handle 0x%zx names no descriptor of a live heap", what, h.ptr);
    return nullptr;
}

// The GPU-handle counterpart of cpu_slot. It returns false without logging an error and needs both
// out pointers.
bool device::gpu_slot(gpu_gpu_descriptor_handle h, uint32_t* heap_id, uint32_t* index)
{
    std::lock_guard<std::mutex> g(lock);
    for (heap* hp : heaps) {
        // A start of 0 marks a heap that is not shader-visible and so has no GPU handles.
        if (!hp->gpu_start)
            continue;
        uint64_t end = hp->gpu_start + uint64_t(hp->slots.size()) * k_descriptor_increment;
        if (h.ptr >= hp->gpu_start && h.ptr < end && (h.ptr - hp->gpu_start) % k_descriptor_increment == 0) {
            *heap_id = hp->id;
            *index = uint32_t((h.ptr - hp->gpu_start) / k_descriptor_increment);
            return true;
        }
    }
    return false;
}

// Finds the buffer that contains a GPU address, and the offset in it, by going through the live
// resources. The end is exclusive: a 256-byte buffer at address A answers for A to A + 255.
// Textures are passed over, as they get no address.
resource* device::buffer_at(gpu_gpu_virtual_address va, uint64_t* offset)
{
    std::lock_guard<std::mutex> g(lock);
    for (auto& [rid, r] : live) {
        if (r->is_buffer() && va >= r->va && va < r->va + r->size) {
            *offset = va - r->va;
            return r;
        }
    }
    return nullptr;
}

gpu_luid device::get_adapter_luid()
{
    return k_luid;
}

gpu_result device::create_command_queue(const gpu_command_queue_desc& desc, gpu_command_queue** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    // Direct queues and direct lists are the one type offered; others are refused here and in the
    // allocator and list calls, before a plan is consulted.
    if (desc.type != gpu_command_list_type_direct)
        return gpu_e_invalidarg;
    gpu_result failure;
    if (planned_failure(gpu_trace_op::create_command_queue, &failure))
        return failure;
    auto* q = new queue(this, new_id());
    record(call_of(gpu_trace_op::create_command_queue, q->id));
    *out = q;
    return gpu_ok;
}

gpu_result device::create_command_allocator(gpu_command_list_type type, gpu_command_allocator** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    if (type != gpu_command_list_type_direct)
        return gpu_e_invalidarg;
    gpu_result failure;
    if (planned_failure(gpu_trace_op::create_command_allocator, &failure))
        return failure;
    auto* a = new allocator(this, new_id());
    record(call_of(gpu_trace_op::create_command_allocator, a->id));
    *out = a;
    return gpu_ok;
}

gpu_result device::create_command_list(uint32_t, gpu_command_list_type type, gpu_command_allocator* alloc,
                                       gpu_pipeline_state* initial_state, gpu_command_list** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    auto* a = dynamic_cast<allocator*>(alloc);
    if (type != gpu_command_list_type_direct || !a)
        return gpu_e_invalidarg;
    // An allocator serves one recording list at a time. Its recording pointer is the marker: it is
    // set below when the list is made, and allocator::reset checks it as well.
    if (command_list* other = a->recording.load()) {
        error("create_command_list: allocator %s is in use by the open list %s", label(a->id).c_str(),
              label(other->id).c_str());
        return gpu_e_invalidarg;
    }
    gpu_result failure;
    if (planned_failure(gpu_trace_op::create_command_list, &failure))
        return failure;
    auto* l = new command_list(this, new_id());
    record(call_of(gpu_trace_op::create_command_list, l->id));
    // The list keeps its allocator alive through this reference, so a caller may release the
    // allocator while the list still uses it.
    a->add_ref();
    l->alloc = a;
    a->recording.store(l);
    // Goes through the list's own method once the allocator is attached, so an initial pipeline is
    // handled like one set later.
    if (initial_state)
        l->set_pipeline_state(initial_state);
    *out = l;
    return gpu_ok;
}

gpu_result device::create_fence(uint64_t initial_value, uint32_t, gpu_fence** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    gpu_result failure;
    if (planned_failure(gpu_trace_op::create_fence, &failure))
        return failure;
    auto* f = new fence(this, new_id());
    // The starting value is stored directly, not through complete: no wait can exist on a fence
    // that has not been handed out yet.
    f->value.store(initial_value);
    gpu_trace_call c = call_of(gpu_trace_op::create_fence, f->id);
    c.arg[0] = initial_value;
    record(c);
    *out = f;
    return gpu_ok;
}

gpu_result device::create_descriptor_heap(const gpu_descriptor_heap_desc& desc, gpu_descriptor_heap** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    bool visible = desc.flags & gpu_descriptor_heap_flag_shader_visible;
    // Shaders can see view and sampler heaps; render-target and depth-stencil heaps are for the
    // CPU alone, as in Direct3D 12.
    bool can_be_visible =
        desc.type == gpu_descriptor_heap_type_cbv_srv_uav || desc.type == gpu_descriptor_heap_type_sampler;
    // The type check relies on dsv being the highest heap type, so a type added after it would
    // need a change here and in copy_ranges.
    if (desc.num_descriptors == 0 || desc.type > gpu_descriptor_heap_type_dsv || (visible && !can_be_visible)) {
        error("create_descriptor_heap: type %u with %u descriptors, flags 0x%X is not valid", desc.type,
              desc.num_descriptors, desc.flags);
        return gpu_e_invalidarg;
    }
    gpu_result failure;
    if (planned_failure(gpu_trace_op::create_descriptor_heap, &failure))
        return failure;
    auto* h = new (std::nothrow) heap(this, new_id());
    if (!h)
        return gpu_e_outofmemory;
    h->desc = desc;
    // The slots get their final size before the heap joins the device's list, so a lookup sees
    // them complete and their addresses stay fixed.
    h->slots.resize(desc.num_descriptors);
    // Shader-visible handles live in a range of their own per heap.
    if (visible)
        h->gpu_start = uint64_t(h->id) << 40;
    {
        std::lock_guard<std::mutex> g(lock);
        heaps.push_back(h);
    }
    gpu_trace_call c = call_of(gpu_trace_op::create_descriptor_heap, h->id);
    c.arg[0] = desc.type;
    c.arg[1] = desc.num_descriptors;
    c.arg[2] = desc.flags;
    record(c);
    *out = h;
    return gpu_ok;
}

uint32_t device::get_descriptor_handle_increment_size(gpu_descriptor_heap_type)
{
    return k_descriptor_increment;
}

gpu_result device::create_committed_resource(const gpu_heap_properties& heap_props, gpu_heap_flags,
                                             const gpu_resource_desc& desc, gpu_resource_states initial_state,
                                             const gpu_clear_value*, gpu_resource** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    gpu_result failure;
    // Consulted before the description is checked, so an invalid request still counts towards a
    // planned failure.
    if (planned_failure(gpu_trace_op::create_committed_resource, &failure))
        return failure;
    return commit_resource(heap_props, desc, initial_state, out);
}

// Does the checking, allocation and bookkeeping for committed resources and swap chain buffers
// alike. Everything that can be refused is refused before the object exists, so a failure leaves
// no id, live entry or record behind.
gpu_result device::commit_resource(const gpu_heap_properties& heap_props, const gpu_resource_desc& desc,
                                   gpu_resource_states initial_state, gpu_resource** out)
{
    *out = nullptr;
    gpu_heap_type ht = heap_props.type;
    if (ht != gpu_heap_type_default && ht != gpu_heap_type_upload && ht != gpu_heap_type_readback) {
        error("create_committed_resource: heap type %u is not offered", ht);
        return gpu_e_invalidarg;
    }
    bool buffer = desc.dimension == gpu_resource_dimension_buffer;
    std::vector<sub_layout> subs;
    uint64_t size = 0;
    uint32_t mips = 1, planes = 1;
    if (buffer) {
        if (!valid_buffer_desc(desc)) {
            error("create_committed_resource: buffer of %llu x %u bytes, format %u, layout %u is not valid",
                  (unsigned long long)desc.width, desc.height, desc.format, desc.layout);
            return gpu_e_invalidarg;
        }
        // Textures must be 2D and in the default heap. texture_layout runs last in this condition
        // and fills in the subresource layouts, total size, mip and plane counts that the code
        // below stores.
        size = desc.width;
    } else if (desc.dimension != gpu_resource_dimension_texture2d || ht != gpu_heap_type_default ||
               !texture_layout(desc, &subs, &size, &mips, &planes)) {
        error("create_committed_resource: texture %llux%u format %u, %u mips, %u layers in heap %u is not offered",
              (unsigned long long)desc.width, desc.height, desc.format, desc.mip_levels, desc.depth_or_array_size, ht);
        return gpu_e_invalidarg;
    } else {
        const gpu_format_info* fi = gpu_format_get_info(desc.format);
        // The usage flags must suit the format: depth-stencil use needs a depth format, and
        // render-target use needs one that is neither depth nor block-compressed.
        if ((desc.flags & gpu_resource_flag_allow_depth_stencil) && !fi->depth_stencil) {
            error("create_committed_resource: depth-stencil use of format %u", desc.format);
            return gpu_e_invalidarg;
        }
        if ((desc.flags & gpu_resource_flag_allow_render_target) && (fi->depth_stencil || fi->block_width > 1)) {
            error("create_committed_resource: render-target use of format %u", desc.format);
            return gpu_e_invalidarg;
        }
    }
    // Upload buffers live in generic-read, readback buffers in copy-destination.
    if ((ht == gpu_heap_type_upload && initial_state != gpu_state_generic_read) ||
        (ht == gpu_heap_type_readback && initial_state != gpu_state_copy_dest)) {
        error("create_committed_resource: a resource in heap %u must start in state 0x%X, not 0x%X", ht,
              ht == gpu_heap_type_upload ? gpu_state_generic_read : gpu_state_copy_dest, initial_state);
        return gpu_e_invalidarg;
    }
    // A size equal to the limit is still granted; a larger one fails. There is no error entry,
    // since running out of memory is not misuse of the API.
    if (allocation_limit && size > allocation_limit)
        return gpu_e_outofmemory;
    // calloc: large buffers stay untouched (and uncommitted) until used.
    auto* data = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
    if (!data)
        return gpu_e_outofmemory;
    auto* r = new resource(this, new_id());
    r->desc = desc;
    r->heap = ht;
    r->data = data;
    r->size = size;
    r->mips = buffer ? 1 : mips;
    r->slices = buffer ? 1 : (desc.depth_or_array_size ? desc.depth_or_array_size : 1);
    r->planes = planes;
    r->subs = std::move(subs);
    // One state per subresource, all starting alike, so barriers can move them separately. A
    // buffer has a single state and an empty layout list.
    r->states.assign(buffer ? 1 : r->subs.size(), initial_state);
    {
        std::lock_guard<std::mutex> g(lock);
        if (buffer) {
            r->va = next_va;
            // Rounding the end up and skipping another step leaves a gap of at least 65536 bytes.
            // From an aligned address A, a 100-byte buffer ends at A + 100, rounds to A + 65536,
            // and the next one starts at A + 131072, so an address just past one buffer does not
            // land in another.
            next_va = align_up(next_va + size, k_va_alignment) + k_va_alignment;
        }
        // The table holds a plain pointer; ~resource removes it again through forget_resource.
        live[r->id] = r;
    }
    gpu_trace_call c = call_of(gpu_trace_op::create_committed_resource, id);
    c.res[0] = r->id;
    c.arg[0] = ht;
    c.arg[1] = initial_state;
    c.arg[2] = size;
    record(c);
    *out = r;
    return gpu_ok;
}

// Writes a render-target descriptor into the slot that dest names. A bad handle leaves nothing to
// write, so the call is recorded with what is known and ends. An unsuitable resource or mip is
// reported, yet the slot is still written and the call recorded, so that the test can go on.
void device::create_render_target_view(gpu_resource* res, const gpu_render_target_view_desc* desc,
                                       gpu_cpu_descriptor_handle dest)
{
    uint32_t heap_id = 0, index = 0;
    descriptor* slot = cpu_slot(dest, "create_render_target_view", &heap_id, &index);
    auto* r = dynamic_cast<resource*>(res);
    gpu_trace_call c = call_of(gpu_trace_op::create_render_target_view, id);
    c.res[0] = r ? r->id : 0;
    c.arg[0] = heap_id;
    c.arg[1] = index;
    if (!slot)
        return record(c);
    descriptor d;
    d.kind = desc_kind::rtv;
    if (r) {
        d.res = r->id;
        // Without a description the view takes the resource's own format and mip 0.
        d.format = desc ? desc->format : r->desc.format;
        d.mip = desc ? desc->mip_slice : 0;
        // Mips count from 0, so with 3 mips a slice of 3 is already out of range. The resource
        // must also have been created with the render-target flag.
        if (r->is_buffer() || d.mip >= r->mips || !(r->desc.flags & gpu_resource_flag_allow_render_target))
            error("create_render_target_view: %s cannot be a render target (mip %u)", label(r->id).c_str(), d.mip);
    } else if (desc) {
        d.format = desc->format;
    } else {
        error("create_render_target_view: a null resource needs a description");
    }
    c.arg[2] = d.format;
    c.arg[3] = d.mip;
    *slot = d;
    record(c);
}

// Follows the same path as create_render_target_view, but asks for the depth-stencil flag. The mip
// goes into the descriptor and is not part of the recorded arguments.
void device::create_depth_stencil_view(gpu_resource* res, const gpu_depth_stencil_view_desc* desc,
                                       gpu_cpu_descriptor_handle dest)
{
    uint32_t heap_id = 0, index = 0;
    descriptor* slot = cpu_slot(dest, "create_depth_stencil_view", &heap_id, &index);
    auto* r = dynamic_cast<resource*>(res);
    gpu_trace_call c = call_of(gpu_trace_op::create_depth_stencil_view, id);
    c.res[0] = r ? r->id : 0;
    c.arg[0] = heap_id;
    c.arg[1] = index;
    if (!slot)
        return record(c);
    descriptor d;
    d.kind = desc_kind::dsv;
    if (r) {
        d.res = r->id;
        d.format = desc ? desc->format : r->desc.format;
        d.mip = desc ? desc->mip_slice : 0;
        if (r->is_buffer() || d.mip >= r->mips || !(r->desc.flags & gpu_resource_flag_allow_depth_stencil))
            error("create_depth_stencil_view: %s cannot be a depth target (mip %u)", label(r->id).c_str(), d.mip);
    }
    c.arg[2] = d.format;
    *slot = d;
    record(c);
}

// Keeps the whole view description in the slot, beside the resource id, format and plane. The slot
// takes no reference: it names the resource by id, so a view may outlast its resource and
// find_resource will then give null.
void device::create_shader_resource_view(gpu_resource* res, const gpu_shader_resource_view_desc* desc,
                                         gpu_cpu_descriptor_handle dest)
{
    uint32_t heap_id = 0, index = 0;
    descriptor* slot = cpu_slot(dest, "create_shader_resource_view", &heap_id, &index);
    auto* r = dynamic_cast<resource*>(res);
    gpu_trace_call c = call_of(gpu_trace_op::create_shader_resource_view, id);
    c.res[0] = r ? r->id : 0;
    c.arg[0] = heap_id;
    c.arg[1] = index;
    if (!slot)
        return record(c);
    descriptor d;
    d.kind = desc_kind::srv;
    if (desc)
        d.srv = *desc;
    if (r) {
        d.res = r->id;
        // A view without a description covers the resource in its own format with its full mip
        // chain.
        if (!desc) {
            d.srv.format = r->desc.format;
            d.srv.texture2d.mip_levels = r->mips;
        }
        if (r->is_buffer())
            error("create_shader_resource_view: %s is a buffer; only texture views are offered", label(r->id).c_str());
        else if (d.srv.view_dimension == gpu_srv_dimension_texture2d && d.srv.texture2d.plane_slice >= r->planes)
            error("create_shader_resource_view: %s has no plane %u", label(r->id).c_str(), d.srv.texture2d.plane_slice);
    } else if (!desc) {
        error("create_shader_resource_view: a null view needs a description");
    }
    d.format = d.srv.format;
    // Planes are read from the 2D variant alone; for other dimensions that field does not apply,
    // and 0 is stored.
    d.plane = d.srv.view_dimension == gpu_srv_dimension_texture2d ? d.srv.texture2d.plane_slice : 0;
    c.arg[2] = d.format;
    // The most detailed mip sits in a different member for each dimension; what is not a 2D view
    // is read as a cube.
    c.arg[3] = d.srv.view_dimension == gpu_srv_dimension_texture2d ? d.srv.texture2d.most_detailed_mip
                                                                   : d.srv.texture_cube.most_detailed_mip;
    c.arg[4] = d.plane;
    c.arg[5] = d.srv.shader_4_component_mapping;
    *slot = d;
    record(c);
}

void device::create_sampler(const gpu_sampler_desc& desc, gpu_cpu_descriptor_handle dest)
{
    uint32_t heap_id = 0, index = 0;
    descriptor* slot = cpu_slot(dest, "create_sampler", &heap_id, &index);
    gpu_trace_call c = call_of(gpu_trace_op::create_sampler, id);
    c.arg[0] = heap_id;
    c.arg[1] = index;
    c.arg[2] = desc.filter;
    c.arg[3] = desc.address_u;
    c.arg[4] = desc.address_v;
    c.arg[5] = desc.address_w;
    // The arguments are recorded even when the handle was bad; cpu_slot has then reported it and
    // returned null.
    if (slot) {
        descriptor d;
        d.kind = desc_kind::sampler;
        d.sampler = desc;
        *slot = d;
    }
    record(c);
}

namespace {

struct descriptor_range {
    heap* hp;
    uint32_t index;
    uint32_t count;
};

}  // namespace

// Shared by both descriptor copies. It resolves and checks the ranges, then copies all of them or
// none: one fault leaves every destination slot as it was. The first array receives heap id and
// index of the first destination range, then of the first source range, for the caller's record.
// Returns whether the copy was made.
bool device::copy_ranges(const char* what, gpu_descriptor_heap_type type, uint32_t num_dest_ranges,
                         const gpu_cpu_descriptor_handle* dest_starts, const uint32_t* dest_sizes,
                         uint32_t num_src_ranges, const gpu_cpu_descriptor_handle* src_starts,
                         const uint32_t* src_sizes, uint32_t first[4])
{
    if (type > gpu_descriptor_heap_type_dsv) {
        error("%s: heap type %u is not offered", what, type);
        return false;
    }
    if ((num_dest_ranges && !dest_starts) || (num_src_ranges && !src_starts)) {
        error("%s: ranges without start handles", what);
        return false;
    }
    // The ranges that passed their checks, in call order. They are used for copying just when no
    // range failed, so the lists are then complete.
    std::vector<descriptor_range> dst, src;
    std::vector<std::string> faults;   // reported once the lock is let go
    char text[256];
    uint64_t total_dst = 0, total_src = 0;
    // Checks one side's ranges against the live heaps and adds up their lengths. It reads the heap
    // list, so it must run with the device lock held, and it gathers fault texts because error
    // would take that lock again.
    auto resolve = [&](const gpu_cpu_descriptor_handle* starts, const uint32_t* sizes, uint32_t n, bool source,
                       std::vector<descriptor_range>* out, uint64_t* total) {
        const char* side = source ? "source" : "destination";
        for (uint32_t i = 0; i < n; i++) {
            // Without a size array each range is one descriptor long, as in Direct3D 12.
            uint32_t count = sizes ? sizes[i] : 1;
            *total += count;
            heap* found = nullptr;
            uint32_t index = 0;
            for (heap* hp : heaps) {
                size_t start = reinterpret_cast<size_t>(hp->slots.data());
                size_t end = start + hp->slots.size() * k_descriptor_increment;
                if (starts[i].ptr >= start && starts[i].ptr < end &&
                    (starts[i].ptr - start) % k_descriptor_increment == 0) {
                    found = hp;
                    index = uint32_t((starts[i].ptr - start) / k_descriptor_increment);
                    break;
                }
            }
            // An empty text means that no fault was found; it has to be reset per range, or an
            // earlier fault would be counted against this one.
            text[0] = 0;
            if (!found)
                snprintf(text, sizeof text, "%s: %s range %u (0x%zx) names no descriptor of a live heap", what, side,
                         i, starts[i].ptr);
            else if (found->desc.type != type)
                snprintf(text, sizeof text, "%s: %s range %u lies in a heap of type %u, not %u", what, side, i,
                         found->desc.type, type);
            else if (uint64_t(index) + count > found->slots.size())
                snprintf(text, sizeof text, "%s: %s range %u (%u descriptors from %u) runs past the heap's %zu",
                         what, side, i, count, index, found->slots.size());
            else if (source && (found->desc.flags & gpu_descriptor_heap_flag_shader_visible))
                snprintf(text, sizeof text, "%s: source range %u lies in a shader-visible heap", what, i);
            // The range end above is added up in 64 bits: index 10 with a count of 0xFFFFFFFF
            // would wrap to 9 in 32 bits and pass the limit.
            if (text[0])
                faults.emplace_back(text);
            else
                out->push_back({found, index, count});
            // Filled in even when this range has a fault, so the record still shows where the call
            // was aimed.
            if (i == 0 && found) {
                first[source ? 2 : 0] = found->id;
                first[source ? 3 : 1] = index;
            }
        }
    };
    {
        std::lock_guard<std::mutex> g(lock);
        resolve(dest_starts, dest_sizes, num_dest_ranges, false, &dst, &total_dst);
        resolve(src_starts, src_sizes, num_src_ranges, true, &src, &total_src);
        // The two sides may be cut up differently, but their totals must agree: destinations of 2
        // and 3 fit five sources of 1. This check also keeps the copy below from reading past tmp.
        if (faults.empty() && total_dst != total_src) {
            snprintf(text, sizeof text, "%s: %llu destination and %llu source descriptors", what,
                     (unsigned long long)total_dst, (unsigned long long)total_src);
            faults.emplace_back(text);
        }
        if (faults.empty()) {
            // Gathered first: a destination that overlaps a source gets what
            // the source held when the call was made.
            std::vector<descriptor> tmp;
            tmp.reserve(size_t(total_src));
            for (const descriptor_range& r : src)
                for (uint32_t k = 0; k < r.count; k++)
                    tmp.push_back(r.hp->slots[r.index + k]);
            // Runs on through the gathered descriptors across the destination ranges: with sizes 2
            // and 3, the first takes entries 0 and 1, the second 2 to 4.
            size_t n = 0;
            for (const descriptor_range& r : dst)
                for (uint32_t k = 0; k < r.count; k++)
                    r.hp->slots[r.index + k] = tmp[n++];
        }
    }
    // The lock is free again here, so the gathered texts can go to the error list.
    for (const std::string& f : faults)
        error("%s", f.c_str());
    return faults.empty();
}

void device::copy_descriptors(uint32_t num_dest_ranges, const gpu_cpu_descriptor_handle* dest_starts,
                              const uint32_t* dest_sizes, uint32_t num_src_ranges,
                              const gpu_cpu_descriptor_handle* src_starts, const uint32_t* src_sizes,
                              gpu_descriptor_heap_type type)
{
    uint32_t first[4] = {};
    copy_ranges("copy_descriptors", type, num_dest_ranges, dest_starts, dest_sizes, num_src_ranges, src_starts,
                src_sizes, first);
    // Adds up the source lengths separately, since copy_ranges does not report its total. The call
    // is recorded with them whether or not the copy was made; null starts give 0.
    uint64_t total = 0;
    for (uint32_t i = 0; src_starts && i < num_src_ranges; i++)
        total += src_sizes ? src_sizes[i] : 1;
    gpu_trace_call c = call_of(gpu_trace_op::copy_descriptors, id);
    c.arg[0] = type;
    c.arg[1] = num_dest_ranges;
    c.arg[2] = num_src_ranges;
    c.arg[3] = total;
    c.arg[4] = first[0];
    c.arg[5] = first[1];
    record(c);
}

void device::copy_descriptors_simple(uint32_t num, gpu_cpu_descriptor_handle dest_start,
                                     gpu_cpu_descriptor_handle src_start, gpu_descriptor_heap_type type)
{
    uint32_t first[4] = {};
    // One range per side, both with the same length, so the totals cannot differ and the remaining
    // checks decide.
    copy_ranges("copy_descriptors_simple", type, 1, &dest_start, &num, 1, &src_start, &num, first);
    gpu_trace_call c = call_of(gpu_trace_op::copy_descriptors_simple, id);
    c.arg[0] = type;
    c.arg[1] = num;
    for (int i = 0; i < 4; i++)
        c.arg[2 + i] = first[i];
    record(c);
}

gpu_result device::create_root_signature(uint32_t, const void* blob, size_t blob_length, gpu_root_signature** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    gpu_result failure;
    if (planned_failure(gpu_trace_op::create_root_signature, &failure))
        return failure;
    // The blob is parsed here, so a damaged one is refused at creation. The resulting layout is
    // handed to the root signature object.
    gpu_root_signature_layout* layout = gpu_deserialize_root_signature(blob, blob_length);
    if (!layout) {
        error("create_root_signature: the %zu bytes are not a serialized root signature", blob_length);
        return gpu_e_invalidarg;
    }
    auto* rs = new root_signature(this, new_id());
    rs->layout = layout;
    gpu_trace_call c = call_of(gpu_trace_op::create_root_signature, rs->id);
    c.arg[0] = layout->desc.num_parameters;
    record(c);
    *out = rs;
    return gpu_ok;
}

gpu_result device::create_graphics_pipeline_state(const gpu_graphics_pipeline_state_desc& desc,
                                                  gpu_pipeline_state** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    gpu_result failure;
    if (planned_failure(gpu_trace_op::create_graphics_pipeline_state, &failure))
        return failure;
    auto* rs = dynamic_cast<root_signature*>(desc.root_signature);
    // Holds the first reason found; the later checks run just while it is still null, so a bad
    // description yields one error.
    const char* why = nullptr;
    if (!rs)
        why = "no root signature of this executor";
    else if (!desc.vs.shader_bytecode || !desc.vs.bytecode_length)
        why = "no vertex shader";
    else if (desc.num_render_targets > 8)
        why = "more than 8 render targets";
    else if (desc.primitive_topology_type == gpu_primitive_topology_type_undefined)
        why = "an undefined topology type";
    else if (desc.input_layout.num_elements && !desc.input_layout.input_element_descs)
        why = "input elements without their array";
    // Depends on the check for more than 8 targets above: with a reason set, the loop does not
    // start and cannot index past the format array.
    for (uint32_t i = 0; !why && i < desc.num_render_targets; ++i)
        if (!gpu_format_get_info(desc.rtv_formats[i]))
            why = "a render-target format this layer does not offer";
    if (!why && desc.dsv_format != gpu_format_unknown &&
        (!gpu_format_get_info(desc.dsv_format) || !gpu_format_get_info(desc.dsv_format)->depth_stencil))
        why = "a depth format that is not one";
    if (why) {
        error("create_graphics_pipeline_state: %s", why);
        return gpu_e_invalidarg;
    }
    auto* p = new pipeline(this, new_id());
    // Keeps the root signature's id instead of a reference, so the pipeline does not extend its
    // life.
    p->root_signature_id = rs->id;
    p->topology_type = desc.primitive_topology_type;
    p->num_render_targets = desc.num_render_targets;
    for (uint32_t i = 0; i < desc.num_render_targets; ++i)
        p->rtv_formats[i] = desc.rtv_formats[i];
    p->dsv_format = desc.dsv_format;
    // Depth counts as written when the test is enabled and the write mask is full; a pipeline that
    // merely reads depth leaves this false.
    p->depth_write = desc.depth_stencil_state.depth_enable &&
                     desc.depth_stencil_state.depth_write_mask == gpu_depth_write_mask_all;
    gpu_trace_call c = call_of(gpu_trace_op::create_graphics_pipeline_state, p->id);
    c.arg[0] = desc.primitive_topology_type;
    c.arg[1] = desc.num_render_targets;
    c.arg[2] = desc.num_render_targets ? uint64_t(desc.rtv_formats[0]) : 0;
    c.arg[3] = desc.dsv_format;
    record(c);
    *out = p;
    return gpu_ok;
}

void device::get_copyable_footprints(const gpu_resource_desc& desc, uint32_t first, uint32_t count,
                                     uint64_t base_offset, gpu_placed_subresource_footprint* layouts,
                                     uint32_t* num_rows, uint64_t* row_size_in_bytes, uint64_t* total_bytes)
{
    gpu_copyable_footprints(desc, first, count, base_offset, layouts, num_rows, row_size_in_bytes, total_bytes);
}

gpu_result device::query_info_queue(gpu_info_queue** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    // This is the device's flag, which hides the class of the same name inside its methods; the
    // class is therefore written with its namespace below. The new queue gets an id but no record.
    if (!info_queue)
        return gpu_e_nointerface;
    *out = new gpu_trace::info_queue(this, new_id());
    return gpu_ok;
}

}  // namespace gpu_trace

using namespace gpu_trace;

gpu_result gpu_trace_create_factory(gpu_factory** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = new factory;
    return gpu_ok;
}

// ---- What tests read ------------------------------------------------------------------------

namespace {

// Gives null for a null pointer or another executor's device, which is how the functions below
// come to answer 0 or do nothing for them.
device* trace_device(gpu_device* d)
{
    return dynamic_cast<device*>(d);
}

// Indexed by the op's value, so the names must follow the order of the enum.
const char* const k_op_names[] = {
    "create_command_queue", "create_command_allocator", "create_command_list", "create_fence",
    "create_descriptor_heap", "create_committed_resource", "create_render_target_view",
    "create_depth_stencil_view", "create_shader_resource_view", "create_sampler", "copy_descriptors",
    "copy_descriptors_simple", "create_root_signature",
    "create_graphics_pipeline_state", "allocator_reset", "list_close", "list_reset", "resource_barrier",
    "om_set_render_targets", "clear_render_target_view", "clear_depth_stencil_view", "rs_set_viewports",
    "rs_set_scissor_rects", "om_set_stencil_ref", "om_set_blend_factor", "set_graphics_root_signature",
    "set_pipeline_state", "set_descriptor_heaps", "set_graphics_root_descriptor_table",
    "set_graphics_root_constant_buffer_view", "set_graphics_root_32bit_constants", "ia_set_primitive_topology",
    "ia_set_vertex_buffers", "ia_set_index_buffer", "draw_instanced", "draw_indexed_instanced",
    "copy_texture_region", "copy_resource", "execute_command_lists", "queue_signal", "create_swap_chain",
    "present", "create_device", "query_video_memory_info",
};
// Catches a name that was forgotten or added twice. It compares the counts, so two names in the
// wrong order would still compile.
static_assert(sizeof k_op_names / sizeof k_op_names[0] == size_t(gpu_trace_op::count));

}  // namespace

const char* gpu_trace_op_name(gpu_trace_op op)
{
    return op < gpu_trace_op::count ? k_op_names[size_t(op)] : "?";
}

bool gpu_trace_is_device(gpu_device* d)
{
    return trace_device(d) != nullptr;
}

uint32_t gpu_trace_id(gpu_object* o)
{
    // Every trace object derives from ref_object of its interface; the device
    // is the one that is its own.
    if (!o)
        return 0;
    // The interfaces are tried one after another, and the first match gives the id. An object
    // whose interface is not in this chain, such as a factory or an adapter, gives 0; a new kind
    // of object needs a line here before its id shows up in records.
    if (auto* p = dynamic_cast<ref_object<gpu_resource>*>(o))
        return p->id;
    if (auto* p = dynamic_cast<ref_object<gpu_command_list>*>(o))
        return p->id;
    if (auto* p = dynamic_cast<ref_object<gpu_descriptor_heap>*>(o))
        return p->id;
    if (auto* p = dynamic_cast<ref_object<gpu_pipeline_state>*>(o))
        return p->id;
    if (auto* p = dynamic_cast<ref_object<gpu_root_signature>*>(o))
        return p->id;
    if (auto* p = dynamic_cast<ref_object<gpu_fence>*>(o))
        return p->id;
    if (auto* p = dynamic_cast<ref_object<gpu_command_queue>*>(o))
        return p->id;
    if (auto* p = dynamic_cast<ref_object<gpu_command_allocator>*>(o))
        return p->id;
    if (auto* p = dynamic_cast<ref_object<gpu_swap_chain>*>(o))
        return p->id;
    if (auto* p = dynamic_cast<ref_object<gpu_device>*>(o))
        return p->id;
    return 0;
}

uint32_t gpu_trace_call_count(gpu_device* d)
{
    device* t = trace_device(d);
    if (!t)
        return 0;
    std::lock_guard<std::mutex> g(t->lock);
    return uint32_t(t->calls.size());
}

gpu_trace_call gpu_trace_call_at(gpu_device* d, uint32_t index)
{
    device* t = trace_device(d);
    if (!t)
        return {};
    std::lock_guard<std::mutex> g(t->lock);
    // Returns a copy, so the result stays intact when the log grows or is cleared.
    return index < t->calls.size() ? t->calls[index] : gpu_trace_call{};
}

void gpu_trace_clear_calls(gpu_device* d)
{
    if (device* t = trace_device(d)) {
        std::lock_guard<std::mutex> g(t->lock);
        t->calls.clear();
    }
}

// Formats one call using the fields its op fills in; ops without a case of their own share the
// default, with object, first resource and four arguments. A null buffer, a size of 0 or a foreign
// device gives 0.
size_t gpu_trace_describe(gpu_device* d, const gpu_trace_call& c, char* buf, size_t size)
{
    device* t = trace_device(d);
    if (!t || !buf || !size)
        return 0;
    // Returns a temporary string whose c_str() lives until the end of the full expression, long
    // enough for the snprintf it is passed to but not for keeping in a variable.
    auto L = [&](uint32_t object_id) { return t->label(object_id); };
    auto sub = [](uint64_t s) {
        return s == gpu_resource_barrier_all_subresources ? std::string("all") : std::to_string(s);
    };
    const char* name = gpu_trace_op_name(c.op);
    int n = 0;
    using op = gpu_trace_op;
    switch (c.op) {
    case op::create_committed_resource:
        n = snprintf(buf, size, "%s %s heap=%llu state=0x%llX bytes=%llu", name, L(c.res[0]).c_str(),
                     (unsigned long long)c.arg[0], (unsigned long long)c.arg[1], (unsigned long long)c.arg[2]);
        break;
    case op::create_render_target_view:
    case op::create_depth_stencil_view:
    case op::create_shader_resource_view:
        n = snprintf(buf, size, "%s %s -> %s[%llu] format=%llu", name, c.res[0] ? L(c.res[0]).c_str() : "null",
                     L(uint32_t(c.arg[0])).c_str(), (unsigned long long)c.arg[1], (unsigned long long)c.arg[2]);
        break;
    case op::copy_descriptors:
        n = snprintf(buf, size, "%s type=%llu %llu descriptors, %llu <- %llu ranges, first -> %s[%llu]", name,
                     (unsigned long long)c.arg[0], (unsigned long long)c.arg[3], (unsigned long long)c.arg[1],
                     (unsigned long long)c.arg[2], L(uint32_t(c.arg[4])).c_str(), (unsigned long long)c.arg[5]);
        break;
    case op::copy_descriptors_simple:
        n = snprintf(buf, size, "%s type=%llu %llu descriptors %s[%llu] <- %s[%llu]", name,
                     (unsigned long long)c.arg[0], (unsigned long long)c.arg[1], L(uint32_t(c.arg[2])).c_str(),
                     (unsigned long long)c.arg[3], L(uint32_t(c.arg[4])).c_str(), (unsigned long long)c.arg[5]);
        break;
    case op::resource_barrier:
        n = snprintf(buf, size, "%s %s sub=%s 0x%llX -> 0x%llX", name, L(c.res[0]).c_str(), sub(c.arg[0]).c_str(),
                     (unsigned long long)c.arg[1], (unsigned long long)c.arg[2]);
        break;
    case op::om_set_render_targets:
        n = snprintf(buf, size, "%s %llu rt=%s ds=%s", name, (unsigned long long)c.arg[0],
                     c.res[0] ? L(c.res[0]).c_str() : "none", c.res[1] ? L(c.res[1]).c_str() : "none");
        break;
    case op::clear_render_target_view:
        n = snprintf(buf, size, "%s %s mip=%llu (%g, %g, %g, %g) rects=%llu", name, L(c.res[0]).c_str(),
                     (unsigned long long)c.arg[0], c.value[0], c.value[1], c.value[2], c.value[3],
                     (unsigned long long)c.arg[1]);
        break;
    case op::clear_depth_stencil_view:
        n = snprintf(buf, size, "%s %s flags=%llu depth=%g stencil=%llu rects=%llu", name, L(c.res[0]).c_str(),
                     (unsigned long long)c.arg[0], c.value[0], (unsigned long long)c.arg[1],
                     (unsigned long long)c.arg[2]);
        break;
    case op::copy_texture_region:
        n = snprintf(buf, size, "%s %s@%llu (%llu, %llu, %llu) <- %s@%llu", name, L(c.res[0]).c_str(),
                     (unsigned long long)c.arg[0], (unsigned long long)c.arg[2], (unsigned long long)c.arg[3],
                     (unsigned long long)c.arg[4], L(c.res[1]).c_str(), (unsigned long long)c.arg[1]);
        break;
    case op::copy_resource:
        n = snprintf(buf, size, "%s %s <- %s", name, L(c.res[0]).c_str(), L(c.res[1]).c_str());
        break;
    case op::present:
        n = snprintf(buf, size, "%s %s sync=%llu flags=0x%llX", name, L(c.res[0]).c_str(),
                     (unsigned long long)c.arg[0], (unsigned long long)c.arg[1]);
        break;
    default:
        // Prints the first four arguments without their meaning; arg4, arg5 and the float values
        // do not appear.
        n = snprintf(buf, size, "%s %s%s%s args=%llu,%llu,%llu,%llu", name, L(c.object).c_str(),
                     c.res[0] ? " res=" : "", c.res[0] ? L(c.res[0]).c_str() : "", (unsigned long long)c.arg[0],
                     (unsigned long long)c.arg[1], (unsigned long long)c.arg[2], (unsigned long long)c.arg[3]);
        break;
    }
    if (n < 0)
        return 0;
    // snprintf returns the length the full text would have had. A 40-character line in a 16-byte
    // buffer gives 40, while 15 characters were written, so 15 is returned.
    return size_t(n) < size ? size_t(n) : size - 1;
}

uint32_t gpu_trace_error_count(gpu_device* d)
{
    device* t = trace_device(d);
    if (!t)
        return 0;
    std::lock_guard<std::mutex> g(t->lock);
    return uint32_t(t->errors.size());
}

const char* gpu_trace_error_at(gpu_device* d, uint32_t index)
{
    device* t = trace_device(d);
    if (!t)
        return "";
    std::lock_guard<std::mutex> g(t->lock);
    return index < t->errors.size() ? t->errors[index].c_str() : "";
}

void gpu_trace_clear_errors(gpu_device* d)
{
    if (device* t = trace_device(d)) {
        std::lock_guard<std::mutex> g(t->lock);
        t->errors.clear();
    }
}

// Searches the heaps as cpu_slot does, but a miss just gives false: a test looking at a handle
// must not add to the errors it is counting.
bool gpu_trace_descriptor_at(gpu_device* d, gpu_cpu_descriptor_handle h, gpu_trace_descriptor* out)
{
    device* t = trace_device(d);
    if (!t || !out)
        return false;
    std::lock_guard<std::mutex> g(t->lock);
    for (heap* hp : t->heaps) {
        size_t start = reinterpret_cast<size_t>(hp->slots.data());
        size_t end = start + hp->slots.size() * k_descriptor_increment;
        if (h.ptr < start || h.ptr >= end || (h.ptr - start) % k_descriptor_increment)
            continue;
        const descriptor& s = hp->slots[(h.ptr - start) / k_descriptor_increment];
        *out = gpu_trace_descriptor{};
        out->kind = uint32_t(s.kind);
        out->res = s.res;
        out->format = s.format;
        out->plane = s.plane;
        // The mapping belongs to shader-resource views; for other kinds 0 is given.
        out->mapping = s.kind == desc_kind::srv ? s.srv.shader_4_component_mapping : 0;
        out->filter = s.sampler.filter;
        return true;
    }
    return false;
}

gpu_resource_states gpu_trace_resource_state(gpu_resource* r, uint32_t subresource)
{
    auto* t = dynamic_cast<resource*>(r);
    if (!t || subresource >= t->states.size())
        return ~0u;
    return t->states[subresource];
}

// Points into the live storage, so writes through it change the resource and it must not be used
// after the release. A buffer is given as one row as long as the buffer; for a texture, rows
// counts rows of blocks, so a 64-texel-high subresource with 4x4 blocks has 16.
uint8_t* gpu_trace_subresource_data(gpu_resource* r, uint32_t subresource, uint64_t* row_bytes, uint32_t* rows)
{
    auto* t = dynamic_cast<resource*>(r);
    if (!t)
        return nullptr;
    if (t->is_buffer()) {
        if (subresource != 0)
            return nullptr;
        if (row_bytes)
            *row_bytes = t->size;
        if (rows)
            *rows = 1;
        return t->data;
    }
    if (subresource >= t->subs.size())
        return nullptr;
    const sub_layout& s = t->subs[subresource];
    if (row_bytes)
        *row_bytes = s.row_bytes;
    if (rows)
        *rows = s.blocks_y;
    return t->data + s.offset;
}

void gpu_trace_fail_call(gpu_trace_op op, uint32_t nth, gpu_result result)
{
    // The count value is not an op and would index past the plan arrays.
    if (op >= gpu_trace_op::count)
        return;
    std::lock_guard<std::mutex> g(s_fail.lock);
    // Replaces an earlier plan for this op. An nth of 0 is the same as having none, so it cancels.
    s_fail.left[size_t(op)] = nth;
    s_fail.result[size_t(op)] = result;
}

void gpu_trace_clear_failures()
{
    std::lock_guard<std::mutex> g(s_fail.lock);
    // Resetting the counters is enough: a stored result is read only when a countdown reaches 0,
    // and setting a new plan overwrites it.
    for (uint32_t& left : s_fail.left)
        left = 0;
}

// The planned failures are the trace executor's only process-wide state.
HOST_STATE_UNIT(gpu_trace_device, host_floor::host, gpu_trace_clear_failures);

void gpu_trace_set_allocation_limit(gpu_device* d, uint64_t bytes)
{
    if (device* t = trace_device(d))
        t->allocation_limit = bytes;
}

void gpu_trace_remove_device(gpu_device* d, gpu_result reason)
{
    if (device* t = trace_device(d))
        t->removed.store(reason);
}

// While held, signals collect in held_value. Letting go takes that value out and completes it:
// signals of 5 and 7 while held complete 7 in one step and set the events waiting for either.
void gpu_trace_hold_fence(gpu_fence* f, bool hold)
{
    auto* t = dynamic_cast<fence*>(f);
    if (!t)
        return;
    uint64_t release = 0;
    {
        std::lock_guard<std::mutex> g(t->lock);
        t->held = hold;
        if (!hold) {
            release = t->held_value;
            t->held_value = 0;
        }
    }
    // Comes after the block because complete takes the same lock. The comparison skips the case of
    // no signals while held, where release is 0, and keeps the fence from going backwards.
    if (release > t->value.load())
        t->complete(release);
}
