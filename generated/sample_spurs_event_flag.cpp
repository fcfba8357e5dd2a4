// The sample title's SPURS scene, its event-flag and query lines, translated
// by hand in the shape of generated/sample_functions.cpp
// (runtime/ppu/ppu_recomp.h). Called from the taskset part's last line: an
// event flag shared with a fourth task of the taskset (the flag waiter), the
// title's two sets and its wait for the task's bit, the join; then the task
// ELF's read-only area pattern and context-save size, GetInfo, GetTasksetInfo,
// a barrier and a fresh queue's size, reported through print_line of
// generated/sample_library.cpp. The guest instructions and the part's data are
// in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00055800(ppu_context* ctx);
void func_00056280(ppu_context* ctx);
void func_000562A0(ppu_context* ctx);
void func_000562C0(ppu_context* ctx);
void func_000562E0(ppu_context* ctx);
void func_00056300(ppu_context* ctx);
void func_00056320(ppu_context* ctx);
void func_00056340(ppu_context* ctx);
void func_00056360(ppu_context* ctx);
void func_00056380(ppu_context* ctx);
void func_000563A0(ppu_context* ctx);
// generated/sample_spurs_taskset.cpp: the taskset part's stubs
void func_00055720(ppu_context* ctx);
void func_00055760(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);

// 0x55800 the taskset part's last line, the flag shared with the flag waiter,
// the queries and the reports.
void func_00055800(ppu_context* ctx)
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
    // the taskset part's last line, its arguments as the part set them
    ctx->lr = 0x55824;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[31] = 0x50000;                                                     // lis r31,0x5
    ctx->gpr[31] = ctx->gpr[31] | 0xB000;                                       // ori r31,r31,0xB000
    ctx->gpr[30] = 0x29C0000;                                                   // lis r30,0x29C
    ctx->gpr[29] = 0x2700000;                                                   // lis r29,0x270
    ctx->gpr[29] = ctx->gpr[29] + 0x1000;                                       // addi r29,r29,0x1000
    ctx->gpr[28] = 0x2A00000;                                                   // lis r28,0x2A0
    // cellSpursEventFlagInitialize(taskset, the flag, clear mode 0, both ways)
    ctx->gpr[3] = ctx->gpr[30];                                                 // mr r3,r30
    ctx->gpr[4] = ctx->gpr[28] + 0x100;                                         // addi r4,r28,0x100
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 3;                                                            // li r6,3
    ctx->lr = 0x55850;                                                          // bl 0x56280 (cellSpursEventFlagInitialize)
    func_00056280(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x0), static_cast<uint32_t>(ctx->gpr[3]));// stw r3,0x0(r28)
    // cellSpursCreateTask(taskset, &id, the ELF, no context, 0, no pattern, &the flag waiter's argument)
    ctx->gpr[3] = ctx->gpr[30];                                                 // mr r3,r30
    ctx->gpr[4] = ctx->gpr[28] + 0x8;                                           // addi r4,r28,0x8
    ctx->gpr[5] = 0x50000;                                                      // lis r5,0x5
    ctx->gpr[5] = ctx->gpr[5] | 0xA400;                                         // ori r5,r5,0xA400
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->gpr[8] = 0;                                                            // li r8,0
    ctx->gpr[9] = ctx->gpr[31];                                                 // mr r9,r31
    ctx->lr = 0x55878;                                                          // bl 0x55720 (cellSpursCreateTask)
    func_00055720(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x4), static_cast<uint32_t>(ctx->gpr[3]));// stw r3,0x4(r28)
    // until the task filled its wait slot (slot 0's used bit): at most 15000 polls 2 ms apart
    ctx->gpr[27] = 15000;                                                       // li r27,15000
loc_00055880:
    ctx->gpr[9] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x108));// lhz r9,0x108(r28)
    ctx->gpr[9] = static_cast<uint32_t>(ctx->gpr[9]) & 0x8000u;                 // rlwinm r9,r9,0,16,16
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[9]), 0);              // cmpwi r9,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_000558A8;                             // bne 0x558A8
    ctx->gpr[3] = 2000;                                                         // li r3,2000
    ctx->gpr[11] = 141;                                                         // li r11,141
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[27] = ctx->gpr[27] - 1;                                            // addi r27,r27,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[27]), 0);             // cmpwi r27,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00055880;                             // bne 0x55880
loc_000558A8:
    // cellSpursEventFlagSet(the flag, 0x0001), not enough; then 0x0002
    ctx->gpr[3] = ctx->gpr[28] + 0x100;                                         // addi r3,r28,0x100
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->lr = 0x558B4;                                                          // bl 0x562A0 (cellSpursEventFlagSet)
    func_000562A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0xC), static_cast<uint32_t>(ctx->gpr[3]));// stw r3,0xC(r28)
    ctx->gpr[3] = ctx->gpr[28] + 0x100;                                         // addi r3,r28,0x100
    ctx->gpr[4] = 2;                                                            // li r4,2
    ctx->lr = 0x558C4;                                                          // bl 0x562A0 (cellSpursEventFlagSet)
    func_000562A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x10), static_cast<uint32_t>(ctx->gpr[3]));// stw r3,0x10(r28)
    // cellSpursEventFlagWait(the flag, &bits = 0x0100, AND) until the task's commit raises it
    ctx->gpr[9] = 0x1000000;                                                    // lis r9,0x100
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x18), static_cast<uint32_t>(ctx->gpr[9]));// stw r9,0x18(r28)
    ctx->gpr[3] = ctx->gpr[28] + 0x100;                                         // addi r3,r28,0x100
    ctx->gpr[4] = ctx->gpr[28] + 0x18;                                          // addi r4,r28,0x18
    ctx->gpr[5] = 1;                                                            // li r5,1
    ctx->lr = 0x558E0;                                                          // bl 0x562C0 (cellSpursEventFlagWait)
    func_000562C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x14), static_cast<uint32_t>(ctx->gpr[3]));// stw r3,0x14(r28)
    // cellSpursJoinTask(taskset, id, no exit-code word): its result is out
    ctx->gpr[3] = ctx->gpr[30];                                                 // mr r3,r30
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x8));  // lwz r4,0x8(r28)
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x558F4;                                                          // bl 0x55760 (cellSpursJoinTask)
    func_00055760(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x1C), static_cast<uint32_t>(ctx->gpr[3]));// stw r3,0x1C(r28)
    // the task ELF's read-only pattern and its context-save size
    ctx->gpr[3] = ctx->gpr[28] + 0x50;                                          // addi r3,r28,0x50
    ctx->gpr[4] = 0x50000;                                                      // lis r4,0x5
    ctx->gpr[4] = ctx->gpr[4] | 0xA400;                                         // ori r4,r4,0xA400
    ctx->lr = 0x55908;                                                          // bl 0x562E0 (cellSpursTaskGetReadOnlyAreaPattern)
    func_000562E0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x20), static_cast<uint32_t>(ctx->gpr[3]));// stw r3,0x20(r28)
    ctx->gpr[3] = ctx->gpr[28] + 0x28;                                          // addi r3,r28,0x28
    ctx->gpr[4] = ctx->gpr[28] + 0x50;                                          // addi r4,r28,0x50
    ctx->lr = 0x55918;                                                          // bl 0x56300 (cellSpursTaskGetContextSaveAreaSize)
    func_00056300(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x24), static_cast<uint32_t>(ctx->gpr[3]));// stw r3,0x24(r28)
    // cellSpursGetInfo and cellSpursGetTasksetInfo
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->gpr[4] = ctx->gpr[28] + 0x400;                                         // addi r4,r28,0x400
    ctx->lr = 0x55928;                                                          // bl 0x56320 (cellSpursGetInfo)
    func_00056320(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x2C), static_cast<uint32_t>(ctx->gpr[3]));// stw r3,0x2C(r28)
    ctx->gpr[3] = ctx->gpr[30];                                                 // mr r3,r30
    ctx->gpr[4] = ctx->gpr[28] + 0x1000;                                        // addi r4,r28,0x1000
    ctx->lr = 0x55938;                                                          // bl 0x56340 (cellSpursGetTasksetInfo)
    func_00056340(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x30), static_cast<uint32_t>(ctx->gpr[3]));// stw r3,0x30(r28)
    // a barrier for 2 tasks; a queue of 4 entries of 16 bytes and its size
    ctx->gpr[3] = ctx->gpr[30];                                                 // mr r3,r30
    ctx->gpr[4] = ctx->gpr[28] + 0x180;                                         // addi r4,r28,0x180
    ctx->gpr[5] = 2;                                                            // li r5,2
    ctx->lr = 0x5594C;                                                          // bl 0x56360 (cellSpursBarrierInitialize)
    func_00056360(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x34), static_cast<uint32_t>(ctx->gpr[3]));// stw r3,0x34(r28)
    ctx->gpr[3] = ctx->gpr[30];                                                 // mr r3,r30
    ctx->gpr[4] = ctx->gpr[30];                                                 // mr r4,r30
    ctx->gpr[5] = ctx->gpr[28] + 0x200;                                         // addi r5,r28,0x200
    ctx->gpr[6] = ctx->gpr[28] + 0x280;                                         // addi r6,r28,0x280
    ctx->gpr[7] = 16;                                                           // li r7,16
    ctx->gpr[8] = 4;                                                            // li r8,4
    ctx->gpr[9] = 0;                                                            // li r9,0
    ctx->lr = 0x55970;                                                          // bl 0x56380 (_cellSpursQueueInitialize)
    func_00056380(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x38), static_cast<uint32_t>(ctx->gpr[3]));// stw r3,0x38(r28)
    ctx->gpr[3] = ctx->gpr[28] + 0x200;                                         // addi r3,r28,0x200
    ctx->gpr[4] = ctx->gpr[28] + 0x40;                                          // addi r4,r28,0x40
    ctx->lr = 0x55980;                                                          // bl 0x563A0 (cellSpursQueueSize)
    func_000563A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x3C), static_cast<uint32_t>(ctx->gpr[3]));// stw r3,0x3C(r28)
    // the reports
    ctx->gpr[3] = ctx->gpr[31] + 0x10;                                          // addi r3,r31,0x10
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x0));  // lwz r4,0x0(r28)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x4));  // lwz r5,0x4(r28)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0xC));  // lwz r6,0xC(r28)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x10)); // lwz r7,0x10(r28)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x1C)); // lwz r8,0x1C(r28)
    ctx->lr = 0x559A0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0xB1;                                          // addi r3,r31,0xB1
    ctx->gpr[4] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x60)); // lhz r4,0x60(r28)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x14)); // lwz r5,0x14(r28)
    ctx->gpr[6] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x18)); // lhz r6,0x18(r28)
    ctx->lr = 0x559B4;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x11B;                                         // addi r3,r31,0x11B
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x20)); // lwz r4,0x20(r28)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x50)); // lwz r5,0x50(r28)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x54)); // lwz r6,0x54(r28)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x58)); // lwz r7,0x58(r28)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x5C)); // lwz r8,0x5C(r28)
    ctx->lr = 0x559D0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x16C;                                         // addi r3,r31,0x16C
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x24)); // lwz r4,0x24(r28)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x28)); // lwz r5,0x28(r28)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x2C)); // lwz r6,0x2C(r28)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x400));// lwz r7,0x400(r28)
    ctx->lr = 0x559E8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x1BB;                                         // addi r3,r31,0x1BB
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x30)); // lwz r4,0x30(r28)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x3400));// lwz r5,0x3400(r28)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x3404));// lwz r6,0x3404(r28)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x3408));// lwz r7,0x3408(r28)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x341C));// lwz r8,0x341C(r28)
    ctx->lr = 0x55A04;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x219;                                         // addi r3,r31,0x219
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x34)); // lwz r4,0x34(r28)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x184));// lwz r5,0x184(r28)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x38)); // lwz r6,0x38(r28)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x3C)); // lwz r7,0x3C(r28)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x40)); // lwz r8,0x40(r28)
    ctx->lr = 0x55A20;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[27] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x58)); // ld r27,88(r1)
    ctx->gpr[28] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x60)); // ld r28,96(r1)
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x68)); // ld r29,104(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70)); // ld r30,112(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78)); // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 0x80;                                           // addi r1,r1,0x80
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

void func_00056280(ppu_context* ctx) { ps3_hle_call(0xAF671595, ctx); } // cellSpursEventFlagInitialize
void func_000562A0(ppu_context* ctx) { ps3_hle_call(0xF5507729, ctx); } // cellSpursEventFlagSet
void func_000562C0(ppu_context* ctx) { ps3_hle_call(0x373523D4, ctx); } // cellSpursEventFlagWait
void func_000562E0(ppu_context* ctx) { ps3_hle_call(0x7CB33C2E, ctx); } // cellSpursTaskGetReadOnlyAreaPattern
void func_00056300(ppu_context* ctx) { ps3_hle_call(0x9034E538, ctx); } // cellSpursTaskGetContextSaveAreaSize
void func_00056320(ppu_context* ctx) { ps3_hle_call(0x1F402F8F, ctx); } // cellSpursGetInfo
void func_00056340(ppu_context* ctx) { ps3_hle_call(0x9FCB567B, ctx); } // cellSpursGetTasksetInfo
void func_00056360(ppu_context* ctx) { ps3_hle_call(0x7FDF4FEF, ctx); } // cellSpursBarrierInitialize
void func_00056380(ppu_context* ctx) { ps3_hle_call(0x082BFB09, ctx); } // _cellSpursQueueInitialize
void func_000563A0(ppu_context* ctx) { ps3_hle_call(0x54876603, ctx); } // cellSpursQueueSize
