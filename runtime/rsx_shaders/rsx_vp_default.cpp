// The default pipelines of the translated path.
#include "runtime/rsx_shaders/rsx_vp_default.h"

#include "runtime/gcm/rsx_state.h"
#include "runtime/host/gpu/gpu_shader.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_state.h"
#include "runtime/rsx_shaders/rsx_gpu_context.h"
#include "runtime/rsx_shaders/rsx_pso_key.h"
#include "runtime/rsx_shaders/rsx_shader_defer.h"
#include "runtime/rsx_shaders/rsx_shaders_log.h"
#include "runtime/rsx_shaders/rsx_shaders_probe.h"
#include "runtime/rsx_shaders/rsx_switches.h"
#include "runtime/rsx_shaders/rsx_vp_translate.h"

#include <cstring>
#include <string>

namespace {

rsx_vp_pipelines s_vp{};

constexpr uint32_t k_text_bytes = 65536;

// Frame-clock thread only.
struct vp_default_file {
    char hlsl[k_text_bytes];
};
// Overwritten by each compile_vp; static, so the 64 KB stays off the stack.
vp_default_file s_vd;

// Pasted into both pixel shaders, so one vertex shader can feed either through the same inputs.
#define RSX_VP_PS_INPUT                                                                   \
    "struct PSIn {\n"                                                                     \
    "    float4 pos:SV_Position; float4 col0:COLOR0; float4 col1:COLOR1; float4 fog:FOG;\n" \
    "    float4 t0:TEXCOORD0; float4 t1:TEXCOORD1; float4 t2:TEXCOORD2; float4 t3:TEXCOORD3;\n" \
    "    float4 t4:TEXCOORD4; float4 t5:TEXCOORD5; float4 t6:TEXCOORD6; float4 t7:TEXCOORD7;\n" \
    "};\n"

// Coverage test: texture 0's red at TEXCOORD0.xy above 0.5 keeps the fragment.
const char k_ps_coverage[] = "Texture2D rsx_tex0 : register(t0);\n"
                             "SamplerState rsx_samp0 : register(s0);\n" RSX_VP_PS_INPUT
                             "float4 main(PSIn input) : SV_Target0 {\n"
                             "    float4 c = rsx_tex0.Sample(rsx_samp0, input.t0.xy);\n"
                             "    if (c.r <= 0.5) discard;\n"
                             "    return float4(input.col0.rgb, 1.0);\n"
                             "}\n";
// Lacks the texture test, so no fragment is discarded; its output otherwise matches the coverage
// shader's.
const char k_ps_colour[] = RSX_VP_PS_INPUT "float4 main(PSIn input) : SV_Target0 {\n"
                                           "    return float4(input.col0.rgb, 1.0);\n"
                                           "}\n";

std::string error_text(gpu_blob* errors)
{
    if (!errors)
        return "?";
    const char* t = static_cast<const char*>(errors->get_buffer_pointer());
    // The blob's size bounds the scan, so text without a terminator is not read past its end.
    const size_t n = strnlen(t, errors->get_buffer_size());
    return n ? std::string(t, n) : std::string("?");
}

// Compiles text with D3DCompile's flags 0; the code, or null after printing
// "<what> compile FAIL" with the compiler's text.
gpu_blob* compile(const char* text, size_t length, const char* name, const char* profile, const char* what,
                  bool quiet)
{
    gpu_blob* code = nullptr;
    gpu_blob* errors = nullptr;
    const gpu_result r = gpu_compile(text, length, name, nullptr, nullptr, "main", profile, 0, 0, &code, &errors);
    if (r < 0 || !code) {
        if (!quiet)
            host_log(rsx_log_vp, "%s compile FAIL: %s\n", what, error_text(errors).c_str());
        if (code)
            code->release();
        code = nullptr;
    }
    // A compile that succeeds can also return messages, so this release serves both outcomes.
    if (errors)
        errors->release();
    return code;
}

void dump(const rsx_state* state, int32_t instrs)
{
    if (host_file* f = host_file_open_mode("vp_dump.hlsl", "wb")) {
        host_file_write(f, s_vd.hlsl, strlen(s_vd.hlsl));
        host_file_close(f);
        host_log(rsx_log_vp, "dumped vp_dump.hlsl (%d instrs)\n", instrs);
    }
    host_log(rsx_log_vp_raw, "first 3 instrs (%u ucode bytes):\n", state->program_size);
    const auto* b = reinterpret_cast<const uint8_t*>(state->program);
    // An instruction is 16 bytes and only whole ones are printed: a 40-byte program shows two.
    for (uint32_t i = 0; i < 3 && 16 * (i + 1) <= state->program_size; i++) {
        const uint8_t* p = b + 16 * i;
        host_log(rsx_log_vp_raw, " d0=%02X%02X%02X%02X d1=%02X%02X%02X%02X d2=%02X%02X%02X%02X d3=%02X%02X%02X%02X\n",
                 p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
    }
}

void print_debug_messages(gpu_device* dev)
{
    gpu_info_queue* q = nullptr;
    if (gpu_failed(dev->query_info_queue(&q)) || !q)
        return;
    const uint64_t n = q->get_num_stored_messages();
    for (uint64_t i = 0; i < n; i++) {
        size_t len = 0;
        // The first call only asks for the length; the second fills a buffer of that size.
        if (gpu_failed(q->get_message(i, nullptr, &len)) || len < sizeof(gpu_message))
            continue;
        std::string buf(len, '\0');
        auto* m = reinterpret_cast<gpu_message*>(buf.data());
        if (gpu_succeeded(q->get_message(i, m, &len)) && m->description)
            host_log_raw(host_log_stream::out, "[VP][DBG] %s\n", m->description);
    }
    q->release();
}

gpu_shader_bytecode code_of(gpu_blob* b)
{
    // The result points into the blob without holding a reference, so the blob must outlive the
    // pipeline creation that uses it.
    return {b->get_buffer_pointer(), b->get_buffer_size()};
}

// Replaces a default pipeline; the one it replaces may still be in a recorded
// draw or on the GPU.
void replace(gpu_pipeline_state*& slot, gpu_pipeline_state* pso)
{
    rsx_defer_release(slot);
    slot = pso;
}

} // namespace

HOST_STATE_UNIT(rsx_vp_default, host_floor::shaders, rsx_vp_default_release);

const rsx_vp_pipelines& rsx_vp_default_view()
{
    return s_vp;
}

rsx_vp_pipelines& rsx_vp_default_probe()
{
    // The same record as the view, but writable.
    return s_vp;
}

int32_t rsx_vp_text_reads_c0_3(const char* text)
{
    if (!text)
        return 0;
    // The closing bracket is part of the search, so vp_c[30] does not count as vp_c[3].
    for (const char* s : {"vp_c[0]", "vp_c[1]", "vp_c[2]", "vp_c[3]"})
        if (strstr(text, s))
            return 1;
    return 0;
}

void compile_vp(const rsx_state* state)
{
    // 16 bytes is one instruction, the least that can be translated.
    if (!state || state->program_size < 16 || !rsx_gpu().vp_root_sig || !rsx_gpu().device)
        return;
    gpu_device* dev = rsx_gpu().device;
    const uint32_t length = state->program_size > RSX_PROGRAM_BYTES ? RSX_PROGRAM_BYTES : state->program_size;
    const int32_t instrs = rsx_vp_decompile(state->program, length, s_vd.hlsl, k_text_bytes);
    s_vp.vp_reads_c0_3 = instrs > 0 ? uint32_t(rsx_vp_text_reads_c0_3(s_vd.hlsl)) : 0;
    if (instrs <= 0) {
        host_log(rsx_log_vp, "decompile failed (%d)\n", instrs);
        // The length is stored on failures too, so the record always tells which length was last
        // tried.
        s_vp.vp_ucode_len = length;
        return;
    }
    if (rsx_shaders_switch_vp_dump().on())
        dump(state, instrs);

    gpu_blob* vs = compile(s_vd.hlsl, strlen(s_vd.hlsl), "vp", "vs_5_0", "VS", false);
    if (!vs) {
        s_vp.vp_ucode_len = length;
        return;
    }
    // sizeof counts the terminating zero, which is not part of the source text.
    gpu_blob* ps = compile(k_ps_coverage, sizeof k_ps_coverage - 1, "vpps", "ps_5_0", "PS", false);
    if (!ps) {
        // The record does not own vs yet, so this exit must release it.
        vs->release();
        s_vp.vp_ucode_len = length;
        return;
    }

    gpu_input_element_desc elements[RSX_INPUT_ELEMENTS];
    // The description keeps a pointer to this array, so it must stay alive through both pipeline
    // creations.
    rsx_input_layout(elements, rsx_vb_pack_on());
    gpu_graphics_pipeline_state_desc d;
    d.root_signature = rsx_gpu().vp_root_sig;
    d.vs = code_of(vs);
    d.ps = code_of(ps);
    d.blend_state = gpu_blend_desc{};
    d.sample_mask = 0xFFFFFFFFu;
    d.rasterizer_state.fill_mode = gpu_fill_mode_solid;
    d.rasterizer_state.cull_mode = gpu_cull_mode_none;
    d.rasterizer_state.front_counter_clockwise = false;
    d.rasterizer_state.depth_clip_enable = false;
    d.depth_stencil_state.depth_enable = true;
    d.depth_stencil_state.depth_write_mask = gpu_depth_write_mask_all;
    d.depth_stencil_state.depth_func = gpu_comparison_func_less_equal;
    d.depth_stencil_state.stencil_enable = false;
    d.input_layout = {elements, RSX_INPUT_ELEMENTS};
    d.primitive_topology_type = gpu_primitive_topology_type_triangle;
    d.num_render_targets = 1;
    // These formats tie both pipelines to an RGBA8 colour target with a D24S8 depth buffer.
    d.rtv_formats[0] = gpu_format_r8g8b8a8_unorm;
    d.dsv_format = gpu_format_d24_unorm_s8_uint;
    d.sample_desc = {1, 0};

    gpu_pipeline_state* pso = nullptr;
    const gpu_result r = dev->create_graphics_pipeline_state(d, &pso);
    if (gpu_failed(r))
        pso = nullptr;
    // When creation fails, the slot keeps its earlier pipeline and vp_ready keeps its value.
    if (pso)
        replace(s_vp.vp_pso, pso);

    // The colour pipeline is optional: its failure does not stop the coverage one from becoming
    // ready. Everything in d but the pixel shader is reused, so vs must still be alive here.
    if (gpu_blob* psc = compile(k_ps_colour, sizeof k_ps_colour - 1, "vppsc", "ps_5_0", "PS", true)) {
        d.ps = code_of(psc);
        gpu_pipeline_state* colour = nullptr;
        const gpu_result rc = dev->create_graphics_pipeline_state(d, &colour);
        if (gpu_succeeded(rc) && colour) {
            replace(s_vp.vp_pso_colour, colour);
            host_log(rsx_log_vp, "colour pipeline ready\n");
        } else {
            host_log(rsx_log_vp, "colour PSO FAIL (0x%08lX)\n", (unsigned long)uint32_t(rc));
        }
        psc->release();
    }

    if (s_vp.vp_vs)
        s_vp.vp_vs->release();
    // The reference from compile passes to the record, which is why vs is not released here while
    // ps is.
    s_vp.vp_vs = vs;
    // Advances even if pipeline creation failed, because the vertex shader that later pipelines
    // build on has changed.
    s_vp.vp_gen++;
    ps->release();
    s_vp.vp_ucode_len = length;

    if (pso) {
        s_vp.vp_ready = 1;
        host_log(rsx_log_vp, "pipeline ready (%d instrs)\n", instrs);
    } else {
        host_log(rsx_log_vp, "PSO creation FAIL (0x%08lX)\n", (unsigned long)uint32_t(r));
        print_debug_messages(dev);
    }
}

void rsx_vp_default_release()
{
    // Releases directly instead of deferring, which is why the GPU must be done with these
    // objects.
    for (gpu_object* o : {static_cast<gpu_object*>(s_vp.vp_pso), static_cast<gpu_object*>(s_vp.vp_pso_colour),
                          static_cast<gpu_object*>(s_vp.vp_vs)})
        if (o)
            o->release();
    // Clearing the pointers means a second call finds nothing to release; the generation also
    // returns to 0.
    s_vp = {};
}
