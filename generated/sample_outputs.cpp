// The sample title's outputs scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the scene the finish
// function calls after the audio scene and its import stubs. Its console lines go
// through the library scene's print_line. The guest instructions are in
// samples/sample_title.h.
#include "runtime/ppu/ppu_recomp.h"

#include <bit>

void func_00015E00(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);
void func_00016100(ppu_context* ctx);
void func_00016120(ppu_context* ctx);
void func_00016140(ppu_context* ctx);
void func_00016160(ppu_context* ctx);
void func_00016180(ppu_context* ctx);

// 0x15E00 outputs scene: the availability of type-0 sound for 2, 6 and 8
// channels; the video configuration before and after a Configure to 720 x 480;
// the gamma refused at 1.25, taken at 0.8 and read back; gamma and video
// configuration set back; three lines.
void func_00015E00(ppu_context* ctx)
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
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 4;                                                            // li r5,4
    ctx->gpr[6] = 2;                                                            // li r6,2
    ctx->lr = 0x15E28;                                                          // bl 0x16100 (cellAudioOutGetSoundAvailability2)
    func_00016100(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5840), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x5840(r31)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 4;                                                            // li r5,4
    ctx->gpr[6] = 6;                                                            // li r6,6
    ctx->lr = 0x15E40;                                                          // bl 0x16100 (cellAudioOutGetSoundAvailability2)
    func_00016100(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5844), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x5844(r31)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 4;                                                            // li r5,4
    ctx->gpr[6] = 8;                                                            // li r6,8
    ctx->lr = 0x15E58;                                                          // bl 0x16100 (cellAudioOutGetSoundAvailability2)
    func_00016100(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5848), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x5848(r31)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[31] + 0x5800;                                        // addi r4,r31,0x5800
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x15E6C;                                                          // bl 0x16120 (cellVideoOutGetConfiguration)
    func_00016120(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[31] + 0x5820;                                        // addi r4,r31,0x5820
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x15E80;                                                          // bl 0x16140 (cellVideoOutConfigure)
    func_00016140(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x584C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x584C(r31)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[31] + 0x5810;                                        // addi r4,r31,0x5810
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x15E94;                                                          // bl 0x16120 (cellVideoOutGetConfiguration)
    func_00016120(ctx);
    ppu_drain(ctx);
    ctx->fpr[1] = std::bit_cast<float>(vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5830))); // lfs f1,0x5830(r31)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->lr = 0x15EA0;                                                          // bl 0x16160 (cellVideoOutSetGamma)
    func_00016160(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5850), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x5850(r31)
    ctx->fpr[1] = std::bit_cast<float>(vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5834))); // lfs f1,0x5834(r31)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->lr = 0x15EB0;                                                          // bl 0x16160 (cellVideoOutSetGamma)
    func_00016160(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5854), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x5854(r31)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[31] + 0x5858;                                        // addi r4,r31,0x5858
    ctx->lr = 0x15EC0;                                                          // bl 0x16180 (cellVideoOutGetGamma)
    func_00016180(ctx);
    ppu_drain(ctx);
    ctx->fpr[1] = std::bit_cast<float>(vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5838))); // lfs f1,0x5838(r31)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->lr = 0x15ECC;                                                          // bl 0x16160 (cellVideoOutSetGamma)
    func_00016160(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[31] + 0x5800;                                        // addi r4,r31,0x5800
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x15EE0;                                                          // bl 0x16140 (cellVideoOutConfigure)
    func_00016140(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x5880;                                        // addi r3,r31,0x5880
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5840)); // lwz r4,0x5840(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5844)); // lwz r5,0x5844(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5848)); // lwz r6,0x5848(r31)
    ctx->lr = 0x15EF4;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x58CC;                                        // addi r3,r31,0x58CC
    ctx->gpr[4] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5800)); // lbz r4,0x5800(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x580C)); // lwz r5,0x580C(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x584C)); // lwz r6,0x584C(r31)
    ctx->gpr[7] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5810)); // lbz r7,0x5810(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x581C)); // lwz r8,0x581C(r31)
    ctx->lr = 0x15F10;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x5940;                                        // addi r3,r31,0x5940
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5850)); // lwz r4,0x5850(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5854)); // lwz r5,0x5854(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5858)); // lwz r6,0x5858(r31)
    ctx->lr = 0x15F24;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// Import stubs: each tail-calls the firmware-import dispatcher with its NID.
void func_00016100(ppu_context* ctx) { ps3_hle_call(0x2BEAC488, ctx); } // cellAudioOutGetSoundAvailability2
void func_00016120(ppu_context* ctx) { ps3_hle_call(0x15B0B0CD, ctx); } // cellVideoOutGetConfiguration
void func_00016140(ppu_context* ctx) { ps3_hle_call(0x0BAE8772, ctx); } // cellVideoOutConfigure
void func_00016160(ppu_context* ctx) { ps3_hle_call(0xC7020F62, ctx); } // cellVideoOutSetGamma
void func_00016180(ppu_context* ctx) { ps3_hle_call(0x655A0364, ctx); } // cellVideoOutGetGamma
