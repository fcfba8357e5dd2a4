// The sample title's SPURS scene, its job-queue part, translated by hand in
// the shape of generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h). The
// title pushes four jobs of the scene's job binary through a port into a job
// queue on the scene's instance, syncs, waits and counts, shuts the queue down
// and joins it, reports through print_line of generated/sample_library.cpp
// and branches to the workload part.
// The guest instructions and the part's data are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00043800(ppu_context* ctx);
void func_00043C00(ppu_context* ctx);
void func_00043C20(ppu_context* ctx);
void func_00043C40(ppu_context* ctx);
void func_00043C60(ppu_context* ctx);
void func_00043C80(ppu_context* ctx);
void func_00043CA0(ppu_context* ctx);
void func_00043CC0(ppu_context* ctx);
void func_00043CE0(ppu_context* ctx);
void func_00043D00(ppu_context* ctx);
void func_00043D20(ppu_context* ctx);
// generated/sample_spurs_workload.cpp: the workload part
void func_00050000(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);

// 0x43800 the job queue, its port and four jobs pushed through it.
void func_00043800(ppu_context* ctx)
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
    ctx->gpr[31] = 0x40000;                                                     // lis r31,0x4
    ctx->gpr[31] = ctx->gpr[31] | 0xA000;                                       // ori r31,r31,0xA000
    ctx->gpr[30] = 0x2720000;                                                   // lis r30,0x272
    // the attribute: descriptors of 128 bytes at most
    ctx->gpr[3] = ctx->gpr[30] + 0x100;                                         // addi r3,r30,0x100
    ctx->lr = 0x43828;                                                          // bl 0x43C00 (cellSpursJobQueueAttributeInitialize)
    func_00043C00(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[30] + 0x100;                                         // addi r3,r30,0x100
    ctx->gpr[4] = 128;                                                          // li r4,128
    ctx->lr = 0x43834;                                                          // bl 0x43C20 (cellSpursJobQueueAttributeSetMaxSizeJobDescriptor)
    func_00043C20(ctx);
    ppu_drain(ctx);
    // the queue on the scene's instance, and a port to it
    ctx->gpr[3] = 0x2700000;                                                    // lis r3,0x270
    ctx->gpr[3] = ctx->gpr[3] + 0x1000;                                         // addi r3,r3,0x1000
    ctx->gpr[4] = ctx->gpr[30];                                                 // mr r4,r30
    ctx->gpr[5] = ctx->gpr[30] + 0x100;                                         // addi r5,r30,0x100
    ctx->lr = 0x43848;                                                          // bl 0x43C40 (cellSpursCreateJobQueue)
    func_00043C40(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x0), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x0(r31)
    ctx->gpr[3] = ctx->gpr[30] + 0x80;                                          // addi r3,r30,0x80
    ctx->gpr[4] = ctx->gpr[30];                                                 // mr r4,r30
    ctx->lr = 0x43858;                                                          // bl 0x43C60 (cellSpursJobQueuePort2Create)
    func_00043C60(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x4(r31)
    // four jobs through the port (blocking pushes, tag 0)
    ctx->gpr[3] = ctx->gpr[30] + 0x80;                                          // addi r3,r30,0x80
    ctx->gpr[4] = ctx->gpr[31] + 0x80;                                          // addi r4,r31,0x80
    ctx->gpr[5] = 128;                                                          // li r5,128
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = 1;                                                            // li r7,1
    ctx->lr = 0x43874;                                                          // bl 0x43C80 (_cellSpursJobQueuePort2PushJobBody)
    func_00043C80(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x8), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x8(r31)
    ctx->gpr[3] = ctx->gpr[30] + 0x80;                                          // addi r3,r30,0x80
    ctx->gpr[4] = ctx->gpr[31] + 0x100;                                         // addi r4,r31,0x100
    ctx->gpr[5] = 128;                                                          // li r5,128
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = 1;                                                            // li r7,1
    ctx->lr = 0x43890;                                                          // bl 0x43C80 (_cellSpursJobQueuePort2PushJobBody)
    func_00043C80(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xC(r31)
    ctx->gpr[3] = ctx->gpr[30] + 0x80;                                          // addi r3,r30,0x80
    ctx->gpr[4] = ctx->gpr[31] + 0x180;                                         // addi r4,r31,0x180
    ctx->gpr[5] = 128;                                                          // li r5,128
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = 1;                                                            // li r7,1
    ctx->lr = 0x438AC;                                                          // bl 0x43C80 (_cellSpursJobQueuePort2PushJobBody)
    func_00043C80(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x10), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x10(r31)
    ctx->gpr[3] = ctx->gpr[30] + 0x80;                                          // addi r3,r30,0x80
    ctx->gpr[4] = ctx->gpr[31] + 0x200;                                         // addi r4,r31,0x200
    ctx->gpr[5] = 128;                                                          // li r5,128
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = 1;                                                            // li r7,1
    ctx->lr = 0x438C8;                                                          // bl 0x43C80 (_cellSpursJobQueuePort2PushJobBody)
    func_00043C80(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x14), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x14(r31)
    // the port synced, the last sequence waited for, the jobs still queued counted
    ctx->gpr[3] = ctx->gpr[30] + 0x80;                                          // addi r3,r30,0x80
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->lr = 0x438D8;                                                          // bl 0x43CA0 (cellSpursJobQueuePort2Sync)
    func_00043CA0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x18), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x18(r31)
    ctx->gpr[3] = ctx->gpr[30];                                                 // mr r3,r30
    ctx->gpr[4] = 4;                                                            // li r4,4
    ctx->lr = 0x438E8;                                                          // bl 0x43CC0 (cellSpursJobQueueWait)
    func_00043CC0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x1C(r31)
    ctx->gpr[3] = ctx->gpr[30];                                                 // mr r3,r30
    ctx->gpr[4] = ctx->gpr[30] + 0x240;                                         // addi r4,r30,0x240
    ctx->lr = 0x438F8;                                                          // bl 0x43CE0 (cellSpursJobQueueGetCount)
    func_00043CE0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x20), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x20(r31)
    // shut down and joined
    ctx->gpr[3] = ctx->gpr[30];                                                 // mr r3,r30
    ctx->lr = 0x43904;                                                          // bl 0x43D00 (cellSpursShutdownJobQueue)
    func_00043D00(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x24), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x24(r31)
    ctx->gpr[3] = ctx->gpr[30];                                                 // mr r3,r30
    ctx->gpr[4] = ctx->gpr[30] + 0x244;                                         // addi r4,r30,0x244
    ctx->lr = 0x43914;                                                          // bl 0x43D20 (cellSpursJoinJobQueue)
    func_00043D20(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x28(r31)
    // the report, once everything is in
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x0));  // lwz r4,0x0(r31)
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4));  // lwz r9,0x4(r31)
    ctx->gpr[4] = ctx->gpr[4] | ctx->gpr[9];                                    // or r4,r4,r9
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x8));  // lwz r5,0x8(r31)
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC));  // lwz r9,0xC(r31)
    ctx->gpr[5] = ctx->gpr[5] | ctx->gpr[9];                                    // or r5,r5,r9
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x10)); // lwz r9,0x10(r31)
    ctx->gpr[5] = ctx->gpr[5] | ctx->gpr[9];                                    // or r5,r5,r9
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x14)); // lwz r9,0x14(r31)
    ctx->gpr[5] = ctx->gpr[5] | ctx->gpr[9];                                    // or r5,r5,r9
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x18)); // lwz r6,0x18(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1C)); // lwz r7,0x1C(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x240)); // lwz r8,0x240(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x280;                                         // addi r3,r31,0x280
    ctx->lr = 0x43954;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x200)); // lwz r4,0x200(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x210)); // lwz r5,0x210(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x220)); // lwz r6,0x220(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x230)); // lwz r7,0x230(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x20)); // lwz r8,0x20(r31)
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x24)); // lwz r9,0x24(r31)
    ctx->gpr[8] = ctx->gpr[8] | ctx->gpr[9];                                    // or r8,r8,r9
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28)); // lwz r9,0x28(r31)
    ctx->gpr[8] = ctx->gpr[8] | ctx->gpr[9];                                    // or r8,r8,r9
    ctx->gpr[3] = ctx->gpr[31] + 0x30F;                                         // addi r3,r31,0x30F
    ctx->lr = 0x43980;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70)); // ld r30,112(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78)); // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
    // the workload part, on the scene's instance before the scene's end
    g_trampoline_fn = func_00050000;                                            // b 0x50000
}

void func_00043C00(ppu_context* ctx) { ps3_hle_call(0x43DDAB4F, ctx); } // cellSpursJobQueueAttributeInitialize
void func_00043C20(ppu_context* ctx) { ps3_hle_call(0x1686957E, ctx); } // cellSpursJobQueueAttributeSetMaxSizeJobDescriptor
void func_00043C40(ppu_context* ctx) { ps3_hle_call(0xE755F2B4, ctx); } // cellSpursCreateJobQueue
void func_00043C60(ppu_context* ctx) { ps3_hle_call(0xF11FE0F1, ctx); } // cellSpursJobQueuePort2Create
void func_00043C80(ppu_context* ctx) { ps3_hle_call(0xCF89F218, ctx); } // _cellSpursJobQueuePort2PushJobBody
void func_00043CA0(ppu_context* ctx) { ps3_hle_call(0xFACB3CED, ctx); } // cellSpursJobQueuePort2Sync
void func_00043CC0(ppu_context* ctx) { ps3_hle_call(0xCEEC5D64, ctx); } // cellSpursJobQueueWait
void func_00043CE0(ppu_context* ctx) { ps3_hle_call(0x429AB21C, ctx); } // cellSpursJobQueueGetCount
void func_00043D00(ppu_context* ctx) { ps3_hle_call(0x8C97A96C, ctx); } // cellSpursShutdownJobQueue
void func_00043D20(ppu_context* ctx) { ps3_hle_call(0x8CE4CFFA, ctx); } // cellSpursJoinJobQueue
