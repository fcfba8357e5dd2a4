// The sample title's SPU scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the scene the
// finish function calls after the save scene. The PPU side of a group of two
// SPU threads running the sample SPU program: every call is a system call, the
// report goes through print_line of generated/sample_library.cpp.
// The guest instructions and the scene's data are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00015600(ppu_context* ctx);
void func_00042800(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);

// 0x15600 SPU scene: the DMA source filled, the image opened, a queue and a group
// of two threads (echo, DMA) bound on SPU port 1, started; the PPU's lwarx/stwcx.
// increments of the shared line, a signal and three mailbox words, each
// written once the port event answering the one before has come; join, exit statuses, a local-store word, the DMA checksum; a
// restart on the group exit, destroy; seven lines through print_line; the
// interpreted entry as a tail call.
void func_00015600(ppu_context* ctx)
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
    ctx->gpr[31] = 0x20000;                                                     // lis r31,0x2
    ctx->gpr[30] = 0x2580000;                                                   // lis r30,0x258
    // the DMA source: word i holds i
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = ctx->gpr[30];                                                 // mr r5,r30
loc_0001562C:
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[5]), static_cast<uint32_t>(ctx->gpr[4])); // stw r4,0(r5)
    ctx->gpr[4] = ctx->gpr[4] + 1;                                              // addi r4,r4,1
    ctx->gpr[5] = ctx->gpr[5] + 4;                                              // addi r5,r5,4
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[4]), 1024);           // cmpwi r4,1024
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_0001562C;                             // bne 0x1562C
    // sys_spu_image_open on the program's ELF
    ctx->gpr[3] = ctx->gpr[31] + 0x5000;                                        // addi r3,r31,0x5000
    ctx->gpr[4] = ctx->gpr[31] + 0x5120;                                        // addi r4,r31,0x5120
    ctx->gpr[11] = 0x9C;                                                        // li r11,0x9C
    lv2_syscall(ctx);                                                           // sc
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5020), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x5020(r31)
    // an event queue, a group of two, thread 0 on the echo and thread 1 on the DMA
    ctx->gpr[3] = ctx->gpr[31] + 0x5010;                                        // addi r3,r31,0x5010
    ctx->gpr[4] = ctx->gpr[31] + 0x5050;                                        // addi r4,r31,0x5050
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 8;                                                            // li r6,8
    ctx->gpr[11] = 0x80;                                                        // li r11,0x80
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = ctx->gpr[31] + 0x5014;                                        // addi r3,r31,0x5014
    ctx->gpr[4] = 2;                                                            // li r4,2
    ctx->gpr[5] = 0x64;                                                         // li r5,0x64
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[11] = 0xAA;                                                        // li r11,0xAA
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = ctx->gpr[31] + 0x5018;                                        // addi r3,r31,0x5018
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5014)); // lwz r4,0x5014(r31)
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = ctx->gpr[31] + 0x5000;                                        // addi r6,r31,0x5000
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->gpr[8] = ctx->gpr[31] + 0x50C0;                                        // addi r8,r31,0x50C0
    ctx->gpr[11] = 0xAC;                                                        // li r11,0xAC
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = ctx->gpr[31] + 0x501C;                                        // addi r3,r31,0x501C
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5014)); // lwz r4,0x5014(r31)
    ctx->gpr[5] = 1;                                                            // li r5,1
    ctx->gpr[6] = ctx->gpr[31] + 0x5000;                                        // addi r6,r31,0x5000
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->gpr[8] = ctx->gpr[31] + 0x50E0;                                        // addi r8,r31,0x50E0
    ctx->gpr[11] = 0xAC;                                                        // li r11,0xAC
    lv2_syscall(ctx);                                                           // sc
    // each thread's SPU port 1 to the queue (user events)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5018)); // lwz r3,0x5018(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5010)); // lwz r4,0x5010(r31)
    ctx->gpr[5] = 1;                                                            // li r5,1
    ctx->gpr[6] = 1;                                                            // li r6,1
    ctx->gpr[11] = 0xBF;                                                        // li r11,0xBF
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x501C)); // lwz r3,0x501C(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5010)); // lwz r4,0x5010(r31)
    ctx->gpr[5] = 1;                                                            // li r5,1
    ctx->gpr[6] = 1;                                                            // li r6,1
    ctx->gpr[11] = 0xBF;                                                        // li r11,0xBF
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5014)); // lwz r3,0x5014(r31)
    ctx->gpr[11] = 0xAD;                                                        // li r11,0xAD
    lv2_syscall(ctx);                                                           // sc
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5024), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x5024(r31)
    // the PPU's increments of the shared line's first word while the threads run
    ctx->gpr[3] = ctx->gpr[30] + 0x3000;                                        // addi r3,r30,0x3000
    ctx->gpr[29] = 0x40;                                                        // li r29,0x40
loc_0001570C:
    ctx->gpr[4] = ppu_lwarx(ctx, mm, static_cast<uint32_t>(ctx->gpr[3]));       // lwarx r4,0,r3
    ctx->gpr[4] = ctx->gpr[4] + 1;                                              // addi r4,r4,1
    ppu_stwcx(ctx, static_cast<uint32_t>(ctx->gpr[3]), static_cast<uint32_t>(ctx->gpr[4])); // stwcx. r4,0,r3
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_0001570C;                             // bne 0x1570C
    ctx->gpr[29] = ctx->gpr[29] - 1;                                            // addi r29,r29,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[29]), 0);             // cmpwi r29,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_0001570C;                             // bne 0x1570C
    // signal 1 of thread 0, then the mailbox words, each back as a port event
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5018)); // lwz r3,0x5018(r31)
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 0x64;                                                         // li r5,0x64
    ctx->gpr[11] = 0xB8;                                                        // li r11,0xB8
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[28] = 0xA;                                                         // li r28,0xA
    ctx->gpr[29] = ctx->gpr[31] + 0x5060;                                       // addi r29,r31,0x5060
loc_00015744:
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5018)); // lwz r3,0x5018(r31)
    ctx->gpr[4] = ctx->gpr[28];                                                 // mr r4,r28
    ctx->gpr[11] = 0xBE;                                                        // li r11,0xBE
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5010)); // lwz r3,0x5010(r31)
    ctx->gpr[4] = ctx->gpr[29];                                                 // mr r4,r29
    ctx->gpr[5] = 0x2D0000;                                                     // lis r5,0x2D
    ctx->gpr[5] = ctx->gpr[5] | 0xC6C0;                                         // ori r5,r5,0xC6C0
    ctx->gpr[11] = 0x82;                                                        // li r11,0x82
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[28] = ctx->gpr[28] + 1;                                            // addi r28,r28,1
    ctx->gpr[29] = ctx->gpr[29] + 0x20;                                         // addi r29,r29,0x20
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[28]), 13);            // cmpwi r28,13
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00015744;                             // bne 0x15744
    // join, the two exit statuses, a word of thread 1's local store
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5014)); // lwz r3,0x5014(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x5028;                                        // addi r4,r31,0x5028
    ctx->gpr[5] = ctx->gpr[31] + 0x502C;                                        // addi r5,r31,0x502C
    ctx->gpr[11] = 0xB2;                                                        // li r11,0xB2
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5018)); // lwz r3,0x5018(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x5030;                                        // addi r4,r31,0x5030
    ctx->gpr[11] = 0xA5;                                                        // li r11,0xA5
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x501C)); // lwz r3,0x501C(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x5034;                                        // addi r4,r31,0x5034
    ctx->gpr[11] = 0xA5;                                                        // li r11,0xA5
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x501C)); // lwz r3,0x501C(r31)
    ctx->gpr[4] = 0x4FFC;                                                       // li r4,0x4FFC
    ctx->gpr[5] = ctx->gpr[31] + 0x5048;                                        // addi r5,r31,0x5048
    ctx->gpr[6] = 4;                                                            // li r6,4
    ctx->gpr[11] = 0xB6;                                                        // li r11,0xB6
    lv2_syscall(ctx);                                                           // sc
    // the checksum of the DMA destination (the PUT and the list)
    ctx->gpr[5] = ctx->gpr[30] + 0xFFC;                                         // addi r5,r30,0xFFC
    ctx->gpr[6] = 0x800;                                                        // li r6,0x800
    ctx->gpr[7] = 0;                                                            // li r7,0
loc_000157D4:
    {                                                                           // lwzu r8,4(r5)
        const uint64_t ea = ctx->gpr[5] + 4;
        ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ea));
        ctx->gpr[5] = ea;
    }
    ctx->gpr[7] = ctx->gpr[7] + ctx->gpr[8];                                    // add r7,r7,r8
    ctx->gpr[6] = ctx->gpr[6] - 1;                                              // addi r6,r6,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[6]), 0);              // cmpwi r6,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_000157D4;                             // bne 0x157D4
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5044), static_cast<uint32_t>(ctx->gpr[7])); // stw r7,0x5044(r31)
    // both threads on the group exit, the group started and joined again, destroyed
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5018)); // lwz r3,0x5018(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x5100;                                        // addi r4,r31,0x5100
    ctx->gpr[11] = 0xA6;                                                        // li r11,0xA6
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x501C)); // lwz r3,0x501C(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x5100;                                        // addi r4,r31,0x5100
    ctx->gpr[11] = 0xA6;                                                        // li r11,0xA6
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5014)); // lwz r3,0x5014(r31)
    ctx->gpr[11] = 0xAD;                                                        // li r11,0xAD
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5014)); // lwz r3,0x5014(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x5038;                                        // addi r4,r31,0x5038
    ctx->gpr[5] = ctx->gpr[31] + 0x503C;                                        // addi r5,r31,0x503C
    ctx->gpr[11] = 0xB2;                                                        // li r11,0xB2
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5014)); // lwz r3,0x5014(r31)
    ctx->gpr[11] = 0xAB;                                                        // li r11,0xAB
    lv2_syscall(ctx);                                                           // sc
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5040), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x5040(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5010)); // lwz r3,0x5010(r31)
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[11] = 0x81;                                                        // li r11,0x81
    lv2_syscall(ctx);                                                           // sc
    // the report
    ctx->gpr[3] = ctx->gpr[31] + 0x5149;                                        // addi r3,r31,0x5149
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5020)); // lwz r4,0x5020(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5004)); // lwz r5,0x5004(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x500C)); // lwz r6,0x500C(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5024)); // lwz r7,0x5024(r31)
    ctx->lr = 0x15864;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x51A5;                                        // addi r3,r31,0x51A5
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x507C)); // lwz r4,0x507C(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5070)); // lwz r5,0x5070(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5074)); // lwz r6,0x5074(r31)
    ctx->lr = 0x15878;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x5331;                                        // addi r3,r31,0x5331
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x509C)); // lwz r4,0x509C(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x50BC)); // lwz r5,0x50BC(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5094)); // lwz r6,0x5094(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x50B4)); // lwz r7,0x50B4(r31)
    ctx->lr = 0x15890;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x5209;                                        // addi r3,r31,0x5209
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5044)); // lwz r4,0x5044(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x504C)); // lwz r5,0x504C(r31)
    ctx->lr = 0x158A0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x5258;                                        // addi r3,r31,0x5258
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3000)); // lwz r4,0x3000(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3014)); // lwz r5,0x3014(r30)
    ctx->lr = 0x158B0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x52A4;                                        // addi r3,r31,0x52A4
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5028)); // lwz r4,0x5028(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x502C)); // lwz r5,0x502C(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5030)); // lwz r6,0x5030(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5034)); // lwz r7,0x5034(r31)
    ctx->lr = 0x158C8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x52E2;                                        // addi r3,r31,0x52E2
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5038)); // lwz r4,0x5038(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x503C)); // lwz r5,0x503C(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5040)); // lwz r6,0x5040(r31)
    ctx->lr = 0x158DC;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[28] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x60)); // ld r28,96(r1)
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x68)); // ld r29,104(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70)); // ld r30,112(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78)); // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 0x80;                                           // addi r1,r1,0x80
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
    g_trampoline_fn = func_00042800;                                            // b 0x42800
}

// 0x42800 the SPU scene's interpreted entry: a group of one thread on the
// program's jump-table index 4 (words without a translation), started and
// joined; the quadword it stored read back as two doublewords; destroy; one
// line through print_line.
void func_00042800(ppu_context* ctx)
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
    ctx->gpr[31] = 0x40000;                                                     // lis r31,0x4
    ctx->gpr[31] = ctx->gpr[31] | 0x9800;                                       // ori r31,r31,0x9800
    // a group of one, its thread on the jump table's index 4, started
    ctx->gpr[3] = ctx->gpr[31] + 0x0;                                           // addi r3,r31,0x0
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->gpr[5] = 100;                                                          // li r5,100
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[11] = 170;                                                         // li r11,170
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = ctx->gpr[31] + 0x4;                                           // addi r3,r31,0x4
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]));        // lwz r4,0x0(r31)
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 0x20000;                                                      // lis r6,0x2
    ctx->gpr[6] = ctx->gpr[6] | 0x5000;                                         // ori r6,r6,0x5000
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->gpr[8] = ctx->gpr[31] + 0x40;                                          // addi r8,r31,0x40
    ctx->gpr[11] = 172;                                                         // li r11,172
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]));        // lwz r3,0x0(r31)
    ctx->gpr[11] = 173;                                                         // li r11,173
    lv2_syscall(ctx);                                                           // sc
    // join, the stored quadword as two doublewords, destroy
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]));        // lwz r3,0x0(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x8;                                           // addi r4,r31,0x8
    ctx->gpr[5] = ctx->gpr[31] + 0xC;                                           // addi r5,r31,0xC
    ctx->gpr[11] = 178;                                                         // li r11,178
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4));  // lwz r3,0x4(r31)
    ctx->gpr[4] = 0x3D00;                                                       // li r4,0x3D00
    ctx->gpr[5] = ctx->gpr[31] + 0x10;                                          // addi r5,r31,0x10
    ctx->gpr[6] = 8;                                                            // li r6,8
    ctx->gpr[11] = 182;                                                         // li r11,182
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4));  // lwz r3,0x4(r31)
    ctx->gpr[4] = 0x3D08;                                                       // li r4,0x3D08
    ctx->gpr[5] = ctx->gpr[31] + 0x18;                                          // addi r5,r31,0x18
    ctx->gpr[6] = 8;                                                            // li r6,8
    ctx->gpr[11] = 182;                                                         // li r11,182
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]));        // lwz r3,0x0(r31)
    ctx->gpr[11] = 171;                                                         // li r11,171
    lv2_syscall(ctx);                                                           // sc
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x20), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x20(r31)
    // the report
    ctx->gpr[3] = ctx->gpr[31] + 0x80;                                          // addi r3,r31,0x80
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x10)); // lwz r4,0x10(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x14)); // lwz r5,0x14(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x18)); // lwz r6,0x18(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1C)); // lwz r7,0x1C(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x8));  // lwz r8,0x8(r31)
    ctx->lr = 0x428D0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78)); // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 0x80;                                           // addi r1,r1,0x80
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr
