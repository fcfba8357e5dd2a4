// The draw engine started on the layer back end in a window of its own.
#include "tests/kit/draw_engine_renderer.h"

#include "runtime/host/gpu/gpu_window.h"
#include "runtime/rsx_alt/rsx_engine_gpu.h"
#include "runtime/rsx_alt/rsx_engine_state.h"
#include "tests/kit/test_window.h"

namespace {

// The renderer callbacks take no context argument, so the one engine run lives in a file-level
// object that they all share.
struct engine_run {
    gpu_window* window = nullptr;
    // The engine is handed this table's address, so it must stay in place until the back end is
    // uninstalled.
    eng_backend table{};
    // True only between a fully successful init and the next stop; a half-finished start never
    // sets it.
    bool running = false;
    bool closed = false;
};
engine_run s_run;

int engine_init(int width, int height, const char* title)
{
    // There is room for one run only, so a second init first tears down the earlier one instead of
    // losing its window and back end.
    draw_engine_renderer_stop();
    gpu_window_desc wd;
    wd.width = uint32_t(width);
    wd.height = uint32_t(height);
    wd.title = title;
    wd.class_name = "draw_engine";
    wd.offscreen_without_display = true;
    s_run.window = gpu_window_create(wd);
    s_run.closed = false;
    eng_gpu_options o;
    o.window = s_run.window;
    // Without a window the back end is not attempted; if the back end fails, the window is
    // released here, since stop would otherwise be the only one to do so.
    if (!s_run.window || !rsx_engine_gpu_create(&s_run.table, o)) {
        if (s_run.window)
            gpu_window_release(s_run.window);
        s_run.window = nullptr;
        return -1;
    }
    rsx_draw_engine_set_backend(&s_run.table);
    rsx_draw_engine_set_default(1);
    // The engine starts with the back end already installed, so a failure has to uninstall it
    // before destroying it, and releases the window last.
    if (rsx_draw_engine_init(uint32_t(width), uint32_t(height)) != 0) {
        rsx_draw_engine_set_backend(nullptr);
        rsx_draw_engine_set_default(0);
        rsx_engine_gpu_destroy(&s_run.table);
        gpu_window_release(s_run.window);
        s_run.window = nullptr;
        return -1;
    }
    s_run.running = true;
    return 0;
}

void engine_present()
{
    if (s_run.running)
        rsx_draw_engine_present();
}

int engine_pump()
{
    return kit_window_pump(s_run.window, &s_run.closed);
}

} // namespace

frame_clock_renderer draw_engine_renderer()
{
    return {engine_init, engine_present, engine_pump};
}

const eng_backend* draw_engine_renderer_backend()
{
    return s_run.running ? &s_run.table : nullptr;
}

bool draw_engine_renderer_picture(std::vector<uint8_t>* rgba, uint32_t* width, uint32_t* height)
{
    uint32_t w = 0, h = 0;
    // A null buffer of size 0 asks for the dimensions alone; the second call below fetches the
    // pixels once the vector has been sized.
    if (!s_run.table.ctx || !rsx_engine_gpu_presented(&s_run.table, nullptr, 0, &w, &h))
        return false;
    rgba->resize(size_t(w) * h * 4);
    *width = w;
    *height = h;
    return rsx_engine_gpu_presented(&s_run.table, rgba->data(), rgba->size(), &w, &h);
}

void draw_engine_renderer_stop()
{
    // The engine shuts down while its back end is still installed. Only then is the table
    // withdrawn and destroyed, and the window the back end was created on goes last.
    if (s_run.running) {
        rsx_draw_engine_shutdown();
        rsx_draw_engine_set_backend(nullptr);
        rsx_draw_engine_set_default(0);
    }
    s_run.running = false;
    rsx_engine_gpu_destroy(&s_run.table);
    if (s_run.window)
        gpu_window_release(s_run.window);
    s_run.window = nullptr;
}
