// The sample title's later scenes' list, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the function the
// finish function calls after the SPU scene; it calls each later scene in the
// order they run. The guest instructions are in samples/sample_title.h.
#include "runtime/ppu/ppu_recomp.h"

void func_00047F00(ppu_context* ctx);
// generated/sample_raw_spu.cpp
void func_00040000(ppu_context* ctx);
// generated/sample_fonts_pictures.cpp
void func_00046800(ppu_context* ctx);
// generated/sample_spurs.cpp
void func_00016600(ppu_context* ctx);
// generated/sample_patches.cpp
void func_00044000(ppu_context* ctx);
// generated/sample_input.cpp
void func_00045000(ppu_context* ctx);
// generated/sample_services.cpp
void func_00045C00(ppu_context* ctx);
// generated/sample_net_scenes.cpp: the network scenes' list
void func_00057F00(ppu_context* ctx);
// generated/sample_turning.cpp: the turning-frames scene
void func_00017C00(ppu_context* ctx);

// 0x47F00 later scenes: one call per scene, nops where no scene sits yet.
void func_00047F00(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    ctx->lr = 0x47F10;                                                          // bl 0x40000 (the raw SPU scene)
    func_00040000(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x47F14;                                                          // bl 0x16600 (the SPURS scene)
    func_00016600(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x47F18;                                                          // bl 0x46800 (the text-and-pictures scene)
    func_00046800(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x47F1C;                                                          // bl 0x44000 (the patches scene)
    func_00044000(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x47F20;                                                          // bl 0x45000 (the input devices scene)
    func_00045000(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x47F24;                                                          // bl 0x45C00 (the services scene)
    func_00045C00(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x47F28;                                                          // bl 0x57F00 (the network scenes' list)
    func_00057F00(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x47F2C;                                                          // bl 0x17C00 (the turning-frames scene)
    func_00017C00(ctx);
    ppu_drain(ctx);
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr
