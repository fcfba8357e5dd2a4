// The sample title's SPURS scene, its workload part, translated by hand in the
// shape of generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h). The
// title adds a workload with the sample's policy module on the scene's
// instance, stores a ready count of 3, looks until it is spent and the
// module's counter is at least 3, removes the workload (again while a run is
// under way) and reports through print_line of generated/sample_library.cpp.
// The guest instructions and the part's data are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00050000(ppu_context* ctx);
void func_00050700(ppu_context* ctx);
void func_00050720(ppu_context* ctx);
void func_00050740(ppu_context* ctx);
// generated/sample_spurs_taskset.cpp
void func_00054800(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);

// 0x50000 the workload added, made ready three times, waited for and removed.
void func_00050000(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10), ctx->gpr[0]);  // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78), ctx->gpr[31]); // std r31,120(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70), ctx->gpr[30]); // std r30,112(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x68), ctx->gpr[29]); // std r29,104(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x60), ctx->gpr[28]); // std r28,96(r1)
    ctx->gpr[31] = 0x50000;                                                     // lis r31,0x5
    ctx->gpr[31] = ctx->gpr[31] | 0x8000;                                       // ori r31,r31,0x8000
    ctx->gpr[30] = 0x28C0000;                                                   // lis r30,0x28C
    ctx->gpr[29] = 0x2700000;                                                   // lis r29,0x270
    ctx->gpr[29] = ctx->gpr[29] + 0x1000;                                       // addi r29,r29,0x1000
    // an instance without SPU threads runs no workload
    ctx->gpr[9] = 0x20000;                                                      // lis r9,0x2
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x7404)); // lwz r9,0x7404(r9)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[9]), 0);              // cmpwi r9,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_00050134;                                // beq 0x50134
    // cellSpursAddWorkload(spurs, &wid, the module, its size, data = the counter's address, no priorities, 1, 2)
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->gpr[4] = ctx->gpr[30];                                                 // mr r4,r30
    ctx->gpr[5] = ctx->gpr[31] + 0x80;                                          // addi r5,r31,0x80
    ctx->gpr[6] = 0x4C;                                                         // li r6,0x4C
    ctx->gpr[7] = ctx->gpr[30] + 0x80;                                          // addi r7,r30,0x80
    ctx->gpr[8] = 0;                                                            // li r8,0
    ctx->gpr[9] = 1;                                                            // li r9,1
    ctx->gpr[10] = 2;                                                           // li r10,2
    ctx->lr = 0x50064;                                                          // bl 0x50700 (cellSpursAddWorkload)
    func_00050700(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x0), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x0(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[3]), 0);              // cmpwi r3,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00050134;                             // bne 0x50134
    // cellSpursReadyCountStore(spurs, wid, 3)
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x0));  // lwz r4,0x0(r30)
    ctx->gpr[5] = 3;                                                            // li r5,3
    ctx->lr = 0x50080;                                                          // bl 0x50720 (cellSpursReadyCountStore)
    func_00050720(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x4(r31)
    // until the ready-count byte is 0 and the counter at least 3, one look a millisecond
    ctx->gpr[28] = 10000;                                                       // li r28,10000
loc_00050088:
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x0));  // lwz r4,0x0(r30)
    ctx->gpr[5] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + ctx->gpr[4])); // lbzx r5,r29,r4
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x80)); // lwz r6,0x80(r30)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[5]), 0);              // cmpwi r5,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_000500A8;                             // bne 0x500A8
    ctx->gpr[7] = 3;                                                            // li r7,3
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[6]), static_cast<uint32_t>(ctx->gpr[7])); // cmplw r6,r7
    if (!(ctx->cr & PPU_CR0_LT)) goto loc_000500C4;                             // bge 0x500C4
loc_000500A8:
    ctx->gpr[3] = 1000;                                                         // li r3,1000
    ctx->gpr[11] = 141;                                                         // li r11,141
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[28] = ctx->gpr[28] - 1;                                            // addi r28,r28,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[28]), 0);             // cmpwi r28,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00050088;                             // bne 0x50088
    goto loc_000500CC;                                                          // b 0x500CC
loc_000500C4:
    ctx->gpr[9] = 1;                                                            // li r9,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0xC(r31)
loc_000500CC:
    // cellSpursRemoveWorkload(spurs, wid), again a millisecond later while a run is under way
    ctx->gpr[28] = 10000;                                                       // li r28,10000
loc_000500D0:
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x0));  // lwz r4,0x0(r30)
    ctx->lr = 0x500DC;                                                          // bl 0x50740 (cellSpursRemoveWorkload)
    func_00050740(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = 0xFFFFFFFF80410000ull;                                        // lis r9,0x8041
    ctx->gpr[9] = ctx->gpr[9] | 0x070A;                                         // ori r9,r9,0x070A
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[3]), static_cast<uint32_t>(ctx->gpr[9])); // cmplw r3,r9
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_0005010C;                             // bne 0x5010C
    ctx->gpr[3] = 1000;                                                         // li r3,1000
    ctx->gpr[11] = 141;                                                         // li r11,141
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[28] = ctx->gpr[28] - 1;                                            // addi r28,r28,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[28]), 0);             // cmpwi r28,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_000500D0;                             // bne 0x500D0
    ctx->gpr[3] = 0xFFFFFFFF80410000ull;                                        // lis r3,0x8041
    ctx->gpr[3] = ctx->gpr[3] | 0x070A;                                         // ori r3,r3,0x070A
loc_0005010C:
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x8), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x8(r31)
    // the report, once the workload is gone
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC));  // lwz r9,0xC(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[9]), 0);              // cmpwi r9,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_00050134;                                // beq 0x50134
    ctx->gpr[3] = ctx->gpr[31] + 0x100;                                         // addi r3,r31,0x100
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x0));  // lwz r4,0x0(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x0));  // lwz r5,0x0(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4));  // lwz r6,0x4(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x8));  // lwz r7,0x8(r31)
    ctx->lr = 0x50134;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
loc_00050134:
    ctx->gpr[28] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x60)); // ld r28,96(r1)
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x68)); // ld r29,104(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70)); // ld r30,112(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78)); // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
    // the taskset part, on the scene's instance before the scene's end
    g_trampoline_fn = func_00054800;                                            // b 0x54800
}

void func_00050700(ppu_context* ctx) { ps3_hle_call(0x69726AA2, ctx); } // cellSpursAddWorkload
void func_00050720(ppu_context* ctx) { ps3_hle_call(0xF843818D, ctx); } // cellSpursReadyCountStore
void func_00050740(ppu_context* ctx) { ps3_hle_call(0x57E4DEC3, ctx); } // cellSpursRemoveWorkload
