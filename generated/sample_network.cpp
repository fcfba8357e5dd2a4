// The sample title's network scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the scene the network
// scenes' list calls, the NP manager's and the EULA dialog's callbacks, and its import
// stubs. It reuses the library scene's print_line and the system scene's
// cellSysutilCheckCallback stub. The guest instructions are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00050800(ppu_context* ctx);
void func_00051800(ppu_context* ctx);
void func_00051880(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);
// generated/sample_system.cpp: cellSysutilCheckCallback
void func_00013480(ppu_context* ctx);

void func_00051C00(ppu_context* ctx);
void func_00051C20(ppu_context* ctx);
void func_00051C40(ppu_context* ctx);
void func_00051C60(ppu_context* ctx);
void func_00051C80(ppu_context* ctx);
void func_00051CA0(ppu_context* ctx);
void func_00051CC0(ppu_context* ctx);
void func_00051CE0(ppu_context* ctx);
void func_00051D00(ppu_context* ctx);
void func_00051D20(ppu_context* ctx);
void func_00051D40(ppu_context* ctx);
void func_00051D60(ppu_context* ctx);
void func_00051D80(ppu_context* ctx);
void func_00051DA0(ppu_context* ctx);
void func_00051DC0(ppu_context* ctx);
void func_00051DE0(ppu_context* ctx);
void func_00051E00(ppu_context* ctx);
void func_00051E20(ppu_context* ctx);
void func_00051E40(ppu_context* ctx);
void func_00051E60(ppu_context* ctx);
void func_00051E80(ppu_context* ctx);
void func_00051EA0(ppu_context* ctx);
void func_00051EC0(ppu_context* ctx);
void func_00051EE0(ppu_context* ctx);
void func_00051F00(ppu_context* ctx);
void func_00051F20(ppu_context* ctx);
void func_00051F40(ppu_context* ctx);
void func_00051F60(ppu_context* ctx);
void func_00051F80(ppu_context* ctx);
void func_00051FA0(ppu_context* ctx);
void func_00051FC0(ppu_context* ctx);

// 0x50800 network scene: network control, the net start dialog, the resolver, sockets on
// loopback and NP with the manager callback and an EULA check at the next pump.
void func_00050800(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    // the scene: r31 = its data, r30 = its scratch
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120), ctx->gpr[31]);  // std r31,120(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112), ctx->gpr[30]);  // std r30,112(r1)
    ctx->gpr[31] = 0x50000;                                                     // lis r31,0x5
    ctx->gpr[31] = ctx->gpr[31] | 0x8400;                                       // ori r31,r31,0x8400
    ctx->gpr[30] = 0x2900000;                                                   // lis r30,0x290
    // network control: init, state, information codes 1, 3, 4 and 5
    ctx->lr = 0x50824;                                                          // bl 0x51C00 (cellNetCtlInit)
    func_00051C00(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30]), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x8;                                           // addi r3,r30,0x8
    ctx->lr = 0x50830;                                                          // bl 0x51C20 (cellNetCtlGetState)
    func_00051C20(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x4), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x4(r30)
    ctx->gpr[3] = 1;                                                            // li r3,1
    ctx->gpr[4] = ctx->gpr[30] + 0x100;                                         // addi r4,r30,0x100
    ctx->lr = 0x50840;                                                          // bl 0x51C40 (cellNetCtlGetInfo)
    func_00051C40(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x100)); // lwz r9,0x100(r30)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0xC(r30)
    ctx->gpr[3] = 3;                                                            // li r3,3
    ctx->gpr[4] = ctx->gpr[30] + 0x100;                                         // addi r4,r30,0x100
    ctx->lr = 0x50854;                                                          // bl 0x51C40 (cellNetCtlGetInfo)
    func_00051C40(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x100)); // lwz r9,0x100(r30)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x10), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x10(r30)
    ctx->gpr[3] = 4;                                                            // li r3,4
    ctx->gpr[4] = ctx->gpr[30] + 0x100;                                         // addi r4,r30,0x100
    ctx->lr = 0x50868;                                                          // bl 0x51C40 (cellNetCtlGetInfo)
    func_00051C40(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x100)); // lwz r9,0x100(r30)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x14), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x14(r30)
    ctx->gpr[3] = 5;                                                            // li r3,5
    ctx->gpr[4] = ctx->gpr[30] + 0x100;                                         // addi r4,r30,0x100
    ctx->lr = 0x5087C;                                                          // bl 0x51C40 (cellNetCtlGetInfo)
    func_00051C40(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x100)); // lwz r9,0x100(r30)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x18), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x18(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x100;                                         // addi r3,r31,0x100
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30]));        // lwz r4,0(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x4));  // lwz r5,0x4(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x8));  // lwz r6,0x8(r30)
    ctx->lr = 0x50898;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x142;                                         // addi r3,r31,0x142
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC));  // lwz r4,0xC(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x10)); // lwz r5,0x10(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x14)); // lwz r6,0x14(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x18)); // lwz r7,0x18(r30)
    ctx->lr = 0x508B0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // the netmask and router texts (17, 18); the own address (16) resolved as dotted text
    ctx->gpr[3] = 0x11;                                                         // li r3,0x11
    ctx->gpr[4] = ctx->gpr[30] + 0x200;                                         // addi r4,r30,0x200
    ctx->lr = 0x508BC;                                                          // bl 0x51C40 (cellNetCtlGetInfo)
    func_00051C40(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x12;                                                         // li r3,0x12
    ctx->gpr[4] = ctx->gpr[30] + 0x300;                                         // addi r4,r30,0x300
    ctx->lr = 0x508C8;                                                          // bl 0x51C40 (cellNetCtlGetInfo)
    func_00051C40(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x10;                                                         // li r3,0x10
    ctx->gpr[4] = ctx->gpr[30] + 0x400;                                         // addi r4,r30,0x400
    ctx->lr = 0x508D4;                                                          // bl 0x51C40 (cellNetCtlGetInfo)
    func_00051C40(ctx);
    ppu_drain(ctx);
    // its dots counted, so that nothing of the machine's address is printed
    ctx->gpr[5] = ctx->gpr[30] + 0x400;                                         // addi r5,r30,0x400
    ctx->gpr[6] = 0;                                                            // li r6,0
loc_000508DC:
    ctx->gpr[7] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[5]));          // lbz r7,0(r5)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[7]), 0);              // cmpwi r7,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_000508FC;                                // beq 0x508FC
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[7]), 0x2E);           // cmpwi r7,46
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_000508F4;                             // bne 0x508F4
    ctx->gpr[6] = ctx->gpr[6] + 0x1;                                            // addi r6,r6,0x1
loc_000508F4:
    ctx->gpr[5] = ctx->gpr[5] + 0x1;                                            // addi r5,r5,0x1
    goto loc_000508DC;                                                          // b 0x508DC
loc_000508FC:
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1C), static_cast<uint32_t>(ctx->gpr[6])); // stw r6,0x1C(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x17D;                                         // addi r3,r31,0x17D
    ctx->gpr[4] = ctx->gpr[30] + 0x200;                                         // addi r4,r30,0x200
    ctx->gpr[5] = ctx->gpr[30] + 0x300;                                         // addi r5,r30,0x300
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1C)); // lwz r6,0x1C(r30)
    ctx->lr = 0x50914;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // NAT information
    ctx->gpr[3] = ctx->gpr[30] + 0x500;                                         // addi r3,r30,0x500
    ctx->lr = 0x5091C;                                                          // bl 0x51C60 (cellNetCtlGetNatInfo)
    func_00051C60(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x20), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x20(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x1D3;                                         // addi r3,r31,0x1D3
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x20)); // lwz r4,0x20(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x500)); // lwz r5,0x500(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x504)); // lwz r6,0x504(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x508)); // lwz r7,0x508(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x50C)); // lwz r8,0x50C(r30)
    ctx->lr = 0x5093C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // the net start dialog: loaded and finished at the next pump, then unloaded
    ctx->gpr[3] = ctx->gpr[31] + 0xC0;                                          // addi r3,r31,0xC0
    ctx->lr = 0x50944;                                                          // bl 0x51C80 (cellNetCtlNetStartDialogLoadAsync)
    func_00051C80(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x24), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x24(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x21E;                                         // addi r3,r31,0x21E
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x24)); // lwz r4,0x24(r30)
    ctx->lr = 0x50954;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x50958;                                                          // bl 0x13480 (cellSysutilCheckCallback)
    func_00013480(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[30] + 0x520;                                         // addi r3,r30,0x520
    ctx->lr = 0x50960;                                                          // bl 0x51CA0 (cellNetCtlNetStartDialogUnloadAsync)
    func_00051CA0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x28), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x28(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x271;                                         // addi r3,r31,0x271
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x28)); // lwz r4,0x28(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x524)); // lwz r5,0x524(r30)
    ctx->lr = 0x50974;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x50978;                                                          // bl 0x13480 (cellSysutilCheckCallback)
    func_00013480(ctx);
    ppu_drain(ctx);
    // cellNet: a resolver for localhost, polled and destroyed
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->lr = 0x50980;                                                          // bl 0x51CE0 (cellNetInitialize)
    func_00051CE0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x2C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x2C(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x30;                                          // addi r3,r30,0x30
    ctx->lr = 0x5098C;                                                          // bl 0x51D00 (cellNetResolverCreate)
    func_00051D00(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x34), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x34(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x30)); // lwz r3,0x30(r30)
    ctx->gpr[4] = ctx->gpr[31] + 0xDD;                                          // addi r4,r31,0xDD
    ctx->gpr[5] = ctx->gpr[30] + 0x48;                                          // addi r5,r30,0x48
    ctx->lr = 0x509A0;                                                          // bl 0x51D20 (cellNetResolverStartAsynDNS)
    func_00051D20(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x38), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x38(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x2D4;                                         // addi r3,r31,0x2D4
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x2C)); // lwz r4,0x2C(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x30)); // lwz r5,0x30(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x34)); // lwz r6,0x34(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x38)); // lwz r7,0x38(r30)
    ctx->lr = 0x509BC;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x30)); // lwz r3,0x30(r30)
    ctx->gpr[4] = ctx->gpr[30] + 0x40;                                          // addi r4,r30,0x40
    ctx->lr = 0x509C8;                                                          // bl 0x51D40 (cellNetResolverPollDNS)
    func_00051D40(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x3C(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x30)); // lwz r3,0x30(r30)
    ctx->lr = 0x509D4;                                                          // bl 0x51D60 (cellNetResolverDestroy)
    func_00051D60(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x44), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x44(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x329;                                         // addi r3,r31,0x329
    ctx->gpr[4] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x48));  // lbz r4,0x48(r30)
    ctx->gpr[5] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x49));  // lbz r5,0x49(r30)
    ctx->gpr[6] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x4A));  // lbz r6,0x4A(r30)
    ctx->gpr[7] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x4B));  // lbz r7,0x4B(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3C)); // lwz r8,0x3C(r30)
    ctx->lr = 0x509F4;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x362;                                         // addi r3,r31,0x362
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r4,0x40(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x44)); // lwz r5,0x44(r30)
    ctx->lr = 0x50A04;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // a UDP datagram to its own loopback socket
    ctx->gpr[3] = 2;                                                            // li r3,2
    ctx->gpr[4] = 2;                                                            // li r4,2
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x50A14;                                                          // bl 0x51DA0 (socket)
    func_00051DA0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x50), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x50(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x50)); // lwz r3,0x50(r30)
    ctx->gpr[4] = ctx->gpr[31] + 0xB0;                                          // addi r4,r31,0xB0
    ctx->gpr[5] = 0x10;                                                         // li r5,0x10
    ctx->lr = 0x50A28;                                                          // bl 0x51DC0 (bind)
    func_00051DC0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x54), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x54(r30)
    ctx->gpr[9] = 0x10;                                                         // li r9,0x10
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x64), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x64(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x50)); // lwz r3,0x50(r30)
    ctx->gpr[4] = ctx->gpr[30] + 0x540;                                         // addi r4,r30,0x540
    ctx->gpr[5] = ctx->gpr[30] + 0x64;                                          // addi r5,r30,0x64
    ctx->lr = 0x50A44;                                                          // bl 0x51DE0 (getsockname)
    func_00051DE0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x50)); // lwz r3,0x50(r30)
    ctx->gpr[4] = ctx->gpr[31] + 0xE7;                                          // addi r4,r31,0xE7
    ctx->gpr[5] = 5;                                                            // li r5,5
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = ctx->gpr[30] + 0x540;                                         // addi r7,r30,0x540
    ctx->gpr[8] = 0x10;                                                         // li r8,0x10
    ctx->lr = 0x50A60;                                                          // bl 0x51E00 (sendto)
    func_00051E00(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x58), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x58(r30)
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x50)); // lwz r9,0x50(r30)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x580), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x580(r30)
    ctx->gpr[9] = 0x10000;                                                      // lis r9,0x1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x584), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x584(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x580;                                         // addi r3,r30,0x580
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->gpr[5] = 0x7D0;                                                        // li r5,0x7D0
    ctx->lr = 0x50A84;                                                          // bl 0x51E20 (socketpoll)
    func_00051E20(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x5C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x5C(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x50)); // lwz r3,0x50(r30)
    ctx->gpr[4] = ctx->gpr[30] + 0x600;                                         // addi r4,r30,0x600
    ctx->gpr[5] = 0x40;                                                         // li r5,0x40
    ctx->gpr[6] = 0x80;                                                         // li r6,0x80
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->gpr[8] = 0;                                                            // li r8,0
    ctx->lr = 0x50AA4;                                                          // bl 0x51E40 (recvfrom)
    func_00051E40(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x60), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x60(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x50)); // lwz r3,0x50(r30)
    ctx->lr = 0x50AB0;                                                          // bl 0x51F00 (socketclose)
    func_00051F00(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x39A;                                         // addi r3,r31,0x39A
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x50)); // lwz r4,0x50(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x54)); // lwz r5,0x54(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x58)); // lwz r6,0x58(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x5C)); // lwz r7,0x5C(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x60)); // lwz r8,0x60(r30)
    ctx->lr = 0x50ACC;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // a TCP connection on loopback: connect, accept and one line
    ctx->gpr[3] = 2;                                                            // li r3,2
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x50ADC;                                                          // bl 0x51DA0 (socket)
    func_00051DA0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x70), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x70(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x70)); // lwz r3,0x70(r30)
    ctx->gpr[4] = ctx->gpr[31] + 0xB0;                                          // addi r4,r31,0xB0
    ctx->gpr[5] = 0x10;                                                         // li r5,0x10
    ctx->lr = 0x50AF0;                                                          // bl 0x51DC0 (bind)
    func_00051DC0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x70)); // lwz r3,0x70(r30)
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->lr = 0x50AFC;                                                          // bl 0x51E60 (listen)
    func_00051E60(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x78), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x78(r30)
    ctx->gpr[9] = 0x10;                                                         // li r9,0x10
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x64), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x64(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x70)); // lwz r3,0x70(r30)
    ctx->gpr[4] = ctx->gpr[30] + 0x560;                                         // addi r4,r30,0x560
    ctx->gpr[5] = ctx->gpr[30] + 0x64;                                          // addi r5,r30,0x64
    ctx->lr = 0x50B18;                                                          // bl 0x51DE0 (getsockname)
    func_00051DE0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 2;                                                            // li r3,2
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x50B28;                                                          // bl 0x51DA0 (socket)
    func_00051DA0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x74), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x74(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x74)); // lwz r3,0x74(r30)
    ctx->gpr[4] = ctx->gpr[30] + 0x560;                                         // addi r4,r30,0x560
    ctx->gpr[5] = 0x10;                                                         // li r5,0x10
    ctx->lr = 0x50B3C;                                                          // bl 0x51E80 (connect)
    func_00051E80(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x7C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x7C(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x70)); // lwz r3,0x70(r30)
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x50B50;                                                          // bl 0x51EA0 (accept)
    func_00051EA0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x80), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x80(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x74)); // lwz r3,0x74(r30)
    ctx->gpr[4] = ctx->gpr[31] + 0xEC;                                          // addi r4,r31,0xEC
    ctx->gpr[5] = 8;                                                            // li r5,8
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x50B68;                                                          // bl 0x51EC0 (send)
    func_00051EC0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x84), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x84(r30)
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x80)); // lwz r9,0x80(r30)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x580), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x580(r30)
    ctx->gpr[9] = 0x10000;                                                      // lis r9,0x1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x584), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x584(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x580;                                         // addi r3,r30,0x580
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->gpr[5] = 0x7D0;                                                        // li r5,0x7D0
    ctx->lr = 0x50B8C;                                                          // bl 0x51E20 (socketpoll)
    func_00051E20(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x88), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x88(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x80)); // lwz r3,0x80(r30)
    ctx->gpr[4] = ctx->gpr[30] + 0x680;                                         // addi r4,r30,0x680
    ctx->gpr[5] = 0x40;                                                         // li r5,0x40
    ctx->gpr[6] = 0x80;                                                         // li r6,0x80
    ctx->lr = 0x50BA4;                                                          // bl 0x51EE0 (recv)
    func_00051EE0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x8C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x8C(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x80)); // lwz r3,0x80(r30)
    ctx->lr = 0x50BB0;                                                          // bl 0x51F00 (socketclose)
    func_00051F00(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x74)); // lwz r3,0x74(r30)
    ctx->lr = 0x50BB8;                                                          // bl 0x51F00 (socketclose)
    func_00051F00(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x70)); // lwz r3,0x70(r30)
    ctx->lr = 0x50BC0;                                                          // bl 0x51F00 (socketclose)
    func_00051F00(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x3E9;                                         // addi r3,r31,0x3E9
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x78)); // lwz r4,0x78(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x7C)); // lwz r5,0x7C(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x80)); // lwz r6,0x80(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x84)); // lwz r7,0x84(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x88)); // lwz r8,0x88(r30)
    ctx->lr = 0x50BDC;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x433;                                         // addi r3,r31,0x433
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x8C)); // lwz r4,0x8C(r30)
    ctx->gpr[5] = ctx->gpr[30] + 0x600;                                         // addi r5,r30,0x600
    ctx->gpr[6] = ctx->gpr[30] + 0x680;                                         // addi r6,r30,0x680
    ctx->lr = 0x50BF0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // NP: init, status, NP ID, the manager callback and an EULA check, answered at the next pump
    ctx->gpr[3] = 0x10000;                                                      // lis r3,0x1
    ctx->gpr[4] = ctx->gpr[30] + 0x1000;                                        // addi r4,r30,0x1000
    ctx->lr = 0x50BFC;                                                          // bl 0x51F20 (sceNpInit)
    func_00051F20(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x94), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x94(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x98;                                          // addi r3,r30,0x98
    ctx->lr = 0x50C08;                                                          // bl 0x51F40 (sceNpManagerGetStatus)
    func_00051F40(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[30] + 0x700;                                         // addi r3,r30,0x700
    ctx->lr = 0x50C10;                                                          // bl 0x51F60 (sceNpManagerGetNpId)
    func_00051F60(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0xA0;                                          // addi r3,r31,0xA0
    ctx->gpr[4] = 0x57;                                                         // li r4,0x57
    ctx->lr = 0x50C1C;                                                          // bl 0x51F80 (sceNpManagerRegisterCallback)
    func_00051F80(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x9C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x9C(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0xD0;                                          // addi r3,r31,0xD0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = ctx->gpr[31] + 0xA8;                                          // addi r6,r31,0xA8
    ctx->gpr[7] = 0x58;                                                         // li r7,0x58
    ctx->lr = 0x50C38;                                                          // bl 0x51FA0 (sceNpEulaCheckEulaStatus)
    func_00051FA0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xA0), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xA0(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x47C;                                         // addi r3,r31,0x47C
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x94)); // lwz r4,0x94(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x98)); // lwz r5,0x98(r30)
    ctx->gpr[6] = ctx->gpr[30] + 0x700;                                         // addi r6,r30,0x700
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x9C)); // lwz r7,0x9C(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xA0)); // lwz r8,0xA0(r30)
    ctx->lr = 0x50C58;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x50C5C;                                                          // bl 0x13480 (cellSysutilCheckCallback)
    func_00013480(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x50C60;                                                          // bl 0x51FC0 (sceNpTerm)
    func_00051FC0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xA4), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xA4(r30)
    ctx->lr = 0x50C68;                                                          // bl 0x51CC0 (cellNetCtlTerm)
    func_00051CC0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xA8), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xA8(r30)
    ctx->lr = 0x50C70;                                                          // bl 0x51D80 (cellNetFinalize)
    func_00051D80(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xAC), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xAC(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x590;                                         // addi r3,r31,0x590
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xA4)); // lwz r4,0xA4(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xA8)); // lwz r5,0xA8(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xAC)); // lwz r6,0xAC(r30)
    ctx->lr = 0x50C88;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r31,120(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112));  // ld r30,112(r1)
    ctx->gpr[1] = ctx->gpr[1] + 0x80;                                           // addi r1,r1,0x80
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x51800 the NP manager callback: one console line.
void func_00051800(ppu_context* ctx)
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
    ctx->gpr[4] = ctx->gpr[3];                                                  // mr r4,r3
    ctx->gpr[3] = 0x50000;                                                      // lis r3,0x5
    ctx->gpr[3] = ctx->gpr[3] | 0x88EE;                                         // ori r3,r3,0x88EE
    ctx->lr = 0x51824;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[1] = ctx->gpr[1] + 0x80;                                           // addi r1,r1,0x80
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x51880 the EULA callback: one console line.
void func_00051880(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    ctx->gpr[7] = ctx->gpr[6];                                                  // mr r7,r6
    ctx->gpr[6] = ctx->gpr[5];                                                  // mr r6,r5
    ctx->gpr[5] = ctx->gpr[4];                                                  // mr r5,r4
    ctx->gpr[4] = ctx->gpr[3];                                                  // mr r4,r3
    ctx->gpr[3] = 0x50000;                                                      // lis r3,0x5
    ctx->gpr[3] = ctx->gpr[3] | 0x893B;                                         // ori r3,r3,0x893B
    ctx->lr = 0x518A8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[1] = ctx->gpr[1] + 0x80;                                           // addi r1,r1,0x80
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// The scene's import stubs.
void func_00051C00(ppu_context* ctx) { ps3_hle_call(0xBD5A59FC, ctx); } // cellNetCtlInit
void func_00051C20(ppu_context* ctx) { ps3_hle_call(0x8B3EBA69, ctx); } // cellNetCtlGetState
void func_00051C40(ppu_context* ctx) { ps3_hle_call(0x1E585B5D, ctx); } // cellNetCtlGetInfo
void func_00051C60(ppu_context* ctx) { ps3_hle_call(0x3A12865F, ctx); } // cellNetCtlGetNatInfo
void func_00051C80(ppu_context* ctx) { ps3_hle_call(0x04459230, ctx); } // cellNetCtlNetStartDialogLoadAsync
void func_00051CA0(ppu_context* ctx) { ps3_hle_call(0x0F1F13D3, ctx); } // cellNetCtlNetStartDialogUnloadAsync
void func_00051CC0(ppu_context* ctx) { ps3_hle_call(0x105EE2CB, ctx); } // cellNetCtlTerm
void func_00051CE0(ppu_context* ctx) { ps3_hle_call(0x8B9C4A54, ctx); } // cellNetInitialize
void func_00051D00(ppu_context* ctx) { ps3_hle_call(0xA23F3AAA, ctx); } // cellNetResolverCreate
void func_00051D20(ppu_context* ctx) { ps3_hle_call(0x584B1B68, ctx); } // cellNetResolverStartAsynDNS
void func_00051D40(ppu_context* ctx) { ps3_hle_call(0xF1FC7681, ctx); } // cellNetResolverPollDNS
void func_00051D60(ppu_context* ctx) { ps3_hle_call(0xC3F7C435, ctx); } // cellNetResolverDestroy
void func_00051D80(ppu_context* ctx) { ps3_hle_call(0x37BCA4FA, ctx); } // cellNetFinalize
void func_00051DA0(ppu_context* ctx) { ps3_hle_call(0x9C056962, ctx); } // socket
void func_00051DC0(ppu_context* ctx) { ps3_hle_call(0xB0A59804, ctx); } // bind
void func_00051DE0(ppu_context* ctx) { ps3_hle_call(0x13EFE7F5, ctx); } // getsockname
void func_00051E00(ppu_context* ctx) { ps3_hle_call(0x9647570B, ctx); } // sendto
void func_00051E20(ppu_context* ctx) { ps3_hle_call(0x051EE3EE, ctx); } // socketpoll
void func_00051E40(ppu_context* ctx) { ps3_hle_call(0x1F953B9F, ctx); } // recvfrom
void func_00051E60(ppu_context* ctx) { ps3_hle_call(0x28E208BB, ctx); } // listen
void func_00051E80(ppu_context* ctx) { ps3_hle_call(0x64F66D35, ctx); } // connect
void func_00051EA0(ppu_context* ctx) { ps3_hle_call(0xC94F6939, ctx); } // accept
void func_00051EC0(ppu_context* ctx) { ps3_hle_call(0xDC751B40, ctx); } // send
void func_00051EE0(ppu_context* ctx) { ps3_hle_call(0xFBA04F37, ctx); } // recv
void func_00051F00(ppu_context* ctx) { ps3_hle_call(0x6DB6E8CD, ctx); } // socketclose
void func_00051F20(ppu_context* ctx) { ps3_hle_call(0xBD28FDBF, ctx); } // sceNpInit
void func_00051F40(ppu_context* ctx) { ps3_hle_call(0xA7BFF757, ctx); } // sceNpManagerGetStatus
void func_00051F60(ppu_context* ctx) { ps3_hle_call(0xFE37A7F4, ctx); } // sceNpManagerGetNpId
void func_00051F80(ppu_context* ctx) { ps3_hle_call(0xE7DCD3B4, ctx); } // sceNpManagerRegisterCallback
void func_00051FA0(ppu_context* ctx) { ps3_hle_call(0x59D1629A, ctx); } // sceNpEulaCheckEulaStatus
void func_00051FC0(ppu_context* ctx) { ps3_hle_call(0x4885AA18, ctx); } // sceNpTerm
