#pragma once
// The HLSL compiler of the graphics layer, in the shape of D3DCompile: HLSL
// text in, a shader container (runtime/host/gpu/gpu.h, "Shader bytecode") or
// error text out. It runs in process on glslang's HLSL front end and the
// SPIR-V optimizer and validator, and may be called from any number of threads
// at once (pipelines are built on worker threads).
//
// Call mapping:
//   D3DCompile        gpu_compile
//   D3DCreateBlob     gpu_create_blob (runtime/host/gpu/gpu.h)
//
// What the compiled code looks like, and what executors may rely on:
//   - the SPIR-V ("SPRV" chunk) targets Vulkan 1.1 (SPIR-V 1.3) with one entry
//     point named "main", whatever entry name the caller compiled;
//   - registers land in descriptor set 0 at binding register + shift:
//     b<n> at gpu_binding_shift_cbv + n, t<n> at gpu_binding_shift_srv + n,
//     s<n> at gpu_binding_shift_sampler + n. Arrays of textures and samplers
//     (Texture2D tex[16] : register(t0)) are split into one binding per
//     element, so element k of an array at t<n> is binding
//     gpu_binding_shift_srv + n + k, exactly the register it takes in
//     Direct3D; they must be indexed with constants. Resources without a
//     register take the next free one of their kind. Register spaces other
//     than 0 and u registers are not offered;
//   - cbuffers keep Direct3D's packing rules (offsets as the HLSL compiler
//     computes them);
//   - vertex shader inputs: Location = the register of the input's element in
//     the input signature, which is its position in declaration order
//     (system values such as SV_VertexID take a register too but no Location);
//   - stage varyings (vertex outputs, pixel inputs) take a Location derived
//     from the semantic alone (gpu_shader_varying_location), so any vertex
//     shader links with any pixel shader that reads semantics it writes;
//   - pixel outputs SV_Target<n> are Location n;
//   - SV_Position.w in a pixel shader is the interpolated clip-space w, as in
//     Direct3D (Vulkan's FragCoord.w is its reciprocal; the compiler inverts
//     it), and SV_Position.xy are window coordinates of the pixel centre;
//   - nothing about clip space is changed (no y flip); the executor maps
//     Direct3D's conventions onto Vulkan's.
//
// The container also holds an input signature ("ISGN") and an output
// signature ("OSGN") with Direct3D's layout: u32 element count, u32 8, then
// 24-byte elements {u32 name offset (from the start of the chunk data),
// semantic index, system-value type (gpu_sv_*), component type
// (gpu_component_*), register; u8 mask, u8 read mask, u16 0}, then the
// NUL-terminated names. Semantic names are stored upper case, as glslang
// reports them (Direct3D compares semantics without regard to case). In ISGN
// the read mask is the element's mask when the compiled code reads the input
// at all and 0 when it does not; in OSGN it is 0. A system-value element
// outside vertex inputs has register 0xFFFFFFFF. Arrays and matrices take one
// element per location, with consecutive semantic indices and registers.
//
// The container header: "DXBC", a 16-byte checksum of the bytes from 20 to the
// end (gpu_shader_container_check), u32 1, u32 total size, u32 chunk count,
// the chunk offsets; chunks are 4-byte aligned.

#include "runtime/host/gpu/gpu.h"

#include <cstddef>
#include <cstdint>

// D3DCOMPILE_* flags (the values of the platform's compiler). Others are accepted and ignored.
inline constexpr uint32_t gpu_compile_debug = 1u << 0;               // nothing more is kept
inline constexpr uint32_t gpu_compile_skip_validation = 1u << 1;     // no SPIR-V validation
inline constexpr uint32_t gpu_compile_skip_optimization = 1u << 2;   // legalisation passes only
inline constexpr uint32_t gpu_compile_warnings_are_errors = 1u << 18;

// D3D_SHADER_MACRO: an array ending in an entry with a null name.
struct gpu_shader_macro {
    const char* name;
    const char* definition;   // null means empty
};
// ID3DInclude: #include handlers are not offered; pass null.
struct gpu_include;

// D3DCompile. Compiles src_size bytes of HLSL (no NUL needed) for target
// "vs_4_0" .. "vs_5_1" or "ps_4_0" .. "ps_5_1" from the function entry_point.
// Results as D3DCompile's:
//   gpu_ok: *code receives the container; *error_msgs (when not null)
//     receives the warnings as text, or null when there were none;
//   gpu_e_fail: the program does not compile; *code is null and *error_msgs
//     (when not null) receives the diagnostics, one per line in the form
//     "<source name>(<line>): error: <message>" (source name "memory" when
//     none is given);
//   gpu_e_invalidarg: a null source, entry point, target or code pointer, or
//     an include handler; *error_msgs says which when it can.
// Error text blobs end with a NUL that get_buffer_size counts.
gpu_result gpu_compile(const void* src_data, size_t src_size, const char* source_name,
                       const gpu_shader_macro* defines, gpu_include* include, const char* entry_point,
                       const char* target, uint32_t flags1, uint32_t flags2, gpu_blob** code,
                       gpu_blob** error_msgs);

// The varying Location of a semantic (upper case name without its index, and
// the index): COLOR0 0, COLOR1 1, FOG0 2, TEXCOORD0..15 3..18, COLOR2 19,
// COLOR3 20, NORMAL0 21, TANGENT0 22, BINORMAL0 23; any other semantic one of
// 24..31 picked by a hash of name and index. Two semantics of one shader that
// land on the same Location fail its compile with a message naming both.
uint32_t gpu_shader_varying_location(const char* name, uint32_t index);

// System-value types (D3D_NAME) and component types (D3D_REGISTER_COMPONENT_TYPE) of signature elements.
enum : uint32_t {
    gpu_sv_undefined = 0,
    gpu_sv_position = 1,
    gpu_sv_clip_distance = 2,
    gpu_sv_cull_distance = 3,
    gpu_sv_render_target_array_index = 4,
    gpu_sv_viewport_array_index = 5,
    gpu_sv_vertex_id = 6,
    gpu_sv_primitive_id = 7,
    gpu_sv_instance_id = 8,
    gpu_sv_is_front_face = 9,
    gpu_sv_sample_index = 10,
    gpu_sv_target = 64,
    gpu_sv_depth = 65,
    gpu_sv_coverage = 66,
};
enum : uint32_t {
    gpu_component_unknown = 0,
    gpu_component_uint32 = 1,
    gpu_component_sint32 = 2,
    gpu_component_float32 = 3,
};

// One element of a signature chunk, as read back by gpu_shader_signature_element.
struct gpu_signature_element {
    const char* semantic_name;   // points into the container
    uint32_t semantic_index;
    uint32_t system_value;       // gpu_sv_*
    uint32_t component_type;     // gpu_component_*
    uint32_t reg;
    uint8_t mask;
    uint8_t read_mask;
};
// The number of elements of the "ISGN" or "OSGN" chunk (tag), or -1 when the
// container or the chunk is malformed or missing.
int gpu_shader_signature_count(const void* code, size_t size, const char tag[4]);
// Element i of that chunk; false when it is missing or malformed (a name that
// is not NUL-terminated inside the chunk, for one).
bool gpu_shader_signature_element(const void* code, size_t size, const char tag[4], uint32_t i,
                                  gpu_signature_element* out);

// The SPIR-V words of a container; false when it has no "SPRV" chunk or the
// chunk is not whole words.
bool gpu_shader_spirv(const void* code, size_t size, const uint32_t** words, size_t* count);

// True when the container's size word equals size and its checksum matches,
// so that a damaged file from a shader cache is not handed to a driver.
bool gpu_shader_container_check(const void* code, size_t size);

// gpu_shader_container_check, and a chunk table of at least one chunk whose
// every chunk (4-byte aligned, after the table) lies inside the container.
bool gpu_shader_container_sound(const void* code, size_t size);

// A copy of a sound container with one more chunk after the others: the tag,
// length bytes of data padded with zeros to 4 bytes; the size word and the
// checksum are updated. Chunks are found by tag, so executors and the readers
// above ignore a chunk they do not know. gpu_e_invalidarg for a container that
// is not sound, a null tag or data, or a result beyond 4 GiB.
gpu_result gpu_shader_container_add_chunk(const void* code, size_t size, const char tag[4], const void* data,
                                          uint32_t length, gpu_blob** out);
