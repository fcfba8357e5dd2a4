// The sample title's system-services scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the scene the
// system scene tail-calls, the dialogs' callback and the scene's import stubs.
// Its console lines go through the library scene's print_line. The guest
// instructions are in samples/sample_title.h.
#include "runtime/ppu/ppu_recomp.h"

#include <bit>

void func_00018000(ppu_context* ctx);
void func_00018600(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);
void func_00018800(ppu_context* ctx);
void func_00018820(ppu_context* ctx);
void func_00018840(ppu_context* ctx);
void func_00018860(ppu_context* ctx);
void func_00018880(ppu_context* ctx);
void func_000188A0(ppu_context* ctx);
void func_000188C0(ppu_context* ctx);
void func_000188E0(ppu_context* ctx);
void func_00018900(ppu_context* ctx);
void func_00018920(ppu_context* ctx);
void func_00018940(ppu_context* ctx);
void func_00018960(ppu_context* ctx);
void func_00018980(ppu_context* ctx);
void func_000189A0(ppu_context* ctx);
void func_000189C0(ppu_context* ctx);
void func_000189E0(ppu_context* ctx);
void func_00018A00(ppu_context* ctx);
void func_00018A20(ppu_context* ctx);
void func_00018A40(ppu_context* ctx);
void func_00018A60(ppu_context* ctx);

// 0x18000 system-services scene: three dialogs answered at the next pump, the
// system parameters, the system cache and the boot disc, the keyboard, the
// clock's texts and dates, the module flags and the home folder; seven lines.
void func_00018000(ppu_context* ctx)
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
    ctx->gpr[31] = 0x20000;                                                     // lis r31,0x2
    ctx->gpr[30] = 0x25C0000;                                                   // lis r30,0x25C
    ctx->gpr[29] = 0x10000;                                                     // lis r29,0x1
    ctx->gpr[29] = ctx->gpr[29] | 0x8000;                                       // ori r29,r29,0x8000
    ctx->gpr[3] = 16;                                                           // li r3,16
    ctx->gpr[4] = ctx->gpr[29] + 0xC00;                                         // addi r4,r29,0xC00
    ctx->gpr[5] = ctx->gpr[31] + 0x3D50;                                        // addi r5,r31,0x3D50
    ctx->gpr[6] = 1;                                                            // li r6,1
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->lr = 0x18040;                                                          // bl 0x18800 (cellMsgDialogOpen2)
    func_00018800(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x18044;                                                          // bl 0x18860 (cellSysutilCheckCallback)
    func_00018860(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 32;                                                           // li r3,32
    ctx->gpr[4] = ctx->gpr[29] + 0xC15;                                         // addi r4,r29,0xC15
    ctx->gpr[5] = ctx->gpr[31] + 0x3D50;                                        // addi r5,r31,0x3D50
    ctx->gpr[6] = 2;                                                            // li r6,2
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->lr = 0x1805C;                                                          // bl 0x18800 (cellMsgDialogOpen2)
    func_00018800(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x18060;                                                          // bl 0x18860 (cellSysutilCheckCallback)
    func_00018860(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 4096;                                                         // li r3,4096
    ctx->gpr[4] = ctx->gpr[29] + 0xC1C;                                         // addi r4,r29,0xC1C
    ctx->gpr[5] = ctx->gpr[31] + 0x3D50;                                        // addi r5,r31,0x3D50
    ctx->gpr[6] = 3;                                                            // li r6,3
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->lr = 0x18078;                                                          // bl 0x18800 (cellMsgDialogOpen2)
    func_00018800(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = 70;                                                           // li r4,70
    ctx->lr = 0x18084;                                                          // bl 0x18820 (cellMsgDialogProgressBarInc)
    func_00018820(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = 70;                                                           // li r4,70
    ctx->lr = 0x18090;                                                          // bl 0x18820 (cellMsgDialogProgressBarInc)
    func_00018820(ctx);
    ppu_drain(ctx);
    ctx->fpr[1] = std::bit_cast<float>(vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x3D58))); // lfs f1,0x3D58(r31)
    ctx->lr = 0x18098;                                                          // bl 0x18840 (cellMsgDialogClose)
    func_00018840(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x1809C;                                                          // bl 0x18860 (cellSysutilCheckCallback)
    func_00018860(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[29] + 0xC24;                                         // addi r3,r29,0xC24
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x4));  // lwz r4,0x4(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x8));  // lwz r5,0x8(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC));  // lwz r6,0xC(r30)
    ctx->lr = 0x180B0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 273;                                                          // li r3,273
    ctx->gpr[4] = ctx->gpr[30] + 0x280;                                         // addi r4,r30,0x280
    ctx->lr = 0x180BC;                                                          // bl 0x18880 (cellSysutilGetSystemParamInt)
    func_00018880(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 274;                                                          // li r3,274
    ctx->gpr[4] = ctx->gpr[30] + 0x284;                                         // addi r4,r30,0x284
    ctx->lr = 0x180C8;                                                          // bl 0x18880 (cellSysutilGetSystemParamInt)
    func_00018880(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 275;                                                          // li r3,275
    ctx->gpr[4] = ctx->gpr[30] + 0x40;                                          // addi r4,r30,0x40
    ctx->gpr[5] = 64;                                                           // li r5,64
    ctx->lr = 0x180D8;                                                          // bl 0x188A0 (cellSysutilGetSystemParamString)
    func_000188A0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[29] + 0xC8D;                                         // addi r3,r29,0xC8D
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x280));// lwz r4,0x280(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x284));// lwz r5,0x284(r30)
    ctx->gpr[6] = ctx->gpr[30] + 0x40;                                          // addi r6,r30,0x40
    ctx->lr = 0x180EC;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x3D60;                                        // addi r3,r31,0x3D60
    ctx->lr = 0x180F4;                                                          // bl 0x188C0 (cellSysCacheMount)
    func_000188C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x288), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x288(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x3E10;                                        // addi r3,r31,0x3E10
    ctx->lr = 0x18100;                                                          // bl 0x188C0 (cellSysCacheMount)
    func_000188C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x28C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x28C(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x300;                                         // addi r3,r30,0x300
    ctx->lr = 0x1810C;                                                          // bl 0x188E0 (cellDiscGameGetBootDiscInfo)
    func_000188E0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x290), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x290(r30)
    ctx->gpr[3] = ctx->gpr[29] + 0xCCB;                                         // addi r3,r29,0xCCB
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x288));// lwz r4,0x288(r30)
    ctx->gpr[5] = ctx->gpr[31] + 0x3D80;                                        // addi r5,r31,0x3D80
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x28C));// lwz r6,0x28C(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x290));// lwz r7,0x290(r30)
    ctx->gpr[8] = ctx->gpr[30] + 0x300;                                         // addi r8,r30,0x300
    ctx->lr = 0x1812C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x18130;                                                          // bl 0x18900 (cellOskDialogInit)
    func_00018900(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = ctx->gpr[31] + 0x3ED0;                                        // addi r5,r31,0x3ED0
    ctx->lr = 0x18140;                                                          // bl 0x18920 (cellOskDialogLoadAsync)
    func_00018920(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x3EE0;                                        // addi r3,r31,0x3EE0
    ctx->lr = 0x18148;                                                          // bl 0x18940 (cellOskDialogUnloadAsync)
    func_00018940(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x1814C;                                                          // bl 0x18960 (cellOskDialogEnd)
    func_00018960(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[29] + 0xD27;                                         // addi r3,r29,0xD27
    ctx->gpr[4] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x100));// lhz r4,0x100(r30)
    ctx->gpr[5] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x102));// lhz r5,0x102(r30)
    ctx->gpr[6] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x104));// lhz r6,0x104(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x3EE4)); // lwz r7,0x3EE4(r31)
    ctx->lr = 0x18164;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[30] + 0x180;                                         // addi r3,r30,0x180
    ctx->gpr[4] = ctx->gpr[31] + 0x3EF0;                                        // addi r4,r31,0x3EF0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x18174;                                                          // bl 0x18980 (cellRtcFormatRfc3339)
    func_00018980(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[30] + 0x1C0;                                         // addi r3,r30,0x1C0
    ctx->gpr[4] = ctx->gpr[31] + 0x3EF0;                                        // addi r4,r31,0x3EF0
    ctx->gpr[5] = 0xFFFFFFFFFFFFFFA6ull;                                        // li r5,-90
    ctx->lr = 0x18184;                                                          // bl 0x189A0 (cellRtcFormatRfc2822)
    func_000189A0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[29] + 0xD71;                                         // addi r3,r29,0xD71
    ctx->gpr[4] = ctx->gpr[30] + 0x180;                                         // addi r4,r30,0x180
    ctx->gpr[5] = ctx->gpr[30] + 0x1C0;                                         // addi r5,r30,0x1C0
    ctx->lr = 0x18194;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 2000;                                                         // li r3,2000
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->gpr[5] = 1;                                                            // li r5,1
    ctx->lr = 0x181A4;                                                          // bl 0x189C0 (cellRtcGetDayOfWeek)
    func_000189C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x294), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x294(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x200;                                         // addi r3,r30,0x200
    ctx->gpr[4] = ctx->gpr[31] + 0x3EF8;                                        // addi r4,r31,0x3EF8
    ctx->gpr[5] = 1;                                                            // li r5,1
    ctx->lr = 0x181B8;                                                          // bl 0x189E0 (cellRtcTickAddMonths)
    func_000189E0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[30] + 0x210;                                         // addi r3,r30,0x210
    ctx->gpr[4] = ctx->gpr[30] + 0x200;                                         // addi r4,r30,0x200
    ctx->lr = 0x181C4;                                                          // bl 0x18A00 (cellRtcSetTick)
    func_00018A00(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[29] + 0xD8C;                                         // addi r3,r29,0xD8C
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x294));// lwz r4,0x294(r30)
    ctx->gpr[5] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x210));// lhz r5,0x210(r30)
    ctx->gpr[6] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x212));// lhz r6,0x212(r30)
    ctx->gpr[7] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x214));// lhz r7,0x214(r30)
    ctx->lr = 0x181DC;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[29] + 0xDE1;                                         // addi r3,r29,0xDE1
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x398));// lwz r4,0x398(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x39C));// lwz r5,0x39C(r31)
    ctx->lr = 0x181EC;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 9;                                                            // li r3,9
    ctx->lr = 0x181F4;                                                          // bl 0x18A20 (cellSysmoduleLoadModule)
    func_00018A20(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x298), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x298(r30)
    ctx->gpr[3] = 9;                                                            // li r3,9
    ctx->lr = 0x18200;                                                          // bl 0x18A40 (cellSysmoduleUnloadModule)
    func_00018A40(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x29C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x29C(r30)
    ctx->gpr[3] = 9;                                                            // li r3,9
    ctx->lr = 0x1820C;                                                          // bl 0x18A40 (cellSysmoduleUnloadModule)
    func_00018A40(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x2A0), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x2A0(r30)
    ctx->gpr[3] = 1;                                                            // li r3,1
    ctx->gpr[4] = ctx->gpr[30] + 0x240;                                         // addi r4,r30,0x240
    ctx->gpr[5] = 64;                                                           // li r5,64
    ctx->lr = 0x18220;                                                          // bl 0x18A60 (cellUserInfoGetHomeDir)
    func_00018A60(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[29] + 0xE1C;                                         // addi r3,r29,0xE1C
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x298));// lwz r4,0x298(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x29C));// lwz r5,0x29C(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x2A0));// lwz r6,0x2A0(r30)
    ctx->gpr[7] = ctx->gpr[30] + 0x240;                                         // addi r7,r30,0x240
    ctx->lr = 0x18238;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 104));  // ld r29,104(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112));  // ld r30,112(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 0x80;                                           // addi r1,r1,0x80
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x18600 the dialogs' callback (r3 = button, r4 = userdata): records the
// button at scratch + 4 x userdata.
void func_00018600(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[9] = 0x25C0000;                                                    // lis r9,0x25C
    ctx->gpr[10] = static_cast<uint32_t>(ctx->gpr[4]) << 2 & 0xFFFFFFFCu;       // rlwinm r10,r4,2,0,29
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + ctx->gpr[10]), static_cast<uint32_t>(ctx->gpr[3])); // stwx r3,r9,r10
}                                                                               // blr

// Import stubs: each tail-calls the firmware-import dispatcher with its NID.
void func_00018800(ppu_context* ctx) { ps3_hle_call(0x7603D3DB, ctx); } // cellMsgDialogOpen2
void func_00018820(ppu_context* ctx) { ps3_hle_call(0x94862702, ctx); } // cellMsgDialogProgressBarInc
void func_00018840(ppu_context* ctx) { ps3_hle_call(0x20543730, ctx); } // cellMsgDialogClose
void func_00018860(ppu_context* ctx) { ps3_hle_call(0x189A74DA, ctx); } // cellSysutilCheckCallback
void func_00018880(ppu_context* ctx) { ps3_hle_call(0x40E895D3, ctx); } // cellSysutilGetSystemParamInt
void func_000188A0(ppu_context* ctx) { ps3_hle_call(0x938013A0, ctx); } // cellSysutilGetSystemParamString
void func_000188C0(ppu_context* ctx) { ps3_hle_call(0x1E7BFF94, ctx); } // cellSysCacheMount
void func_000188E0(ppu_context* ctx) { ps3_hle_call(0xB72BC4E6, ctx); } // cellDiscGameGetBootDiscInfo
void func_00018900(ppu_context* ctx) { ps3_hle_call(0x84C55620, ctx); } // cellOskDialogInit
void func_00018920(ppu_context* ctx) { ps3_hle_call(0x7FCFC915, ctx); } // cellOskDialogLoadAsync
void func_00018940(ppu_context* ctx) { ps3_hle_call(0x3D1E1931, ctx); } // cellOskDialogUnloadAsync
void func_00018960(ppu_context* ctx) { ps3_hle_call(0xDA1963B8, ctx); } // cellOskDialogEnd
void func_00018980(ppu_context* ctx) { ps3_hle_call(0xD9C0B463, ctx); } // cellRtcFormatRfc3339
void func_000189A0(ppu_context* ctx) { ps3_hle_call(0x5491B9D5, ctx); } // cellRtcFormatRfc2822
void func_000189C0(ppu_context* ctx) { ps3_hle_call(0xC2D8CF95, ctx); } // cellRtcGetDayOfWeek
void func_000189E0(ppu_context* ctx) { ps3_hle_call(0xE0ECBB45, ctx); } // cellRtcTickAddMonths
void func_00018A00(ppu_context* ctx) { ps3_hle_call(0x99B13034, ctx); } // cellRtcSetTick
void func_00018A20(ppu_context* ctx) { ps3_hle_call(0x32267A31, ctx); } // cellSysmoduleLoadModule
void func_00018A40(ppu_context* ctx) { ps3_hle_call(0x112A5EE9, ctx); } // cellSysmoduleUnloadModule
void func_00018A60(ppu_context* ctx) { ps3_hle_call(0xA79297AF, ctx); } // cellUserInfoGetHomeDir
