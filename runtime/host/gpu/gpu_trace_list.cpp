// The trace executor's command list: recording (with the checks Direct3D 12
// makes while recording) and execution on the CPU (resource states, clears,
// copies, the checks made at submission).
#include "runtime/host/gpu/gpu_trace_impl.h"

#include <algorithm>
#include <cstring>

namespace gpu_trace {

namespace {

// Barrier checks use this mask to insist that a write state stands alone, neither mixed with read
// bits nor with a second write bit.
constexpr gpu_resource_states k_write_states =
    gpu_state_render_target | gpu_state_depth_write | gpu_state_copy_dest | 0x8 /* unordered access */;
// The draw check accepts a depth target whose state includes this bit when the pipeline does not
// write depth.
constexpr gpu_resource_states k_depth_read = 0x20;
// The one index format ia_set_index_buffer accepts besides gpu_format_r32_uint.
constexpr gpu_format k_r16_uint = gpu_format(57);
// The limit for viewports and also for scissor rects.
constexpr uint32_t k_max_viewports = 16;

using op = gpu_trace_op;

// Starts a trace entry for a call on a list. The caller fills in the arguments and hands the entry
// to begin(), or straight to the device's record() in close and reset.
gpu_trace_call list_call(op o, uint32_t list_id)
{
    gpu_trace_call c;
    c.op = o;
    c.object = list_id;
    return c;
}

// Descriptors a table of a root signature spans, from its base.
uint32_t table_extent(const gpu_root_descriptor_table& t)
{
    // `at` is where an appended range would start and `end` is the furthest slot reached so far.
    // They differ when ranges are out of order: 4 descriptors at offset 8 and then 2 at offset 0
    // leave `at` at 2, but the table still spans 12. An appended range follows the range before it
    // in the array, not the furthest one.
    uint32_t at = 0, end = 0;
    for (uint32_t i = 0; i < t.num_descriptor_ranges; ++i) {
        const gpu_descriptor_range& r = t.descriptor_ranges[i];
        uint32_t start = r.offset_in_descriptors_from_table_start == gpu_descriptor_range_offset_append
                             ? at
                             : r.offset_in_descriptors_from_table_start;
        at = start + r.num_descriptors;
        end = std::max(end, at);
    }
    return end;
}

// Words the error in exec::use to match its test: a write state must equal the needed state, a
// read state only has to contain it.
const char* state_word(bool write)
{
    return write ? "exactly" : "including";
}

}  // namespace

// ---- Recording ------------------------------------------------------------------------------

command_list::~command_list()
{
    // The list clears the allocator's `recording` only if it is still the one registered there.
    // After close() another list may have claimed the allocator, and a plain store of null would
    // wipe out that claim. The exchange overwrites its expected value on failure, which is why it
    // gets a local copy of `this`.
    if (alloc) {
        command_list* self = this;
        alloc->recording.compare_exchange_strong(self, nullptr);
        alloc->release();
    }
    if (root_sig)
        root_sig->release();
}

namespace {

// Records the call and says whether the list may take the command.
bool begin(command_list* l, const gpu_trace_call& c)
{
    // The call is recorded before the open check, so the trace also shows commands that a closed
    // list turns down. Both record() and error() take the device's lock, so callers must not hold
    // it here.
    l->dev->record(c);
    if (!l->open) {
        l->dev->error("%s on the closed command list %s", gpu_trace_op_name(c.op), l->dev->label(l->id).c_str());
        return false;
    }
    return true;
}

// Looks up a root parameter of the list's current root signature and reports a missing signature,
// an index out of range or a parameter of another type. The pointer returned points into the
// signature's layout, so it is good only while the list keeps its reference on that signature.
const gpu_root_parameter* root_param(command_list* l, uint32_t index, gpu_root_parameter_type type, const char* what)
{
    if (!l->root_sig) {
        l->dev->error("%s: no root signature is set", what);
        return nullptr;
    }
    const gpu_root_signature_desc& d = l->root_sig->layout->desc;
    if (index >= d.num_parameters) {
        l->dev->error("%s: parameter %u, the root signature has %u", what, index, d.num_parameters);
        return nullptr;
    }
    if (d.parameters[index].parameter_type != type) {
        l->dev->error("%s: parameter %u is of type %u, not %u", what, index, d.parameters[index].parameter_type, type);
        return nullptr;
    }
    return &d.parameters[index];
}

// Turns a GPU address into a resource id and offset for the trace, and reports an address outside
// every live buffer or a range that overruns its buffer. For example, 128 bytes at offset 960 of a
// 1024-byte buffer end at 1088 and are reported. Address 0 gives id 0 and offset 0 without an
// error, so a caller that forbids it has to say so itself. The result is advisory: nothing is
// returned to stop the caller.
void check_buffer_range(command_list* l, gpu_gpu_virtual_address va, uint64_t size, const char* what, uint32_t* res,
                        uint64_t* offset)
{
    uint64_t off = 0;
    resource* r = va ? l->dev->buffer_at(va, &off) : nullptr;
    *res = r ? r->id : 0;
    *offset = off;
    if (!va)
        return;
    if (!r)
        l->dev->error("%s: address 0x%llx lies in no live buffer", what, (unsigned long long)va);
    else if (off + size > r->size)
        l->dev->error("%s: %llu bytes at offset %llu run past the end of %s (%llu bytes)", what,
                      (unsigned long long)size, (unsigned long long)off, l->dev->label(r->id).c_str(),
                      (unsigned long long)r->size);
}

}  // namespace

gpu_result command_list::close()
{
    // A planned failure returns before anything changes, so the list stays open and keeps its
    // claim on the allocator, and close can be called again.
    gpu_result failure;
    if (planned_failure(op::list_close, &failure))
        return failure;
    dev->record(list_call(op::list_close, id));
    if (!open) {
        dev->error("close: command list %s is already closed", dev->label(id).c_str());
        return gpu_e_fail;
    }
    open = false;
    // Closing gives up the claim on the allocator, so another list may be reset onto it. The
    // reference in `alloc` stays until the next reset or the destructor.
    command_list* self = this;
    alloc->recording.compare_exchange_strong(self, nullptr);
    return gpu_ok;
}

gpu_result command_list::reset(gpu_command_allocator* a, gpu_pipeline_state* initial_state)
{
    gpu_result failure;
    if (planned_failure(op::list_reset, &failure))
        return failure;
    gpu_trace_call c = list_call(op::list_reset, id);
    c.arg[0] = gpu_trace_id(a);
    dev->record(c);
    // The cast yields null both for a null pointer and for an object of another implementation, so
    // one test covers both.
    auto* ta = dynamic_cast<allocator*>(a);
    if (!ta) {
        dev->error("reset: command list %s given no allocator of this executor", dev->label(id).c_str());
        return gpu_e_invalidarg;
    }
    if (open) {
        dev->error("reset: command list %s is still open", dev->label(id).c_str());
        return gpu_e_fail;
    }
    // Claims the allocator in one atomic step, so two lists cannot both record on it. On failure
    // `none` receives the list that holds it, which the error then names. All checks come before
    // any change, so a failed reset leaves the closed list and its commands as they were.
    command_list* none = nullptr;
    if (!ta->recording.compare_exchange_strong(none, this)) {
        dev->error("reset: allocator %s is in use by the open list %s", dev->label(ta->id).c_str(),
                   dev->label(none->id).c_str());
        return gpu_e_fail;
    }
    // The new reference is taken before the old one is dropped, because a list is often reset onto
    // the allocator it already has. Releasing first could destroy that allocator while it is about
    // to be used.
    ta->add_ref();
    alloc->release();
    alloc = ta;
    commands.clear();
    open = true;
    // Bindings do not survive a reset: the root signature, pipeline and descriptor heaps have to
    // be set again before draws and tables pass their checks.
    if (root_sig)
        root_sig->release();
    root_sig = nullptr;
    root_sig_id = 0;
    pipeline_id = 0;
    pipeline_rs_id = 0;
    pipeline_depth_write = true;
    bound_heaps[0] = bound_heaps[1] = 0;
    // This goes through the public call, so the trace shows a set_pipeline_state entry right after
    // the reset. It must come after `open` is set, or begin() would reject it, and after the
    // pipeline fields are cleared, or they would be wiped again.
    if (initial_state)
        set_pipeline_state(initial_state);
    return gpu_ok;
}

// Each barrier gets its own trace entry and its own command. Only what the barrier itself says is
// checked here. Whether the resource really is in state_before is known only when the queue runs
// the list, so exec::barrier compares that.
void command_list::resource_barrier(uint32_t num, const gpu_resource_barrier* barriers)
{
    for (uint32_t i = 0; barriers && i < num; ++i) {
        const gpu_resource_transition_barrier& t = barriers[i].transition;
        auto* r = dynamic_cast<resource*>(t.resource);
        gpu_trace_call c = list_call(op::resource_barrier, id);
        c.res[0] = r ? r->id : 0;
        c.arg[0] = t.subresource;
        c.arg[1] = t.state_before;
        c.arg[2] = t.state_after;
        if (!begin(this, c))
            continue;
        std::string who = r ? dev->label(r->id) : std::string("null");
        if (!r || barriers[i].type != gpu_resource_barrier_type_transition) {
            dev->error("barrier %u: %s", i, r ? "only transition barriers are offered" : "no resource of this executor");
            continue;
        }
        if (t.subresource != gpu_resource_barrier_all_subresources && t.subresource >= r->states.size()) {
            dev->error("barrier: %s has no subresource %u", who.c_str(), t.subresource);
            continue;
        }
        // From here on the errors do not drop the barrier. It is still recorded, so the resource
        // ends up in the state the caller announced and later commands are judged against that.
        if (t.state_before == t.state_after)
            dev->error("barrier: %s before and after are both 0x%X", who.c_str(), t.state_before);
        for (gpu_resource_states s : {t.state_before, t.state_after}) {
            // `w` holds the write bits of the state. For 0x28 it is 0x8, which differs from the
            // whole state, so a write is mixed with a read. If the state is nothing but write
            // bits, the bit count catches two of them together. A state with no write bits passes
            // both tests.
            gpu_resource_states w = s & k_write_states;
            if (w && s != w)
                dev->error("barrier: %s state 0x%X combines a write state with others", who.c_str(), s);
            else if (__builtin_popcount(w) > 1)
                dev->error("barrier: %s state 0x%X combines write states", who.c_str(), s);
        }
        if (r->heap != gpu_heap_type_default)
            dev->error("barrier: %s lives in the %s heap and keeps its state", who.c_str(),
                       r->heap == gpu_heap_type_upload ? "upload" : "readback");
        command cmd;
        cmd.op = op::resource_barrier;
        cmd.res[0] = r->id;
        cmd.sub = t.subresource;
        cmd.before = t.state_before;
        cmd.after = t.state_after;
        commands.push_back(std::move(cmd));
    }
}

void command_list::om_set_render_targets(uint32_t num, const gpu_cpu_descriptor_handle* rtvs, bool single_handle_range,
                                         const gpu_cpu_descriptor_handle* dsv)
{
    // The handles are resolved now and only resource ids and mips are kept, so a descriptor slot
    // may be overwritten after this call without changing what the list does when it runs.
    command cmd;
    cmd.op = op::om_set_render_targets;
    // The count is tested before the loop because rt_res and rt_mip have room for 8 entries. With
    // a bad count or a null array no handle is read at all.
    bool ok = num <= 8 && (num == 0 || rtvs);
    for (uint32_t i = 0; ok && i < num; ++i) {
        // With a single range only rtvs[0] is read and the other targets lie in consecutive slots
        // after it: target 2 is at rtvs[0].ptr plus twice the descriptor increment. Otherwise each
        // array element is its own handle.
        gpu_cpu_descriptor_handle h =
            single_handle_range ? gpu_cpu_descriptor_handle{rtvs[0].ptr + size_t(i) * k_descriptor_increment} : rtvs[i];
        descriptor* d = dev->cpu_slot(h, "om_set_render_targets", nullptr, nullptr);
        // A view of the wrong kind is treated like an unresolved handle: the target gets id 0,
        // which the draw check skips, and the remaining targets stay bound.
        if (d && d->kind != desc_kind::rtv) {
            dev->error("om_set_render_targets: target %u is not a render-target view", i);
            d = nullptr;
        }
        cmd.rt_res[i] = d ? d->res : 0;
        cmd.rt_mip[i] = d ? d->mip : 0;
    }
    cmd.targets = ok ? num : 0;
    if (dsv) {
        descriptor* d = dev->cpu_slot(*dsv, "om_set_render_targets", nullptr, nullptr);
        if (d && d->kind != desc_kind::dsv)
            dev->error("om_set_render_targets: the depth view is not a depth-stencil view");
        else if (d)
            cmd.res[1] = d->res;
    }
    gpu_trace_call c = list_call(op::om_set_render_targets, id);
    c.arg[0] = num;
    c.res[0] = cmd.rt_res[0];
    c.res[1] = cmd.res[1];
    if (!begin(this, c))
        return;
    // A rejected call adds no command, so during execution the targets set earlier in the list
    // stay in force.
    if (!ok) {
        dev->error("om_set_render_targets: %u targets", num);
        return;
    }
    commands.push_back(std::move(cmd));
}

void command_list::clear_render_target_view(gpu_cpu_descriptor_handle rtv, const float color[4], uint32_t num_rects,
                                            const gpu_rect* rects)
{
    // The slot is looked up before the trace entry is made because the entry carries the resource
    // id and mip. A handle that names no slot has already been reported by cpu_slot, so the null
    // case below returns without a second error.
    descriptor* d = dev->cpu_slot(rtv, "clear_render_target_view", nullptr, nullptr);
    gpu_trace_call c = list_call(op::clear_render_target_view, id);
    c.res[0] = d ? d->res : 0;
    c.arg[0] = d ? d->mip : 0;
    c.arg[1] = num_rects;
    if (color)
        memcpy(c.value, color, sizeof c.value);
    if (!begin(this, c) || !d)
        return;
    if (d->kind != desc_kind::rtv || !color) {
        dev->error("clear_render_target_view: %s", color ? "the handle is not a render-target view" : "no colour");
        return;
    }
    // The command takes copies of the view's fields and the rects, so neither the descriptor nor
    // the caller's array has to outlive this call.
    command cmd;
    cmd.op = op::clear_render_target_view;
    cmd.res[0] = d->res;
    cmd.format = d->format;
    cmd.mip = d->mip;
    memcpy(cmd.value, color, sizeof cmd.value);
    // An empty rect list stands for the whole subresource when the clear runs, so null rects and a
    // count of zero mean the same thing.
    if (rects)
        cmd.rects.assign(rects, rects + num_rects);
    commands.push_back(std::move(cmd));
}

void command_list::clear_depth_stencil_view(gpu_cpu_descriptor_handle dsv, gpu_clear_flags flags, float depth,
                                            uint8_t stencil, uint32_t num_rects, const gpu_rect* rects)
{
    descriptor* d = dev->cpu_slot(dsv, "clear_depth_stencil_view", nullptr, nullptr);
    gpu_trace_call c = list_call(op::clear_depth_stencil_view, id);
    c.res[0] = d ? d->res : 0;
    c.arg[0] = flags;
    c.arg[1] = stencil;
    c.arg[2] = num_rects;
    c.value[0] = depth;
    if (!begin(this, c) || !d)
        return;
    // At least one of the two flags has to be set; with both, execution clears the depth and the
    // stencil plane separately. The view's format is not kept, since the clear packs its depth
    // value by the resource's own format.
    if (d->kind != desc_kind::dsv || !(flags & (gpu_clear_flag_depth | gpu_clear_flag_stencil))) {
        dev->error("clear_depth_stencil_view: %s",
                   d->kind != desc_kind::dsv ? "the handle is not a depth-stencil view" : "no depth or stencil flag");
        return;
    }
    command cmd;
    cmd.op = op::clear_depth_stencil_view;
    cmd.res[0] = d->res;
    cmd.mip = d->mip;
    cmd.flags = flags;
    cmd.value[0] = depth;
    cmd.stencil = stencil;
    if (rects)
        cmd.rects.assign(rects, rects + num_rects);
    commands.push_back(std::move(cmd));
}

// Checked and traced only: no command is stored, because execution on the CPU draws no pixels and
// has no use for a viewport. The entry carries the full count but just the first viewport's
// rectangle.
void command_list::rs_set_viewports(uint32_t num, const gpu_viewport* viewports)
{
    gpu_trace_call c = list_call(op::rs_set_viewports, id);
    c.arg[0] = num;
    if (num && viewports) {
        c.value[0] = viewports[0].top_left_x;
        c.value[1] = viewports[0].top_left_y;
        c.value[2] = viewports[0].width;
        c.value[3] = viewports[0].height;
    }
    // begin() stands first in the condition so that the call is traced whatever its arguments are;
    // the argument error follows only on an open list. A count of zero is accepted.
    if (begin(this, c) && (num > k_max_viewports || (num && !viewports)))
        dev->error("rs_set_viewports: %u viewports", num);
}

void command_list::rs_set_scissor_rects(uint32_t num, const gpu_rect* rects)
{
    gpu_trace_call c = list_call(op::rs_set_scissor_rects, id);
    c.arg[0] = num;
    if (num && rects) {
        // Going through int64_t extends the sign, so a negative edge can be read back from the
        // unsigned argument: -5 is stored as 2^64 - 5 and converts back to -5.
        c.arg[1] = uint64_t(int64_t(rects[0].left));
        c.arg[2] = uint64_t(int64_t(rects[0].top));
        c.arg[3] = uint64_t(int64_t(rects[0].right));
        c.arg[4] = uint64_t(int64_t(rects[0].bottom));
    }
    if (begin(this, c) && (num > k_max_viewports || (num && !rects)))
        dev->error("rs_set_scissor_rects: %u rects", num);
}

void command_list::om_set_stencil_ref(uint32_t ref)
{
    gpu_trace_call c = list_call(op::om_set_stencil_ref, id);
    c.arg[0] = ref;
    // The result is ignored because there is nothing left to do: the call is traced, and reported
    // if the list is closed, but it leaves no command.
    begin(this, c);
}

void command_list::om_set_blend_factor(const float factor[4])
{
    gpu_trace_call c = list_call(op::om_set_blend_factor, id);
    for (int i = 0; i < 4; ++i)
        c.value[i] = factor ? factor[i] : 1.0f;   // null means all ones, as on Direct3D
    begin(this, c);
}

void command_list::set_graphics_root_signature(gpu_root_signature* rs)
{
    auto* t = dynamic_cast<root_signature*>(rs);
    gpu_trace_call c = list_call(op::set_graphics_root_signature, id);
    c.arg[0] = t ? t->id : 0;
    if (!begin(this, c))
        return;
    if (!t) {
        dev->error("set_graphics_root_signature: no root signature of this executor");
        return;
    }
    // The list holds a reference because later calls read the signature's layout through
    // root_param. Adding it before releasing the old one keeps the object alive when the same
    // signature is set twice.
    t->add_ref();
    if (root_sig)
        root_sig->release();
    root_sig = t;
    root_sig_id = t->id;
}

void command_list::set_pipeline_state(gpu_pipeline_state* pso)
{
    auto* p = dynamic_cast<pipeline*>(pso);
    gpu_trace_call c = list_call(op::set_pipeline_state, id);
    c.arg[0] = p ? p->id : 0;
    if (!begin(this, c))
        return;
    if (!p) {
        dev->error("set_pipeline_state: no pipeline of this executor");
        return;
    }
    // Only these values are copied and no reference is taken, so the list does not keep the
    // pipeline alive. Draws compare pipeline_rs_id with the list's root signature and copy the
    // depth-write flag into their command.
    pipeline_id = p->id;
    pipeline_rs_id = p->root_signature_id;
    pipeline_depth_write = p->depth_write;
}

void command_list::set_descriptor_heaps(uint32_t num, gpu_descriptor_heap* const* heaps)
{
    gpu_trace_call c = list_call(op::set_descriptor_heaps, id);
    c.arg[0] = num;
    c.arg[1] = num > 0 && heaps ? gpu_trace_id(heaps[0]) : 0;
    c.arg[2] = num > 1 && heaps ? gpu_trace_id(heaps[1]) : 0;
    if (!begin(this, c))
        return;
    // The heap type doubles as the index into `seen` and bound_heaps, so types above 1 have to be
    // refused before either array is touched; the order of the tests below ensures that. A refused
    // heap is skipped and the others are still bound.
    bool seen[2] = {false, false};
    for (uint32_t i = 0; heaps && i < num; ++i) {
        auto* h = dynamic_cast<heap*>(heaps[i]);
        if (!h || !(h->desc.flags & gpu_descriptor_heap_flag_shader_visible) || h->desc.type > 1 ||
            seen[h->desc.type]) {
            dev->error("set_descriptor_heaps: heap %u is not a shader-visible heap, or the second of its type", i);
            continue;
        }
        seen[h->desc.type] = true;
        bound_heaps[h->desc.type] = h->id;
    }
    if (num > 2)
        dev->error("set_descriptor_heaps: %u heaps", num);
}

void command_list::set_graphics_root_descriptor_table(uint32_t index, gpu_gpu_descriptor_handle base)
{
    // The handle is resolved first so that the trace entry can name the heap id and slot instead
    // of the raw handle. The error for an unknown handle waits until the list and the parameter
    // have been checked.
    uint32_t heap_id = 0, slot = 0;
    bool found = dev->gpu_slot(base, &heap_id, &slot);
    gpu_trace_call c = list_call(op::set_graphics_root_descriptor_table, id);
    c.arg[0] = index;
    c.arg[1] = heap_id;
    c.arg[2] = slot;
    if (!begin(this, c))
        return;
    const gpu_root_parameter* p =
        root_param(this, index, gpu_root_parameter_type_descriptor_table, "set_graphics_root_descriptor_table");
    if (!p)
        return;
    if (!found) {
        dev->error("set_graphics_root_descriptor_table %u: handle 0x%llx names no shader-visible descriptor", index,
                   (unsigned long long)base.ptr);
        return;
    }
    // Samplers and the other descriptors live in different heaps. The type of the table's first
    // range decides which of the two bound heaps the handle must belong to.
    bool samplers = p->descriptor_table.descriptor_ranges[0].range_type == gpu_descriptor_range_type_sampler;
    uint32_t want = bound_heaps[samplers ? 1 : 0];
    if (heap_id != want) {
        dev->error("set_graphics_root_descriptor_table %u: the handle is in heap %s, the list's %s heap is %s", index,
                   dev->label(heap_id).c_str(), samplers ? "sampler" : "CBV/SRV/UAV", dev->label(want).c_str());
        return;
    }
    uint64_t extent = table_extent(p->descriptor_table);
    uint64_t size = 0;
    {
        // The lock covers just the search through the device's heaps. It has to be free again
        // before error() below, which takes the same non-recursive mutex and would deadlock. If
        // the heap is not found, the size stays 0.
        std::lock_guard<std::mutex> g(dev->lock);
        for (heap* h : dev->heaps)
            if (h->id == heap_id)
                size = h->slots.size();
    }
    // A table of 8 descriptors starting at slot 60 of a 64-slot heap needs slot 67 and is
    // reported. `extent` is 64 bits wide, so the sum cannot wrap.
    if (slot + extent > size)
        dev->error("set_graphics_root_descriptor_table %u: %llu descriptors from %u run past the heap's %llu", index,
                   (unsigned long long)extent, slot, (unsigned long long)size);
}

void command_list::set_graphics_root_constant_buffer_view(uint32_t index, gpu_gpu_virtual_address location)
{
    gpu_trace_call c = list_call(op::set_graphics_root_constant_buffer_view, id);
    uint32_t res = 0;
    uint64_t offset = 0;
    // A root constant buffer view carries no size, so 0 is passed and only the address is checked.
    // Address 0 passes silently there and is reported separately at the end.
    check_buffer_range(this, location, 0, "set_graphics_root_constant_buffer_view", &res, &offset);
    c.res[0] = res;
    c.arg[0] = index;
    c.arg[1] = offset;
    if (!begin(this, c))
        return;
    root_param(this, index, gpu_root_parameter_type_cbv, "set_graphics_root_constant_buffer_view");
    if (!location)
        dev->error("set_graphics_root_constant_buffer_view %u: address 0", index);
}

void command_list::set_graphics_root_32bit_constants(uint32_t index, uint32_t num_values, const void* data,
                                                     uint32_t dest_offset)
{
    gpu_trace_call c = list_call(op::set_graphics_root_32bit_constants, id);
    c.arg[0] = index;
    c.arg[1] = num_values;
    c.arg[2] = dest_offset;
    // The trace entry keeps at most the first three values, in arg[3] to arg[5]. They are read
    // with memcpy because the caller's pointer need not be aligned for a 32-bit load.
    for (uint32_t i = 0; data && i < 3 && i < num_values; ++i) {
        uint32_t w;
        memcpy(&w, static_cast<const uint8_t*>(data) + 4 * i, 4);
        c.arg[3 + i] = w;
    }
    if (!begin(this, c))
        return;
    const gpu_root_parameter* p =
        root_param(this, index, gpu_root_parameter_type_32bit_constants, "set_graphics_root_32bit_constants");
    // The sum is made in 64 bits: an offset of 0xFFFFFFFF plus 2 values would wrap to 1 in 32 bits
    // and pass. A null parameter has already been reported by root_param. Null data is an error
    // only when there are values to read.
    if (p && (uint64_t(dest_offset) + num_values > p->constants.num_32bit_values || (num_values && !data)))
        dev->error("set_graphics_root_32bit_constants %u: %u values at %u, the parameter holds %u", index, num_values,
                   dest_offset, p->constants.num_32bit_values);
}

void command_list::ia_set_primitive_topology(gpu_primitive_topology topology)
{
    gpu_trace_call c = list_call(op::ia_set_primitive_topology, id);
    c.arg[0] = topology;
    if (begin(this, c) && (topology == gpu_primitive_topology_undefined || topology > gpu_primitive_topology_trianglestrip))
        dev->error("ia_set_primitive_topology: topology %u is not offered", topology);
}

void command_list::ia_set_vertex_buffers(uint32_t start_slot, uint32_t num_views, const gpu_vertex_buffer_view* views)
{
    gpu_trace_call c = list_call(op::ia_set_vertex_buffers, id);
    c.arg[0] = start_slot;
    c.arg[1] = num_views;
    uint32_t res = 0;
    uint64_t offset = 0;
    // The first view is checked before begin() because its resource and offset go into the trace
    // entry. The loop further down therefore starts at 1, so that the first view is not reported
    // twice.
    if (num_views && views) {
        check_buffer_range(this, views[0].buffer_location, views[0].size_in_bytes, "ia_set_vertex_buffers", &res,
                           &offset);
        c.res[0] = res;
        c.arg[2] = offset;
        c.arg[3] = views[0].size_in_bytes;
        c.arg[4] = views[0].stride_in_bytes;
    }
    if (!begin(this, c))
        return;
    for (uint32_t i = 1; views && i < num_views; ++i)
        check_buffer_range(this, views[i].buffer_location, views[i].size_in_bytes, "ia_set_vertex_buffers", &res,
                           &offset);
    // There are 32 slots, so 3 views starting at slot 30 are one too many. The 64-bit sum keeps a
    // huge start slot from wrapping past the test.
    if (uint64_t(start_slot) + num_views > 32)
        dev->error("ia_set_vertex_buffers: slots %u..%u", start_slot, start_slot + num_views);
}

void command_list::ia_set_index_buffer(const gpu_index_buffer_view* view)
{
    gpu_trace_call c = list_call(op::ia_set_index_buffer, id);
    uint32_t res = 0;
    uint64_t offset = 0;
    // A null view is accepted and skips the range and format checks.
    if (view) {
        check_buffer_range(this, view->buffer_location, view->size_in_bytes, "ia_set_index_buffer", &res, &offset);
        c.res[0] = res;
        c.arg[0] = offset;
        c.arg[1] = view->size_in_bytes;
        c.arg[2] = view->format;
    }
    if (begin(this, c) && view && view->format != gpu_format_r32_uint && view->format != k_r16_uint)
        dev->error("ia_set_index_buffer: index format %u", view->format);
}

namespace {

// Both draw calls end here. The vertex, index and instance counts stay in the trace entry alone;
// the command carries just what the state checks need when the list runs.
void record_draw(command_list* l, gpu_trace_call c)
{
    if (!begin(l, c))
        return;
    const char* what = gpu_trace_op_name(c.op);
    // When both are missing, the pipeline is the one reported. Either way the draw is dropped.
    if (!l->pipeline_id || !l->root_sig) {
        l->dev->error("%s: no %s is set", what, l->pipeline_id ? "root signature" : "pipeline");
        return;
    }
    // A mismatch is reported but the draw is still recorded, so its render and depth targets get
    // their state check as well.
    if (l->pipeline_rs_id != l->root_sig_id)
        l->dev->error("%s: the pipeline was built for root signature %s, the list has %s", what,
                      l->dev->label(l->pipeline_rs_id).c_str(), l->dev->label(l->root_sig_id).c_str());
    command cmd;
    cmd.op = c.op;
    // The flag is taken now because the list may switch pipelines before the next draw, and
    // execution does not see set_pipeline_state calls.
    cmd.depth_write = l->pipeline_depth_write;
    l->commands.push_back(std::move(cmd));
}

}  // namespace

void command_list::draw_instanced(uint32_t vertices, uint32_t instances, uint32_t start_vertex, uint32_t start_instance)
{
    gpu_trace_call c = list_call(op::draw_instanced, id);
    c.arg[0] = vertices;
    c.arg[1] = instances;
    c.arg[2] = start_vertex;
    c.arg[3] = start_instance;
    record_draw(this, c);
}

void command_list::draw_indexed_instanced(uint32_t indices, uint32_t instances, uint32_t start_index,
                                          int32_t base_vertex, uint32_t start_instance)
{
    gpu_trace_call c = list_call(op::draw_indexed_instanced, id);
    c.arg[0] = indices;
    c.arg[1] = instances;
    c.arg[2] = start_index;
    // Sign-extended like the scissor edges, so that a negative base vertex can be recovered from
    // the trace.
    c.arg[3] = uint64_t(int64_t(base_vertex));
    c.arg[4] = start_instance;
    record_draw(this, c);
}

namespace {

// Keeps the resource as an id rather than a pointer, so the command holds no reference and
// execution has to look the resource up again. The footprint and the subresource index are both
// copied; `type` says which of them execution reads.
copy_loc loc_of(const gpu_texture_copy_location& l)
{
    copy_loc c;
    c.res = gpu_trace_id(l.resource);
    c.type = l.type;
    c.footprint = l.placed_footprint;
    c.sub = l.subresource_index;
    return c;
}

// Boils a location down to one number for the trace: the byte offset for a footprint in a buffer,
// the subresource index for a texture.
uint64_t loc_arg(const gpu_texture_copy_location& l)
{
    return l.type == gpu_texture_copy_type_placed_footprint ? l.placed_footprint.offset : l.subresource_index;
}

}  // namespace

void command_list::copy_texture_region(const gpu_texture_copy_location* dst, uint32_t dst_x, uint32_t dst_y,
                                       uint32_t dst_z, const gpu_texture_copy_location* src, const gpu_box* src_box)
{
    gpu_trace_call c = list_call(op::copy_texture_region, id);
    if (dst && src) {
        c.res[0] = gpu_trace_id(dst->resource);
        c.res[1] = gpu_trace_id(src->resource);
        c.arg[0] = loc_arg(*dst);
        c.arg[1] = loc_arg(*src);
    }
    c.arg[2] = dst_x;
    c.arg[3] = dst_y;
    c.arg[4] = dst_z;
    if (!begin(this, c))
        return;
    // Only the presence of both resources is checked while recording. Formats, sizes, the box and
    // resource states are left to exec::copy_region, since states depend on what has run before
    // the list.
    if (!dst || !src || !c.res[0] || !c.res[1]) {
        dev->error("copy_texture_region: a location without a resource of this executor");
        return;
    }
    command cmd;
    cmd.op = op::copy_texture_region;
    cmd.dst = loc_of(*dst);
    cmd.src = loc_of(*src);
    cmd.x = dst_x;
    cmd.y = dst_y;
    cmd.z = dst_z;
    // Remembers whether a box was given, since no box means the whole source and a default box in
    // the command could not tell the two cases apart.
    cmd.has_box = src_box != nullptr;
    if (src_box)
        cmd.box = *src_box;
    commands.push_back(std::move(cmd));
}

void command_list::copy_resource(gpu_resource* dst, gpu_resource* src)
{
    gpu_trace_call c = list_call(op::copy_resource, id);
    c.res[0] = gpu_trace_id(dst);
    c.res[1] = gpu_trace_id(src);
    if (!begin(this, c))
        return;
    // Copying a resource onto itself is refused here, and the memcpy in copy_whole relies on that,
    // because its two blocks must not overlap. Two ids of 0 are also equal, so the message tests
    // for a real id before it says they are one resource.
    if (!c.res[0] || !c.res[1] || c.res[0] == c.res[1]) {
        dev->error("copy_resource: %s", c.res[0] && c.res[0] == c.res[1] ? "source and destination are one resource"
                                                                          : "a resource not of this executor");
        return;
    }
    command cmd;
    cmd.op = op::copy_resource;
    cmd.res[0] = c.res[0];
    cmd.res[1] = c.res[1];
    commands.push_back(std::move(cmd));
}

// ---- Execution -------------------------------------------------------------------------------

namespace {

// Notes one implicit state change made while a list runs, so that execute_list can take it back at
// the end if it decays.
struct promotion {
    resource* r;
    uint32_t sub;
    bool decays;
};

// Working state for one run of one list. It starts with no targets bound, so render targets set by
// an earlier list do not carry over. Resource states live in the resources themselves and do carry
// over.
struct exec {
    device* dev = nullptr;
    uint32_t targets = 0;
    uint32_t rt_res[8] = {};
    uint32_t rt_mip[8] = {};
    uint32_t ds_res = 0;
    std::vector<promotion> promoted;

    // Commands hold ids, not references, so a resource can be gone by the time its command runs.
    // That is reported here, and callers simply skip the command on null.
    resource* find(uint32_t rid, const char* what)
    {
        resource* r = dev->find_resource(rid);
        if (!r)
            dev->error("%s: %s was released", what, dev->label(rid).c_str());
        return r;
    }

    // Whether the subresource may be used in state `need` (a write state must be
    // the state; a read state must be among its bits). Resources in the common
    // state are promoted as Direct3D 12 promotes them.
    bool use(resource* r, uint32_t sub, gpu_resource_states need, bool write, const char* what)
    {
        gpu_resource_states s = r->states[sub];
        // Bits beyond the needed ones are fine for a read, since a resource can be in several read
        // states at once. A write accepts no other bit.
        if (write ? s == need : (s & need) == need)
            return true;
        // Textures leave the common state implicitly only for copies and shader reads. A render
        // target or depth target needs an explicit barrier, while a buffer in the common state can
        // go to any needed state.
        bool promotable = need == gpu_state_copy_dest || need == gpu_state_copy_source ||
                          need == gpu_state_pixel_shader_resource || need == gpu_state_non_pixel_shader_resource;
        if (s == gpu_state_common && (r->is_buffer() || promotable)) {
            // The promoted state is stored, so it binds the rest of the list: a buffer promoted by
            // being copied into cannot then be a copy source without a barrier. A texture promoted
            // to copy destination does not decay and is still in that state after the list.
            r->states[sub] = need;
            // Buffers and read-only promotions fall back to common after the submission.
            promoted.push_back({r, sub, r->is_buffer() || !write});
            return true;
        }
        dev->error("%s: %s subresource %u is in state 0x%X, needs %s 0x%X", what, dev->label(r->id).c_str(), sub, s,
                   state_word(write), need);
        return false;
    }

    void barrier(const command& c)
    {
        resource* r = find(c.res[0], "barrier");
        if (!r)
            return;
        // Makes a half-open range of subresources. For a texture with 3 of them, the
        // all-subresources value gives 0 to 3, and subresource 2 alone gives 2 to 3.
        uint32_t first = c.sub == gpu_resource_barrier_all_subresources ? 0 : c.sub;
        uint32_t last = c.sub == gpu_resource_barrier_all_subresources ? uint32_t(r->states.size()) : c.sub + 1;
        uint32_t wrong = 0, example = 0;
        gpu_resource_states found = 0;
        for (uint32_t s = first; s < last; ++s) {
            if (r->states[s] != c.before) {
                // Only the first mismatch is kept as the example, so a barrier over a whole mip
                // chain produces one error with a count instead of one error per subresource.
                if (!wrong++) {
                    example = s;
                    found = r->states[s];
                }
            }
            // The new state is set even when the old one did not match. One wrong barrier then
            // costs one error and does not make every later use of the resource fail too.
            r->states[s] = c.after;
        }
        if (wrong)
            dev->error("barrier: %s subresource %u is in state 0x%X, the barrier's before-state is 0x%X (%u of %u "
                       "subresources differ)",
                       dev->label(r->id).c_str(), example, found, c.before, wrong, last - first);
    }

    void clear_rtv(const command& c)
    {
        resource* r = find(c.res[0], "clear_render_target_view");
        if (!r || r->is_buffer())
            return;
        // Clears address array slice 0 of plane 0; the mip is the one the view named when the
        // clear was recorded.
        uint32_t sub = gpu_calc_subresource(c.mip, 0, 0, r->mips, r->slices);
        if (!use(r, sub, gpu_state_render_target, true, "clear_render_target_view"))
            return;
        // A view without a format of its own uses the resource's. The packed texel must be exactly
        // as large as the storage's block, since the fill writes texels of that size into rows
        // laid out for block_bytes.
        gpu_format f = c.format != gpu_format_unknown ? c.format : r->desc.format;
        uint8_t texel[16];
        uint32_t bytes = 0;
        const sub_layout& s = r->subs[sub];
        if (!pack_color(f, c.value, texel, &bytes) || bytes != s.block_bytes) {
            dev->error("clear_render_target_view: %s cannot be cleared as format %u", dev->label(r->id).c_str(), f);
            return;
        }
        fill(r, s, c.rects, texel, bytes);
    }

    void clear_dsv(const command& c)
    {
        resource* r = find(c.res[0], "clear_depth_stencil_view");
        // Depth clears work only on formats with two planes, because the code below addresses
        // depth as plane 0 and stencil as plane 1.
        if (!r || r->is_buffer() || r->planes != 2)
            return;
        uint32_t depth_sub = gpu_calc_subresource(c.mip, 0, 0, r->mips, r->slices);
        uint32_t stencil_sub = gpu_calc_subresource(c.mip, 0, 1, r->mips, r->slices);
        // Each plane is its own subresource with its own state, so the two are checked and filled
        // independently. If one is in the wrong state, the other is still cleared.
        if (c.flags & gpu_clear_flag_depth) {
            if (use(r, depth_sub, gpu_state_depth_write, true, "clear_depth_stencil_view")) {
                // A depth texel is one 4-byte word whatever the format; pack_depth decides how the
                // value is encoded in it.
                uint32_t d = pack_depth(r->desc.format, c.value[0]);
                fill(r, r->subs[depth_sub], c.rects, reinterpret_cast<const uint8_t*>(&d), 4);
            }
        }
        if (c.flags & gpu_clear_flag_stencil) {
            if (use(r, stencil_sub, gpu_state_depth_write, true, "clear_depth_stencil_view"))
                fill(r, r->subs[stencil_sub], c.rects, &c.stencil, 1);
        }
    }

    void fill(resource* r, const sub_layout& s, const std::vector<gpu_rect>& rects, const uint8_t* texel, uint32_t bytes)
    {
        // No rects means the whole subresource. Otherwise each rect is cut to the subresource
        // first, so (48, 48)-(80, 80) on 64x64 texels fills (48, 48)-(64, 64), and a rect entirely
        // outside writes nothing. The cut keeps fill_rect within the storage.
        gpu_rect whole = {0, 0, int32_t(s.width), int32_t(s.height)};
        if (rects.empty())
            return fill_rect(r->data, s, whole, texel, bytes);
        for (const gpu_rect& rc : rects) {
            gpu_rect cut;
            if (clip_rect(rc, s.width, s.height, &cut))
                fill_rect(r->data, s, cut, texel, bytes);
        }
    }

    // A draw changes no pixels here. It only checks that the bound targets are still alive and in
    // the states that drawing needs.
    void draw(const command& c)
    {
        const char* what = gpu_trace_op_name(c.op);
        for (uint32_t i = 0; i < targets; ++i) {
            if (!rt_res[i])
                continue;
            resource* r = find(rt_res[i], what);
            if (r && !r->is_buffer())
                use(r, gpu_calc_subresource(rt_mip[i], 0, 0, r->mips, r->slices), gpu_state_render_target, true, what);
        }
        if (ds_res) {
            resource* r = find(ds_res, what);
            if (r && !r->is_buffer()) {
                // This does not go through use() because a draw that leaves depth alone accepts
                // either of two states, the write state or one that includes the read bit. It also
                // never promotes the resource.
                gpu_resource_states s = r->states[0];
                bool ok = c.depth_write ? s == gpu_state_depth_write
                                        : (s == gpu_state_depth_write || (s & k_depth_read));
                if (!ok)
                    dev->error("%s: depth target %s is in state 0x%X, needs 0x%X", what, dev->label(r->id).c_str(), s,
                               c.depth_write ? gpu_state_depth_write : k_depth_read);
            }
        }
    }

    // One side of a copy: where its blocks are and how far they reach.
    struct side {
        // Describes a texture subresource and a footprint in a buffer in the same terms, so the
        // copy itself does not care which kind it has on either side. `base` is the address of the
        // first block and row_pitch the bytes from one row of blocks to the next.
        resource* r = nullptr;
        uint8_t* base = nullptr;
        uint64_t row_pitch = 0;
        uint32_t width = 0, height = 0;   // texels
        uint32_t blocks_x = 0, blocks_y = 0;
        uint32_t block_bytes = 0;
        uint8_t bw = 1, bh = 1;
        uint32_t sub = 0;   // for the state check
    };

    bool texture_side(resource* r, uint32_t sub, side* s, const char* role)
    {
        // The subresource index comes from the caller unchecked, so it is tested here before it
        // selects an entry of `subs`. For textures the pitch is the tight row size, without
        // padding.
        if (r->is_buffer() || sub >= r->subs.size()) {
            dev->error("copy_texture_region: the %s %s has no texture subresource %u", role, dev->label(r->id).c_str(),
                       sub);
            return false;
        }
        const sub_layout& l = r->subs[sub];
        *s = {r, r->data + l.offset, l.row_bytes, l.width, l.height, l.blocks_x, l.blocks_y, l.block_bytes,
              l.block_w, l.block_h, sub};
        return true;
    }

    // A footprint in a buffer, sized by the texture on the other side.
    bool footprint_side(resource* r, const gpu_placed_subresource_footprint& pf, const side& other, side* s,
                        const char* role)
    {
        // The tests run in order and stop at the first that fails, with `why` holding the reason.
        // The order matters: `fi` may be null and is only used after the test that rejects it, and
        // the size arithmetic runs only when every earlier test has passed.
        const gpu_subresource_footprint& f = pf.footprint;
        const char* why = nullptr;
        const gpu_format_info* fi = gpu_format_get_info(f.format);
        uint32_t block_bytes = 0;
        if (!r->is_buffer())
            why = "is not a buffer";
        else if (pf.offset % gpu_texture_data_placement_alignment)
            why = "placement is not a multiple of 512";
        else if (f.row_pitch % gpu_texture_data_pitch_alignment || f.row_pitch == 0)
            why = "row pitch is not a multiple of 256";
        else if (!fi || f.width == 0 || f.height == 0 || f.depth != 1)
            why = "format or size is not offered";
        else if (fi->block_width != other.bw || fi->block_height != other.bh)
            why = "format's blocks differ from the texture's";
        else {
            // A depth-stencil format names the plane the texture side copies.
            block_bytes = fi->planes == 2 ? other.block_bytes : fi->block_bytes;
            if (block_bytes != other.block_bytes)
                why = "format's block size differs from the texture's";
        }
        if (!why) {
            // Rounds texels up to whole blocks. With 4x4 blocks of 8 bytes, a 10x16 footprint has
            // 3 by 4 blocks and rows of 24 bytes. The last row counts only those bytes, not a full
            // pitch: at offset 512 with pitch 256 the footprint ends at 512 + 3 * 256 + 24 = 1304.
            uint32_t bx = (f.width + fi->block_width - 1) / fi->block_width;
            uint32_t by = (f.height + fi->block_height - 1) / fi->block_height;
            uint64_t row = uint64_t(bx) * block_bytes;
            if (f.row_pitch < row)
                why = "row pitch is shorter than a row";
            else if (pf.offset + uint64_t(f.row_pitch) * (by - 1) + row > r->size)
                why = "reaches past the end of the buffer";
            else
                *s = {r, r->data + pf.offset, f.row_pitch, f.width, f.height, bx, by, block_bytes,
                      fi->block_width, fi->block_height, 0};
        }
        if (why) {
            dev->error("copy_texture_region: the %s footprint in %s (offset %llu, %ux%u, pitch %u, format %u) %s", role,
                       dev->label(r->id).c_str(), (unsigned long long)pf.offset, f.width, f.height, f.row_pitch,
                       f.format, why);
            return false;
        }
        return true;
    }

    void copy_region(const command& c)
    {
        resource* dr = find(c.dst.res, "copy_texture_region");
        resource* sr = find(c.src.res, "copy_texture_region");
        if (!dr || !sr)
            return;
        bool dst_fp = c.dst.type == gpu_texture_copy_type_placed_footprint;
        bool src_fp = c.src.type == gpu_texture_copy_type_placed_footprint;
        side d, s;
        // A footprint takes its block shape and size from the texture on the other side, so two
        // footprints would have nothing to be measured against.
        if (dst_fp && src_fp) {
            dev->error("copy_texture_region: both sides are footprints; copy buffers with copy_resource");
            return;
        }
        // The texture side first: it decides what a footprint's format means.
        if (!dst_fp && !texture_side(dr, c.dst.sub, &d, "destination"))
            return;
        if (!src_fp && !texture_side(sr, c.src.sub, &s, "source"))
            return;
        // Passes the side already filled in as the reference. At most one of these two calls runs,
        // since the case of two footprints has returned above.
        if (dst_fp && !footprint_side(dr, c.dst.footprint, s, &d, "destination"))
            return;
        if (src_fp && !footprint_side(sr, c.src.footprint, d, &s, "source"))
            return;
        // This matters for copies between two textures; a footprint has already been matched
        // against its texture.
        if (d.block_bytes != s.block_bytes || d.bw != s.bw || d.bh != s.bh) {
            dev->error("copy_texture_region: %s and %s have different block sizes", dev->label(dr->id).c_str(),
                       dev->label(sr->id).c_str());
            return;
        }
        // The source region in texels, then in blocks.
        gpu_box b = c.has_box ? c.box : gpu_box{0, 0, 0, s.width, s.height, 1};
        // The size rounded up to whole blocks. A side 10 texels wide with 4-texel blocks has 3
        // blocks and a padded width of 12, so the box may end at 10, the true edge, or at 12, but
        // not at 9.
        uint32_t pad_w = s.blocks_x * s.bw, pad_h = s.blocks_y * s.bh;
        bool aligned = b.left % s.bw == 0 && b.top % s.bh == 0 && (b.right % s.bw == 0 || b.right == s.width) &&
                       (b.bottom % s.bh == 0 || b.bottom == s.height) && c.x % d.bw == 0 && c.y % d.bh == 0;
        // Empty boxes are errors, not silent no-ops, and only a single depth slice at z 0 can be
        // copied.
        if (b.left >= b.right || b.top >= b.bottom || b.front != 0 || b.back != 1 || b.right > pad_w ||
            b.bottom > pad_h || c.z != 0 || !aligned) {
            dev->error("copy_texture_region: source box (%u, %u, %u)-(%u, %u, %u) to (%u, %u, %u) is not a region of "
                       "%ux%u texels%s",
                       b.left, b.top, b.front, b.right, b.bottom, b.back, c.x, c.y, c.z, s.width, s.height,
                       s.bw > 1 ? " on block boundaries" : "");
            return;
        }
        // From here on everything is counted in blocks. A box from texel 4 to 10 with 4-texel
        // blocks starts at block 1 and covers (6 + 3) / 4 = 2 blocks, including the partial one at
        // the edge.
        uint32_t bx0 = b.left / s.bw, by0 = b.top / s.bh;
        uint32_t nbx = (b.right - b.left + s.bw - 1) / s.bw, nby = (b.bottom - b.top + s.bh - 1) / s.bh;
        uint32_t dx = c.x / d.bw, dy = c.y / d.bh;
        // A region that does not fit is refused as a whole, not clipped. The 64-bit sums keep a
        // large destination offset from wrapping around.
        if (uint64_t(dx) + nbx > d.blocks_x || uint64_t(dy) + nby > d.blocks_y) {
            dev->error("copy_texture_region: %ux%u blocks at (%u, %u) do not fit %s (%ux%u blocks)", nbx, nby, dx, dy,
                       dev->label(dr->id).c_str(), d.blocks_x, d.blocks_y);
            return;
        }
        // States are checked last, so a copy refused for its geometry promotes nothing. Both
        // results are fetched before the test so that an error on each side is reported in one
        // run.
        bool dst_ok = use(dr, d.sub, gpu_state_copy_dest, true, "copy_texture_region destination");
        bool src_ok = use(sr, s.sub, gpu_state_copy_source, false, "copy_texture_region source");
        if (!dst_ok || !src_ok)
            return;
        // Rows are copied one by one because the sides step differently: a texture row of 40 bytes
        // is followed directly by the next, while a footprint's rows start at multiples of its
        // pitch, such as 256.
        uint64_t row = uint64_t(nbx) * s.block_bytes;
        for (uint32_t y = 0; y < nby; ++y)
            memmove(d.base + uint64_t(dy + y) * d.row_pitch + uint64_t(dx) * d.block_bytes,
                    s.base + uint64_t(by0 + y) * s.row_pitch + uint64_t(bx0) * s.block_bytes, row);
    }

    void copy_whole(const command& c)
    {
        resource* dr = find(c.res[0], "copy_resource");
        resource* sr = find(c.res[1], "copy_resource");
        if (!dr || !sr)
            return;
        // A whole copy is one run of bytes, so the two storages must be laid out alike. Formats
        // are not compared, only block counts and block sizes. Buffers have no sub layouts, so for
        // them the size decides.
        bool same = dr->is_buffer() == sr->is_buffer() && dr->size == sr->size && dr->subs.size() == sr->subs.size();
        for (size_t i = 0; same && i < dr->subs.size(); ++i)
            same = dr->subs[i].blocks_x == sr->subs[i].blocks_x && dr->subs[i].blocks_y == sr->subs[i].blocks_y &&
                   dr->subs[i].block_bytes == sr->subs[i].block_bytes;
        if (!same) {
            dev->error("copy_resource: %s and %s differ in kind, size or layout", dev->label(dr->id).c_str(),
                       dev->label(sr->id).c_str());
            return;
        }
        // `&=` does not short-circuit, so every subresource of both resources is checked and each
        // wrong one is reported. Nothing is copied unless all of them pass.
        bool ok = true;
        for (uint32_t i = 0; i < dr->states.size(); ++i)
            ok &= use(dr, i, gpu_state_copy_dest, true, "copy_resource destination");
        for (uint32_t i = 0; i < sr->states.size(); ++i)
            ok &= use(sr, i, gpu_state_copy_source, false, "copy_resource source");
        if (ok)
            memcpy(dr->data, sr->data, dr->size);
    }
};

}  // namespace

// Runs the commands in the order they were recorded, with one exec holding the bound targets
// between them. Lookups and errors take the device's lock, so the caller must not hold it.
void execute_list(device* d, command_list* list)
{
    exec e;
    e.dev = d;
    for (const command& c : list->commands) {
        switch (c.op) {
        case op::resource_barrier:
            e.barrier(c);
            break;
        case op::om_set_render_targets:
            // Replaces the whole set of targets, including the depth target, so a call without a
            // depth view unbinds the one before it.
            e.targets = c.targets;
            memcpy(e.rt_res, c.rt_res, sizeof e.rt_res);
            memcpy(e.rt_mip, c.rt_mip, sizeof e.rt_mip);
            e.ds_res = c.res[1];
            break;
        case op::clear_render_target_view:
            e.clear_rtv(c);
            break;
        case op::clear_depth_stencil_view:
            e.clear_dsv(c);
            break;
        case op::draw_instanced:
        case op::draw_indexed_instanced:
            e.draw(c);
            break;
        case op::copy_texture_region:
            e.copy_region(c);
            break;
        case op::copy_resource:
            e.copy_whole(c);
            break;
        default:
            break;
        }
    }
    // Done only after the last command, because a promoted state has to hold for the commands that
    // follow the promotion in the same list.
    for (const promotion& p : e.promoted)
        if (p.decays)
            p.r->states[p.sub] = gpu_state_common;
}

}  // namespace gpu_trace
