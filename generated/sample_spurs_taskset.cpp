// The sample title's SPURS scene, its taskset part, translated by hand in the
// shape of generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h). The
// title creates a taskset2 and three tasks from the part's task ELF, signals
// task 1, joins all three and reports the answers, the outputs the woken tasks
// PUT and the exit-code slots through print_line of
// generated/sample_library.cpp (the last line through the event-flag part,
// which goes on from there). The guest instructions and the part's data are
// in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00054800(ppu_context* ctx);
void func_00055700(ppu_context* ctx);
void func_00055720(ppu_context* ctx);
void func_00055740(ppu_context* ctx);
void func_00055760(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);
// generated/sample_spurs_event_flag.cpp: the last line and the event-flag part
void func_00055800(ppu_context* ctx);

// 0x54800 the taskset2, its three tasks, the signal, the joins and the reports.
void func_00054800(ppu_context* ctx)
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
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x58), ctx->gpr[27]); // std r27,88(r1)
    ctx->gpr[31] = 0x50000;                                                     // lis r31,0x5
    ctx->gpr[31] = ctx->gpr[31] | 0xA400;                                       // ori r31,r31,0xA400
    ctx->gpr[30] = 0x29C0000;                                                   // lis r30,0x29C
    ctx->gpr[29] = 0x2700000;                                                   // lis r29,0x270
    ctx->gpr[29] = ctx->gpr[29] + 0x1000;                                       // addi r29,r29,0x1000
    // an instance without SPU threads makes no taskset
    ctx->gpr[9] = 0x20000;                                                      // lis r9,0x2
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x7404));// lwz r9,0x7404(r9)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[9]), 0);              // cmpwi r9,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_00054934;                                // beq 0x54934
    // cellSpursCreateTaskset2(spurs, the taskset, no attributes)
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->gpr[4] = ctx->gpr[30];                                                 // mr r4,r30
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x54854;                                                          // bl 0x55700 (cellSpursCreateTaskset2)
    func_00055700(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3800), static_cast<uint32_t>(ctx->gpr[3]));// stw r3,0x3800(r30)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[3]), 0);              // cmpwi r3,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00054934;                             // bne 0x54934
    // cellSpursCreateTask(taskset, &id[t], the ELF, no context, 0, no pattern, &argument[t]) for t = 0, 1, 2
    ctx->gpr[28] = 0;                                                           // li r28,0
    ctx->gpr[27] = 0;                                                           // li r27,0
loc_00054868:
    ctx->gpr[3] = ctx->gpr[30];                                                 // mr r3,r30
    ctx->gpr[4] = (static_cast<uint32_t>(ctx->gpr[28]) << 2) & 0xFFFFFFFCu;     // rlwinm r4,r28,2,0,29
    ctx->gpr[4] = ctx->gpr[4] + 0x3840;                                         // addi r4,r4,0x3840
    ctx->gpr[4] = ctx->gpr[4] + ctx->gpr[30];                                   // add r4,r4,r30
    ctx->gpr[5] = ctx->gpr[31];                                                 // mr r5,r31
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->gpr[8] = 0;                                                            // li r8,0
    ctx->gpr[9] = (static_cast<uint32_t>(ctx->gpr[28]) << 4) & 0xFFFFFFF0u;     // rlwinm r9,r28,4,0,27
    ctx->gpr[9] = ctx->gpr[9] + 0x300;                                          // addi r9,r9,0x300
    ctx->gpr[9] = ctx->gpr[9] + ctx->gpr[31];                                   // add r9,r9,r31
    ctx->lr = 0x54898;                                                          // bl 0x55720 (cellSpursCreateTask)
    func_00055720(ctx);
    ppu_drain(ctx);
    ctx->gpr[27] = ctx->gpr[27] | ctx->gpr[3];                                  // or r27,r27,r3
    ctx->gpr[28] = ctx->gpr[28] + 1;                                            // addi r28,r28,1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[28]), 3);             // cmpwi r28,3
    if (ctx->cr & PPU_CR0_LT) goto loc_00054868;                                // blt 0x54868
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3804), static_cast<uint32_t>(ctx->gpr[27]));// stw r27,0x3804(r30)
    // cellSpursSendSignal(taskset, 1)
    ctx->gpr[3] = ctx->gpr[30];                                                 // mr r3,r30
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->lr = 0x548B8;                                                          // bl 0x55740 (cellSpursSendSignal)
    func_00055740(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3808), static_cast<uint32_t>(ctx->gpr[3]));// stw r3,0x3808(r30)
    // cellSpursJoinTask(taskset, t, no exit-code word) for t = 0, 1, 2
    ctx->gpr[28] = 0;                                                           // li r28,0
    ctx->gpr[27] = 0;                                                           // li r27,0
loc_000548C4:
    ctx->gpr[3] = ctx->gpr[30];                                                 // mr r3,r30
    ctx->gpr[4] = ctx->gpr[28];                                                 // mr r4,r28
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x548D4;                                                          // bl 0x55760 (cellSpursJoinTask)
    func_00055760(ctx);
    ppu_drain(ctx);
    ctx->gpr[27] = ctx->gpr[27] | ctx->gpr[3];                                  // or r27,r27,r3
    ctx->gpr[28] = ctx->gpr[28] + 1;                                            // addi r28,r28,1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[28]), 3);             // cmpwi r28,3
    if (ctx->cr & PPU_CR0_LT) goto loc_000548C4;                                // blt 0x548C4
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x380C), static_cast<uint32_t>(ctx->gpr[27]));// stw r27,0x380C(r30)
    // the reports
    ctx->gpr[3] = ctx->gpr[31] + 0x400;                                         // addi r3,r31,0x400
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3800));// lwz r4,0x3800(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3840));// lwz r5,0x3840(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3844));// lwz r6,0x3844(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3848));// lwz r7,0x3848(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3804));// lwz r8,0x3804(r30)
    ctx->lr = 0x54904;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x45D;                                        // addi r3,r31,0x45D
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3808));// lwz r4,0x3808(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x380C));// lwz r5,0x380C(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3000));// lwz r6,0x3000(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3010));// lwz r7,0x3010(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3020));// lwz r8,0x3020(r30)
    ctx->lr = 0x54920;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x4BF;                                        // addi r3,r31,0x4BF
    ctx->gpr[4] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x198F));// lbz r4,0x198F(r30)
    ctx->gpr[5] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x199F));// lbz r5,0x199F(r30)
    ctx->gpr[6] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x19AF));// lbz r6,0x19AF(r30)
    ctx->lr = 0x54934;                                                          // bl 0x55800 (the line, then the event-flag part)
    func_00055800(ctx);
    ppu_drain(ctx);
loc_00054934:
    ctx->gpr[27] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x58)); // ld r27,88(r1)
    ctx->gpr[28] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x60)); // ld r28,96(r1)
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x68)); // ld r29,104(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70)); // ld r30,112(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78)); // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

void func_00055700(ppu_context* ctx) { ps3_hle_call(0x4A6465E3, ctx); } // cellSpursCreateTaskset2
void func_00055720(ppu_context* ctx) { ps3_hle_call(0xBEB600AC, ctx); } // cellSpursCreateTask
void func_00055740(ppu_context* ctx) { ps3_hle_call(0x8CB5DE93, ctx); } // cellSpursSendSignal
void func_00055760(ppu_context* ctx) { ps3_hle_call(0xCBAB1042, ctx); } // cellSpursJoinTask
