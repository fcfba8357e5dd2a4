// The sample title's raw SPU scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the first of the
// later scenes. The title drives raw SPU 0 through its window at 0xE0000000
// (image load, proxy GET, run control, signal 1, the mailboxes) while its PPU
// interrupt thread serves the interrupt mailbox; the report goes through
// print_line of generated/sample_library.cpp.
// The guest instructions and the scene's data are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00040000(ppu_context* ctx);
void func_00040800(ppu_context* ctx);
void func_00040F00(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);

// 0x40000 raw SPU scene: create, image open and load, the interrupt tag,
// thread, binding and mask; the raw scenario in the table's entry 0, a proxy
// GET, RunCntl, signal 1, In_Mbox; SPU_Status until the stop and the handler's
// answer; SPU_Out_Mbox, unbind, join, destroy; four lines through print_line.
void func_00040000(ppu_context* ctx)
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
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x50), ctx->gpr[26]); // std r26,80(r1)
    // the scene's data and its scratch
    ctx->gpr[31] = 0x40000;                                                     // lis r31,0x4
    ctx->gpr[31] = ctx->gpr[31] | 0x8000;                                       // ori r31,r31,0x8000
    ctx->gpr[30] = 0x2600000;                                                   // lis r30,0x260
    // sys_raw_spu_create
    ctx->gpr[3] = ctx->gpr[31] + 0x0;                                           // addi r3,r31,0x0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[11] = 160;                                                         // li r11,160
    lv2_syscall(ctx);                                                           // sc
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x4(r31)
    // the window: r29 its local store, r28 its registers from +0x40000, r27 from +0x50000
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]));        // lwz r4,0x0(r31)
    ctx->gpr[4] = static_cast<uint32_t>(ctx->gpr[4]) << 20 & 0xFFF00000u;       // rlwinm r4,r4,20,0,11
    ctx->gpr[29] = 0xFFFFFFFFE0000000ull;                                       // lis r29,0xE000
    ctx->gpr[29] = ctx->gpr[29] + ctx->gpr[4];                                  // add r29,r29,r4
    ctx->gpr[28] = ctx->gpr[29] + 0x40000;                                      // addis r28,r29,4
    ctx->gpr[27] = ctx->gpr[29] + 0x50000;                                      // addis r27,r29,5
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x4014)); // lwz r4,0x4014(r28)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x8), static_cast<uint32_t>(ctx->gpr[4])); // stw r4,0x8(r31)
    // sys_spu_image_open on the program's ELF, then sys_raw_spu_image_load
    ctx->gpr[3] = ctx->gpr[31] + 0x10;                                          // addi r3,r31,0x10
    ctx->gpr[4] = ctx->gpr[31] + 0x100;                                         // addi r4,r31,0x100
    ctx->gpr[11] = 156;                                                         // li r11,156
    lv2_syscall(ctx);                                                           // sc
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xC(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]));        // lwz r3,0x0(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x10;                                          // addi r4,r31,0x10
    ctx->lr = 0x40084;                                                          // bl 0x40F00 (sys_raw_spu_image_load)
    func_00040F00(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x20), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x20(r31)
    // an interrupt tag (class 2), the interrupt thread, its binding, the mask
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]));        // lwz r3,0x0(r31)
    ctx->gpr[4] = 2;                                                            // li r4,2
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = ctx->gpr[31] + 0x24;                                          // addi r6,r31,0x24
    ctx->gpr[11] = 150;                                                         // li r11,150
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = ctx->gpr[31] + 0x28;                                          // addi r3,r31,0x28
    ctx->gpr[4] = ctx->gpr[31] + 0x80;                                          // addi r4,r31,0x80
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 1000;                                                         // li r6,1000
    ctx->gpr[7] = 0x10000;                                                      // lis r7,0x1
    ctx->gpr[8] = 1;                                                            // li r8,1
    ctx->gpr[9] = ctx->gpr[31] + 0x129;                                         // addi r9,r31,0x129
    ctx->gpr[11] = 41;                                                          // li r11,41
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = ctx->gpr[31] + 0x30;                                          // addi r3,r31,0x30
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x24)); // lwz r4,0x24(r31)
    ctx->gpr[5] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28)); // ld r5,40(r31)
    ctx->gpr[11] = 84;                                                          // li r11,84
    lv2_syscall(ctx);                                                           // sc
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x38), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x38(r31)
    ctx->gpr[4] = 1;                                                            // li r4,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x3C), static_cast<uint32_t>(ctx->gpr[4])); // stw r4,0x3C(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]));        // lwz r3,0x0(r31)
    ctx->gpr[4] = 2;                                                            // li r4,2
    ctx->gpr[5] = 1;                                                            // li r5,1
    ctx->gpr[11] = 151;                                                         // li r11,151
    lv2_syscall(ctx);                                                           // sc
    // entry 0 of the program's scenario table: the raw scenario
    ctx->gpr[4] = 3328;                                                         // li r4,3328
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 0x80), static_cast<uint32_t>(ctx->gpr[4])); // stw r4,0x80(r29)
    // the quadword the scenario adds, by a proxy GET to LS 0x2000
    ctx->gpr[4] = 7;                                                            // li r4,7
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30]), static_cast<uint32_t>(ctx->gpr[4])); // stw r4,0x0(r30)
    ctx->gpr[4] = 8192;                                                         // li r4,8192
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x3004), static_cast<uint32_t>(ctx->gpr[4])); // stw r4,0x3004(r28)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x300C), static_cast<uint32_t>(ctx->gpr[30])); // stw r30,0x300C(r28)
    ctx->gpr[4] = 0x100000;                                                     // lis r4,0x10
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x3010), static_cast<uint32_t>(ctx->gpr[4])); // stw r4,0x3010(r28)
    ctx->gpr[4] = 64;                                                           // li r4,64
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x3014), static_cast<uint32_t>(ctx->gpr[4])); // stw r4,0x3014(r28)
    // run, signal 1, the work word
    ctx->gpr[4] = 1;                                                            // li r4,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x401C), static_cast<uint32_t>(ctx->gpr[4])); // stw r4,0x401C(r28)
    ctx->gpr[4] = 100;                                                          // li r4,100
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[27] + 0x400C), static_cast<uint32_t>(ctx->gpr[4])); // stw r4,0x400C(r27)
    ctx->gpr[4] = 20;                                                           // li r4,20
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x400C), static_cast<uint32_t>(ctx->gpr[4])); // stw r4,0x400C(r28)
    // SPU_Status until the stop (10 s at most), then the handler's answer; an SPU that
    // never stopped (no program ran) has no answer to wait for
    ctx->gpr[26] = 10000;                                                       // li r26,10000
    ctx->gpr[5] = 0x30100000;                                                   // lis r5,0x3010
    ctx->gpr[5] = ctx->gpr[5] | 0x2;                                            // ori r5,r5,0x2
loc_00040148:
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x4024)); // lwz r4,0x4024(r28)
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[4]), static_cast<uint32_t>(ctx->gpr[5])); // cmplw r4,r5
    if (ctx->cr & PPU_CR0_EQ) goto loc_00040174;                                // beq 0x40174
    ctx->gpr[3] = 1000;                                                         // li r3,1000
    ctx->gpr[11] = 141;                                                         // li r11,141
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[26] = ctx->gpr[26] - 1;                                            // addi r26,r26,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[26]), 0);             // cmpwi r26,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00040148;                             // bne 0x40148
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x58), static_cast<uint32_t>(ctx->gpr[4])); // stw r4,0x58(r31)
    goto loc_000401A0;                                                          // b 0x401A0
loc_00040174:
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x58), static_cast<uint32_t>(ctx->gpr[4])); // stw r4,0x58(r31)
    ctx->gpr[26] = 10000;                                                       // li r26,10000
loc_0004017C:
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x54)); // lwz r4,0x54(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[4]), 0);              // cmpwi r4,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_000401A0;                             // bne 0x401A0
    ctx->gpr[3] = 1000;                                                         // li r3,1000
    ctx->gpr[11] = 141;                                                         // li r11,141
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[26] = ctx->gpr[26] - 1;                                            // addi r26,r26,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[26]), 0);             // cmpwi r26,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_0004017C;                             // bne 0x4017C
    // SPU_Out_Mbox, and SPU_Mbox_Stat once every mailbox is empty
loc_000401A0:
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x4004)); // lwz r4,0x4004(r28)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5C), static_cast<uint32_t>(ctx->gpr[4])); // stw r4,0x5C(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x4014)); // lwz r4,0x4014(r28)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x78), static_cast<uint32_t>(ctx->gpr[4])); // stw r4,0x78(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]));        // lwz r3,0x0(r31)
    ctx->gpr[4] = 2;                                                            // li r4,2
    ctx->gpr[5] = ctx->gpr[31] + 0x90;                                          // addi r5,r31,0x90
    ctx->gpr[11] = 152;                                                         // li r11,152
    lv2_syscall(ctx);                                                           // sc
    // the thread unbound (its wait ends) and joined, the raw SPU destroyed
    ctx->gpr[3] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x30)); // ld r3,48(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x70;                                          // addi r4,r31,0x70
    ctx->gpr[11] = 89;                                                          // li r11,89
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28)); // ld r3,40(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x68;                                          // addi r4,r31,0x68
    ctx->gpr[11] = 44;                                                          // li r11,44
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]));        // lwz r3,0x0(r31)
    ctx->gpr[11] = 161;                                                         // li r11,161
    lv2_syscall(ctx);                                                           // sc
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x60), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x60(r31)
    // the report
    ctx->gpr[3] = ctx->gpr[31] + 0x136;                                         // addi r3,r31,0x136
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]));        // lwz r4,0x0(r31)
    ctx->gpr[5] = ctx->gpr[29];                                                 // mr r5,r29
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x8));  // lwz r6,0x8(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC));  // lwz r7,0xC(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x20)); // lwz r8,0x20(r31)
    ctx->lr = 0x40210;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x1A7;                                         // addi r3,r31,0x1A7
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x24)); // lwz r4,0x24(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x38)); // lwz r5,0x38(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x94)); // lwz r6,0x94(r31)
    ctx->lr = 0x40224;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x200;                                         // addi r3,r31,0x200
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x50)); // lwz r4,0x50(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x44)); // lwz r5,0x44(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4C)); // lwz r6,0x4C(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5C)); // lwz r7,0x5C(r31)
    ctx->lr = 0x4023C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x292;                                         // addi r3,r31,0x292
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x58)); // lwz r4,0x58(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x78)); // lwz r5,0x78(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x60)); // lwz r6,0x60(r31)
    ctx->lr = 0x40250;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[26] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x50)); // ld r26,80(r1)
    ctx->gpr[27] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x58)); // ld r27,88(r1)
    ctx->gpr[28] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x60)); // ld r28,96(r1)
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x68)); // ld r29,104(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70)); // ld r30,112(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78)); // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x40800 interrupt thread (r3 = 0): its first run waits until it is bound; then
// the masked status, the interrupt-mailbox word (163), the status cleared (153).
void func_00040800(ppu_context* ctx)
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
    ctx->gpr[31] = ctx->gpr[31] | 0x8000;                                       // ori r31,r31,0x8000
    // the first run waits until the scene has bound the thread (10 s at most)
    ctx->gpr[30] = 10000;                                                       // li r30,10000
loc_00040820:
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x3C)); // lwz r4,0x3C(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[4]), 0);              // cmpwi r4,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00040848;                             // bne 0x40848
    ctx->gpr[3] = 1000;                                                         // li r3,1000
    ctx->gpr[11] = 141;                                                         // li r11,141
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[30] = ctx->gpr[30] - 1;                                            // addi r30,r30,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[30]), 0);             // cmpwi r30,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00040820;                             // bne 0x40820
    goto loc_000408A8;                                                          // b 0x408A8
    // the masked status: an interrupt-mailbox word is read (163) and its bit cleared (153)
loc_00040848:
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]));        // lwz r3,0x0(r31)
    ctx->gpr[4] = 2;                                                            // li r4,2
    ctx->gpr[5] = ctx->gpr[31] + 0x40;                                          // addi r5,r31,0x40
    ctx->gpr[11] = 154;                                                         // li r11,154
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x44)); // lwz r4,0x44(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[4]), 0);              // cmpwi r4,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_000408A8;                                // beq 0x408A8
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]));        // lwz r3,0x0(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x50;                                          // addi r4,r31,0x50
    ctx->gpr[11] = 163;                                                         // li r11,163
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]));        // lwz r3,0x0(r31)
    ctx->gpr[4] = 2;                                                            // li r4,2
    ctx->gpr[5] = 1;                                                            // li r5,1
    ctx->gpr[11] = 153;                                                         // li r11,153
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]));        // lwz r3,0x0(r31)
    ctx->gpr[4] = 2;                                                            // li r4,2
    ctx->gpr[5] = ctx->gpr[31] + 0x48;                                          // addi r5,r31,0x48
    ctx->gpr[11] = 154;                                                         // li r11,154
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[4] = 1;                                                            // li r4,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x54), static_cast<uint32_t>(ctx->gpr[4])); // stw r4,0x54(r31)
loc_000408A8:
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70)); // ld r30,112(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78)); // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr
void func_00040F00(ppu_context* ctx) { ps3_hle_call(0xB995662E, ctx); } // sys_raw_spu_image_load
