// The sample title's text-and-pictures scene, its second part, translated by
// hand in the shape of generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h):
// the wrapper the later scenes' list calls (the fonts part of
// generated/sample_fonts.cpp, then this part), the JPEG and the GIF decoded
// from their files, the GIF hashed, and the picture the fonts part decoded
// from a buffer encoded back as a PNG. The console lines go through
// print_line of generated/sample_library.cpp.
// The guest instructions and the part's data are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00046800(ppu_context* ctx);
void func_00046840(ppu_context* ctx);
void func_00047000(ppu_context* ctx);
void func_00047020(ppu_context* ctx);
void func_00047040(ppu_context* ctx);
void func_00047060(ppu_context* ctx);
void func_00047080(ppu_context* ctx);
void func_000470A0(ppu_context* ctx);
void func_000470C0(ppu_context* ctx);
void func_000470E0(ppu_context* ctx);
void func_00047100(ppu_context* ctx);
void func_00047120(ppu_context* ctx);
void func_00047140(ppu_context* ctx);
void func_00047160(ppu_context* ctx);
void func_00047180(ppu_context* ctx);
void func_000471A0(ppu_context* ctx);
void func_000471C0(ppu_context* ctx);
void func_000471E0(ppu_context* ctx);
void func_00047200(ppu_context* ctx);
// generated/sample_fonts.cpp: the fonts part; generated/sample_library.cpp: print_line
void func_00041000(ppu_context* ctx);
void func_00011000(ppu_context* ctx);

// 0x46800 text-and-pictures scene: the fonts part, then the pictures part.
void func_00046800(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10), ctx->gpr[0]);  // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    ctx->lr = 0x46810;                                                          // bl 0x41000 (the fonts part)
    func_00041000(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x46814;                                                          // bl 0x46840 (the pictures part)
    func_00046840(ctx);
    ppu_drain(ctx);
    ctx->gpr[1] = ctx->gpr[1] + 0x80;                                           // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x46840 pictures part: the JPEG and the GIF from their files, their records
// printed and the GIF's bytes hashed; the fonts part's buffer picture encoded
// back as a PNG, its length asked first; the lines through print_line.
void func_00046840(ppu_context* ctx)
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
    ctx->gpr[31] = ctx->gpr[31] | 0xB400;                                       // ori r31,r31,0xB400
    // the JPEG from its file: create, open, header, RGB at half size into scratch memory, close, destroy
    ctx->gpr[3] = ctx->gpr[31] + 0x100;                                         // addi r3,r31,0x100
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x46868;                                                          // bl 0x47000 (cellJpgDecCreate)
    func_00047000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x100)); // lwz r3,0x100(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x104;                                         // addi r4,r31,0x104
    ctx->gpr[5] = ctx->gpr[31];                                                 // addi r5,r31,0x0
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x4687C;                                                          // bl 0x47020 (cellJpgDecOpen)
    func_00047020(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x10C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x10C(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x100)); // lwz r3,0x100(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x104)); // lwz r4,0x104(r31)
    ctx->gpr[5] = ctx->gpr[31] + 0x110;                                         // addi r5,r31,0x110
    ctx->lr = 0x46890;                                                          // bl 0x47040 (cellJpgDecReadHeader)
    func_00047040(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x100)); // lwz r3,0x100(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x104)); // lwz r4,0x104(r31)
    ctx->gpr[5] = ctx->gpr[31] + 0x80;                                          // addi r5,r31,0x80
    ctx->gpr[6] = ctx->gpr[31] + 0x120;                                         // addi r6,r31,0x120
    ctx->lr = 0x468A4;                                                          // bl 0x47060 (cellJpgDecSetParameter)
    func_00047060(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x100)); // lwz r3,0x100(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x104)); // lwz r4,0x104(r31)
    ctx->gpr[5] = 0x2880000;                                                    // lis r5,0x288
    ctx->gpr[6] = ctx->gpr[31] + 0x148;                                         // addi r6,r31,0x148
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->lr = 0x468BC;                                                          // bl 0x47080 (cellJpgDecDecodeData)
    func_00047080(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x144), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x144(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x100)); // lwz r3,0x100(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x104)); // lwz r4,0x104(r31)
    ctx->lr = 0x468CC;                                                          // bl 0x470A0 (cellJpgDecClose)
    func_000470A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x14C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x14C(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x100)); // lwz r3,0x100(r31)
    ctx->lr = 0x468D8;                                                          // bl 0x470C0 (cellJpgDecDestroy)
    func_000470C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x150), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x150(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x200;                                         // addi r3,r31,0x200
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x10C)); // lwz r4,0x10C(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x110)); // lwz r5,0x110(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x114)); // lwz r6,0x114(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x118)); // lwz r7,0x118(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x11C)); // lwz r8,0x11C(r31)
    ctx->lr = 0x468F8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x253;                                         // addi r3,r31,0x253
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x128)); // lwz r4,0x128(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x12C)); // lwz r5,0x12C(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x140)); // lwz r6,0x140(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x144)); // lwz r7,0x144(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x148)); // lwz r8,0x148(r31)
    ctx->lr = 0x46914;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // the GIF from its file: create, open, header, RGBA into scratch memory, close, destroy
    ctx->gpr[3] = ctx->gpr[31] + 0x160;                                         // addi r3,r31,0x160
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x46924;                                                          // bl 0x470E0 (cellGifDecCreate)
    func_000470E0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x160)); // lwz r3,0x160(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x164;                                         // addi r4,r31,0x164
    ctx->gpr[5] = ctx->gpr[31] + 0x40;                                          // addi r5,r31,0x40
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x46938;                                                          // bl 0x47100 (cellGifDecOpen)
    func_00047100(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x168), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x168(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x160)); // lwz r3,0x160(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x164)); // lwz r4,0x164(r31)
    ctx->gpr[5] = ctx->gpr[31] + 0x170;                                         // addi r5,r31,0x170
    ctx->lr = 0x4694C;                                                          // bl 0x47120 (cellGifDecReadHeader)
    func_00047120(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x160)); // lwz r3,0x160(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x164)); // lwz r4,0x164(r31)
    ctx->gpr[5] = ctx->gpr[31] + 0xA0;                                          // addi r5,r31,0xA0
    ctx->gpr[6] = ctx->gpr[31] + 0x190;                                         // addi r6,r31,0x190
    ctx->lr = 0x46960;                                                          // bl 0x47140 (cellGifDecSetParameter)
    func_00047140(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x160)); // lwz r3,0x160(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x164)); // lwz r4,0x164(r31)
    ctx->gpr[5] = 0x2880000;                                                    // lis r5,0x288
    ctx->gpr[5] = ctx->gpr[5] + 0x1000;                                         // addi r5,r5,0x1000
    ctx->gpr[6] = ctx->gpr[31] + 0x1B0;                                         // addi r6,r31,0x1B0
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->lr = 0x4697C;                                                          // bl 0x47160 (cellGifDecDecodeData)
    func_00047160(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x16C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x16C(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x160)); // lwz r3,0x160(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x164)); // lwz r4,0x164(r31)
    ctx->lr = 0x4698C;                                                          // bl 0x47180 (cellGifDecClose)
    func_00047180(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1AC), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x1AC(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x160)); // lwz r3,0x160(r31)
    ctx->lr = 0x46998;                                                          // bl 0x471A0 (cellGifDecDestroy)
    func_000471A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1B8), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x1B8(r31)
    // FNV-1a over the decoded bytes (as many as SetParameter reported)
    ctx->gpr[6] = 0xFFFFFFFF811C0000ull;                                        // lis r6,0x811C
    ctx->gpr[6] = ctx->gpr[6] | 0x9DC5;                                         // ori r6,r6,0x9DC5
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1A8)); // lwz r7,0x1A8(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[7]), 0);              // cmpwi r7,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_000469D8;                                // beq 0x469D8
    ctx->ctr = ctx->gpr[7];                                                     // mtctr r7
    ctx->gpr[5] = 0x2880000;                                                    // lis r5,0x288
    ctx->gpr[5] = ctx->gpr[5] + 0x1000;                                         // addi r5,r5,0x1000
    ctx->gpr[7] = 0x1000000;                                                    // lis r7,0x100
    ctx->gpr[7] = ctx->gpr[7] | 0x193;                                          // ori r7,r7,0x193
loc_000469C4:
    ctx->gpr[9] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[5]));          // lbz r9,0(r5)
    ctx->gpr[6] = ctx->gpr[6] ^ ctx->gpr[9];                                    // xor r6,r6,r9
    ctx->gpr[6] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(ctx->gpr[6])) *
                                         static_cast<int32_t>(ctx->gpr[7]));    // mullw r6,r6,r7
    ctx->gpr[5] = ctx->gpr[5] + 0x1;                                            // addi r5,r5,0x1
    if (--ctx->ctr != 0) goto loc_000469C4;                                     // bdnz 0x469C4
loc_000469D8:
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1BC), static_cast<uint32_t>(ctx->gpr[6])); // stw r6,0x1BC(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x2AD;                                         // addi r3,r31,0x2AD
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x168)); // lwz r4,0x168(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x170)); // lwz r5,0x170(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x174)); // lwz r6,0x174(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x178)); // lwz r7,0x178(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x184)); // lwz r8,0x184(r31)
    ctx->lr = 0x469F8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x305;                                         // addi r3,r31,0x305
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1A8)); // lwz r4,0x1A8(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x16C)); // lwz r5,0x16C(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1B4)); // lwz r6,0x1B4(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1BC)); // lwz r7,0x1BC(r31)
    ctx->lr = 0x46A10;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x365;                                         // addi r3,r31,0x365
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x14C)); // lwz r4,0x14C(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1AC)); // lwz r5,0x1AC(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x150)); // lwz r6,0x150(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1B8)); // lwz r7,0x1B8(r31)
    ctx->lr = 0x46A28;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // the picture the fonts part decoded from a buffer (ARGB), encoded back: its length alone, then the stream
    ctx->gpr[3] = ctx->gpr[31] + 0xB0;                                          // addi r3,r31,0xB0
    ctx->gpr[4] = ctx->gpr[31] + 0x1C0;                                         // addi r4,r31,0x1C0
    ctx->lr = 0x46A34;                                                          // bl 0x471C0 (cellPngEncCreate)
    func_000471C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1C4), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x1C4(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1C0)); // lwz r3,0x1C0(r31)
    ctx->gpr[4] = 0x26E0000;                                                    // lis r4,0x26E
    ctx->gpr[5] = ctx->gpr[31] + 0xE0;                                          // addi r5,r31,0xE0
    ctx->lr = 0x46A48;                                                          // bl 0x471E0 (cellPngEncEncode)
    func_000471E0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1C8), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x1C8(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1C0)); // lwz r3,0x1C0(r31)
    ctx->gpr[4] = 0x26E0000;                                                    // lis r4,0x26E
    ctx->gpr[5] = ctx->gpr[31] + 0xD0;                                          // addi r5,r31,0xD0
    ctx->lr = 0x46A5C;                                                          // bl 0x471E0 (cellPngEncEncode)
    func_000471E0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1CC), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x1CC(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1C0)); // lwz r3,0x1C0(r31)
    ctx->lr = 0x46A68;                                                          // bl 0x47200 (cellPngEncDestroy)
    func_00047200(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1D0), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x1D0(r31)
    ctx->gpr[9] = 0x2890000;                                                    // lis r9,0x289
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9]));         // lwz r9,0x0(r9)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1D4), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x1D4(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x468;                                         // addi r3,r31,0x468
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1C4)); // lwz r4,0x1C4(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1C8)); // lwz r5,0x1C8(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xE8)); // lwz r6,0xE8(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1CC)); // lwz r7,0x1CC(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xD8)); // lwz r8,0xD8(r31)
    ctx->lr = 0x46A94;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x503;                                         // addi r3,r31,0x503
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1D4)); // lwz r4,0x1D4(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1D0)); // lwz r5,0x1D0(r31)
    ctx->lr = 0x46AA4;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78)); // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 0x80;                                           // addi r1,r1,0x80
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// Import stubs: each tail-calls the firmware-import dispatcher with its NID.
void func_00047000(ppu_context* ctx) { ps3_hle_call(0xA7978F59, ctx); } // cellJpgDecCreate
void func_00047020(ppu_context* ctx) { ps3_hle_call(0x976CA5C2, ctx); } // cellJpgDecOpen
void func_00047040(ppu_context* ctx) { ps3_hle_call(0x6D9EBCCF, ctx); } // cellJpgDecReadHeader
void func_00047060(ppu_context* ctx) { ps3_hle_call(0xE08F3910, ctx); } // cellJpgDecSetParameter
void func_00047080(ppu_context* ctx) { ps3_hle_call(0xAF8BB012, ctx); } // cellJpgDecDecodeData
void func_000470A0(ppu_context* ctx) { ps3_hle_call(0x9338A07A, ctx); } // cellJpgDecClose
void func_000470C0(ppu_context* ctx) { ps3_hle_call(0xD8EA91F8, ctx); } // cellJpgDecDestroy
void func_000470E0(ppu_context* ctx) { ps3_hle_call(0xB60D42A5, ctx); } // cellGifDecCreate
void func_00047100(ppu_context* ctx) { ps3_hle_call(0x75745079, ctx); } // cellGifDecOpen
void func_00047120(ppu_context* ctx) { ps3_hle_call(0xF0DA95DE, ctx); } // cellGifDecReadHeader
void func_00047140(ppu_context* ctx) { ps3_hle_call(0x41A90DC4, ctx); } // cellGifDecSetParameter
void func_00047160(ppu_context* ctx) { ps3_hle_call(0x44B1BC61, ctx); } // cellGifDecDecodeData
void func_00047180(ppu_context* ctx) { ps3_hle_call(0x116A7DA9, ctx); } // cellGifDecClose
void func_000471A0(ppu_context* ctx) { ps3_hle_call(0xE74B2CB1, ctx); } // cellGifDecDestroy
void func_000471C0(ppu_context* ctx) { ps3_hle_call(0x0BF6EDA7, ctx); } // cellPngEncCreate
void func_000471E0(ppu_context* ctx) { ps3_hle_call(0xAC890092, ctx); } // cellPngEncEncode
void func_00047200(ppu_context* ctx) { ps3_hle_call(0x32240B0E, ctx); } // cellPngEncDestroy
