// A stand-in for the RenderDoc library that the renderer's tests load by
// path: it hands out the in-application table and records the calls made
// through it, one line each, for the test to read back.
#include "runtime/d3d12/d3d12_startup.h"

#include <cstdint>
#include <string>

namespace {

std::string s_log;
uint32_t s_end_result = 1;
rdoc_api_1_6_0 s_table;

void set_template(const char* t)
{
    s_log += std::string("template ") + t + "\n";
}

void start_capture(void* device, void* window)
{
    s_log += (device || window) ? "start (device or window given)\n" : "start\n";
}

uint32_t end_capture(void* device, void* window)
{
    s_log += (device || window) ? "end (device or window given)\n" : "end\n";
    return s_end_result;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int RENDERDOC_GetAPI(int version, void** out)
{
    s_log += "get_api " + std::to_string(version) + "\n";
    s_table = rdoc_api_1_6_0{};
    s_table.set_capture_file_path_template = set_template;
    s_table.start_frame_capture = start_capture;
    s_table.end_frame_capture = end_capture;
    *out = &s_table;
    return 1;
}

// The calls so far; the end call's result from now on; forgetting both.
extern "C" __attribute__((visibility("default"))) const char* fake_rdoc_log()
{
    return s_log.c_str();
}

extern "C" __attribute__((visibility("default"))) void fake_rdoc_end_result(uint32_t r)
{
    s_end_result = r;
}

extern "C" __attribute__((visibility("default"))) void fake_rdoc_clear()
{
    s_log.clear();
    s_end_result = 1;
}
