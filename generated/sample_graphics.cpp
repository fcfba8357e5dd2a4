// The sample title's graphics scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the scene the finish
// function calls after the files scene, its word copier and the GCM import
// stubs. Its console lines go through the library scene's print_line. The
// guest's sync before the put store is a compiler fence: stores leave an
// x86-64 core in program order.
// The guest instructions and the command list are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00011480(ppu_context* ctx);
void func_00011700(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);
void func_00011EC0(ppu_context* ctx);
void func_00011EE0(ppu_context* ctx);
void func_00011F00(ppu_context* ctx);

// 0x11480 graphics scene: 2 MiB of user memory, the GCM start-up on its first
// MiB, the second mapped for the RSX with the vertex data, the fragment program
// and a sub-buffer; the command list copied into the ring and relocated, put
// advanced, get and the label polled; the report through print_line.
void func_00011480(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-160(r1)
        const uint64_t ea = ctx->gpr[1] - 160;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 104), ctx->gpr[25]);  // std r25,104(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112), ctx->gpr[26]);  // std r26,112(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120), ctx->gpr[27]);  // std r27,120(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 128), ctx->gpr[28]);  // std r28,128(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 136), ctx->gpr[29]);  // std r29,136(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 144), ctx->gpr[30]);  // std r30,144(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 152), ctx->gpr[31]);  // std r31,152(r1)
    ctx->gpr[31] = 0x20000;                                                     // lis r31,2
    // 2 MiB of user memory in 1 MiB pages (348): the IO area, then the vertex memory
    ctx->gpr[3] = 0x200000;                                                     // lis r3,0x20
    ctx->gpr[4] = 1024;                                                         // li r4,0x400
    ctx->gpr[5] = ctx->gpr[31] + 0x1480;                                        // addi r5,r31,0x1480
    ctx->gpr[11] = 348;                                                         // li r11,348
    lv2_syscall(ctx);                                                           // sc
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[3]), 0);              // cmpwi r3,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00011680;                             // bne 0x11680
    ctx->gpr[30] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1480)); // lwz r30,0x1480(r31)
    // _cellGcmInitBody(&context, a 64 KiB ring, the 1 MiB IO area at the memory's start)
    ctx->gpr[3] = ctx->gpr[31] + 0x1484;                                        // addi r3,r31,0x1484
    ctx->gpr[4] = 0x10000;                                                      // lis r4,1
    ctx->gpr[5] = 0x100000;                                                     // lis r5,0x10
    ctx->gpr[6] = ctx->gpr[30];                                                 // mr r6,r30
    ctx->lr = 0x114E0;                                                          // bl 0x11EC0 (_cellGcmInitBody)
    func_00011EC0(ctx);
    ppu_drain(ctx);
    ctx->gpr[29] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1484)); // lwz r29,0x1484(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[29]), 0);             // cmpwi r29,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_00011680;                                // beq 0x11680
    // cellGcmMapMainMemory of the second MiB; the vertex data, the fragment program and the sub-buffer copied there
    ctx->gpr[28] = 0x100000;                                                    // lis r28,0x10
    ctx->gpr[28] = ctx->gpr[28] + ctx->gpr[30];                                 // add r28,r28,r30
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = 0x100000;                                                     // lis r4,0x10
    ctx->gpr[5] = ctx->gpr[31] + 0x1488;                                        // addi r5,r31,0x1488
    ctx->lr = 0x11504;                                                          // bl 0x11EE0 (cellGcmMapMainMemory)
    func_00011EE0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x148C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x148C(r31)
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = ctx->gpr[31] + 0x1640;                                        // addi r4,r31,0x1640
    ctx->gpr[5] = 28;                                                           // li r5,28
    ctx->lr = 0x11518;                                                          // bl 0x11700 (copy_words)
    func_00011700(ctx);
    ppu_drain(ctx);
    // the control register
    ctx->lr = 0x1151C;                                                          // bl 0x11F00 (cellGcmGetControlRegister)
    func_00011F00(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1490), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x1490(r31)
    ctx->gpr[27] = ctx->gpr[3];                                                 // mr r27,r3
    // the command list at the context's current pointer
    ctx->gpr[26] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 8));   // lwz r26,8(r29)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1494), static_cast<uint32_t>(ctx->gpr[26])); // stw r26,0x1494(r31)
    ctx->gpr[3] = ctx->gpr[26];                                                 // mr r3,r26
    ctx->gpr[4] = ctx->gpr[31] + 0x1500;                                        // addi r4,r31,0x1500
    ctx->gpr[5] = 75;                                                           // li r5,75
    ctx->lr = 0x1153C;                                                          // bl 0x11700 (copy_words)
    func_00011700(ctx);
    ppu_drain(ctx);
    // relocated: the vertex memory's IO offset added to the words that name it, the ring's IO offset to the jump
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1488)); // lwz r8,0x1488(r31)
    ctx->gpr[9] = ctx->gpr[31] + 0x14C0;                                        // addi r9,r31,0x14C0
    ctx->gpr[10] = 4;                                                           // li r10,4
    ctx->ctr = ctx->gpr[10];                                                    // mtctr r10
loc_0001154C:
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9]));        // lwz r10,0(r9)
    ctx->gpr[11] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + ctx->gpr[10])); // lwzx r11,r26,r10
    ctx->gpr[11] = ctx->gpr[11] + ctx->gpr[8];                                  // add r11,r11,r8
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + ctx->gpr[10]), static_cast<uint32_t>(ctx->gpr[11])); // stwx r11,r26,r10
    ctx->gpr[9] = ctx->gpr[9] + 4;                                              // addi r9,r9,4
    if (--ctx->ctr != 0) goto loc_0001154C;                                     // bdnz 0x1154C
    ctx->gpr[8] = ctx->gpr[26] - ctx->gpr[30];                                  // subf r8,r30,r26
    ctx->gpr[11] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 264)); // lwz r11,264(r26)
    ctx->gpr[11] = ctx->gpr[11] + ctx->gpr[8];                                  // add r11,r11,r8
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 264), static_cast<uint32_t>(ctx->gpr[11])); // stw r11,264(r26)
    // current moved past the commands; put = its IO offset, written after a sync
    ctx->gpr[9] = ctx->gpr[26] + 300;                                           // addi r9,r26,300
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 8), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,8(r29)
    ctx->gpr[9] = ctx->gpr[9] - ctx->gpr[30];                                   // subf r9,r30,r9
    std::atomic_signal_fence(std::memory_order_seq_cst);                        // sync
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[27]), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0(r27)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1498), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x1498(r31)
    // wait until get equals put and the label holds the released value (1000 polls, 2 ms apart: sys_timer_usleep)
    ctx->gpr[25] = 1000;                                                        // li r25,1000
loc_00011590:
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[27] + 4));    // lwz r9,4(r27)
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[27]));       // lwz r10,0(r27)
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[9]), static_cast<uint32_t>(ctx->gpr[10])); // cmplw r9,r10
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_000115B0;                             // bne 0x115B0
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[27] - 0x1EC0)); // lwz r10,-0x1EC0(r27)
    ctx->gpr[11] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 296)); // lwz r11,296(r26)
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[10]), static_cast<uint32_t>(ctx->gpr[11])); // cmplw r10,r11
    if (ctx->cr & PPU_CR0_EQ) goto loc_000115C8;                                // beq 0x115C8
loc_000115B0:
    ctx->gpr[3] = 2000;                                                         // li r3,2000
    ctx->gpr[11] = 141;                                                         // li r11,141
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[25] = ctx->gpr[25] - 1;                                            // addi r25,r25,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[25]), 0);             // cmpwi r25,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00011590;                             // bne 0x11590
loc_000115C8:
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[27] + 4));    // lwz r9,4(r27)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x149C), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x149C(r31)
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[27] - 0x1EC0)); // lwz r10,-0x1EC0(r27)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x14A0), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x14A0(r31)
    // the report: the ring, the mapping, what the commands hold, get, put and the label
    ctx->gpr[3] = ctx->gpr[31] + 0x16FA;                                        // addi r3,r31,0x16FA
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29]));        // lwz r4,0(r29)
    ctx->gpr[5] = ctx->gpr[4] - ctx->gpr[30];                                   // subf r5,r30,r4
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 4));    // lwz r6,4(r29)
    ctx->gpr[7] = ctx->gpr[27];                                                 // mr r7,r27
    ctx->lr = 0x115F0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x176B;                                        // addi r3,r31,0x176B
    ctx->gpr[4] = ctx->gpr[28];                                                 // mr r4,r28
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1488)); // lwz r5,0x1488(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x148C)); // lwz r6,0x148C(r31)
    ctx->lr = 0x11604;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x17BA;                                        // addi r3,r31,0x17BA
    ctx->gpr[4] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 4));    // lhz r4,4(r26)
    ctx->gpr[5] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 8));    // lhz r5,8(r26)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 20));   // lwz r6,20(r26)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 72));   // lwz r7,72(r26)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 80));   // lwz r8,80(r26)
    ctx->lr = 0x11620;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x1824;                                        // addi r3,r31,0x1824
    ctx->gpr[4] = 2;                                                            // li r4,2
    ctx->gpr[5] = 2;                                                            // li r5,2
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 192));  // lwz r6,192(r26)
    ctx->gpr[6] = ctx->gpr[6] & 0xFFFFFFFCu;                                    // rlwinm r6,r6,0,0,29
    ctx->gpr[7] = 3;                                                            // li r7,3
    ctx->lr = 0x1163C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x18B3;                                        // addi r3,r31,0x18B3
    ctx->gpr[4] = 3;                                                            // li r4,3
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 280));  // lwz r5,280(r26)
    ctx->gpr[5] = ctx->gpr[5] & 0xFFFFFFFCu;                                    // rlwinm r5,r5,0,0,29
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 296));  // lwz r6,296(r26)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 288));  // lwz r7,288(r26)
    ctx->gpr[7] = static_cast<uint32_t>(ctx->gpr[7]) >> 4;                      // rlwinm r7,r7,28,4,31
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1498)); // lwz r8,0x1498(r31)
    ctx->lr = 0x11660;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x192D;                                        // addi r3,r31,0x192D
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x149C)); // lwz r4,0x149C(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1498)); // lwz r5,0x1498(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 288));  // lwz r6,288(r26)
    ctx->gpr[6] = static_cast<uint32_t>(ctx->gpr[6]) >> 4;                      // rlwinm r6,r6,28,4,31
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x14A0)); // lwz r7,0x14A0(r31)
    ctx->lr = 0x1167C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    goto loc_00011688;                                                          // b 0x11688
loc_00011680:
    ctx->gpr[3] = ctx->gpr[31] + 0x16C0;                                        // addi r3,r31,0x16C0
    ctx->lr = 0x11688;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
loc_00011688:
    ctx->gpr[25] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 104));  // ld r25,104(r1)
    ctx->gpr[26] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112));  // ld r26,112(r1)
    ctx->gpr[27] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r27,120(r1)
    ctx->gpr[28] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 128));  // ld r28,128(r1)
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 136));  // ld r29,136(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 144));  // ld r30,144(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 152));  // ld r31,152(r1)
    ctx->gpr[1] = ctx->gpr[1] + 160;                                            // addi r1,r1,160
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x11700 copy_words(r3 = to, r4 = from, r5 = count, at least 1)
void func_00011700(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->ctr = ctx->gpr[5];                                                     // mtctr r5
    ctx->gpr[3] = ctx->gpr[3] - 4;                                              // addi r3,r3,-4
    ctx->gpr[4] = ctx->gpr[4] - 4;                                              // addi r4,r4,-4
loc_0001170C:
    {                                                                           // lwzu r6,4(r4)
        const uint64_t ea = ctx->gpr[4] + 4;
        ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ea));
        ctx->gpr[4] = ea;
    }
    {                                                                           // stwu r6,4(r3)
        const uint64_t ea = ctx->gpr[3] + 4;
        vm_write32_mm(mm, static_cast<uint32_t>(ea), static_cast<uint32_t>(ctx->gpr[6]));
        ctx->gpr[3] = ea;
    }
    if (--ctx->ctr != 0) goto loc_0001170C;                                     // bdnz 0x1170C
}                                                                               // blr

// Import stubs: each tail-calls the firmware-import dispatcher with its NID.
void func_00011EC0(ppu_context* ctx) { ps3_hle_call(0x15BAE46B, ctx); } // _cellGcmInitBody
void func_00011EE0(ppu_context* ctx) { ps3_hle_call(0xA114EC67, ctx); } // cellGcmMapMainMemory
void func_00011F00(ppu_context* ctx) { ps3_hle_call(0xA547ADDE, ctx); } // cellGcmGetControlRegister
