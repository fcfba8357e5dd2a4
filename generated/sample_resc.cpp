// The sample title's resolution scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the scene the finish
// function calls after the frames scene, its flip handler and its import stubs.
// Its console line goes through the library scene's print_line. The guest
// instructions are in samples/sample_title.h.
#include "runtime/ppu/ppu_recomp.h"

void func_00016200(ppu_context* ctx);
void func_00016300(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);
void func_00016400(ppu_context* ctx);
void func_00016420(ppu_context* ctx);
void func_00016440(ppu_context* ctx);
void func_00016460(ppu_context* ctx);
void func_00016480(ppu_context* ctx);

// 0x16200 resolution scene: cellRescInit, the flip handler, four
// SetConvertAndFlip calls (sources 0, 3, 0, 5), each followed by the current
// display buffer; the handler removed, cellRescExit, one line.
void func_00016200(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120), ctx->gpr[31]);  // std r31,120(r1)
    ctx->gpr[31] = 0x20000;                                                     // lis r31,2
    ctx->gpr[3] = ctx->gpr[31] + 0x5A00;                                        // addi r3,r31,0x5A00
    ctx->lr = 0x1621C;                                                          // bl 0x16400 (cellRescInit)
    func_00016400(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5A34), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x5A34(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x5A10;                                        // addi r3,r31,0x5A10
    ctx->lr = 0x16228;                                                          // bl 0x16420 (cellRescSetFlipHandler)
    func_00016420(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->lr = 0x16230;                                                          // bl 0x16440 (cellRescSetConvertAndFlip)
    func_00016440(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x16234;                                                          // bl 0x16480 (cellGcmGetCurrentDisplayBufferId)
    func_00016480(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5A20), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x5A20(r31)
    ctx->gpr[3] = 3;                                                            // li r3,3
    ctx->lr = 0x16240;                                                          // bl 0x16440 (cellRescSetConvertAndFlip)
    func_00016440(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x16244;                                                          // bl 0x16480 (cellGcmGetCurrentDisplayBufferId)
    func_00016480(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5A24), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x5A24(r31)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->lr = 0x16250;                                                          // bl 0x16440 (cellRescSetConvertAndFlip)
    func_00016440(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x16254;                                                          // bl 0x16480 (cellGcmGetCurrentDisplayBufferId)
    func_00016480(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5A28), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x5A28(r31)
    ctx->gpr[3] = 5;                                                            // li r3,5
    ctx->lr = 0x16260;                                                          // bl 0x16440 (cellRescSetConvertAndFlip)
    func_00016440(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x16264;                                                          // bl 0x16480 (cellGcmGetCurrentDisplayBufferId)
    func_00016480(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5A2C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x5A2C(r31)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->lr = 0x16270;                                                          // bl 0x16420 (cellRescSetFlipHandler)
    func_00016420(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x16274;                                                          // bl 0x16460 (cellRescExit)
    func_00016460(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x5A60;                                        // addi r3,r31,0x5A60
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5A20)); // lwz r4,0x5A20(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5A24)); // lwz r5,0x5A24(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5A28)); // lwz r6,0x5A28(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5A2C)); // lwz r7,0x5A2C(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5A30)); // lwz r8,0x5A30(r31)
    ctx->lr = 0x16290;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x16300 the flip handler (r3 = 1): counts its calls.
void func_00016300(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[9] = 0x20000;                                                      // lis r9,2
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x5A30)); // lwz r10,0x5A30(r9)
    ctx->gpr[10] = ctx->gpr[10] + 1;                                            // addi r10,r10,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x5A30), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x5A30(r9)
}                                                                               // blr

// Import stubs: each tail-calls the firmware-import dispatcher with its NID.
void func_00016400(ppu_context* ctx) { ps3_hle_call(0x516EE89E, ctx); } // cellRescInit
void func_00016420(ppu_context* ctx) { ps3_hle_call(0x2EA94661, ctx); } // cellRescSetFlipHandler
void func_00016440(ppu_context* ctx) { ps3_hle_call(0x25C107E6, ctx); } // cellRescSetConvertAndFlip
void func_00016460(ppu_context* ctx) { ps3_hle_call(0x2EA3061E, ctx); } // cellRescExit
void func_00016480(ppu_context* ctx) { ps3_hle_call(0x93806525, ctx); } // cellGcmGetCurrentDisplayBufferId
