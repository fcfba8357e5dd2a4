#pragma once
// The compile oracle of the shader translators' fuzz targets: a text the
// translator accepted must compile as the shader compile cache compiles it,
// first without optimisation and then, when that fails, in full.

#include "runtime/host/gpu/gpu_shader.h"

#include <cstring>
#include <string>

// Empty when text compiles from "main" for profile, else the compiler's diagnostics.
inline std::string fuzz_shader_compile_errors(const char* text, const char* profile)
{
    std::string why;
    for (const uint32_t flags : {gpu_compile_skip_optimization, 0u}) {
        gpu_blob* code = nullptr;
        gpu_blob* errors = nullptr;
        const gpu_result r =
            gpu_compile(text, std::strlen(text), "fuzz", nullptr, nullptr, "main", profile, flags, 0, &code, &errors);
        const bool ok = r == gpu_ok && code;
        why = ok ? std::string()
                 : errors ? static_cast<const char*>(errors->get_buffer_pointer()) : "compile failed without text";
        if (errors)
            errors->release();
        if (code)
            code->release();
        if (ok)
            break;
    }
    return why;
}
