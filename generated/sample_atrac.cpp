// The sample title's audio-decoding scene and its AC-3 part, translated by hand
// in the shape of generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the
// two functions the finish function calls after the audio scene, the decoder's
// callback and their import stubs. Their console lines go through the library
// scene's print_line. The guest instructions are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00017000(ppu_context* ctx);
void func_00017600(ppu_context* ctx);
void func_00017700(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);
void func_00017800(ppu_context* ctx);
void func_00017820(ppu_context* ctx);
void func_00017840(ppu_context* ctx);
void func_00017860(ppu_context* ctx);
void func_00017880(ppu_context* ctx);
void func_000178A0(ppu_context* ctx);
void func_000178C0(ppu_context* ctx);
void func_00017400(ppu_context* ctx);
void func_00017420(ppu_context* ctx);
void func_00017440(ppu_context* ctx);
void func_00017460(ppu_context* ctx);
void func_00017480(ppu_context* ctx);
void func_000174A0(ppu_context* ctx);
void func_000174C0(ppu_context* ctx);
void func_000174E0(ppu_context* ctx);
void func_00017500(ppu_context* ctx);
void func_00017520(ppu_context* ctx);
void func_00017540(ppu_context* ctx);
void func_00017560(ppu_context* ctx);
void func_00017580(ppu_context* ctx);

// 0x17000 audio-decoding scene: the ATRAC3plus file read into a heap block,
// set, its decoder made, its channels, sound and loop information read with one
// loop asked for; Decode until it refuses, 32 calls at most (samples, calls and
// rewinds counted); the
// decoder deleted; the file's GUID spoilt and set again, refused; four lines.
void func_00017000(ppu_context* ctx)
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
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112), ctx->gpr[30]);  // std r30,112(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 104), ctx->gpr[29]);  // std r29,104(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 96), ctx->gpr[28]);   // std r28,96(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 88), ctx->gpr[27]);   // std r27,88(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 80), ctx->gpr[26]);   // std r26,80(r1)
    ctx->gpr[31] = 0x20000;                                                     // lis r31,2
    ctx->gpr[3] = 0x6000;                                                       // li r3,0x6000
    ctx->lr = 0x17030;                                                          // bl 0x17400 (_sys_malloc)
    func_00017400(ctx);
    ppu_drain(ctx);
    ctx->gpr[30] = ctx->gpr[3];                                                 // mr r30,r3
    // the file read whole into the heap block
    ctx->gpr[3] = ctx->gpr[31] + 0x68C0;                                        // addi r3,r31,0x68C0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = ctx->gpr[31] + 0x6820;                                        // addi r5,r31,0x6820
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->lr = 0x1704C;                                                          // bl 0x17420 (cellFsOpen)
    func_00017420(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6820)); // lwz r3,0x6820(r31)
    ctx->gpr[4] = ctx->gpr[30];                                                 // mr r4,r30
    ctx->gpr[5] = 0x2000;                                                       // li r5,0x2000
    ctx->gpr[6] = ctx->gpr[31] + 0x6828;                                        // addi r6,r31,0x6828
    ctx->lr = 0x17060;                                                          // bl 0x17440 (cellFsRead)
    func_00017440(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6820)); // lwz r3,0x6820(r31)
    ctx->lr = 0x17068;                                                          // bl 0x17460 (cellFsClose)
    func_00017460(ctx);
    ppu_drain(ctx);
    // the track set, its decoder made, its sound and loop information read, one loop asked for
    ctx->gpr[3] = ctx->gpr[31] + 0x6800;                                        // addi r3,r31,0x6800
    ctx->gpr[4] = ctx->gpr[30];                                                 // mr r4,r30
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x682C)); // lwz r5,0x682C(r31)
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = ctx->gpr[31] + 0x6830;                                        // addi r7,r31,0x6830
    ctx->lr = 0x17080;                                                          // bl 0x17480 (cellAtracSetDataAndGetMemSize)
    func_00017480(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6834), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x6834(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x6800;                                        // addi r3,r31,0x6800
    ctx->lr = 0x1708C;                                                          // bl 0x174A0 (cellAtracCreateDecoder)
    func_000174A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6838), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x6838(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x6800;                                        // addi r3,r31,0x6800
    ctx->gpr[4] = ctx->gpr[31] + 0x6874;                                        // addi r4,r31,0x6874
    ctx->lr = 0x1709C;                                                          // bl 0x174C0 (cellAtracGetChannel)
    func_000174C0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x6800;                                        // addi r3,r31,0x6800
    ctx->gpr[4] = ctx->gpr[31] + 0x683C;                                        // addi r4,r31,0x683C
    ctx->gpr[5] = ctx->gpr[31] + 0x6840;                                        // addi r5,r31,0x6840
    ctx->gpr[6] = ctx->gpr[31] + 0x6844;                                        // addi r6,r31,0x6844
    ctx->lr = 0x170B0;                                                          // bl 0x174E0 (cellAtracGetSoundInfo)
    func_000174E0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x6800;                                        // addi r3,r31,0x6800
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->lr = 0x170BC;                                                          // bl 0x17500 (cellAtracSetLoopNum)
    func_00017500(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x6800;                                        // addi r3,r31,0x6800
    ctx->gpr[4] = ctx->gpr[31] + 0x6848;                                        // addi r4,r31,0x6848
    ctx->gpr[5] = ctx->gpr[31] + 0x684C;                                        // addi r5,r31,0x684C
    ctx->lr = 0x170CC;                                                          // bl 0x17520 (cellAtracGetLoopInfo)
    func_00017520(ctx);
    ppu_drain(ctx);
    // Decode until it refuses (32 calls at most): r29 samples, r28 calls, r27 rewinds, r26 the last position
    ctx->gpr[29] = 0;                                                           // li r29,0
    ctx->gpr[28] = 0;                                                           // li r28,0
    ctx->gpr[27] = 0;                                                           // li r27,0
    ctx->gpr[26] = 0;                                                           // li r26,0
loc_000170DC:
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[28]), 32);            // cmpwi r28,32
    if (!(ctx->cr & PPU_CR0_LT)) goto loc_00017134;                             // bge 0x17134
    ctx->gpr[3] = ctx->gpr[31] + 0x6800;                                        // addi r3,r31,0x6800
    ctx->gpr[4] = ctx->gpr[30] + 0x2000;                                        // addi r4,r30,0x2000
    ctx->gpr[5] = ctx->gpr[31] + 0x6850;                                        // addi r5,r31,0x6850
    ctx->gpr[6] = ctx->gpr[31] + 0x6854;                                        // addi r6,r31,0x6854
    ctx->gpr[7] = ctx->gpr[31] + 0x6858;                                        // addi r7,r31,0x6858
    ctx->lr = 0x170FC;                                                          // bl 0x17540 (cellAtracDecode)
    func_00017540(ctx);
    ppu_drain(ctx);
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[3]), 0);              // cmpwi r3,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00017134;                             // bne 0x17134
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6850)); // lwz r9,0x6850(r31)
    ctx->gpr[29] = ctx->gpr[29] + ctx->gpr[9];                                  // add r29,r29,r9
    ctx->gpr[28] = ctx->gpr[28] + 1;                                            // addi r28,r28,1
    ctx->gpr[3] = ctx->gpr[31] + 0x6800;                                        // addi r3,r31,0x6800
    ctx->gpr[4] = ctx->gpr[31] + 0x685C;                                        // addi r4,r31,0x685C
    ctx->lr = 0x1711C;                                                          // bl 0x17560 (cellAtracGetNextDecodePosition)
    func_00017560(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x685C)); // lwz r9,0x685C(r31)
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[9]), static_cast<uint32_t>(ctx->gpr[26])); // cmplw r9,r26
    if (!(ctx->cr & PPU_CR0_LT)) goto loc_0001712C;                             // bge 0x1712C
    ctx->gpr[27] = ctx->gpr[27] + 1;                                            // addi r27,r27,1
loc_0001712C:
    ctx->gpr[26] = ctx->gpr[9];                                                 // mr r26,r9
    goto loc_000170DC;                                                          // b 0x170DC
loc_00017134:
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6860), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x6860(r31)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6864), static_cast<uint32_t>(ctx->gpr[29])); // stw r29,0x6864(r31)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6868), static_cast<uint32_t>(ctx->gpr[28])); // stw r28,0x6868(r31)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x686C), static_cast<uint32_t>(ctx->gpr[27])); // stw r27,0x686C(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x6800;                                        // addi r3,r31,0x6800
    ctx->lr = 0x1714C;                                                          // bl 0x17580 (cellAtracDeleteDecoder)
    func_00017580(ctx);
    ppu_drain(ctx);
    // the file's GUID spoilt in place and set again under a second handle
    ctx->gpr[9] = 0;                                                            // li r9,0
    vm_write8_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x2C), static_cast<uint8_t>(ctx->gpr[9])); // stb r9,0x2C(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x6810;                                        // addi r3,r31,0x6810
    ctx->gpr[4] = ctx->gpr[30];                                                 // mr r4,r30
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x682C)); // lwz r5,0x682C(r31)
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = ctx->gpr[31] + 0x6830;                                        // addi r7,r31,0x6830
    ctx->lr = 0x1716C;                                                          // bl 0x17480 (cellAtracSetDataAndGetMemSize)
    func_00017480(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6870), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x6870(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x68EB;                                        // addi r3,r31,0x68EB
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x682C)); // lwz r4,0x682C(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6834)); // lwz r5,0x6834(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6830)); // lwz r6,0x6830(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6838)); // lwz r7,0x6838(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6874)); // lwz r8,0x6874(r31)
    ctx->lr = 0x1718C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x695A;                                        // addi r3,r31,0x695A
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x683C)); // lwz r4,0x683C(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6840)); // lwz r5,0x6840(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6844)); // lwz r6,0x6844(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6848)); // lwz r7,0x6848(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x684C)); // lwz r8,0x684C(r31)
    ctx->lr = 0x171A8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x69B9;                                        // addi r3,r31,0x69B9
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6864)); // lwz r4,0x6864(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6868)); // lwz r5,0x6868(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x686C)); // lwz r6,0x686C(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6860)); // lwz r7,0x6860(r31)
    ctx->lr = 0x171C0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x6A2F;                                        // addi r3,r31,0x6A2F
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6870)); // lwz r4,0x6870(r31)
    ctx->lr = 0x171CC;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[26] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 80));   // ld r26,80(r1)
    ctx->gpr[27] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 88));   // ld r27,88(r1)
    ctx->gpr[28] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 96));   // ld r28,96(r1)
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 104));  // ld r29,104(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112));  // ld r30,112(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x17600 its AC-3 part: a decoder opened with the callback below, a sequence
// started, one 5.1 AU decoded, the PCM item taken and its size read, the PCM
// taken, the sequence ended and the decoder closed; two lines.
void func_00017600(ppu_context* ctx)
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
    ctx->gpr[3] = ctx->gpr[31] + 0x6A80;                                        // addi r3,r31,0x6A80
    ctx->gpr[4] = ctx->gpr[31] + 0x6B10;                                        // addi r4,r31,0x6B10
    ctx->gpr[5] = ctx->gpr[31] + 0x6A98;                                        // addi r5,r31,0x6A98
    ctx->gpr[6] = ctx->gpr[31] + 0x6AA0;                                        // addi r6,r31,0x6AA0
    ctx->lr = 0x17628;                                                          // bl 0x17800 (cellAdecOpen)
    func_00017800(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6AA4), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x6AA4(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6AA0)); // lwz r3,0x6AA0(r31)
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->lr = 0x17638;                                                          // bl 0x17820 (cellAdecStartSeq)
    func_00017820(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6AA0)); // lwz r3,0x6AA0(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x6AE0;                                        // addi r4,r31,0x6AE0
    ctx->lr = 0x17644;                                                          // bl 0x17840 (cellAdecDecodeAu)
    func_00017840(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6AA0)); // lwz r3,0x6AA0(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x6AA8;                                        // addi r4,r31,0x6AA8
    ctx->lr = 0x17650;                                                          // bl 0x17860 (cellAdecGetPcmItem)
    func_00017860(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6ACC), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x6ACC(r31)
    // the item's PCM size
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6AA8)); // lwz r9,0x6AA8(r31)
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0xC));  // lwz r10,0xC(r9)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6AAC), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x6AAC(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6AA0)); // lwz r3,0x6AA0(r31)
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->lr = 0x1766C;                                                          // bl 0x17880 (cellAdecGetPcm)
    func_00017880(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6AD0), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x6AD0(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6AA0)); // lwz r3,0x6AA0(r31)
    ctx->lr = 0x17678;                                                          // bl 0x178A0 (cellAdecEndSeq)
    func_000178A0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6AA0)); // lwz r3,0x6AA0(r31)
    ctx->lr = 0x17680;                                                          // bl 0x178C0 (cellAdecClose)
    func_000178C0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x6B80;                                        // addi r3,r31,0x6B80
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6AA4)); // lwz r4,0x6AA4(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6AC8)); // lwz r5,0x6AC8(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6AB0)); // lwz r6,0x6AB0(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6AB4)); // lwz r7,0x6AB4(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6AB8)); // lwz r8,0x6AB8(r31)
    ctx->lr = 0x1769C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x6BEC;                                        // addi r3,r31,0x6BEC
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6ACC)); // lwz r4,0x6ACC(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6AAC)); // lwz r5,0x6AAC(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6AD0)); // lwz r6,0x6AD0(r31)
    ctx->lr = 0x176B0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x17700 the decoder's callback(r3 = handle, r4 = message, r5 = data, r6 = arg):
// the message recorded in turn, six at most; answers 0.
void func_00017700(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[9] = 0x20000;                                                      // lis r9,2
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x6AC8)); // lwz r10,0x6AC8(r9)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[10]), 6);             // cmpwi r10,6
    if (!(ctx->cr & PPU_CR0_LT)) goto loc_00017724;                             // bge 0x17724
    ctx->gpr[11] = static_cast<uint64_t>(static_cast<int64_t>(ctx->gpr[10]) * 4); // mulli r11,r10,4
    ctx->gpr[11] = ctx->gpr[11] + ctx->gpr[9];                                  // add r11,r11,r9
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[11] + 0x6AB0), static_cast<uint32_t>(ctx->gpr[4])); // stw r4,0x6AB0(r11)
    ctx->gpr[10] = ctx->gpr[10] + 1;                                            // addi r10,r10,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x6AC8), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x6AC8(r9)
loc_00017724:
    ctx->gpr[3] = 0;                                                            // li r3,0
}                                                                               // blr

// Import stubs: each tail-calls the firmware-import dispatcher with its NID.
void func_00017400(ppu_context* ctx) { ps3_hle_call(0xBDB18F83, ctx); } // _sys_malloc
void func_00017420(ppu_context* ctx) { ps3_hle_call(0x718BF5F8, ctx); } // cellFsOpen
void func_00017440(ppu_context* ctx) { ps3_hle_call(0x4D5FF8E2, ctx); } // cellFsRead
void func_00017460(ppu_context* ctx) { ps3_hle_call(0x2CB51F0D, ctx); } // cellFsClose
void func_00017480(ppu_context* ctx) { ps3_hle_call(0x66AFC68E, ctx); } // cellAtracSetDataAndGetMemSize
void func_000174A0(ppu_context* ctx) { ps3_hle_call(0xFA293E88, ctx); } // cellAtracCreateDecoder
void func_000174C0(ppu_context* ctx) { ps3_hle_call(0x0F9667B6, ctx); } // cellAtracGetChannel
void func_000174E0(ppu_context* ctx) { ps3_hle_call(0xCF01D5D4, ctx); } // cellAtracGetSoundInfo
void func_00017500(ppu_context* ctx) { ps3_hle_call(0x78BA5C41, ctx); } // cellAtracSetLoopNum
void func_00017520(ppu_context* ctx) { ps3_hle_call(0xAB6B6DBF, ctx); } // cellAtracGetLoopInfo
void func_00017540(ppu_context* ctx) { ps3_hle_call(0x8EB0E65F, ctx); } // cellAtracDecode
void func_00017560(ppu_context* ctx) { ps3_hle_call(0x7B22E672, ctx); } // cellAtracGetNextDecodePosition
void func_00017580(ppu_context* ctx) { ps3_hle_call(0x761CB9BE, ctx); } // cellAtracDeleteDecoder
void func_00017800(ppu_context* ctx) { ps3_hle_call(0xD00A6988, ctx); } // cellAdecOpen
void func_00017820(ppu_context* ctx) { ps3_hle_call(0x487B613E, ctx); } // cellAdecStartSeq
void func_00017840(ppu_context* ctx) { ps3_hle_call(0x1529E506, ctx); } // cellAdecDecodeAu
void func_00017860(ppu_context* ctx) { ps3_hle_call(0xBD75F78B, ctx); } // cellAdecGetPcmItem
void func_00017880(ppu_context* ctx) { ps3_hle_call(0x97FF2AF1, ctx); } // cellAdecGetPcm
void func_000178A0(ppu_context* ctx) { ps3_hle_call(0xE2EA549B, ctx); } // cellAdecEndSeq
void func_000178C0(ppu_context* ctx) { ps3_hle_call(0x847D2380, ctx); } // cellAdecClose
