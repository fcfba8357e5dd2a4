#pragma once
// Compiling shader texts in tests through the graphics layer's HLSL compiler.

#include "runtime/host/gpu/gpu_shader.h"

#include <string>

// The compiler's diagnostics for text compiled from "main" for profile, empty when it compiles.
inline std::string shader_compile_errors(const std::string& text, const char* profile, const char* source_name)
{
    gpu_blob* code = nullptr;
    gpu_blob* errors = nullptr;
    gpu_result r = gpu_compile(text.data(), text.size(), source_name, nullptr, nullptr, "main", profile, 0, 0, &code,
                               &errors);
    std::string out;
    if (r != gpu_ok)
        out = errors ? static_cast<const char*>(errors->get_buffer_pointer()) : "compile failed without text";
    if (errors)
        errors->release();
    if (code)
        code->release();
    return out;
}
