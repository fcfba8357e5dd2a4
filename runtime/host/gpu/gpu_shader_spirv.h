#pragma once
// Reading and patching the SPIR-V that glslang writes for an HLSL entry point:
// the stage's interface variables with their semantics, whether the code
// reads them, and the edits the shader compiler makes (Locations, and the
// removal of glslang's HLSL-only decorations, which drivers need not accept)
// and the one the Vulkan executor makes for point pipelines.

#include <cstdint>
#include <string>
#include <vector>

// One location's worth of an interface variable.
struct spirv_slot {
    uint8_t components;       // 1..4
    uint8_t component_type;   // gpu_component_*
};

struct spirv_io_var {
    uint32_t id = 0;
    bool output = false;        // Output storage (else Input)
    std::string semantic;       // upper case with its index ("TEXCOORD3"); empty when none
    int32_t builtin = -1;       // SPIR-V BuiltIn, -1 for none
    int32_t location = -1;      // SPIR-V Location, -1 for none
    std::vector<spirv_slot> slots;
    bool referenced = false;    // some instruction inside a function names it
};

struct spirv_interface {
    int32_t execution_model = -1;   // of the first entry point
    std::vector<spirv_io_var> vars; // in the order of the entry point's interface
};

// Reads the first entry point's Input and Output variables; false (with a
// reason) when the words are not a SPIR-V module this reader understands.
bool spirv_read_interface(const std::vector<uint32_t>& words, spirv_interface* out, std::string* error);

// Sets the Location decoration of variable id (adding one when it has none).
void spirv_set_location(std::vector<uint32_t>& words, uint32_t id, uint32_t location);

// Drops the HLSL semantic, user-type and counter-buffer decorations and the
// extensions that declare them.
void spirv_strip_hlsl_decorations(std::vector<uint32_t>& words);

// Makes a vertex shader that does not write the point size write 1.0, the
// size every point has in the API the layer offers: Vulkan leaves a point's
// size undefined unless the shader writes it. A new Output variable decorated
// PointSize joins the entry point's interface and the entry function stores
// 1.0 into it before each return. False (the words untouched) when the module
// is not a vertex shader or already has a PointSize built-in.
bool spirv_add_point_size(std::vector<uint32_t>& words);
