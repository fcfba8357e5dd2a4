// The sample title's movie scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the function the
// finish function calls after the audio-decoding scenes, its four callbacks and
// its import stubs. The heap block and cellFs calls go through the library and
// files scenes' stubs, the console lines through their print_line.
// The guest instructions and the scene's data are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00014E00(ppu_context* ctx);
void func_00015140(ppu_context* ctx);
void func_00015160(ppu_context* ctx);
void func_00015180(ppu_context* ctx);
void func_000151A0(ppu_context* ctx);
// generated/sample_library.cpp: print_line and the heap's stub; generated/sample_files.cpp: cellFs's
void func_00011000(ppu_context* ctx);
void func_00011C00(ppu_context* ctx);
void func_00011DE0(ppu_context* ctx);
void func_00011E00(ppu_context* ctx);
void func_00011E40(ppu_context* ctx);
void func_00015200(ppu_context* ctx);
void func_00015220(ppu_context* ctx);
void func_00015240(ppu_context* ctx);
void func_00015260(ppu_context* ctx);
void func_00015280(ppu_context* ctx);
void func_000152A0(ppu_context* ctx);
void func_000152C0(ppu_context* ctx);
void func_000152E0(ppu_context* ctx);
void func_00015300(ppu_context* ctx);
void func_00015320(ppu_context* ctx);
void func_00015340(ppu_context* ctx);
void func_00015360(ppu_context* ctx);
void func_00015380(ppu_context* ctx);
void func_000153A0(ppu_context* ctx);
void func_000153C0(ppu_context* ctx);
void func_000153E0(ppu_context* ctx);
void func_00015400(ppu_context* ctx);
void func_00015420(ppu_context* ctx);
void func_00015440(ppu_context* ctx);
void func_00015460(ppu_context* ctx);
void func_00015480(ppu_context* ctx);
void func_000154A0(ppu_context* ctx);
void func_000154C0(ppu_context* ctx);
void func_000154E0(ppu_context* ctx);
void func_00015500(ppu_context* ctx);
void func_00015520(ppu_context* ctx);
void func_00015540(ppu_context* ctx);
void func_00015560(ppu_context* ctx);
void func_00015580(ppu_context* ctx);
void func_000155A0(ppu_context* ctx);
void func_000155C0(ppu_context* ctx);
void func_000155E0(ppu_context* ctx);

// 0x14E00 movie scene: the generator's PAMF file read into a heap block; the reader's
// streams, the AVC stream's information and the EP count; a demuxer with both
// streams enabled and a video decoder; for each EP entry its chunk through the
// demuxer and the video AU into an RGBA picture; EndSeq, a Vpost Exec, then
// a movie player booted, opened, started, stopped and closed; seven lines
// through print_line, and one from the player's callback per event.
void func_00014E00(ppu_context* ctx)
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
    ctx->gpr[31] = 0x20000;                                                     // lis r31,2
    ctx->gpr[3] = 0x4000;                                                       // li r3,0x4000
    ctx->lr = 0x14E24;                                                          // bl 0x11C00 (_sys_malloc)
    func_00011C00(ctx);
    ppu_drain(ctx);
    ctx->gpr[30] = ctx->gpr[3];                                                 // mr r30,r3
    // the movie file read whole into the heap block
    ctx->gpr[3] = ctx->gpr[31] + 0x49CA;                                        // addi r3,r31,0x49CA
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = ctx->gpr[31] + 0x4810;                                        // addi r5,r31,0x4810
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->lr = 0x14E40;                                                          // bl 0x11DE0 (cellFsOpen)
    func_00011DE0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4810)); // lwz r3,0x4810(r31)
    ctx->gpr[4] = ctx->gpr[30];                                                 // mr r4,r30
    ctx->gpr[5] = 0x1000;                                                       // li r5,0x1000
    ctx->gpr[6] = ctx->gpr[31] + 0x4818;                                        // addi r6,r31,0x4818
    ctx->lr = 0x14E54;                                                          // bl 0x11E00 (cellFsRead)
    func_00011E00(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4810)); // lwz r3,0x4810(r31)
    ctx->lr = 0x14E5C;                                                          // bl 0x11E40 (cellFsClose)
    func_00011E40(ctx);
    ppu_drain(ctx);
    // the reader: the streams, the AVC stream's information, the EP entries
    ctx->gpr[3] = ctx->gpr[31] + 0x4800;                                        // addi r3,r31,0x4800
    ctx->gpr[4] = ctx->gpr[30];                                                 // mr r4,r30
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x481C)); // lwz r5,0x481C(r31)
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x14E70;                                                          // bl 0x15200 (cellPamfReaderInitialize)
    func_00015200(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4820), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x4820(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x4800;                                        // addi r3,r31,0x4800
    ctx->lr = 0x14E7C;                                                          // bl 0x15220 (cellPamfReaderGetNumberOfStreams)
    func_00015220(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4824), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x4824(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x4800;                                        // addi r3,r31,0x4800
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x14E90;                                                          // bl 0x15240 (cellPamfReaderSetStreamWithType)
    func_00015240(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x4800;                                        // addi r3,r31,0x4800
    ctx->gpr[4] = ctx->gpr[31] + 0x4830;                                        // addi r4,r31,0x4830
    ctx->gpr[5] = 18;                                                           // li r5,18
    ctx->lr = 0x14EA0;                                                          // bl 0x15260 (cellPamfReaderGetStreamInfo)
    func_00015260(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x4800;                                        // addi r3,r31,0x4800
    ctx->gpr[4] = ctx->gpr[31] + 0x4828;                                        // addi r4,r31,0x4828
    ctx->lr = 0x14EAC;                                                          // bl 0x15280 (cellPamfReaderGetNumberOfEp)
    func_00015280(ctx);
    ppu_drain(ctx);
    // a demuxer with both streams enabled, a video decoder
    ctx->gpr[3] = ctx->gpr[31] + 0x4850;                                        // addi r3,r31,0x4850
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = ctx->gpr[31] + 0x4918;                                        // addi r5,r31,0x4918
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = ctx->gpr[31] + 0x4854;                                        // addi r7,r31,0x4854
    ctx->lr = 0x14EC4;                                                          // bl 0x152C0 (cellDmuxOpen)
    func_000152C0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4854)); // lwz r3,0x4854(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x4858;                                        // addi r4,r31,0x4858
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = ctx->gpr[31] + 0x4910;                                        // addi r6,r31,0x4910
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->gpr[8] = ctx->gpr[31] + 0x4868;                                        // addi r8,r31,0x4868
    ctx->lr = 0x14EE0;                                                          // bl 0x152E0 (cellDmuxEnableEs)
    func_000152E0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4854)); // lwz r3,0x4854(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x4860;                                        // addi r4,r31,0x4860
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = ctx->gpr[31] + 0x4910;                                        // addi r6,r31,0x4910
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->gpr[8] = ctx->gpr[31] + 0x486C;                                        // addi r8,r31,0x486C
    ctx->lr = 0x14EFC;                                                          // bl 0x152E0 (cellDmuxEnableEs)
    func_000152E0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x4874;                                        // addi r3,r31,0x4874
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = ctx->gpr[31] + 0x4878;                                        // addi r5,r31,0x4878
    ctx->gpr[6] = ctx->gpr[31] + 0x4880;                                        // addi r6,r31,0x4880
    ctx->lr = 0x14F10;                                                          // bl 0x15380 (cellVdecOpen)
    func_00015380(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4880)); // lwz r3,0x4880(r31)
    ctx->lr = 0x14F18;                                                          // bl 0x153A0 (cellVdecStartSeq)
    func_000153A0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x49F5;                                        // addi r3,r31,0x49F5
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x481C)); // lwz r4,0x481C(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4820)); // lwz r5,0x4820(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4824)); // lwz r6,0x4824(r31)
    ctx->gpr[7] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4832)); // lhz r7,0x4832(r31)
    ctx->gpr[8] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4834)); // lhz r8,0x4834(r31)
    ctx->lr = 0x14F34;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x4A5B;                                        // addi r3,r31,0x4A5B
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4828)); // lwz r4,0x4828(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4868)); // lwz r5,0x4868(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x486C)); // lwz r6,0x486C(r31)
    ctx->lr = 0x14F48;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // each EP entry's chunk through the demuxer, its video AU through the decoder: r29 the entry
    ctx->gpr[29] = 0;                                                           // li r29,0
loc_00014F4C:
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4828)); // lwz r9,0x4828(r31)
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[29]), static_cast<uint32_t>(ctx->gpr[9])); // cmplw r29,r9
    if (!(ctx->cr & PPU_CR0_LT)) goto loc_00014FF4;                             // bge 0x14FF4
    ctx->gpr[3] = ctx->gpr[31] + 0x4800;                                        // addi r3,r31,0x4800
    ctx->gpr[4] = ctx->gpr[29];                                                 // mr r4,r29
    ctx->gpr[5] = ctx->gpr[31] + 0x4848;                                        // addi r5,r31,0x4848
    ctx->lr = 0x14F68;                                                          // bl 0x152A0 (cellPamfReaderGetEp)
    func_000152A0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4854)); // lwz r3,0x4854(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x484C)); // lwz r4,0x484C(r31)
    ctx->gpr[4] = ctx->gpr[4] + ctx->gpr[30];                                   // add r4,r4,r30
    ctx->gpr[5] = 32;                                                           // li r5,32
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->lr = 0x14F84;                                                          // bl 0x15300 (cellDmuxSetStream)
    func_00015300(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4868)); // lwz r3,0x4868(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x4870;                                        // addi r4,r31,0x4870
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x14F94;                                                          // bl 0x15320 (cellDmuxGetAu)
    func_00015320(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4880)); // lwz r3,0x4880(r31)
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4870)); // lwz r5,0x4870(r31)
    ctx->lr = 0x14FA4;                                                          // bl 0x153C0 (cellVdecDecodeAu)
    func_000153C0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4868)); // lwz r3,0x4868(r31)
    ctx->lr = 0x14FAC;                                                          // bl 0x15340 (cellDmuxReleaseAu)
    func_00015340(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4880)); // lwz r3,0x4880(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x4884;                                        // addi r4,r31,0x4884
    ctx->lr = 0x14FB8;                                                          // bl 0x153E0 (cellVdecGetPicItem)
    func_000153E0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4880)); // lwz r3,0x4880(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x4888;                                        // addi r4,r31,0x4888
    ctx->gpr[5] = ctx->gpr[30] + 0x1000;                                        // addi r5,r30,0x1000
    ctx->lr = 0x14FC8;                                                          // bl 0x15400 (cellVdecGetPicture)
    func_00015400(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4884)); // lwz r9,0x4884(r31)
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 72));   // lwz r10,72(r9)
    ctx->gpr[3] = ctx->gpr[31] + 0x4ABF;                                        // addi r3,r31,0x4ABF
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x484C)); // lwz r4,0x484C(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 20));    // lwz r5,20(r9)
    ctx->gpr[6] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[10]));        // lhz r6,0(r10)
    ctx->gpr[7] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[10] + 2));    // lhz r7,2(r10)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1000)); // lwz r8,0x1000(r30)
    ctx->lr = 0x14FEC;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[29] = ctx->gpr[29] + 1;                                            // addi r29,r29,1
    goto loc_00014F4C;                                                          // b 0x14F4C
loc_00014FF4:
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4880)); // lwz r3,0x4880(r31)
    ctx->lr = 0x14FFC;                                                          // bl 0x15420 (cellVdecEndSeq)
    func_00015420(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x48A0), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x48A0(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4880)); // lwz r3,0x4880(r31)
    ctx->lr = 0x15008;                                                          // bl 0x15440 (cellVdecClose)
    func_00015440(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4854)); // lwz r3,0x4854(r31)
    ctx->lr = 0x15010;                                                          // bl 0x15360 (cellDmuxClose)
    func_00015360(ctx);
    ppu_drain(ctx);
    // a post-processor run over the last picture
    ctx->gpr[3] = ctx->gpr[31] + 0x48B0;                                        // addi r3,r31,0x48B0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = ctx->gpr[31] + 0x48A4;                                        // addi r5,r31,0x48A4
    ctx->lr = 0x15020;                                                          // bl 0x15460 (cellVpostInit)
    func_00015460(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x48A4)); // lwz r3,0x48A4(r31)
    ctx->gpr[4] = ctx->gpr[30] + 0x1000;                                        // addi r4,r30,0x1000
    ctx->gpr[5] = ctx->gpr[31] + 0x48D0;                                        // addi r5,r31,0x48D0
    ctx->gpr[6] = ctx->gpr[30] + 0x1000;                                        // addi r6,r30,0x1000
    ctx->gpr[7] = ctx->gpr[31] + 0x48E0;                                        // addi r7,r31,0x48E0
    ctx->lr = 0x15038;                                                          // bl 0x15480 (cellVpostExec)
    func_00015480(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x48A8), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x48A8(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x48A4)); // lwz r3,0x48A4(r31)
    ctx->lr = 0x15044;                                                          // bl 0x154A0 (cellVpostEnd)
    func_000154A0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x4B33;                                        // addi r3,r31,0x4B33
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4894)); // lwz r4,0x4894(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4898)); // lwz r5,0x4898(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x489C)); // lwz r6,0x489C(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x48A0)); // lwz r7,0x48A0(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x48A8)); // lwz r8,0x48A8(r31)
    ctx->lr = 0x15060;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // the movie player on the same file: r29 its structure, in the heap block
    ctx->gpr[29] = ctx->gpr[30] + 0x3000;                                       // addi r29,r30,0x3000
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = ctx->gpr[31] + 0x4928;                                        // addi r5,r31,0x4928
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x15078;                                                          // bl 0x154C0 (cellSailPlayerInitialize2)
    func_000154C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x48F4), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x48F4(r31)
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = ctx->gpr[31] + 0x49C0;                                        // addi r6,r31,0x49C0
    ctx->gpr[7] = ctx->gpr[31] + 0x48F0;                                        // addi r7,r31,0x48F0
    ctx->lr = 0x15094;                                                          // bl 0x154E0 (cellSailPlayerCreateDescriptor)
    func_000154E0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x48F0)); // lwz r4,0x48F0(r31)
    ctx->lr = 0x150A0;                                                          // bl 0x15500 (cellSailPlayerAddDescriptor)
    func_00015500(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->lr = 0x150AC;                                                          // bl 0x15520 (cellSailPlayerBoot)
    func_00015520(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->lr = 0x150B8;                                                          // bl 0x15540 (cellSailPlayerOpenStream)
    func_00015540(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x150C8;                                                          // bl 0x15560 (cellSailPlayerStart)
    func_00015560(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x48F8), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x48F8(r31)
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->lr = 0x150D8;                                                          // bl 0x15580 (cellSailPlayerStop)
    func_00015580(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x48FC), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x48FC(r31)
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->lr = 0x150E8;                                                          // bl 0x155A0 (cellSailPlayerCloseStream)
    func_000155A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4900), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x4900(r31)
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x48F0)); // lwz r4,0x48F0(r31)
    ctx->lr = 0x150F8;                                                          // bl 0x155C0 (cellSailPlayerDestroyDescriptor)
    func_000155C0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->lr = 0x15100;                                                          // bl 0x155E0 (cellSailPlayerFinalize)
    func_000155E0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x4BCC;                                        // addi r3,r31,0x4BCC
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x48F4)); // lwz r4,0x48F4(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x48F0)); // lwz r5,0x48F0(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x48F8)); // lwz r6,0x48F8(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x48FC)); // lwz r7,0x48FC(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4900)); // lwz r8,0x4900(r31)
    ctx->lr = 0x1511C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 104));  // ld r29,104(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112));  // ld r30,112(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x15140 the ES callback(r3 = demuxer, r4 = ES, r5 = message, r7 = arg): counts its calls
void func_00015140(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[9] = 0x20000;                                                      // lis r9,2
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x4894)); // lwz r10,0x4894(r9)
    ctx->gpr[10] = ctx->gpr[10] + 1;                                            // addi r10,r10,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x4894), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x4894(r9)
    ctx->gpr[3] = 0;                                                            // li r3,0
}                                                                               // blr

// 0x15160 the demuxer's callback(r3 = demuxer, r6 = arg), after each chunk: counts its calls
void func_00015160(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[9] = 0x20000;                                                      // lis r9,2
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x4898)); // lwz r10,0x4898(r9)
    ctx->gpr[10] = ctx->gpr[10] + 1;                                            // addi r10,r10,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x4898), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x4898(r9)
    ctx->gpr[3] = 0;                                                            // li r3,0
}                                                                               // blr

// 0x15180 the decoder's callback(r3 = handle, r4 = message, r6 = arg): counts its calls
void func_00015180(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[9] = 0x20000;                                                      // lis r9,2
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x489C)); // lwz r10,0x489C(r9)
    ctx->gpr[10] = ctx->gpr[10] + 1;                                            // addi r10,r10,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x489C), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x489C(r9)
    ctx->gpr[3] = 0;                                                            // li r3,0
}                                                                               // blr

// 0x151A0 the player's callback(r3 = arg, r4 = event: major x 2^32 + minor, r5 = a0, r6 = a1): one line per event
void func_000151A0(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    ctx->gpr[6] = ctx->gpr[5];                                                  // mr r6,r5
    ctx->gpr[5] = ctx->gpr[4];                                                  // mr r5,r4
    ctx->gpr[4] = ctx->gpr[4] >> 32;                                            // srdi r4,r4,32
    ctx->gpr[3] = 0x20000;                                                      // lis r3,2
    ctx->gpr[3] = ctx->gpr[3] + 0x4BA3;                                         // addi r3,r3,0x4BA3
    ctx->lr = 0x151C4;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
    ctx->gpr[3] = 0;                                                            // li r3,0
}                                                                               // blr

// Import stubs: each tail-calls the firmware-import dispatcher with its NID.
void func_00015200(ppu_context* ctx) { ps3_hle_call(0xB8436EE5, ctx); } // cellPamfReaderInitialize
void func_00015220(ppu_context* ctx) { ps3_hle_call(0x37F723F7, ctx); } // cellPamfReaderGetNumberOfStreams
void func_00015240(ppu_context* ctx) { ps3_hle_call(0xB1DE0854, ctx); } // cellPamfReaderSetStreamWithType
void func_00015260(ppu_context* ctx) { ps3_hle_call(0x67FD273B, ctx); } // cellPamfReaderGetStreamInfo
void func_00015280(ppu_context* ctx) { ps3_hle_call(0xD9EA3457, ctx); } // cellPamfReaderGetNumberOfEp
void func_000152A0(ppu_context* ctx) { ps3_hle_call(0xD9CDB145, ctx); } // cellPamfReaderGetEp
void func_000152C0(ppu_context* ctx) { ps3_hle_call(0x68492DE9, ctx); } // cellDmuxOpen
void func_000152E0(ppu_context* ctx) { ps3_hle_call(0x7B56DC3F, ctx); } // cellDmuxEnableEs
void func_00015300(ppu_context* ctx) { ps3_hle_call(0x04E7499F, ctx); } // cellDmuxSetStream
void func_00015320(ppu_context* ctx) { ps3_hle_call(0x42C716B5, ctx); } // cellDmuxGetAu
void func_00015340(ppu_context* ctx) { ps3_hle_call(0x24EA6474, ctx); } // cellDmuxReleaseAu
void func_00015360(ppu_context* ctx) { ps3_hle_call(0x8C692521, ctx); } // cellDmuxClose
void func_00015380(ppu_context* ctx) { ps3_hle_call(0xB6BBCD5D, ctx); } // cellVdecOpen
void func_000153A0(ppu_context* ctx) { ps3_hle_call(0xC757C2AA, ctx); } // cellVdecStartSeq
void func_000153C0(ppu_context* ctx) { ps3_hle_call(0x2BF4DDD2, ctx); } // cellVdecDecodeAu
void func_000153E0(ppu_context* ctx) { ps3_hle_call(0x17C702B9, ctx); } // cellVdecGetPicItem
void func_00015400(ppu_context* ctx) { ps3_hle_call(0x807C861A, ctx); } // cellVdecGetPicture
void func_00015420(ppu_context* ctx) { ps3_hle_call(0x824433F0, ctx); } // cellVdecEndSeq
void func_00015440(ppu_context* ctx) { ps3_hle_call(0x16698E83, ctx); } // cellVdecClose
void func_00015460(ppu_context* ctx) { ps3_hle_call(0xC53308A9, ctx); } // cellVpostInit
void func_00015480(ppu_context* ctx) { ps3_hle_call(0xABB8CC3D, ctx); } // cellVpostExec
void func_000154A0(ppu_context* ctx) { ps3_hle_call(0x0DCB4249, ctx); } // cellVpostEnd
void func_000154C0(ppu_context* ctx) { ps3_hle_call(0x23654375, ctx); } // cellSailPlayerInitialize2
void func_000154E0(ppu_context* ctx) { ps3_hle_call(0xD7938B8D, ctx); } // cellSailPlayerCreateDescriptor
void func_00015500(ppu_context* ctx) { ps3_hle_call(0x7C8DFF3B, ctx); } // cellSailPlayerAddDescriptor
void func_00015520(ppu_context* ctx) { ps3_hle_call(0xBDF21B0F, ctx); } // cellSailPlayerBoot
void func_00015540(ppu_context* ctx) { ps3_hle_call(0x34ECC1B9, ctx); } // cellSailPlayerOpenStream
void func_00015560(ppu_context* ctx) { ps3_hle_call(0xE535B0D3, ctx); } // cellSailPlayerStart
void func_00015580(ppu_context* ctx) { ps3_hle_call(0xEBA8D4EC, ctx); } // cellSailPlayerStop
void func_000155A0(ppu_context* ctx) { ps3_hle_call(0x85BEFFCC, ctx); } // cellSailPlayerCloseStream
void func_000155C0(ppu_context* ctx) { ps3_hle_call(0xFC839BD4, ctx); } // cellSailPlayerDestroyDescriptor
void func_000155E0(ppu_context* ctx) { ps3_hle_call(0x18B4629D, ctx); } // cellSailPlayerFinalize
