// The Vulkan executor's root signatures (pipeline layouts) and graphics
// pipeline states, with the rewrite of the shaders' register bindings.
#include "runtime/host/gpu/gpu_vk.h"
#include "runtime/host/gpu/gpu_shader_spirv.h"

#include <algorithm>
#include <cctype>
#include <new>

namespace gpu_vk {
namespace {

// Turns a root parameter's shader visibility into Vulkan stage flags. Anything other than vertex
// or pixel means both stages, so a register declared that way is found by find() for either
// shader.
VkShaderStageFlags stages_of(gpu_shader_visibility v)
{
    switch (v) {
    case gpu_shader_visibility_vertex:
        return VK_SHADER_STAGE_VERTEX_BIT;
    case gpu_shader_visibility_pixel:
        return VK_SHADER_STAGE_FRAGMENT_BIT;
    default:
        return VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    }
}

// Widens a static sampler into the general description that sampler_for takes. The main work is
// the border colour, which arrives as one of a few named choices and leaves as four floats.
gpu_sampler_desc static_to_desc(const gpu_static_sampler_desc& s)
{
    gpu_sampler_desc d;
    d.filter = s.filter;
    d.address_u = s.address_u;
    d.address_v = s.address_v;
    d.address_w = s.address_w;
    d.mip_lod_bias = s.mip_lod_bias;
    d.max_anisotropy = s.max_anisotropy;
    d.comparison_func = gpu_comparison_func_never;
    // Alpha and colour are decided apart: transparent black gives 0,0,0,0, opaque white gives
    // 1,1,1,1, and opaque black falls between them as 0,0,0,1.
    float a = s.border_color == gpu_static_border_color_transparent_black ? 0.0f : 1.0f;
    float c = s.border_color == gpu_static_border_color_opaque_white ? 1.0f : 0.0f;
    d.border_color[0] = d.border_color[1] = d.border_color[2] = c;
    d.border_color[3] = a;
    d.min_lod = s.min_lod;
    d.max_lod = s.max_lod;
    return d;
}

}  // namespace

// Builds three descriptor sets from the root signature blob: set 0 holds root constant buffers and
// constants as dynamic uniform buffers, set 1 the sampled images of tables, set 2 the samplers.
// Along the way it fills rs->registers, the map from shader register to set and binding that
// patch_spirv later looks up through find(). *out stays null on failure.
gpu_result device_impl::create_root_signature(uint32_t, const void* blob, size_t blob_length, gpu_root_signature** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    gpu_root_signature_layout* l = gpu_deserialize_root_signature(blob, blob_length);
    if (!l)
        return gpu_e_invalidarg;
    auto* rs = new (std::nothrow) root_signature;
    if (!rs) {
        // The layout has no other owner yet; from the assignment to rs->layout on, the root
        // signature's destructor deletes it.
        delete l;
        return gpu_e_outofmemory;
    }
    // The destructor retires handles through the device and then releases it, so the reference and
    // the device pointer must be in place before any path that calls rs->release().
    add_ref();
    rs->device = this;
    rs->layout = l;
    std::vector<VkDescriptorSetLayoutBinding> bindings[3];
    for (uint32_t i = 0; i < l->desc.num_parameters; i++) {
        const gpu_root_parameter& p = l->params[i];
        root_param_info info{};
        info.type = p.parameter_type;
        info.stages = stages_of(p.shader_visibility);
        if (p.parameter_type == gpu_root_parameter_type_descriptor_table) {
            // The first range decides for the whole table, since samplers and other views go to
            // different sets. The ranges of one table are taken to be of one sort.
            bool samplers = p.descriptor_table.descriptor_ranges[0].range_type == gpu_descriptor_range_type_sampler;
            uint32_t set = samplers ? 2 : 1;
            info.set = set;
            // The table's descriptors take consecutive bindings from here, because nothing else is
            // added to this set until its ranges are done.
            info.first_binding = uint32_t(bindings[set].size());
            uint32_t offset = 0;
            for (uint32_t k = 0; k < p.descriptor_table.num_descriptor_ranges; k++) {
                const gpu_descriptor_range& r = p.descriptor_table.descriptor_ranges[k];
                // Ranges without an explicit offset follow the previous one. With two descriptors
                // at t3 and then one appended at t8, the table offsets are 0, 1 and 2, while the
                // registers are t3, t4 and t8.
                if (r.offset_in_descriptors_from_table_start != gpu_descriptor_range_offset_append)
                    offset = r.offset_in_descriptors_from_table_start;
                for (uint32_t j = 0; j < r.num_descriptors; j++) {
                    uint32_t b = uint32_t(bindings[set].size());
                    VkDescriptorSetLayoutBinding lb{};
                    lb.binding = b;
                    lb.descriptorType = samplers ? VK_DESCRIPTOR_TYPE_SAMPLER : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
                    lb.descriptorCount = 1;
                    lb.stageFlags = info.stages;
                    bindings[set].push_back(lb);
                    // A slot records which root parameter and which offset in its table feed this
                    // binding. Its index in slots[set] equals the binding number, so the two lists
                    // must grow together.
                    rs->slots[set].push_back({i, offset + j});
                    // The first field is the register kind shared with patch_spirv: 0 for b, 1 for
                    // t and 2 for s registers.
                    rs->registers.push_back(
                        {uint8_t(samplers ? 2 : 1), r.base_shader_register + j, info.stages, set, b});
                }
                offset += r.num_descriptors;
                // The count is the furthest end reached, not the sum, because an explicit offset
                // may step back. A range of 2 at offset 4 followed by one of 1 at offset 0 leaves
                // offset at 1 but count at 6.
                info.count = offset > info.count ? offset : info.count;
            }
            rs->table_params[set].push_back(i);
        } else {
            info.set = 0;
            // Set 0 uses the parameter index as its binding number, so numbers may have gaps where
            // tables stand between root buffers.
            info.first_binding = i;
            info.reg = p.parameter_type == gpu_root_parameter_type_cbv ? p.descriptor.shader_register
                                                                       : p.constants.shader_register;
            info.num_values = p.parameter_type == gpu_root_parameter_type_cbv ? 0 : p.constants.num_32bit_values;
            // Vulkan takes dynamic offsets in ascending binding order within a set. Bindings here
            // rise with the parameter index, so this running number is also the position in the
            // offset array. Parameters b, table, b get bindings 0 and 2 and dynamic indices 0 and
            // 1.
            info.dynamic_index = rs->num_dynamic++;
            VkDescriptorSetLayoutBinding lb{};
            lb.binding = i;
            lb.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
            lb.descriptorCount = 1;
            lb.stageFlags = info.stages;
            bindings[0].push_back(lb);
            rs->registers.push_back({0, info.reg, info.stages, 0, i});
        }
        rs->params.push_back(info);
    }
    // All static samplers are collected before any binding points at them. The next loop stores
    // addresses into this vector, and a later push_back could move its storage and leave them
    // dangling.
    for (uint32_t i = 0; i < l->desc.num_static_samplers; i++) {
        const gpu_static_sampler_desc& s = l->static_samplers[i];
        VkSampler smp = sampler_for(static_to_desc(s));
        rs->static_samplers.push_back(smp);
    }
    for (uint32_t i = 0; i < l->desc.num_static_samplers; i++) {
        const gpu_static_sampler_desc& s = l->static_samplers[i];
        uint32_t b = uint32_t(bindings[2].size());
        VkDescriptorSetLayoutBinding lb{};
        lb.binding = b;
        lb.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
        lb.descriptorCount = 1;
        lb.stageFlags = stages_of(s.shader_visibility);
        // An immutable sampler is baked into the set layout, and the pointer has to stay valid
        // until vkCreateDescriptorSetLayout below has read it.
        lb.pImmutableSamplers = &rs->static_samplers[i];
        bindings[2].push_back(lb);
        // The parameter index ~0u marks a slot that no root parameter feeds; the second field is
        // then the index into static_samplers.
        rs->slots[2].push_back({~0u, i});
        rs->registers.push_back({2, s.shader_register, lb.stageFlags, 2, b});
    }
    rs->num_static_samplers = l->desc.num_static_samplers;
    // All three layouts are made even when a set has no bindings, which Vulkan allows, so the set
    // numbers 0, 1 and 2 mean the same in every root signature.
    for (int s = 0; s < 3; s++) {
        VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
        ci.bindingCount = uint32_t(bindings[s].size());
        ci.pBindings = bindings[s].data();
        if (vkCreateDescriptorSetLayout(dev, &ci, nullptr, &rs->sets[s]) != VK_SUCCESS) {
            // Giving up the reference leaves the clean-up of a half-built object to the
            // destructor, which passes over null handles.
            rs->release();
            return gpu_e_outofmemory;
        }
    }
    VkPipelineLayoutCreateInfo pi{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pi.setLayoutCount = 3;
    pi.pSetLayouts = rs->sets;
    if (vkCreatePipelineLayout(dev, &pi, nullptr, &rs->pipeline_layout) != VK_SUCCESS) {
        rs->release();
        return gpu_e_outofmemory;
    }
    *out = rs;
    return gpu_ok;
}

// Hands the Vulkan objects to the device's retire() instead of destroying them here, then frees
// the CPU-side layout at once.
root_signature::~root_signature()
{
    VkDevice dev = device->dev;
    VkPipelineLayout pl = pipeline_layout;
    VkDescriptorSetLayout s0 = sets[0], s1 = sets[1], s2 = sets[2];
    // The handles are captured by value, as the members are gone once the destructor has ended and
    // the callback must not touch this object.
    device->retire([dev, pl, s0, s1, s2] {
        if (pl)
            vkDestroyPipelineLayout(dev, pl, nullptr);
        for (VkDescriptorSetLayout s : {s0, s1, s2})
            if (s)
                vkDestroyDescriptorSetLayout(dev, s, nullptr);
    });
    delete layout;
    // This comes last because the device is used above and this may be the reference that keeps it
    // alive.
    device->release();
}

// Looks up where a shader register landed. The stage must match as well, since the same register
// may be declared once for vertex and once for pixel with different bindings. The first match
// wins, and on false the outputs are left as they were.
bool root_signature::find(uint8_t kind, uint32_t reg, VkShaderStageFlagBits stage, uint32_t* set,
                          uint32_t* binding) const
{
    for (const register_binding& r : registers)
        if (r.kind == kind && r.reg == reg && (r.stages & stage)) {
            *set = r.set;
            *binding = r.binding;
            return true;
        }
    return false;
}

// ---- Shaders ----------------------------------------------------------------------------------------

namespace {

constexpr uint32_t op_extension = 10, op_type_array = 28, op_type_pointer = 32, op_variable = 59, op_decorate = 71,
                   op_decorate_string = 5632, op_member_decorate_string = 5633;
constexpr uint32_t decoration_binding = 33, decoration_set = 34;

// Decodes a SPIR-V string, which packs four characters to a word with the first in the lowest
// byte: "SPV_" is the word 0x5F565053. It stops at the terminating zero or after n words,
// whichever comes first.
std::string literal_string(const uint32_t* w, uint32_t n)
{
    std::string s;
    for (uint32_t i = 0; i < n; i++)
        for (int b = 0; b < 4; b++) {
            char c = char((w[i] >> (8 * b)) & 0xFF);
            if (!c)
                return s;
            s.push_back(c);
        }
    return s;
}

// Copies the SPIR-V of a shader container with its resource bindings moved to
// the root signature's sets, leaving out the semantic-string decorations (they
// need an extension that nothing here asks the driver for). False, with the
// reason in *why, when the shader uses a register the root signature lacks.
bool patch_spirv(const gpu_shader_bytecode& code, VkShaderStageFlagBits stage, const root_signature* rs,
                 std::vector<uint32_t>* out, std::string* why)
{
    const uint8_t* data = nullptr;
    uint32_t len = 0;
    // Twenty bytes are the five header words of a SPIR-V module, which both passes below step over
    // by starting at word 5.
    if (!gpu_shader_find_chunk(code.shader_bytecode, code.bytecode_length, "SPRV", &data, &len) || len < 20 ||
        len % 4) {
        *why = "the shader blob holds no SPIR-V";
        return false;
    }
    // The words are copied out with memcpy because the chunk is a byte pointer into the blob and
    // need not be aligned for 32-bit reads.
    std::vector<uint32_t> in(len / 4);
    memcpy(in.data(), data, len);
    if (in[0] != 0x07230203u) {
        *why = "the shader blob's SPIR-V has no magic number";
        return false;
    }
    // First pass: types and variables, to refuse arrays of resources.
    std::unordered_map<uint32_t, uint32_t> pointee, var_type;
    std::unordered_map<uint32_t, bool> is_array;
    for (size_t i = 5; i < in.size();) {
        // An instruction's first word carries its length in words in the upper half and its opcode
        // in the lower half.
        uint32_t n = in[i] >> 16, op = in[i] & 0xFFFF;
        // A length of zero would keep the loop on the same word for ever, and one past the end
        // would read outside the vector. The second pass walks the same unchanged words, so it
        // relies on this check.
        if (n == 0 || i + n > in.size()) {
            *why = "the SPIR-V is cut short";
            return false;
        }
        // The operand order differs between the two: a pointer type has its own id first and the
        // pointed-to type third, while a variable has its type first and its own id second.
        if (op == op_type_pointer && n >= 4)
            pointee[in[i + 1]] = in[i + 3];
        if (op == op_type_array && n >= 3)
            is_array[in[i + 1]] = true;
        if (op == op_variable && n >= 4)
            var_type[in[i + 2]] = in[i + 1];
        i += n;
    }
    // Second pass: bindings per variable.
    struct deco {
        // These are word positions in the output. Zero can stand for "not seen", since the header
        // occupies the first five words and no decoration can be there.
        size_t set_word = 0, binding_word = 0;
    };
    std::unordered_map<uint32_t, deco> decos;
    out->clear();
    out->insert(out->end(), in.begin(), in.begin() + 5);
    for (size_t i = 5; i < in.size();) {
        uint32_t n = in[i] >> 16, op = in[i] & 0xFFFF;
        bool keep = true;
        if (op == op_decorate_string || op == op_member_decorate_string)
            keep = false;
        if (op == op_extension) {
            std::string e = literal_string(&in[i + 1], n - 1);
            if (e == "SPV_GOOGLE_hlsl_functionality1" || e == "SPV_GOOGLE_decorate_string")
                keep = false;
        }
        if (keep) {
            // Positions are taken in the output, not the input, because dropped instructions shift
            // all that follows them. The value of a decoration is the fourth word of its
            // instruction, hence at + 3 below.
            size_t at = out->size();
            out->insert(out->end(), in.begin() + long(i), in.begin() + long(i + n));
            if (op == op_decorate && n >= 4) {
                if (in[i + 2] == decoration_binding)
                    decos[in[i + 1]].binding_word = at + 3;
                if (in[i + 2] == decoration_set)
                    decos[in[i + 1]].set_word = at + 3;
            }
        }
        i += n;
    }
    // An unordered_map has no dependable order. Sorting by position makes the resource named in an
    // error the first one in the module. Ids with a set but no binding sort to the front and are
    // skipped.
    std::vector<std::pair<uint32_t, deco>> ordered(decos.begin(), decos.end());
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.second.binding_word < b.second.binding_word; });
    for (auto& [id, d] : ordered) {
        if (!d.binding_word)
            continue;
        if (!d.set_word) {
            *why = "a shader resource has no descriptor set";
            return false;
        }
        uint32_t b = (*out)[d.binding_word];
        uint8_t kind;
        uint32_t reg;
        // The binding number tells the register kind by the shift that was added to it, so the
        // tests must run from the highest shift down. A binding of gpu_binding_shift_srv + 3
        // becomes kind 1 and register 3, that is t3.
        if (b >= gpu_binding_shift_sampler) {
            kind = 2;
            reg = b - gpu_binding_shift_sampler;
        } else if (b >= gpu_binding_shift_srv) {
            kind = 1;
            reg = b - gpu_binding_shift_srv;
        } else {
            kind = 0;
            reg = b - gpu_binding_shift_cbv;
        }
        // The decorated id is a variable, so two steps lead to the resource type: from the
        // variable to its pointer type, then from that to the type pointed to.
        auto vt = var_type.find(id);
        if (vt != var_type.end()) {
            auto pt = pointee.find(vt->second);
            if (pt != pointee.end() && is_array.count(pt->second)) {
                char text[96];
                snprintf(text, sizeof text, "register %c%u is an array of resources, which is not offered", "bts"[kind],
                         reg);
                *why = text;
                return false;
            }
        }
        uint32_t set = 0, binding = 0;
        // The register is resolved for this stage alone. On success both words are overwritten in
        // place, which keeps the module's length and all other recorded positions valid.
        if (!rs->find(kind, reg, stage, &set, &binding)) {
            char text[128];
            snprintf(text, sizeof text, "the %s shader reads %c%u, which the root signature does not offer",
                     stage == VK_SHADER_STAGE_VERTEX_BIT ? "vertex" : "pixel", "bts"[kind], reg);
            *why = text;
            return false;
        }
        (*out)[d.set_word] = set;
        (*out)[d.binding_word] = binding;
    }
    return true;
}

// One vertex shader input: its semantic name in upper case, its semantic index and the register it
// is read from.
struct signature_element {
    std::string name;
    uint32_t index, reg;
};

// Reads the vertex shader's inputs from the container's ISGN chunk, which has an 8-byte header and
// then 24 bytes per element. *found separates a missing or malformed chunk from a shader with no
// inputs; the caller assigns locations differently in the two cases.
std::vector<signature_element> input_signature(const gpu_shader_bytecode& code, bool* found)
{
    std::vector<signature_element> list;
    const uint8_t* data = nullptr;
    uint32_t len = 0;
    *found = gpu_shader_find_chunk(code.shader_bytecode, code.bytecode_length, "ISGN", &data, &len) && len >= 8;
    if (!*found)
        return list;
    uint32_t count;
    memcpy(&count, data, 4);
    // The sum is done in 64 bits so that a huge count cannot wrap round. In 32 bits a count of
    // 0x20000000 times 24 would come to 0 and pass the test.
    if (uint64_t(count) * 24 + 8 > len) {
        *found = false;
        return list;
    }
    for (uint32_t k = 0; k < count; k++) {
        uint32_t e[6];
        memcpy(e, data + 8 + 24 * k, sizeof e);
        signature_element s;
        // The name is given as an offset from the start of the chunk data, and reading stops at
        // the chunk's end even without a terminating zero. Upper case is used because semantics
        // compare without regard to case.
        for (uint32_t at = e[0]; at < len && data[at]; at++)
            s.name.push_back(char(toupper(data[at])));
        s.index = e[1];
        s.reg = e[4];
        list.push_back(s);
    }
    return list;
}

// Maps a blend factor to Vulkan's, with ONE for values that have no case here. The two
// constant-colour factors take their colour from the command buffer, as build() leaves the blend
// constants dynamic.
VkBlendFactor blend_factor(gpu_blend b)
{
    switch (b) {
    case gpu_blend_zero:
        return VK_BLEND_FACTOR_ZERO;
    case gpu_blend_one:
        return VK_BLEND_FACTOR_ONE;
    case gpu_blend_src_color:
        return VK_BLEND_FACTOR_SRC_COLOR;
    case gpu_blend_inv_src_color:
        return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case gpu_blend_src_alpha:
        return VK_BLEND_FACTOR_SRC_ALPHA;
    case gpu_blend_inv_src_alpha:
        return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case gpu_blend_dest_alpha:
        return VK_BLEND_FACTOR_DST_ALPHA;
    case gpu_blend_inv_dest_alpha:
        return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case gpu_blend_dest_color:
        return VK_BLEND_FACTOR_DST_COLOR;
    case gpu_blend_inv_dest_color:
        return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case gpu_blend_src_alpha_sat:
        return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    case gpu_blend_blend_factor:
        return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case gpu_blend_inv_blend_factor:
        return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    default:
        return VK_BLEND_FACTOR_ONE;
    }
}

VkBlendOp blend_op(gpu_blend_op o)
{
    switch (o) {
    case gpu_blend_op_subtract:
        return VK_BLEND_OP_SUBTRACT;
    case gpu_blend_op_rev_subtract:
        return VK_BLEND_OP_REVERSE_SUBTRACT;
    case gpu_blend_op_min:
        return VK_BLEND_OP_MIN;
    case gpu_blend_op_max:
        return VK_BLEND_OP_MAX;
    default:
        return VK_BLEND_OP_ADD;
    }
}

// Direct3D's comparison functions and stencil operations are Vulkan's plus one.
VkCompareOp compare_op(gpu_comparison_func f)
{
    // The range test keeps 0, an unset field, from becoming -1. For example 4, less-or-equal,
    // becomes 3, while 0 or 9 gives ALWAYS.
    return f >= 1 && f <= 8 ? VkCompareOp(f - 1) : VK_COMPARE_OP_ALWAYS;
}
VkStencilOp stencil_op(gpu_stencil_op o)
{
    return o >= 1 && o <= 8 ? VkStencilOp(o - 1) : VK_STENCIL_OP_KEEP;
}

// Combines one face's operations with the read and write masks, which both faces share. The
// reference value stays 0 because build() makes it dynamic state.
VkStencilOpState stencil_state(const gpu_depth_stencilop_desc& f, const gpu_depth_stencil_desc& d)
{
    VkStencilOpState s{};
    s.failOp = stencil_op(f.stencil_fail_op);
    s.passOp = stencil_op(f.stencil_pass_op);
    s.depthFailOp = stencil_op(f.stencil_depth_fail_op);
    s.compareOp = compare_op(f.stencil_func);
    s.compareMask = d.stencil_read_mask;
    s.writeMask = d.stencil_write_mask;
    return s;
}

// Tells whether a depth format may also be named as the stencil attachment format; Vulkan wants an
// undefined one for formats without a stencil part.
bool has_stencil(VkFormat f)
{
    return f == VK_FORMAT_D24_UNORM_S8_UINT || f == VK_FORMAT_D32_SFLOAT_S8_UINT;
}

}  // namespace

// Makes a pipeline from the kept description for one set of attachment formats. It serves both the
// base pipeline and the variants of for_signature(), so it leaves the object's state unchanged.
// The create-info structures are locals that point at one another and must all live until the
// vkCreateGraphicsPipelines call. A refusal is logged and returned as a null handle.
VkPipeline pipeline_state::build(const rendering_signature& sig)
{
    const gpu_graphics_pipeline_state_desc& d = desc;
    VkPipelineShaderStageCreateInfo st[2]{};
    uint32_t nst = 0;
    st[nst++] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                 nullptr,
                 0,
                 VK_SHADER_STAGE_VERTEX_BIT,
                 vs,
                 "main",
                 nullptr};
    // Without a pixel shader the pipeline has a vertex stage alone, and the blend loop below turns
    // off all colour writes.
    if (ps)
        st[nst++] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                     nullptr,
                     0,
                     VK_SHADER_STAGE_FRAGMENT_BIT,
                     ps,
                     "main",
                     nullptr};

    std::vector<VkVertexInputBindingDescription> vb;
    std::vector<VkVertexInputAttributeDescription> va;
    uint32_t slot_offset[32] = {};
    for (size_t i = 0; i < elements.size(); i++) {
        const gpu_input_element_desc& e = elements[i];
        // Slots from 32 on would index past slot_offset.
        if (e.input_slot >= 32)
            continue;
        const gpu_format_info* fi = gpu_format_get_info(e.format);
        // Appended elements go on from the end of the previous element in the same slot. After a
        // 12-byte element at 0 the next lands at 12; after an 8-byte one placed at 32 it lands at
        // 40.
        uint32_t off =
            e.aligned_byte_offset == gpu_append_aligned_element ? slot_offset[e.input_slot] : e.aligned_byte_offset;
        // The offset advances before the test for unread elements, because an element the shader
        // ignores still takes up room in the vertex.
        slot_offset[e.input_slot] = off + (fi ? fi->block_bytes : 16);
        // ~0u is set at creation for elements the vertex shader does not read; they get no
        // attribute.
        if (locations[i] == ~0u)
            continue;
        // Several elements may share a slot, but Vulkan wants one binding description for each
        // binding number. The stride given as 0 is a placeholder, since the stride is dynamic
        // state.
        bool have = false;
        for (auto& b : vb)
            have |= b.binding == e.input_slot;
        if (!have)
            vb.push_back({e.input_slot, 0, VK_VERTEX_INPUT_RATE_VERTEX});
        va.push_back({locations[i], e.input_slot, vk_format(e.format), off});
    }
    VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vi.vertexBindingDescriptionCount = uint32_t(vb.size());
    vi.pVertexBindingDescriptions = vb.data();
    vi.vertexAttributeDescriptionCount = uint32_t(va.size());
    vi.pVertexAttributeDescriptions = va.data();

    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    // The exact topology is set when recording. What is given here fixes the class, point, line or
    // triangle, that the dynamic one has to match on drivers that restrict it.
    ia.topology = d.primitive_topology_type == gpu_primitive_topology_type_point  ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST
                  : d.primitive_topology_type == gpu_primitive_topology_type_line ? VK_PRIMITIVE_TOPOLOGY_LINE_LIST
                                                                                  : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    vp.viewportCount = 1;
    vp.scissorCount = 1;

    const gpu_rasterizer_desc& r = d.rasterizer_state;
    VkPipelineRasterizationStateCreateInfo rs_ci{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    // Direct3D speaks of clipping and Vulkan of clamping, so the flag is inverted. Clamping may be
    // asked for only where the device feature is there.
    rs_ci.depthClampEnable = !r.depth_clip_enable && device->feat.depth_clamp ? VK_TRUE : VK_FALSE;
    rs_ci.polygonMode = r.fill_mode == gpu_fill_mode_wireframe ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
    rs_ci.cullMode = r.cull_mode == gpu_cull_mode_front  ? VK_CULL_MODE_FRONT_BIT
                     : r.cull_mode == gpu_cull_mode_back ? VK_CULL_MODE_BACK_BIT
                                                         : VK_CULL_MODE_NONE;
    // The viewport's flipped height keeps screen-space winding as Direct3D sees it.
    rs_ci.frontFace = r.front_counter_clockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
    rs_ci.depthBiasEnable = r.depth_bias || r.slope_scaled_depth_bias ? VK_TRUE : VK_FALSE;
    rs_ci.depthBiasConstantFactor = float(r.depth_bias);
    rs_ci.depthBiasClamp = r.depth_bias_clamp;
    rs_ci.depthBiasSlopeFactor = r.slope_scaled_depth_bias;
    rs_ci.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkSampleMask mask = d.sample_mask;
    ms.pSampleMask = &mask;
    ms.alphaToCoverageEnable = d.blend_state.alpha_to_coverage_enable;

    const gpu_depth_stencil_desc& z = d.depth_stencil_state;
    VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    // A pass without a depth attachment gets depth and stencil tests switched off, whatever the
    // description asks.
    bool depth = sig.depth != VK_FORMAT_UNDEFINED;
    ds.depthTestEnable = depth && z.depth_enable;
    ds.depthWriteEnable = depth && z.depth_enable && z.depth_write_mask == gpu_depth_write_mask_all;
    ds.depthCompareOp = compare_op(z.depth_func);
    ds.stencilTestEnable = depth && z.stencil_enable;
    ds.front = stencil_state(z.front_face, z);
    ds.back = stencil_state(z.back_face, z);
    ds.maxDepthBounds = 1.0f;

    VkPipelineColorBlendAttachmentState att[8]{};
    // The loop follows the attachments of the pass, not the targets of the description. If a
    // pipeline described with one target is used in a pass with two, the second gets a write mask
    // of 0. The array has room for eight.
    for (uint32_t i = 0; i < sig.num_colors; i++) {
        // With independent blending off, the first target's settings hold for all of them.
        const gpu_render_target_blend_desc& b =
            d.blend_state.render_target[d.blend_state.independent_blend_enable ? i : 0];
        bool used = i < d.num_render_targets && sig.colors[i] != VK_FORMAT_UNDEFINED && ps;
        att[i].blendEnable = used && b.blend_enable;
        att[i].srcColorBlendFactor = blend_factor(b.src_blend);
        att[i].dstColorBlendFactor = blend_factor(b.dest_blend);
        att[i].colorBlendOp = blend_op(b.blend_op);
        att[i].srcAlphaBlendFactor = blend_factor(b.src_blend_alpha);
        att[i].dstAlphaBlendFactor = blend_factor(b.dest_blend_alpha);
        att[i].alphaBlendOp = blend_op(b.blend_op_alpha);
        // The red, green, blue and alpha bits are 1, 2, 4 and 8 in both interfaces, so the mask is
        // passed on after cutting it to those four.
        att[i].colorWriteMask = used ? b.render_target_write_mask & 0xF : 0;
    }
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = sig.num_colors;
    cb.pAttachments = att;

    // These values are left out of the pipeline, so they must be set in the command buffer before
    // drawing with it.
    VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT,           VK_DYNAMIC_STATE_SCISSOR,
                            VK_DYNAMIC_STATE_STENCIL_REFERENCE,  VK_DYNAMIC_STATE_BLEND_CONSTANTS,
                            VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY, VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE};
    VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dy.dynamicStateCount = sizeof dyn / sizeof dyn[0];
    dy.pDynamicStates = dyn;

    // Chained through pNext, this takes the place of a render pass: with dynamic rendering the
    // pipeline needs just the attachment formats.
    VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    ri.colorAttachmentCount = sig.num_colors;
    ri.pColorAttachmentFormats = sig.colors;
    ri.depthAttachmentFormat = sig.depth;
    ri.stencilAttachmentFormat = has_stencil(sig.depth) ? sig.depth : VK_FORMAT_UNDEFINED;

    VkGraphicsPipelineCreateInfo gi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    gi.pNext = &ri;
    gi.stageCount = nst;
    gi.pStages = st;
    gi.pVertexInputState = &vi;
    gi.pInputAssemblyState = &ia;
    gi.pViewportState = &vp;
    gi.pRasterizationState = &rs_ci;
    gi.pMultisampleState = &ms;
    gi.pDepthStencilState = &ds;
    gi.pColorBlendState = &cb;
    gi.pDynamicState = &dy;
    gi.layout = rs->pipeline_layout;
    VkPipeline p = VK_NULL_HANDLE;
    VkResult res = vkCreateGraphicsPipelines(device->dev, VK_NULL_HANDLE, 1, &gi, nullptr, &p);
    if (res != VK_SUCCESS) {
        device->message(gpu_message_severity_error, "CreateGraphicsPipelineState: the driver refused (%d)", int(res));
        return VK_NULL_HANDLE;
    }
    return p;
}

// Returns the pipeline that fits the attachment formats in use, building it on first need. The
// caller must be ready for a null handle.
VkPipeline pipeline_state::for_signature(const rendering_signature& sig)
{
    // The base pipeline is settled before the object is handed out, so this common case needs no
    // lock.
    if (sig == base_sig)
        return base;
    std::lock_guard<std::mutex> g(variant_lock);
    for (auto& v : variants)
        if (v.first == sig)
            return v.second;
    // Building under the lock keeps two threads from making the same variant twice. A null result
    // is stored too, so a refused signature is not tried and logged again at each call.
    VkPipeline p = build(sig);
    variants.push_back({sig, p});
    return p;
}

// Gathers the pipelines and shader modules for the device's retire(), then drops the references to
// the root signature and the device taken at creation.
pipeline_state::~pipeline_state()
{
    VkDevice dev = device->dev;
    std::vector<VkPipeline> all;
    if (base)
        all.push_back(base);
    // Variants may hold null for signatures the driver refused.
    for (auto& v : variants)
        if (v.second)
            all.push_back(v.second);
    VkShaderModule m1 = vs, m2 = ps;
    device->retire([dev, all, m1, m2] {
        for (VkPipeline p : all)
            vkDestroyPipeline(dev, p, nullptr);
        if (m1)
            vkDestroyShaderModule(dev, m1, nullptr);
        if (m2)
            vkDestroyShaderModule(dev, m2, nullptr);
    });
    if (rs)
        rs->release();
    device->release();
}

// Checks the description, rewrites both shaders against the root signature, matches the input
// elements to shader registers and builds the base pipeline. All failures after the object exists
// release it, so its destructor does the clean-up.
gpu_result device_impl::create_graphics_pipeline_state(const gpu_graphics_pipeline_state_desc& d,
                                                       gpu_pipeline_state** out)
{
    if (!out)
        return gpu_e_invalidarg;
    *out = nullptr;
    auto* rs = static_cast<root_signature*>(d.root_signature);
    // The limit of eight targets matches the blend attachment array in build().
    if (!rs || !d.vs.shader_bytecode || d.num_render_targets > 8)
        return gpu_e_invalidarg;
    auto* p = new (std::nothrow) pipeline_state;
    if (!p)
        return gpu_e_outofmemory;
    // Both references are taken before the first step that can fail, since the destructor gives
    // both back.
    add_ref();
    rs->add_ref();
    p->device = this;
    p->rs = rs;
    p->desc = d;
    // The description is copied, but the shader, layout and root signature pointers in it belong
    // to the caller. They are cleared so nothing reads them later; what is needed is kept in
    // members of the object.
    p->desc.vs = {};
    p->desc.ps = {};
    p->desc.input_layout = {};
    p->desc.root_signature = nullptr;
    auto fail = [&](const char* why) {
        message(gpu_message_severity_error, "CreateGraphicsPipelineState: %s", why);
        p->release();
        return gpu_e_invalidarg;
    };
    std::string why;
    if (!patch_spirv(d.vs, VK_SHADER_STAGE_VERTEX_BIT, rs, &p->vs_spirv, &why))
        return fail(why.c_str());
    // Vulkan expects a vertex shader that draws points to write a point size, which Direct3D
    // shaders do not do. This changes the patched words, so it has to come before the shader
    // module is made.
    if (d.primitive_topology_type == gpu_primitive_topology_type_point)
        spirv_add_point_size(p->vs_spirv);
    if (d.ps.shader_bytecode && !patch_spirv(d.ps, VK_SHADER_STAGE_FRAGMENT_BIT, rs, &p->ps_spirv, &why))
        return fail(why.c_str());

    bool have_signature = false;
    std::vector<signature_element> sig = input_signature(d.vs, &have_signature);
    for (uint32_t i = 0; i < d.input_layout.num_elements; i++) {
        gpu_input_element_desc e = d.input_layout.input_element_descs[i];
        std::string name;
        for (const char* c = e.semantic_name ? e.semantic_name : ""; *c; c++)
            name.push_back(char(toupper(*c)));
        if (vk_format(e.format) == VK_FORMAT_UNDEFINED)
            return fail("an input element's format is not offered");
        // With a signature, an element starts as unread and gets a location when name and index
        // match: "texcoord" 1 finds TEXCOORD 1 in register 2 and gets location 2. Without a
        // signature the element's position in the layout serves as its location.
        uint32_t loc = have_signature ? ~0u : i;
        for (auto& s : sig)
            if (s.name == name && s.index == e.semantic_index)
                loc = s.reg;
        p->semantic_names.push_back(name);
        p->elements.push_back(e);
        p->locations.push_back(loc);
    }
    // The name pointers are set once the list is complete. While it grows, the vector may move its
    // strings, and pointers taken earlier would dangle. They replace the caller's pointers, which
    // need not outlive this call.
    for (size_t i = 0; i < p->elements.size(); i++)
        p->elements[i].semantic_name = p->semantic_names[i].c_str();

    VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // codeSize counts bytes, whereas the vector counts 32-bit words.
    mi.codeSize = p->vs_spirv.size() * 4;
    mi.pCode = p->vs_spirv.data();
    if (vkCreateShaderModule(dev, &mi, nullptr, &p->vs) != VK_SUCCESS)
        return fail("the vertex shader was refused");
    if (!p->ps_spirv.empty()) {
        mi.codeSize = p->ps_spirv.size() * 4;
        mi.pCode = p->ps_spirv.data();
        if (vkCreateShaderModule(dev, &mi, nullptr, &p->ps) != VK_SUCCESS)
            return fail("the pixel shader was refused");
    }
    p->base_sig.num_colors = d.num_render_targets;
    for (uint32_t i = 0; i < d.num_render_targets; i++)
        p->base_sig.colors[i] = vk_format(d.rtv_formats[i]);
    p->base_sig.depth = vk_depth_format(d.dsv_format, feat);
    // Building now, with the formats the description names, brings out a driver refusal at
    // creation. build() has already logged it, so no further message is sent below.
    p->base = p->build(p->base_sig);
    if (!p->base) {
        p->release();
        return gpu_e_fail;
    }
    *out = p;
    return gpu_ok;
}

}  // namespace gpu_vk
