// The sample title's network scenes' list, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): called from the
// later scenes' list, it calls each network scene in the order they run. The
// guest instructions are in samples/sample_title.h.
#include "runtime/ppu/ppu_recomp.h"

void func_00057F00(ppu_context* ctx);
// generated/sample_network.cpp
void func_00050800(ppu_context* ctx);
// generated/sample_trophies.cpp: the trophies, title user storage and score scenes
void func_00052000(ppu_context* ctx);
void func_00052600(ppu_context* ctx);
// generated/sample_http.cpp
void func_00053800(ppu_context* ctx);
// generated/sample_rooms.cpp: the rooms scene, the score scene's two-player lines
void func_00056700(ppu_context* ctx);
void func_00056900(ppu_context* ctx);

// 0x57F00 network scenes: one call per scene, nops where no scene sits yet.
void func_00057F00(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    ctx->lr = 0x57F10;                                                          // bl 0x50800 (the network scene)
    func_00050800(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x57F14;                                                          // bl 0x56900 (the rooms scene)
    func_00056900(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x57F18;                                                          // bl 0x52000 (the trophies scene)
    func_00052000(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x57F1C;                                                          // bl 0x52600 (the title user storage scene)
    func_00052600(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x57F20;                                                          // bl 0x56700 (the score scene and its two-player lines)
    func_00056700(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x57F24;                                                          // bl 0x53800 (the HTTP scene)
    func_00053800(ctx);
    ppu_drain(ctx);
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr
