// The sample title's pads scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the scene the finish
// function calls after the frames scene, and its cellPad import stubs. Its
// console lines go through the library scene's print_line.
// The guest instructions are in samples/sample_title.h.
#include "runtime/ppu/ppu_recomp.h"

void func_00012800(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);
void func_00012A00(ppu_context* ctx);
void func_00012A20(ppu_context* ctx);
void func_00012A40(ppu_context* ctx);

// 0x12800 pads scene: cellPadInit(1) twice, cellPadGetData for port 0 and for
// port 7, three console lines, cellPadEnd.
void func_00012800(ppu_context* ctx)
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
    ctx->gpr[3] = 1;                                                            // li r3,1
    ctx->lr = 0x1281C;                                                          // bl 0x12A00 (cellPadInit)
    func_00012A00(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2600), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x2600(r31)
    ctx->gpr[3] = 1;                                                            // li r3,1
    ctx->lr = 0x12828;                                                          // bl 0x12A00 (cellPadInit)
    func_00012A00(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2604), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x2604(r31)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[31] + 0x2620;                                        // addi r4,r31,0x2620
    ctx->lr = 0x12838;                                                          // bl 0x12A20 (cellPadGetData)
    func_00012A20(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x260C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x260C(r31)
    ctx->gpr[3] = 7;                                                            // li r3,7
    ctx->gpr[4] = ctx->gpr[31] + 0x26C0;                                        // addi r4,r31,0x26C0
    ctx->lr = 0x12848;                                                          // bl 0x12A20 (cellPadGetData)
    func_00012A20(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2608), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x2608(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x2780;                                        // addi r3,r31,0x2780
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2600)); // lwz r4,0x2600(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2604)); // lwz r5,0x2604(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2608)); // lwz r6,0x2608(r31)
    ctx->lr = 0x12860;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x27E7;                                        // addi r3,r31,0x27E7
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2620)); // lwz r4,0x2620(r31)
    ctx->gpr[5] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2628)); // lhz r5,0x2628(r31)
    ctx->gpr[6] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x262A)); // lhz r6,0x262A(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x260C)); // lwz r7,0x260C(r31)
    ctx->lr = 0x12878;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x282C;                                        // addi r3,r31,0x282C
    ctx->gpr[4] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x262C)); // lhz r4,0x262C(r31)
    ctx->gpr[5] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x262E)); // lhz r5,0x262E(r31)
    ctx->gpr[6] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2630)); // lhz r6,0x2630(r31)
    ctx->gpr[7] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2632)); // lhz r7,0x2632(r31)
    ctx->lr = 0x12890;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x12894;                                                          // bl 0x12A40 (cellPadEnd)
    func_00012A40(ctx);
    ppu_drain(ctx);
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// Import stubs: each tail-calls the firmware-import dispatcher with its NID.
void func_00012A00(ppu_context* ctx) { ps3_hle_call(0x1CF98800, ctx); } // cellPadInit
void func_00012A20(ppu_context* ctx) { ps3_hle_call(0x8B72CDA1, ctx); } // cellPadGetData
void func_00012A40(ppu_context* ctx) { ps3_hle_call(0x4D9B75D5, ctx); } // cellPadEnd
