// The HLSL compiler: glslang's HLSL front end to SPIR-V, the SPIR-V optimizer
// (legalisation, and performance passes unless skipped), the validator, then
// the signatures and the container described in gpu_shader.h.
#include "runtime/host/gpu/gpu_shader.h"

#include "runtime/host/host_state.h"

#include "runtime/host/gpu/gpu_shader_spirv.h"

// glslang declares its HLSL switches only when told that it was built with HLSL.
#ifndef ENABLE_HLSL
#define ENABLE_HLSL 1
#endif
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv-tools/libspirv.hpp>
#include <spirv-tools/optimizer.hpp>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// SPIR-V values the compiler checks in the interface.
constexpr int32_t k_model_vertex = 0;
constexpr int32_t k_model_fragment = 4;
constexpr uint32_t k_max_varying_location = 31;
constexpr uint32_t k_no_register = 0xFFFFFFFFu;
constexpr spv_target_env k_spirv_env = SPV_ENV_VULKAN_1_1;

// The first result sticks: after a failed start, later calls return false without trying again.
// The language makes concurrent first calls wait for the one that initialises.
bool init_glslang() {
    // Process-wide tables, built once; glslang guards them itself afterwards.
    static const bool ok = glslang::InitializeProcess();
    return ok;
}

// A blob holding text and its terminating NUL.
gpu_blob* text_blob(const std::string& text) {
    gpu_blob* b = nullptr;
    if (gpu_failed(gpu_create_blob(text.size() + 1, &b))) return nullptr;
    memcpy(b->get_buffer_pointer(), text.c_str(), text.size() + 1);
    return b;
}

// Passes the code through so that an error path can be a single return. A caller without
// error_msgs loses only the text, and if the text blob cannot be created the result code still
// stands.
gpu_result fail(gpu_result r, const std::string& text, gpu_blob** error_msgs) {
    if (error_msgs) *error_msgs = text_blob(text);
    return r;
}

// glslang's log lines ("ERROR: name:12: 'x' : undeclared identifier") in the
// platform compiler's shape ("name(12): error: 'x' : undeclared identifier").
// The closing tallies ("2 compilation errors. ...") are dropped.
void convert_log(const char* log, const std::string& source, std::string* errors, std::string* warnings) {
    if (!log) return;
    const char* p = log;
    while (*p) {
        const char* nl = strchr(p, '\n');
        std::string line(p, nl ? size_t(nl - p) : strlen(p));
        p = nl ? nl + 1 : p + line.size();
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        std::string* into = nullptr;
        const char* kind = nullptr;
        size_t skip = 0;
        if (line.rfind("ERROR: ", 0) == 0) {
            into = errors, kind = "error", skip = 7;
        } else if (line.rfind("INTERNAL ERROR: ", 0) == 0) {
            into = errors, kind = "error", skip = 16;
        } else if (line.rfind("WARNING: ", 0) == 0) {
            into = warnings, kind = "warning", skip = 9;
        }
        // Lines without a known prefix, blank ones included, go no further.
        if (!into) continue;
        std::string rest = line.substr(skip);
        if (rest.find("compilation errors.") != std::string::npos || rest.find("compilation terminated") != std::string::npos)
            continue;
        // "<string name>:<line>: <message>"
        std::string where;
        // Searches for a colon followed by digits, a colon and a space, so that colons inside the
        // source name are passed over. In "C:/a.hlsl:12: 'x' : undeclared" the first colon has no
        // digits after it; the second matches, giving where "(12)" and rest "'x' : undeclared".
        // Without a match where stays empty and the message is kept whole.
        size_t colon = rest.find(':');
        while (colon != std::string::npos) {
            size_t d = colon + 1, e = d;
            while (e < rest.size() && rest[e] >= '0' && rest[e] <= '9') e++;
            if (e > d && e + 1 < rest.size() && rest[e] == ':' && rest[e + 1] == ' ') {
                where.assign(1, '(').append(rest, d, e - d).push_back(')');
                rest = rest.substr(e + 2);
                break;
            }
            colon = rest.find(':', colon + 1);
        }
        *into += source + where + ": " + kind + ": " + rest + "\n";
    }
}

// Accepts exactly six characters, two for the stage and four for the version, so "ps_5_0" gives
// the fragment stage. The stage is written before the version is checked: "ps_3_0" returns false
// with *stage already set, so it counts only when the result is true.
bool parse_target(const char* target, EShLanguage* stage) {
    static const char* const k_versions[] = {"_4_0", "_4_1", "_5_0", "_5_1"};
    if (strlen(target) != 6) return false;
    if (strncmp(target, "vs", 2) == 0)
        *stage = EShLangVertex;
    else if (strncmp(target, "ps", 2) == 0)
        *stage = EShLangFragment;
    else
        return false;
    for (const char* v : k_versions)
        if (strcmp(target + 2, v) == 0) return true;
    return false;
}

// "TEXCOORD12" -> ("TEXCOORD", 12); no trailing digits -> index 0.
void split_semantic(const std::string& s, std::string* name, uint32_t* index) {
    // More than nine digits also give index 0, though they are still cut from the name. The cap
    // keeps the parsed value at 999999999 or less, within 32 bits.
    size_t e = s.size();
    while (e > 0 && s[e - 1] >= '0' && s[e - 1] <= '9') e--;
    *name = s.substr(0, e);
    *index = e < s.size() && s.size() - e <= 9 ? uint32_t(strtoul(s.c_str() + e, nullptr, 10)) : 0;
}

// The match is exact and case-sensitive, so the name must come in upper case with its index
// already split off. Names outside the table, such as TEXCOORD, give gpu_sv_undefined.
uint32_t system_value_of(const std::string& name) {
    static const struct {
        const char* name;
        uint32_t sv;
    } k_table[] = {
        {"SV_POSITION", gpu_sv_position},
        {"SV_CLIPDISTANCE", gpu_sv_clip_distance},
        {"SV_CULLDISTANCE", gpu_sv_cull_distance},
        {"SV_RENDERTARGETARRAYINDEX", gpu_sv_render_target_array_index},
        {"SV_VIEWPORTARRAYINDEX", gpu_sv_viewport_array_index},
        {"SV_VERTEXID", gpu_sv_vertex_id},
        {"SV_PRIMITIVEID", gpu_sv_primitive_id},
        {"SV_INSTANCEID", gpu_sv_instance_id},
        {"SV_ISFRONTFACE", gpu_sv_is_front_face},
        {"SV_SAMPLEINDEX", gpu_sv_sample_index},
        {"SV_TARGET", gpu_sv_target},
        {"SV_DEPTH", gpu_sv_depth},
        {"SV_COVERAGE", gpu_sv_coverage},
    };
    for (const auto& e : k_table)
        if (name == e.name) return e.sv;
    return gpu_sv_undefined;
}

// One register's worth of a signature, written by signature_chunk as a 24-byte record in which an
// offset stands for the name. mask has one bit per component; read_mask starts at 0 and is filled
// in only after optimisation.
struct sig_element {
    std::string name;
    uint32_t index, sv, component_type, reg;
    uint8_t mask, read_mask;
};

// Where each interface variable goes: its signature elements and, for
// variables with a Location, the Location the compiler gives it.
struct planned_var {
    bool output;
    std::string semantic;
    bool has_location;
    uint32_t location;
    // A range in plan::in or plan::out, as output tells. It is kept as indices because those
    // vectors still grow, and may move, while the plan is built.
    size_t first_element, num_elements;
};

// The vars refer to in and out by position, so elements must not be reordered or removed once
// planned.
struct plan {
    std::vector<sig_element> in, out;
    std::vector<planned_var> vars;
};

// Assigns registers and Locations by role: vertex inputs count up, pixel outputs use their
// semantic index, and varyings use a location computed from their semantic alone. That last rule
// lets vertex and pixel shaders compiled separately agree on where a varying lives. On false,
// error says why and the plan may be partly filled.
bool make_plan(const spirv_interface& itf, bool vertex, plan* pl, std::string* error) {
    uint32_t next_input_register = 0;
    // One bit per location, with the owner's name beside it so that a clash message can name both
    // sides. One mask is enough, because only vertex outputs or only pixel inputs reach the
    // varying branch in a given shader.
    uint64_t varying_used = 0;
    std::string varying_owner[k_max_varying_location + 1];
    for (const spirv_io_var& v : itf.vars) {
        if (v.semantic.empty()) {
            *error = "an entry-point parameter or result has no semantic";
            return false;
        }
        std::string name;
        uint32_t index = 0;
        split_semantic(v.semantic, &name, &index);
        const uint32_t sv = system_value_of(name);
        const bool builtin = v.builtin >= 0;
        const uint32_t slots = uint32_t(v.slots.size());
        planned_var pv{v.output, v.semantic, false, 0, 0, slots};
        uint32_t reg = k_no_register;

        // A built-in uses up registers here but gets no Location. With a position, a built-in
        // vertex ID and a texture coordinate of one slot each, the registers are 0, 1 and 2, and
        // only Locations 0 and 2 are set.
        if (!v.output && vertex) {
            // Vertex inputs: registers in declaration order, system values included.
            reg = next_input_register;
            next_input_register += slots;
            if (!builtin) pv.has_location = true, pv.location = reg;
        } else if (builtin) {
            reg = k_no_register;
        } else if (v.output && !vertex) {
            // The whole array must fit into eight targets: starting at index 6, two slots pass (6
            // + 2 = 8) and three are refused.
            if (sv != gpu_sv_target || index + slots > 8) {
                *error = "pixel shader output " + v.semantic + " is not a render target (SV_Target0..7)";
                return false;
            }
            reg = index;
            pv.has_location = true, pv.location = index;
        } else {
            // A varying: vertex output or pixel input.
            const uint32_t base = gpu_shader_varying_location(name.c_str(), index);
            for (uint32_t k = 0; k < slots; k++) {
                // Only the base Location is set on the variable, so each further slot must map to
                // the next number. TEXCOORD14 with two slots gets 17 and 18; with three,
                // TEXCOORD16 falls into the hashed range from 24 up instead of 19, and the shader
                // is refused. COLOR1 with two slots fails likewise, with 1 and then 19.
                const uint32_t loc = gpu_shader_varying_location(name.c_str(), index + k);
                if (loc != base + k || loc > k_max_varying_location) {
                    *error = "varying " + v.semantic + " needs " + std::to_string(slots) +
                             " consecutive locations, which its semantics do not have";
                    return false;
                }
                // Distinct semantics can meet here, since all those outside the fixed table share
                // eight hashed locations.
                if (varying_used & (1ull << loc)) {
                    *error = "varyings " + varying_owner[loc] + " and " + name + std::to_string(index + k) +
                             " share location " + std::to_string(loc) + "; rename one of them";
                    return false;
                }
                varying_used |= 1ull << loc;
                varying_owner[loc] = name + std::to_string(index + k);
            }
            reg = base;
            pv.has_location = true, pv.location = base;
        }

        std::vector<sig_element>& list = v.output ? pl->out : pl->in;
        pv.first_element = list.size();
        for (uint32_t k = 0; k < slots; k++) {
            const spirv_slot& s = v.slots[k];
            // The no-register value is repeated unchanged, because adding k would wrap it to 0.
            // The mask sets the low bits: three components give (1 << 3) - 1 = 7.
            list.push_back({name, index + k, sv, s.component_type, reg == k_no_register ? reg : reg + k,
                            uint8_t((1u << s.components) - 1), 0});
        }
        pl->vars.push_back(pv);
    }
    return true;
}

// A signature chunk's data: count, 8, elements, then the names, padded to 4 bytes.
std::vector<uint8_t> signature_chunk(const std::vector<sig_element>& elems) {
    // Name offsets count from the start of this data, and the first name follows the last record.
    // TEXCOORD0 and TEXCOORD1 make a head of 8 + 48 = 56; both records point at 56, and the nine
    // bytes of text bring the size to 65, padded to 68.
    const size_t head = 8 + 24 * elems.size();
    std::vector<uint8_t> d(head, 0);
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&d[at], &v, 4); };
    put32(0, uint32_t(elems.size()));
    put32(4, 8);
    for (size_t i = 0; i < elems.size(); i++) {
        const sig_element& e = elems[i];
        // Elements of one semantic name share its text.
        uint32_t name_at = 0;
        // Earlier records already hold their offsets, so a shared name's offset is read back from
        // there. Zero can stand for "not found" because a real offset is at least 32, the head of
        // a one-element signature.
        for (size_t j = 0; j < i && !name_at; j++)
            if (elems[j].name == e.name) memcpy(&name_at, &d[8 + 24 * j], 4);
        if (!name_at) {
            name_at = uint32_t(d.size());
            d.insert(d.end(), e.name.begin(), e.name.end());
            d.push_back(0);
        }
        const size_t at = 8 + 24 * i;
        put32(at, name_at);
        put32(at + 4, e.index);
        put32(at + 8, e.sv);
        put32(at + 12, e.component_type);
        put32(at + 16, e.reg);
        d[at + 20] = e.mask;
        d[at + 21] = e.read_mask;
    }
    while (d.size() % 4) d.push_back(0);
    return d;
}

// Two FNV-1a lanes, one over the bytes forwards and one backwards.
void container_checksum(const uint8_t* b, size_t size, uint8_t out[16]) {
    // Hashing starts at byte 20, past the tag and the 16 checksum bytes, so storing the sum does
    // not change it. The second lane's index runs from the last byte down to byte 20. The products
    // wrap modulo 2^64, as the hash expects.
    uint64_t f = 0xcbf29ce484222325ull, r = 0x84222325cbf29ce4ull;
    for (size_t i = 20; i < size; i++) {
        f = (f ^ b[i]) * 0x100000001b3ull;
        r = (r ^ b[size - 1 - (i - 20)]) * 0x100000001b3ull;
    }
    memcpy(out, &f, 8);
    memcpy(out + 8, &r, 8);
}

// Lays out the tag at 0, the checksum at 4, the total size at 24, the chunk count at 28 and the
// chunk offsets from 32. With three chunks the table ends at 44, where the first chunk begins;
// each chunk is a tag, a length and its data. Null means either a total beyond 32 bits or a failed
// blob.
gpu_blob* make_container(const std::vector<uint8_t>& isgn, const std::vector<uint8_t>& osgn,
                         const std::vector<uint32_t>& spirv) {
    const char* tags[3] = {"ISGN", "OSGN", "SPRV"};
    const uint8_t* data[3] = {isgn.data(), osgn.data(), reinterpret_cast<const uint8_t*>(spirv.data())};
    const size_t len[3] = {isgn.size(), osgn.size(), spirv.size() * 4};
    const size_t header = 32 + 4 * 3;
    size_t total = header;
    for (size_t l : len) total += 8 + l;   // every length is a multiple of 4
    if (total > UINT32_MAX) return nullptr;
    gpu_blob* blob = nullptr;
    if (gpu_failed(gpu_create_blob(total, &blob))) return nullptr;
    auto* b = static_cast<uint8_t*>(blob->get_buffer_pointer());
    auto put32 = [&](size_t at, uint32_t v) { memcpy(b + at, &v, 4); };
    memcpy(b, "DXBC", 4);
    put32(20, 1);
    put32(24, uint32_t(total));
    put32(28, 3);
    size_t at = header;
    for (int i = 0; i < 3; i++) {
        put32(32 + 4 * i, uint32_t(at));
        memcpy(b + at, tags[i], 4);
        put32(at + 4, uint32_t(len[i]));
        if (len[i]) memcpy(b + at + 8, data[i], len[i]);
        at += 8 + len[i];
    }
    // Comes last because the sum covers the sizes, offsets and data written above.
    container_checksum(b, total, b + 4);
    return blob;
}

// Collects messages one per line and skips null ones. The consumer lambdas hold it by reference,
// so it is declared ahead of the optimizer or validator that calls them and outlives it.
struct message_sink {
    std::string text;
    void add(const char* m) {
        if (!m) return;
        text += m;
        if (text.empty() || text.back() != '\n') text += '\n';
    }
};

}   // namespace

// A fixed table comes first: COLOR0 and 1 at 0 and 1, FOG at 2, TEXCOORD0 to 15 at 3 to 18, COLOR2
// and 3 at 19 and 20, then three single semantics at 21 to 23. Whatever falls through, such as
// COLOR4 or NORMAL1, is hashed into 24 to 31. The result depends on nothing but the arguments; a
// changed number would break matching with shaders compiled before.
uint32_t gpu_shader_varying_location(const char* name, uint32_t index) {
    if (!name) name = "";
    if (strcmp(name, "COLOR") == 0) {
        if (index < 2) return index;
        if (index < 4) return 19 + (index - 2);
    }
    if (strcmp(name, "FOG") == 0 && index == 0) return 2;
    if (strcmp(name, "TEXCOORD") == 0 && index < 16) return 3 + index;
    if (index == 0) {
        if (strcmp(name, "NORMAL") == 0) return 21;
        if (strcmp(name, "TANGENT") == 0) return 22;
        if (strcmp(name, "BINORMAL") == 0) return 23;
    }
    // FNV-1a over the name's bytes, with the index mixed in as one 32-bit value. The low eight
    // bits are dropped before the remainder picks one of eight locations, so two semantics can
    // collide; make_plan reports that.
    uint32_t h = 0x811C9DC5u;
    for (const char* p = name; *p; p++) h = (h ^ uint8_t(*p)) * 0x01000193u;
    h = (h ^ index) * 0x01000193u;
    return 24 + (h >> 8) % 8;
}

// Runs in stages: argument checks, parse and link, signatures from the unoptimised code,
// optimisation, Locations and read masks, validation, packing. Both results are nulled before any
// check, so each early return leaves them defined. *code is set only on success, when error_msgs
// may still carry warnings.
gpu_result gpu_compile(const void* src_data, size_t src_size, const char* source_name,
                       const gpu_shader_macro* defines, gpu_include* include, const char* entry_point,
                       const char* target, uint32_t flags1, uint32_t /*flags2: effect flags*/, gpu_blob** code,
                       gpu_blob** error_msgs) {
    if (error_msgs) *error_msgs = nullptr;
    if (code) *code = nullptr;
    const std::string source = source_name && *source_name ? source_name : "memory";
    if (!code || !src_data || !entry_point || !*entry_point || !target)
        return fail(gpu_e_invalidarg, source + ": error: missing source, entry point, target or result\n", error_msgs);
    if (include) return fail(gpu_e_invalidarg, source + ": error: #include handlers are not offered\n", error_msgs);
    // The length is handed to glslang as an int.
    if (src_size > size_t(INT_MAX)) return fail(gpu_e_invalidarg, source + ": error: source too large\n", error_msgs);
    EShLanguage stage;
    if (!parse_target(target, &stage))
        return fail(gpu_e_fail, source + ": error: target '" + target + "' is not offered (vs_4_0..vs_5_1, ps_4_0..ps_5_1)\n",
                    error_msgs);
    if (!init_glslang()) return fail(gpu_e_fail, source + ": error: the HLSL front end did not start\n", error_msgs);

    std::string preamble;
    // The list ends at an entry with a null name, and null defines means an empty list. A name "A"
    // with definition "2" becomes "#define A 2"; a null or empty definition leaves just "#define
    // A".
    for (const gpu_shader_macro* m = defines; m && m->name; m++) {
        preamble += "#define ";
        preamble += m->name;
        if (m->definition && *m->definition) preamble += std::string(" ") + m->definition;
        preamble += "\n";
    }

    const bool vertex = stage == EShLangVertex;
    std::vector<uint32_t> raw;
    std::string errors, warnings;
    {
        glslang::TShader shader(stage);
        const char* text = static_cast<const char*>(src_data);
        const int length = int(src_size);
        const char* name = source.c_str();
        // glslang keeps these pointers rather than copies, so the text, length, name and preamble
        // must stay alive until the parse is done. The explicit length means the source needs no
        // terminating NUL.
        shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);
        if (!preamble.empty()) shader.setPreamble(preamble.c_str());
        // The SPIR-V entry point is always "main"; glslang renames the source's function.
        shader.setEntryPoint("main");
        shader.setSourceEntryPoint(entry_point);
        shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
        shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
        shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
        // Semantics reach the SPIR-V as decorations, which the signatures are read from.
        shader.setEnvTargetHlslFunctionality1();
        shader.setHlslIoMapping(true);
        shader.setAutoMapBindings(true);
        shader.setAutoMapLocations(true);
        // The shifts give constant buffers, textures and samplers separate binding ranges; HLSL
        // numbers b0, t0 and s0 independently, while Vulkan bindings share one numbering.
        shader.setShiftBinding(glslang::EResUbo, gpu_binding_shift_cbv);
        shader.setShiftBinding(glslang::EResTexture, gpu_binding_shift_srv);
        shader.setShiftBinding(glslang::EResSampler, gpu_binding_shift_sampler);
        shader.setFlattenUniformArrays(true);
        // In a pixel shader HLSL expects w in SV_Position.w, whereas Vulkan's FragCoord.w holds
        // 1/w.
        if (!vertex) shader.setDxPositionW(true);
        const EShMessages messages =
            EShMessages(EShMsgReadHlsl | EShMsgSpvRules | EShMsgVulkanRules | EShMsgHlslOffsets);
        const bool parsed = shader.parse(GetDefaultResources(), 100, false, messages);
        convert_log(shader.getInfoLog(), source, &errors, &warnings);
        if (!parsed) {
            if (errors.empty()) errors = source + ": error: the program does not compile\n";
            return fail(gpu_e_fail, errors + warnings, error_msgs);
        }
        // Declared after the shader and so destroyed before it, which matters because the program
        // refers to the shader rather than copying it.
        glslang::TProgram program;
        program.addShader(&shader);
        // mapIO carries out the automatic bindings and locations requested above and needs a
        // linked program, so a failed link skips it.
        const bool linked = program.link(messages) && program.mapIO();
        convert_log(program.getInfoLog(), source, &errors, &warnings);
        if (!linked) {
            // A missing entry function is only a warning of the linker's.
            if (errors.empty()) errors = source + ": error: the program does not link (entry point '" + entry_point + "')\n";
            return fail(gpu_e_fail, errors + warnings, error_msgs);
        }
        glslang::SpvOptions options;
        options.disableOptimizer = true;   // the optimizer runs below, after the signatures are read
        spv::SpvBuildLogger logger;
        glslang::GlslangToSpv(*program.getIntermediate(stage), raw, &logger, &options);
        const std::string spv_messages = logger.getAllMessages();
        // Messages alone do not stop the compile; they count as a failure only when no code came
        // out.
        if (!spv_messages.empty() && raw.empty()) return fail(gpu_e_fail, source + ": error: " + spv_messages, error_msgs);
    }
    if ((flags1 & gpu_compile_warnings_are_errors) && !warnings.empty())
        return fail(gpu_e_fail, warnings + source + ": error: warnings are treated as errors\n", error_msgs);

    // The signatures come from the code as the front end wrote it, before the
    // optimizer drops inputs that nothing reads.
    spirv_interface itf;
    std::string why;
    plan pl;
    // The execution model test sets no text of its own, which is why an empty why falls back to
    // "unexpected entry point".
    if (!spirv_read_interface(raw, &itf, &why) ||
        itf.execution_model != (vertex ? k_model_vertex : k_model_fragment) || !make_plan(itf, vertex, &pl, &why))
        return fail(gpu_e_fail, source + ": error: " + (why.empty() ? "unexpected entry point" : why) + "\n", error_msgs);

    std::vector<uint32_t> words;
    {
        message_sink sink;
        spvtools::Optimizer optimizer(k_spirv_env);
        // Lower levels are more severe in SPIRV-Tools, so the test keeps fatal, internal and
        // ordinary errors and drops warnings and below.
        optimizer.SetMessageConsumer([&sink](spv_message_level_t level, const char*, const spv_position_t&, const char* m) {
            if (level <= SPV_MSG_ERROR) sink.add(m);
        });
        // HLSL needs legalisation (opaque objects in locals and parameters, ...) to be valid for Vulkan.
        optimizer.RegisterLegalizationPasses();
        // The skip flag leaves out only the performance passes; legalisation runs either way.
        if (!(flags1 & gpu_compile_skip_optimization)) optimizer.RegisterPerformancePasses();
        spvtools::OptimizerOptions opt_options;
        opt_options.set_run_validator(false);   // the input is not legal yet
        if (!optimizer.Run(raw.data(), raw.size(), &words, opt_options))
            return fail(gpu_e_fail, source + ": error: the optimizer failed: " + sink.text, error_msgs);
    }

    spirv_interface used;
    if (!spirv_read_interface(words, &used, &why))
        return fail(gpu_e_fail, source + ": error: " + why + "\n", error_msgs);
    // The optimised code is read again because variables may have gone. Planned ones are matched
    // by direction and semantic, and the IDs come from the new reading. An input that was dropped,
    // or that nothing references, stays in the signature with read_mask 0.
    for (const planned_var& pv : pl.vars) {
        for (const spirv_io_var& v : used.vars) {
            if (v.output != pv.output || v.semantic != pv.semantic) continue;
            if (pv.has_location) spirv_set_location(words, v.id, pv.location);
            if (!pv.output && v.referenced)
                for (size_t k = 0; k < pv.num_elements; k++) {
                    sig_element& e = pl.in[pv.first_element + k];
                    e.read_mask = e.mask;
                }
            break;
        }
    }
    // Has to follow the matching above, which needs the semantics carried by these decorations,
    // and precede validation, so that the words checked are the words packed.
    spirv_strip_hlsl_decorations(words);

    if (!(flags1 & gpu_compile_skip_validation)) {
        message_sink sink;
        spvtools::SpirvTools tools(k_spirv_env);
        tools.SetMessageConsumer([&sink](spv_message_level_t level, const char*, const spv_position_t&, const char* m) {
            if (level <= SPV_MSG_ERROR) sink.add(m);
        });
        if (!tools.Validate(words))
            return fail(gpu_e_fail, source + ": error: the compiled code is not valid SPIR-V: " + sink.text, error_msgs);
    }

    gpu_blob* blob = make_container(signature_chunk(pl.in), signature_chunk(pl.out), words);
    if (!blob) return fail(gpu_e_outofmemory, source + ": error: out of memory\n", error_msgs);
    *code = blob;
    if (error_msgs && !warnings.empty()) *error_msgs = text_blob(warnings);
    return gpu_ok;
}

// ---- Reading containers -------------------------------------------------------------------------

namespace {

// The length is tested before the count is read. Dividing instead of multiplying keeps a huge
// count from overflowing: 56 bytes allow (56 - 8) / 24 = 2 elements.
bool signature_data(const void* code, size_t size, const char tag[4], const uint8_t** d, uint32_t* len,
                    uint32_t* count) {
    if (!gpu_shader_find_chunk(code, size, tag, d, len) || *len < 8) return false;
    memcpy(count, *d, 4);
    return *count <= (*len - 8) / 24;
}

}   // namespace

// Returns -1 for a chunk that is absent or too short for its count, and 0 for a well-formed
// signature without elements.
int gpu_shader_signature_count(const void* code, size_t size, const char tag[4]) {
    const uint8_t* d;
    uint32_t len, count;
    if (!signature_data(code, size, tag, &d, &len, &count) || count > INT_MAX) return -1;
    return int(count);
}

bool gpu_shader_signature_element(const void* code, size_t size, const char tag[4], uint32_t i,
                                  gpu_signature_element* out) {
    const uint8_t* d;
    uint32_t len, count;
    if (!out || !signature_data(code, size, tag, &d, &len, &count) || i >= count) return false;
    const uint8_t* e = d + 8 + 24 * size_t(i);
    uint32_t w[5];
    memcpy(w, e, 20);
    // The name is handed out as a C string pointing into the container, so it must start inside
    // the chunk and end with a NUL before the chunk does. It is valid only as long as the caller's
    // buffer.
    if (w[0] >= len || !memchr(d + w[0], 0, len - w[0])) return false;
    *out = {reinterpret_cast<const char*>(d + w[0]), w[1], w[2], w[3], w[4], e[20], e[21]};
    return true;
}

// Gives a view into the caller's buffer, not a copy. The data is read as 32-bit words in place,
// hence the tests for whole words and alignment. Either result pointer may be null, and both are
// left untouched on false.
bool gpu_shader_spirv(const void* code, size_t size, const uint32_t** words, size_t* count) {
    const uint8_t* d;
    uint32_t len;
    if (!gpu_shader_find_chunk(code, size, "SPRV", &d, &len) || len == 0 || len % 4 ||
        reinterpret_cast<uintptr_t>(d) % alignof(uint32_t))
        return false;
    if (words) *words = reinterpret_cast<const uint32_t*>(d);
    if (count) *count = len / 4;
    return true;
}

// The minimum size is tested before the header is read, and the stated size must match exactly, so
// trailing bytes are refused. The checksum, which walks the whole buffer, comes last.
bool gpu_shader_container_check(const void* code, size_t size) {
    const auto* b = static_cast<const uint8_t*>(code);
    if (!b || size < 32 || size > UINT32_MAX || memcmp(b, "DXBC", 4) != 0) return false;
    uint32_t stated;
    memcpy(&stated, b + 24, 4);
    if (stated != size) return false;
    uint8_t sum[16];
    container_checksum(b, size, sum);
    return memcmp(sum, b + 4, 16) == 0;
}

// Adds to the checksum test a check that the table and each chunk lie within the buffer, which
// gpu_shader_container_add_chunk relies on before it copies.
bool gpu_shader_container_sound(const void* code, size_t size) {
    if (!gpu_shader_container_check(code, size)) return false;
    const auto* b = static_cast<const uint8_t*>(code);
    auto u32 = [&](size_t at) {
        uint32_t v;
        memcpy(&v, b + at, 4);
        return v;
    };
    const uint64_t chunks = u32(28);
    // Computed in 64 bits, so that even the largest 32-bit count cannot wrap past the size test.
    const uint64_t table_end = 32 + 4 * chunks;
    if (chunks == 0 || table_end > size) return false;
    for (uint64_t i = 0; i < chunks; i++) {
        const uint64_t at = u32(32 + 4 * size_t(i));
        // The chunk's header must fit before its length is read. With one chunk the table ends at
        // 36; in a container of 48 bytes a chunk at 36 has its data at 44, so a length of 4 passes
        // and 5 is refused.
        if (at < table_end || at % 4 || at + 8 > size || at + 8 + u32(size_t(at) + 4) > size) return false;
    }
    return true;
}

// Builds a new container and leaves the source as it was; on failure *out is null whenever out
// itself is not. For 100 bytes with three chunks and 5 bytes of new data, the total is 100 + 4 + 8
// + 8 = 120, the new chunk starts at 104 and its data at 112.
gpu_result gpu_shader_container_add_chunk(const void* code, size_t size, const char tag[4], const void* data,
                                          uint32_t length, gpu_blob** out) {
    if (!out) return gpu_e_invalidarg;
    *out = nullptr;
    if (!tag || (length && !data) || !gpu_shader_container_sound(code, size)) return gpu_e_invalidarg;
    const auto* b = static_cast<const uint8_t*>(code);
    uint32_t chunks;
    memcpy(&chunks, b + 28, 4);
    // The table grows by one offset: everything after it moves up by 4 bytes,
    // and the new chunk goes at the end.
    const size_t old_table_end = 32 + 4 * size_t(chunks);
    // Rounds up to a multiple of 4, so 5 becomes 8. Only the total uses this; the chunk's length
    // field keeps the true 5.
    const size_t padded = (size_t(length) + 3) & ~size_t(3);
    const uint64_t total = uint64_t(size) + 4 + 8 + padded;
    if (total > UINT32_MAX) return gpu_e_invalidarg;
    gpu_blob* blob = nullptr;
    gpu_result r = gpu_create_blob(size_t(total), &blob);
    if (gpu_failed(r)) return r;
    auto* n = static_cast<uint8_t*>(blob->get_buffer_pointer());
    auto put32 = [&](size_t at, uint32_t v) { memcpy(n + at, &v, 4); };
    // Brings over the old checksum, size and count as well, each of which is overwritten further
    // down.
    memcpy(n, b, 32);
    put32(24, uint32_t(total));
    put32(28, chunks + 1);
    for (uint32_t i = 0; i < chunks; i++) {
        uint32_t at;
        memcpy(&at, b + 32 + 4 * size_t(i), 4);
        // Each old chunk moves by the one table entry inserted ahead of it, so a first chunk at 44
        // is now listed at 48.
        put32(32 + 4 * size_t(i), at + 4);
    }
    memcpy(n + old_table_end + 4, b + old_table_end, size - old_table_end);
    const size_t chunk_at = size + 4;
    put32(32 + 4 * size_t(chunks), uint32_t(chunk_at));
    memcpy(n + chunk_at, tag, 4);
    put32(chunk_at + 4, length);
    if (length) memcpy(n + chunk_at + 8, data, length);   // the padding stays zero
    // Must follow every other write, since the new size, count and offsets are all part of the
    // sum.
    container_checksum(n, size_t(total), n + 4);
    *out = blob;
    return gpu_ok;
}

HOST_STATE_NONE(gpu_shader, "the shader compiler's library is initialised once per process");
