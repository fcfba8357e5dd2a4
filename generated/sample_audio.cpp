// The sample title's audio scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the scene the finish
// function calls after the pads scene, its word-filling helper and its cellAudio
// import stubs. Its console lines go through the library scene's print_line.
// The guest instructions are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00012C00(ppu_context* ctx);
void func_00012E00(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);
void func_00012F00(ppu_context* ctx);
void func_00012F20(ppu_context* ctx);
void func_00012F40(ppu_context* ctx);
void func_00012F60(ppu_context* ctx);
void func_00012F80(ppu_context* ctx);
void func_00012FA0(ppu_context* ctx);
void func_00012FC0(ppu_context* ctx);

// 0x12C00 audio scene: cellAudioInit, a 2-channel and an 8-channel port filled
// with their patterns, a notify queue, both ports started, 188 notify events
// waited for (100 ms at most each), both ports stopped, cellAudioQuit, two lines.
void func_00012C00(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112), ctx->gpr[30]);  // std r30,112(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120), ctx->gpr[31]);  // std r31,120(r1)
    ctx->gpr[31] = 0x20000;                                                     // lis r31,2
    ctx->lr = 0x12C1C;                                                          // bl 0x12F00 (cellAudioInit)
    func_00012F00(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28A8), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x28A8(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x2880;                                        // addi r3,r31,0x2880
    ctx->gpr[4] = ctx->gpr[31] + 0x28A0;                                        // addi r4,r31,0x28A0
    ctx->lr = 0x12C2C;                                                          // bl 0x12F20 (cellAudioPortOpen)
    func_00012F20(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x2890;                                        // addi r3,r31,0x2890
    ctx->gpr[4] = ctx->gpr[31] + 0x28A4;                                        // addi r4,r31,0x28A4
    ctx->lr = 0x12C38;                                                          // bl 0x12F20 (cellAudioPortOpen)
    func_00012F20(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28A0)); // lwz r3,0x28A0(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x28C8;                                        // addi r4,r31,0x28C8
    ctx->lr = 0x12C44;                                                          // bl 0x12F40 (cellAudioGetPortConfig)
    func_00012F40(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28A4)); // lwz r3,0x28A4(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x28E8;                                        // addi r4,r31,0x28E8
    ctx->lr = 0x12C50;                                                          // bl 0x12F40 (cellAudioGetPortConfig)
    func_00012F40(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28E4)); // lwz r3,0x28E4(r31)
    ctx->gpr[4] = 4096;                                                         // li r4,4096
    ctx->gpr[5] = ctx->gpr[31] + 0x2940;                                        // addi r5,r31,0x2940
    ctx->lr = 0x12C60;                                                          // bl 0x12E00 (fill_words)
    func_00012E00(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2904)); // lwz r3,0x2904(r31)
    ctx->gpr[4] = 16384;                                                        // li r4,16384
    ctx->gpr[5] = ctx->gpr[31] + 0x29C0;                                        // addi r5,r31,0x29C0
    ctx->lr = 0x12C70;                                                          // bl 0x12E00 (fill_words)
    func_00012E00(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x28AC;                                        // addi r3,r31,0x28AC
    ctx->gpr[4] = ctx->gpr[31] + 0x28B0;                                        // addi r4,r31,0x28B0
    ctx->lr = 0x12C7C;                                                          // bl 0x12F60 (cellAudioCreateNotifyEventQueue)
    func_00012F60(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28A0)); // lwz r3,0x28A0(r31)
    ctx->lr = 0x12C84;                                                          // bl 0x12F80 (cellAudioPortStart)
    func_00012F80(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28A4)); // lwz r3,0x28A4(r31)
    ctx->lr = 0x12C8C;                                                          // bl 0x12F80 (cellAudioPortStart)
    func_00012F80(ctx);
    ppu_drain(ctx);
    ctx->gpr[30] = 188;                                                         // li r30,188
loc_00012C90:
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28AC)); // lwz r3,0x28AC(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x2910;                                        // addi r4,r31,0x2910
    ctx->gpr[5] = 0x10000;                                                      // lis r5,1
    ctx->gpr[5] = ctx->gpr[5] | 0x86A0;                                         // ori r5,r5,0x86A0
    ctx->gpr[11] = 130;                                                         // li r11,130
    lv2_syscall(ctx);                                                           // sc
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[3]), 0);              // cmpwi r3,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00012CBC;                             // bne 0x12CBC
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28B8)); // lwz r9,0x28B8(r31)
    ctx->gpr[9] = ctx->gpr[9] + 1;                                              // addi r9,r9,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28B8), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x28B8(r31)
loc_00012CBC:
    ctx->gpr[30] = ctx->gpr[30] - 1;                                            // addi r30,r30,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[30]), 0);             // cmpwi r30,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00012C90;                             // bne 0x12C90
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28A0)); // lwz r3,0x28A0(r31)
    ctx->lr = 0x12CD0;                                                          // bl 0x12FA0 (cellAudioPortStop)
    func_00012FA0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28A4)); // lwz r3,0x28A4(r31)
    ctx->lr = 0x12CD8;                                                          // bl 0x12FA0 (cellAudioPortStop)
    func_00012FA0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28BC), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x28BC(r31)
    ctx->lr = 0x12CE0;                                                          // bl 0x12FC0 (cellAudioQuit)
    func_00012FC0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28C0), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x28C0(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x2A60;                                        // addi r3,r31,0x2A60
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28A8)); // lwz r4,0x28A8(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28A0)); // lwz r5,0x28A0(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28E0)); // lwz r6,0x28E0(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28A4)); // lwz r7,0x28A4(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2900)); // lwz r8,0x2900(r31)
    ctx->lr = 0x12D00;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x2AD4;                                        // addi r3,r31,0x2AD4
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28B8)); // lwz r4,0x28B8(r31)
    ctx->gpr[5] = 188;                                                          // li r5,188
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28BC)); // lwz r6,0x28BC(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28C0)); // lwz r7,0x28C0(r31)
    ctx->lr = 0x12D18;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112));  // ld r30,112(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x12E00 fill_words(r3 = to, r4 = words, r5 = a pattern of 32 words).
void func_00012E00(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[7] = 0;                                                            // li r7,0
loc_00012E04:
    ctx->gpr[8] = static_cast<uint32_t>(ctx->gpr[7]) << 2 & 0x7Cu;              // rlwinm r8,r7,2,25,29
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[5] + ctx->gpr[8])); // lwzx r9,r5,r8
    ctx->gpr[10] = static_cast<uint32_t>(ctx->gpr[7]) << 2 & 0xFFFFFFFCu;       // rlwinm r10,r7,2,0,29
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[3] + ctx->gpr[10]), static_cast<uint32_t>(ctx->gpr[9])); // stwx r9,r3,r10
    ctx->gpr[7] = ctx->gpr[7] + 1;                                              // addi r7,r7,1
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[7]), static_cast<uint32_t>(ctx->gpr[4])); // cmplw r7,r4
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00012E04;                             // bne 0x12E04
}                                                                               // blr

// Import stubs: each tail-calls the firmware-import dispatcher with its NID.
void func_00012F00(ppu_context* ctx) { ps3_hle_call(0x0B168F92, ctx); } // cellAudioInit
void func_00012F20(ppu_context* ctx) { ps3_hle_call(0xCD7BC431, ctx); } // cellAudioPortOpen
void func_00012F40(ppu_context* ctx) { ps3_hle_call(0x74A66AF0, ctx); } // cellAudioGetPortConfig
void func_00012F60(ppu_context* ctx) { ps3_hle_call(0x04AF134E, ctx); } // cellAudioCreateNotifyEventQueue
void func_00012F80(ppu_context* ctx) { ps3_hle_call(0x89BE28F2, ctx); } // cellAudioPortStart
void func_00012FA0(ppu_context* ctx) { ps3_hle_call(0x5B1E2C73, ctx); } // cellAudioPortStop
void func_00012FC0(ppu_context* ctx) { ps3_hle_call(0xCA5AC370, ctx); } // cellAudioQuit
