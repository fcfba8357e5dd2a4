// The shader code's switches that other parts of the runtime read too.
#include "runtime/rsx_shaders/rsx_switches.h"

namespace {

// Holds the shared switches in one file-local object and hands each out through an accessor, so
// that all readers share one name, kind, default and help text. The accessors return the handle
// and not a value: the reader does the parsing and decides how often to do it. The texture cache,
// for one, takes some of them once per frame and another at each hash. Adding a switch takes a
// member here, an accessor below and its declaration in the header.
struct rsx_shared_switches {
    host_switch shader_cache{"RSX_SHADER_CACHE", host_switch_kind::text, host_floor::shaders, "",
                             "folder of the compiled-shader files kept between runs (\"0\": none; unset: "
                             "shader_cache_d3d12 beside the program)"};
    // The texture cache reads this one too: above 0, each answer of its memo is compared with a
    // full slot lookup and differences are counted.
    host_switch speed_check{"RSX_SPEED_CHECK", host_switch_kind::integer, host_floor::shaders, "0",
                            "above 0: the vertex-shader memo's answers are checked against a lookup without it, "
                            "and every N-th vertex of the fast fetch against the reference path"};
    // Read at each dense hash rather than once per frame. Hashes stored under one setting do not
    // match those computed under the other, so a change between two checks would make the textures
    // concerned upload again.
    host_switch tex_hash_lazy{"RSX_TEX_HASH_LAZY", host_switch_kind::integer, host_floor::shaders, "1",
                              "0: small one- and two-byte textures are hashed with 64-bit FNV-1a instead of the "
                              "caches' 64-bit hash"};
    // The texture cache samples this at a frame's first request, so one frame's uploads agree on
    // whether empty textures are looked for elsewhere.
    host_switch tex_remap{"TEX_REMAP", host_switch_kind::integer, host_floor::shaders, "0",
                          "nonzero: a texture whose level 0 reads empty is looked for among the noted video-memory "
                          "uploads, and those notes are forgotten before each flip replay"};
    host_switch vb_pack{"RSX_VB_PACK", host_switch_kind::flag, host_floor::shaders, "on",
                        "each vertex input in its own input slot (\"0\": all sixteen in one slot)"};
    host_switch vb_pack_stats{"RSX_VB_PACK_STATS", host_switch_kind::flag, host_floor::shaders, "off",
                              "prints the inputs each new vertex shader reads, and the packed vertex "
                              "layout's statistics of each replay"};
    host_switch vs_memo{"RSX_VS_MEMO", host_switch_kind::flag, host_floor::shaders, "on",
                        "remembers the last vertex programs by their bytes, so a repeated program skips the hash "
                        "(\"0\": off)"};
    host_switch wpos_scale{"RSX_WPOS_SCALE", host_switch_kind::flag, host_floor::shaders, "on",
                           "fragment programs that read the window position see it scaled to the guest's "
                           "resolution (\"0\": off)"};
    host_switch wpos_dbg{"RSX_WPOS_DBG", host_switch_kind::flag, host_floor::shaders, "off",
                         "prints each fragment program that reads the window position (\"2\": with its text); "
                         "read on every build"};
    host_switch vp_dump{"VP_DUMP", host_switch_kind::flag, host_floor::shaders, "off",
                        "writes translated vertex programs to vp_dump.hlsl and vp2_dump.hlsl and prints the "
                        "first instructions"};
    host_switch tex_dump{"TEX_DUMP", host_switch_kind::text, host_floor::shaders, "",
                         "the folder stable game textures are dumped to for an HD pack, when --tex-dump is not given"};
    host_switch rsx_cap_dir{"RSX_CAP_DIR", host_switch_kind::text, host_floor::shaders, ".",
                            "folder of the translations that VP_INFO writes, and of the renderer's frame "
                            "captures (\"rsxcap\" when unset)"};
    host_switch tex_replace{"TEX_REPLACE", host_switch_kind::text, host_floor::shaders, "",
                            "the folder of an HD pack's replacement textures, when --tex-replace is not given"};
};
// Has static storage, so the references handed out below stay valid for as long as the program
// runs and a reader may keep one.
HOST_SWITCHES(rsx_shared_switches) s_sw;

} // namespace

const host_switch& rsx_shaders_switch_rsx_shader_cache()
{
    return s_sw.shader_cache;
}
const host_switch& rsx_shaders_switch_rsx_tex_hash_lazy()
{
    // tex_csum_dense passes 1 as its own fallback; keep that in step with the default declared
    // above.
    return s_sw.tex_hash_lazy;
}
const host_switch& rsx_shaders_switch_tex_remap()
{
    return s_sw.tex_remap;
}
const host_switch& rsx_shaders_switch_rsx_speed_check()
{
    // Callers test for a value above 0, so a negative number leaves the checks off just as 0 does.
    return s_sw.speed_check;
}
const host_switch& rsx_shaders_switch_rsx_vb_pack()
{
    return s_sw.vb_pack;
}
const host_switch& rsx_shaders_switch_rsx_vb_pack_stats()
{
    return s_sw.vb_pack_stats;
}
const host_switch& rsx_shaders_switch_rsx_vs_memo()
{
    return s_sw.vs_memo;
}
const host_switch& rsx_shaders_switch_rsx_wpos_scale()
{
    return s_sw.wpos_scale;
}
const host_switch& rsx_shaders_switch_rsx_wpos_dbg()
{
    return s_sw.wpos_dbg;
}
const host_switch& rsx_shaders_switch_vp_dump()
{
    return s_sw.vp_dump;
}
const host_switch& rsx_shaders_switch_tex_dump()
{
    return s_sw.tex_dump;
}
const host_switch& rsx_shaders_switch_rsx_cap_dir()
{
    return s_sw.rsx_cap_dir;
}

const host_switch& rsx_shaders_switch_tex_replace()
{
    return s_sw.tex_replace;
}
