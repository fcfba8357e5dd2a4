// The sample title's text-and-pictures scene, translated by hand in the shape
// of generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): font set 0's
// layout and metrics, "Tovarin" rendered into a surface of RSX local memory and
// printed row by row, a font by its guest path, one refused and one from
// memory, the title's PNG decoded from its file and from a buffer, then one
// frame that shows the text and the picture as textures. The console lines go
// through print_line of generated/sample_library.cpp, the copies through its
// copy_words, the files through the files scene's cellFs stubs, the waits and
// flips through the frames scene's functions.
// The guest instructions and the scene's data are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

#include <bit>

void func_00041000(ppu_context* ctx);
void func_00042400(ppu_context* ctx);
void func_00042420(ppu_context* ctx);
void func_00042440(ppu_context* ctx);
void func_00042460(ppu_context* ctx);
void func_00042480(ppu_context* ctx);
void func_000424A0(ppu_context* ctx);
void func_000424C0(ppu_context* ctx);
void func_000424E0(ppu_context* ctx);
void func_00042500(ppu_context* ctx);
void func_00042520(ppu_context* ctx);
void func_00042540(ppu_context* ctx);
void func_00042560(ppu_context* ctx);
void func_00042580(ppu_context* ctx);
void func_000425A0(ppu_context* ctx);
void func_000425C0(ppu_context* ctx);
void func_000425E0(ppu_context* ctx);
void func_00042600(ppu_context* ctx);
void func_00042620(ppu_context* ctx);
void func_00042640(ppu_context* ctx);
void func_00042660(ppu_context* ctx);
void func_00042680(ppu_context* ctx);
void func_000426A0(ppu_context* ctx);
void func_000426C0(ppu_context* ctx);
void func_000426E0(ppu_context* ctx);
void func_00042700(ppu_context* ctx);
// generated/sample_library.cpp: print_line, copy_words; generated/sample_files.cpp: cellFs;
// generated/sample_frames.cpp: the waits and the flip calls
void func_00011000(ppu_context* ctx);
void func_00011700(ppu_context* ctx);
void func_00011DE0(ppu_context* ctx);
void func_00011E00(ppu_context* ctx);
void func_00011E40(ppu_context* ctx);
void func_00012400(ppu_context* ctx);
void func_00012480(ppu_context* ctx);
void func_00012680(ppu_context* ctx);
void func_000126A0(ppu_context* ctx);

// 0x41000 text-and-pictures scene: the font library and font set 0, its layout
// and two characters' metrics, a renderer and "Tovarin" glyph by glyph into the
// surface, its rows as characters, a font file by guest path, a refused path
// and a font from memory, the libraries ended; the PNG decoded as ARGB from its
// file and from a buffer, both hashed; one frame of the text and the picture
// as textures, its release and flip waited for; the lines through print_line.
void func_00041000(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10), ctx->gpr[0]);  // std r0,16(r1)
    {                                                                           // stdu r1,-160(r1)
        const uint64_t ea = ctx->gpr[1] - 160;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x60), ctx->gpr[24]); // std r24,96(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x68), ctx->gpr[25]); // std r25,104(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70), ctx->gpr[26]); // std r26,112(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78), ctx->gpr[27]); // std r27,120(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x80), ctx->gpr[28]); // std r28,128(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x88), ctx->gpr[29]); // std r29,136(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x90), ctx->gpr[30]); // std r30,144(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x98), ctx->gpr[31]); // std r31,152(r1)
    // the scene's data
    ctx->gpr[31] = 0x40000;                                                     // lis r31,0x4
    ctx->gpr[31] = ctx->gpr[31] | 0x8800;                                       // ori r31,r31,0x8800
    // the font library, a FreeType library in system memory (the title gives no allocator), font set 0
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[31];                                                 // addi r4,r31,0x0
    ctx->lr = 0x41040;                                                          // bl 0x42400 (cellFontInitializeWithRevision)
    func_00042400(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x28(r31)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[31] + 0x10;                                          // addi r4,r31,0x10
    ctx->gpr[5] = ctx->gpr[31] + 0x20;                                          // addi r5,r31,0x20
    ctx->lr = 0x41054;                                                          // bl 0x42420 (cellFontInitLibraryFreeTypeWithRevision)
    func_00042420(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x2C(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x20)); // lwz r3,0x20(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x24;                                          // addi r4,r31,0x24
    ctx->gpr[5] = ctx->gpr[31] + 0x80;                                          // addi r5,r31,0x80
    ctx->lr = 0x41068;                                                          // bl 0x42440 (cellFontOpenFontset)
    func_00042440(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x30), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x30(r31)
    // 16 x 16 pixels; the layout, the metrics of 'T' and of U+E000, which has no glyph
    ctx->gpr[3] = ctx->gpr[31] + 0x80;                                          // addi r3,r31,0x80
    ctx->fpr[1] = std::bit_cast<float>(vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x150))); // lfs f1,0x150(r31)
    ctx->fpr[2] = std::bit_cast<float>(vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x150))); // lfs f2,0x150(r31)
    ctx->lr = 0x4107C;                                                          // bl 0x42460 (cellFontSetScalePixel)
    func_00042460(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x34), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x34(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x80;                                          // addi r3,r31,0x80
    ctx->gpr[4] = ctx->gpr[31] + 0xB0;                                          // addi r4,r31,0xB0
    ctx->lr = 0x4108C;                                                          // bl 0x42480 (cellFontGetHorizontalLayout)
    func_00042480(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x38), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x38(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x80;                                          // addi r3,r31,0x80
    ctx->gpr[4] = 0x54;                                                         // li r4,0x54
    ctx->gpr[5] = ctx->gpr[31] + 0xC0;                                          // addi r5,r31,0xC0
    ctx->lr = 0x410A0;                                                          // bl 0x424A0 (cellFontGetRenderCharGlyphMetrics)
    func_000424A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x3C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x3C(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x80;                                          // addi r3,r31,0x80
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[4] = ctx->gpr[4] | 0xE000;                                         // ori r4,r4,0xE000
    ctx->gpr[5] = ctx->gpr[31] + 0xE0;                                          // addi r5,r31,0xE0
    ctx->lr = 0x410B8;                                                          // bl 0x424A0 (cellFontGetRenderCharGlyphMetrics)
    func_000424A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x40), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x40(r31)
    // a renderer without a buffer of its own (the surface has one), bound to the font, at the same scale
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x20)); // lwz r3,0x20(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x70;                                          // addi r4,r31,0x70
    ctx->gpr[5] = ctx->gpr[31] + 0x7C;                                          // addi r5,r31,0x7C
    ctx->lr = 0x410CC;                                                          // bl 0x424C0 (cellFontCreateRenderer)
    func_000424C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x44), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x44(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x80;                                          // addi r3,r31,0x80
    ctx->gpr[4] = ctx->gpr[31] + 0x7C;                                          // addi r4,r31,0x7C
    ctx->lr = 0x410DC;                                                          // bl 0x424E0 (cellFontBindRenderer)
    func_000424E0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x48), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x48(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x80;                                          // addi r3,r31,0x80
    ctx->fpr[1] = std::bit_cast<float>(vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x150))); // lfs f1,0x150(r31)
    ctx->fpr[2] = std::bit_cast<float>(vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x150))); // lfs f2,0x150(r31)
    ctx->lr = 0x410F0;                                                          // bl 0x42500 (cellFontSetupRenderScalePixel)
    func_00042500(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x4C(r31)
    // the surface: 64 x 16 bytes of RSX local memory, one byte a pixel
    ctx->gpr[3] = ctx->gpr[31] + 0x120;                                         // addi r3,r31,0x120
    ctx->gpr[4] = 0xFFFFFFFFC2410000ull;                                        // lis r4,0xC241
    ctx->gpr[5] = 0x40;                                                         // li r5,64
    ctx->gpr[6] = 1;                                                            // li r6,1
    ctx->gpr[7] = 0x40;                                                         // li r7,64
    ctx->gpr[8] = 0x10;                                                         // li r8,16
    ctx->lr = 0x41110;                                                          // bl 0x42520 (cellFontRenderSurfaceInit)
    func_00042520(ctx);
    ppu_drain(ctx);
    // "Tovarin" glyph by glyph from x = 2, each at the pen, the pen moved on by the glyph's advance
    ctx->gpr[26] = ctx->gpr[31] + 0x2A8;                                        // addi r26,r31,0x2A8
loc_00041114:
    ctx->gpr[4] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[26]));         // lbz r4,0(r26)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[4]), 0);              // cmpwi r4,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_00041168;                                // beq 0x41168
    ctx->gpr[3] = ctx->gpr[31] + 0x80;                                          // addi r3,r31,0x80
    ctx->gpr[5] = ctx->gpr[31] + 0x120;                                         // addi r5,r31,0x120
    ctx->fpr[1] = std::bit_cast<float>(vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x148))); // lfs f1,0x148(r31)
    ctx->fpr[2] = std::bit_cast<float>(vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x14C))); // lfs f2,0x14C(r31)
    ctx->gpr[8] = ctx->gpr[31] + 0x100;                                         // addi r8,r31,0x100
    ctx->gpr[9] = 0;                                                            // li r9,0
    ctx->lr = 0x4113C;                                                          // bl 0x42540 (cellFontRenderCharGlyphImage)
    func_00042540(ctx);
    ppu_drain(ctx);
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[3]), 0);              // cmpwi r3,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00041150;                             // bne 0x41150
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x154)); // lwz r9,0x154(r31)
    ctx->gpr[9] = ctx->gpr[9] + 1;                                              // addi r9,r9,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x154), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x154(r31)
loc_00041150:
    ctx->fpr[1] = std::bit_cast<float>(vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x148))); // lfs f1,0x148(r31)
    ctx->fpr[0] = std::bit_cast<float>(vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x110))); // lfs f0,0x110(r31)
    ctx->fpr[1] = static_cast<float>(ctx->fpr[1] + ctx->fpr[0]);                // fadds f1,f1,f0
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x148), std::bit_cast<uint32_t>(static_cast<float>(ctx->fpr[1]))); // stfs f1,0x148(r31)
    ctx->gpr[26] = ctx->gpr[26] + 1;                                            // addi r26,r26,1
    goto loc_00041114;                                                          // b 0x41114
loc_00041168:
    // the surface's rows as characters, each after its number: a pixel's coverage / 64 picks one of " .+#"
    ctx->gpr[26] = 0xFFFFFFFFC2410000ull;                                       // lis r26,0xC241
    ctx->gpr[25] = 0;                                                           // li r25,0
loc_00041170:
    ctx->gpr[6] = ctx->gpr[31] + 0x250;                                         // addi r6,r31,0x250
    ctx->gpr[5] = ctx->gpr[26];                                                 // mr r5,r26
    ctx->gpr[7] = 0x40;                                                         // li r7,64
    ctx->ctr = ctx->gpr[7];                                                     // mtctr r7
    ctx->gpr[10] = ctx->gpr[31] + 0x2A0;                                        // addi r10,r31,0x2A0
loc_00041184:
    ctx->gpr[9] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[5]));          // lbz r9,0(r5)
    ctx->gpr[9] = static_cast<uint32_t>(ctx->gpr[9]) >> 6;                      // srwi r9,r9,6
    ctx->gpr[9] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[10] + ctx->gpr[9])); // lbzx r9,r10,r9
    vm_write8_mm(mm, static_cast<uint32_t>(ctx->gpr[6]), static_cast<uint8_t>(ctx->gpr[9])); // stb r9,0(r6)
    ctx->gpr[5] = ctx->gpr[5] + 1;                                              // addi r5,r5,1
    ctx->gpr[6] = ctx->gpr[6] + 1;                                              // addi r6,r6,1
    if (--ctx->ctr != 0) goto loc_00041184;                                     // bdnz 0x41184
    ctx->gpr[9] = 0;                                                            // li r9,0
    vm_write8_mm(mm, static_cast<uint32_t>(ctx->gpr[6]), static_cast<uint8_t>(ctx->gpr[9])); // stb r9,0(r6)
    ctx->gpr[3] = ctx->gpr[31] + 0x4E5;                                         // addi r3,r31,0x4e5
    ctx->gpr[4] = ctx->gpr[25];                                                 // mr r4,r25
    ctx->gpr[5] = ctx->gpr[31] + 0x250;                                         // addi r5,r31,0x250
    ctx->lr = 0x411B8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[26] = ctx->gpr[26] + 0x40;                                         // addi r26,r26,64
    ctx->gpr[25] = ctx->gpr[25] + 1;                                            // addi r25,r25,1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[25]), 0x10);          // cmpwi r25,16
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00041170;                             // bne 0x41170
    // a font by its guest path, and a path that climbs out of /dev_flash
    ctx->gpr[3] = ctx->gpr[31] + 0x90;                                          // addi r3,r31,0x90
    ctx->gpr[4] = ctx->gpr[31] + 0x2B0;                                         // addi r4,r31,0x2b0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x411D8;                                                          // bl 0x42560 (cellFontOpenFontFile)
    func_00042560(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x54), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x54(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0xA0;                                          // addi r3,r31,0xA0
    ctx->gpr[4] = ctx->gpr[31] + 0x2DC;                                         // addi r4,r31,0x2dc
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x411EC;                                                          // bl 0x42560 (cellFontOpenFontFile)
    func_00042560(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x58), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x58(r31)
    // DejaVu Serif read into scratch memory through cellFs, opened from memory at 16 pixels, the metrics of 'T'
    ctx->gpr[3] = ctx->gpr[31] + 0x75F;                                         // addi r3,r31,0x75f
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = ctx->gpr[31] + 0xC00;                                         // addi r5,r31,0xC00
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->lr = 0x41208;                                                          // bl 0x11DE0 (cellFsOpen)
    func_00011DE0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC04), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xC04(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[3]), 0);              // cmpwi r3,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00041230;                             // bne 0x41230
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC00)); // lwz r3,0xC00(r31)
    ctx->gpr[4] = 0x2640000;                                                    // lis r4,0x264
    ctx->gpr[5] = 0xA0000;                                                      // lis r5,0xA
    ctx->gpr[6] = ctx->gpr[31] + 0xC08;                                         // addi r6,r31,0xC08
    ctx->lr = 0x41228;                                                          // bl 0x11E00 (cellFsRead)
    func_00011E00(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC00)); // lwz r3,0xC00(r31)
    ctx->lr = 0x41230;                                                          // bl 0x11E40 (cellFsClose)
    func_00011E40(ctx);
    ppu_drain(ctx);
loc_00041230:
    ctx->gpr[3] = ctx->gpr[31] + 0xC10;                                         // addi r3,r31,0xC10
    ctx->gpr[4] = 0x2640000;                                                    // lis r4,0x264
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC0C)); // lwz r5,0xC0C(r31)
    ctx->lr = 0x41240;                                                          // bl 0x42700 (cellFontOpenFontMemory)
    func_00042700(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC20), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xC20(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0xC10;                                         // addi r3,r31,0xC10
    ctx->fpr[1] = std::bit_cast<float>(vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x150))); // lfs f1,0x150(r31)
    ctx->fpr[2] = std::bit_cast<float>(vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x150))); // lfs f2,0x150(r31)
    ctx->lr = 0x41254;                                                          // bl 0x42460 (cellFontSetScalePixel)
    func_00042460(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0xC10;                                         // addi r3,r31,0xC10
    ctx->gpr[4] = 0x54;                                                         // li r4,0x54
    ctx->gpr[5] = ctx->gpr[31] + 0xC30;                                         // addi r5,r31,0xC30
    ctx->lr = 0x41264;                                                          // bl 0x424A0 (cellFontGetRenderCharGlyphMetrics)
    func_000424A0(ctx);
    ppu_drain(ctx);
    // the fonts closed, the renderer unbound and destroyed, the libraries ended
    ctx->gpr[3] = ctx->gpr[31] + 0xC10;                                         // addi r3,r31,0xC10
    ctx->lr = 0x4126C;                                                          // bl 0x42580 (cellFontCloseFont)
    func_00042580(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x90;                                          // addi r3,r31,0x90
    ctx->lr = 0x41274;                                                          // bl 0x42580 (cellFontCloseFont)
    func_00042580(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x80;                                          // addi r3,r31,0x80
    ctx->lr = 0x4127C;                                                          // bl 0x425A0 (cellFontUnbindRenderer)
    func_000425A0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x7C;                                          // addi r3,r31,0x7C
    ctx->lr = 0x41284;                                                          // bl 0x425C0 (cellFontDestroyRenderer)
    func_000425C0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x80;                                          // addi r3,r31,0x80
    ctx->lr = 0x4128C;                                                          // bl 0x42580 (cellFontCloseFont)
    func_00042580(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x20)); // lwz r3,0x20(r31)
    ctx->lr = 0x41294;                                                          // bl 0x425E0 (cellFontEndLibrary)
    func_000425E0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x5C(r31)
    ctx->lr = 0x4129C;                                                          // bl 0x42600 (cellFontEnd)
    func_00042600(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x60), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x60(r31)
    // the font lines
    ctx->gpr[3] = ctx->gpr[31] + 0x335;                                         // addi r3,r31,0x335
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28)); // lwz r4,0x28(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2C)); // lwz r5,0x2C(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x30)); // lwz r6,0x30(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x34)); // lwz r7,0x34(r31)
    ctx->lr = 0x412B8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x39B;                                         // addi r3,r31,0x39b
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xB0)); // lwz r4,0xB0(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xB4)); // lwz r5,0xB4(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xB8)); // lwz r6,0xB8(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x38)); // lwz r7,0x38(r31)
    ctx->lr = 0x412D0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x413;                                         // addi r3,r31,0x413
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC0)); // lwz r4,0xC0(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC4)); // lwz r5,0xC4(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC8)); // lwz r6,0xC8(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xCC)); // lwz r7,0xCC(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xD0)); // lwz r8,0xD0(r31)
    ctx->lr = 0x412EC;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x47A;                                         // addi r3,r31,0x47a
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xE0)); // lwz r4,0xE0(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xE4)); // lwz r5,0xE4(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xF0)); // lwz r6,0xF0(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x3C)); // lwz r7,0x3C(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x40)); // lwz r8,0x40(r31)
    ctx->lr = 0x41308;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x504;                                         // addi r3,r31,0x504
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x154)); // lwz r4,0x154(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x44)); // lwz r5,0x44(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x48)); // lwz r6,0x48(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4C)); // lwz r7,0x4C(r31)
    ctx->lr = 0x41320;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x595;                                         // addi r3,r31,0x595
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x54)); // lwz r4,0x54(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x58)); // lwz r5,0x58(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x5C)); // lwz r6,0x5C(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x60)); // lwz r7,0x60(r31)
    ctx->lr = 0x41338;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x78B;                                         // addi r3,r31,0x78b
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC04)); // lwz r4,0xC04(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC0C)); // lwz r5,0xC0C(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC20)); // lwz r6,0xC20(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC30)); // lwz r7,0xC30(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC40)); // lwz r8,0xC40(r31)
    ctx->lr = 0x41354;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // the title's PNG file: create, open, header, ARGB out, decoded into RSX local memory, close, destroy
    ctx->gpr[3] = ctx->gpr[31] + 0x160;                                         // addi r3,r31,0x160
    ctx->gpr[4] = ctx->gpr[31] + 0x230;                                         // addi r4,r31,0x230
    ctx->gpr[5] = ctx->gpr[31] + 0x168;                                         // addi r5,r31,0x168
    ctx->lr = 0x41364;                                                          // bl 0x42620 (cellPngDecCreate)
    func_00042620(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x16C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x16C(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x160)); // lwz r3,0x160(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x164;                                         // addi r4,r31,0x164
    ctx->gpr[5] = ctx->gpr[31] + 0x190;                                         // addi r5,r31,0x190
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x4137C;                                                          // bl 0x42640 (cellPngDecOpen)
    func_00042640(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x170), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x170(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x160)); // lwz r3,0x160(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x164)); // lwz r4,0x164(r31)
    ctx->gpr[5] = ctx->gpr[31] + 0x1B0;                                         // addi r5,r31,0x1B0
    ctx->lr = 0x41390;                                                          // bl 0x42660 (cellPngDecReadHeader)
    func_00042660(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x174), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x174(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x160)); // lwz r3,0x160(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x164)); // lwz r4,0x164(r31)
    ctx->gpr[5] = ctx->gpr[31] + 0x1D0;                                         // addi r5,r31,0x1D0
    ctx->gpr[6] = ctx->gpr[31] + 0x1F0;                                         // addi r6,r31,0x1F0
    ctx->lr = 0x413A8;                                                          // bl 0x42680 (cellPngDecSetParameter)
    func_00042680(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x178), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x178(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x160)); // lwz r3,0x160(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x164)); // lwz r4,0x164(r31)
    ctx->gpr[5] = 0xFFFFFFFFC2420000ull;                                        // lis r5,0xC242
    ctx->gpr[6] = ctx->gpr[31] + 0x218;                                         // addi r6,r31,0x218
    ctx->gpr[7] = ctx->gpr[31] + 0x220;                                         // addi r7,r31,0x220
    ctx->lr = 0x413C4;                                                          // bl 0x426A0 (cellPngDecDecodeData)
    func_000426A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x17C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x17C(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x160)); // lwz r3,0x160(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x164)); // lwz r4,0x164(r31)
    ctx->lr = 0x413D4;                                                          // bl 0x426C0 (cellPngDecClose)
    func_000426C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x180), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x180(r31)
    // the same file read into scratch memory through cellFs and decoded from there, as a buffer
    ctx->gpr[3] = ctx->gpr[31] + 0x307;                                         // addi r3,r31,0x307
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = ctx->gpr[31] + 0xC50;                                         // addi r5,r31,0xC50
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->lr = 0x413F0;                                                          // bl 0x11DE0 (cellFsOpen)
    func_00011DE0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC54), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xC54(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[3]), 0);              // cmpwi r3,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00041418;                             // bne 0x41418
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC50)); // lwz r3,0xC50(r31)
    ctx->gpr[4] = 0x26F0000;                                                    // lis r4,0x26F
    ctx->gpr[5] = 0x4000;                                                       // li r5,0x4000
    ctx->gpr[6] = ctx->gpr[31] + 0xC58;                                         // addi r6,r31,0xC58
    ctx->lr = 0x41410;                                                          // bl 0x11E00 (cellFsRead)
    func_00011E00(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC50)); // lwz r3,0xC50(r31)
    ctx->lr = 0x41418;                                                          // bl 0x11E40 (cellFsClose)
    func_00011E40(ctx);
    ppu_drain(ctx);
loc_00041418:
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC5C)); // lwz r9,0xC5C(r31)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC78), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0xC78(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x160)); // lwz r3,0x160(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0xC80;                                         // addi r4,r31,0xC80
    ctx->gpr[5] = ctx->gpr[31] + 0xC60;                                         // addi r5,r31,0xC60
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x41434;                                                          // bl 0x42640 (cellPngDecOpen)
    func_00042640(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC84), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xC84(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x160)); // lwz r3,0x160(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC80)); // lwz r4,0xC80(r31)
    ctx->gpr[5] = ctx->gpr[31] + 0x1B0;                                         // addi r5,r31,0x1B0
    ctx->lr = 0x41448;                                                          // bl 0x42660 (cellPngDecReadHeader)
    func_00042660(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x160)); // lwz r3,0x160(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC80)); // lwz r4,0xC80(r31)
    ctx->gpr[5] = ctx->gpr[31] + 0x1D0;                                         // addi r5,r31,0x1D0
    ctx->gpr[6] = ctx->gpr[31] + 0x1F0;                                         // addi r6,r31,0x1F0
    ctx->lr = 0x4145C;                                                          // bl 0x42680 (cellPngDecSetParameter)
    func_00042680(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x160)); // lwz r3,0x160(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC80)); // lwz r4,0xC80(r31)
    ctx->gpr[5] = 0x26E0000;                                                    // lis r5,0x26E
    ctx->gpr[6] = ctx->gpr[31] + 0x218;                                         // addi r6,r31,0x218
    ctx->gpr[7] = ctx->gpr[31] + 0x220;                                         // addi r7,r31,0x220
    ctx->lr = 0x41474;                                                          // bl 0x426A0 (cellPngDecDecodeData)
    func_000426A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC90), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xC90(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x160)); // lwz r3,0x160(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC80)); // lwz r4,0xC80(r31)
    ctx->lr = 0x41484;                                                          // bl 0x426C0 (cellPngDecClose)
    func_000426C0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x160)); // lwz r3,0x160(r31)
    ctx->lr = 0x4148C;                                                          // bl 0x426E0 (cellPngDecDestroy)
    func_000426E0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x184), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x184(r31)
    // FNV-1a over the decoded bytes (as many as SetParameter reported)
    ctx->gpr[6] = 0xFFFFFFFF811C0000ull;                                        // lis r6,0x811C
    ctx->gpr[6] = ctx->gpr[6] | 0x9DC5;                                         // ori r6,r6,0x9DC5
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x210)); // lwz r7,0x210(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[7]), 0);              // cmpwi r7,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_000414C8;                                // beq 0x414C8
    ctx->ctr = ctx->gpr[7];                                                     // mtctr r7
    ctx->gpr[5] = 0xFFFFFFFFC2420000ull;                                        // lis r5,0xC242
    ctx->gpr[7] = 0x1000000;                                                    // lis r7,0x100
    ctx->gpr[7] = ctx->gpr[7] | 0x193;                                          // ori r7,r7,0x193
loc_000414B4:
    ctx->gpr[9] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[5]));          // lbz r9,0(r5)
    ctx->gpr[6] = ctx->gpr[6] ^ ctx->gpr[9];                                    // xor r6,r6,r9
    ctx->gpr[6] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(ctx->gpr[6])) *
                                         static_cast<int32_t>(ctx->gpr[7]));    // mullw r6,r6,r7
    ctx->gpr[5] = ctx->gpr[5] + 1;                                              // addi r5,r5,1
    if (--ctx->ctr != 0) goto loc_000414B4;                                     // bdnz 0x414B4
loc_000414C8:
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x188), static_cast<uint32_t>(ctx->gpr[6])); // stw r6,0x188(r31)
    ctx->gpr[6] = 0xFFFFFFFF811C0000ull;                                        // lis r6,0x811C
    ctx->gpr[6] = ctx->gpr[6] | 0x9DC5;                                         // ori r6,r6,0x9DC5
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x210)); // lwz r7,0x210(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[7]), 0);              // cmpwi r7,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_00041504;                                // beq 0x41504
    ctx->ctr = ctx->gpr[7];                                                     // mtctr r7
    ctx->gpr[5] = 0x26E0000;                                                    // lis r5,0x26E
    ctx->gpr[7] = 0x1000000;                                                    // lis r7,0x100
    ctx->gpr[7] = ctx->gpr[7] | 0x193;                                          // ori r7,r7,0x193
loc_000414F0:
    ctx->gpr[9] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[5]));          // lbz r9,0(r5)
    ctx->gpr[6] = ctx->gpr[6] ^ ctx->gpr[9];                                    // xor r6,r6,r9
    ctx->gpr[6] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(ctx->gpr[6])) *
                                         static_cast<int32_t>(ctx->gpr[7]));    // mullw r6,r6,r7
    ctx->gpr[5] = ctx->gpr[5] + 1;                                              // addi r5,r5,1
    if (--ctx->ctr != 0) goto loc_000414F0;                                     // bdnz 0x414F0
loc_00041504:
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC98), static_cast<uint32_t>(ctx->gpr[6])); // stw r6,0xC98(r31)
    // the picture lines
    ctx->gpr[3] = ctx->gpr[31] + 0x612;                                         // addi r3,r31,0x612
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x170)); // lwz r4,0x170(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1B0)); // lwz r5,0x1B0(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1B4)); // lwz r6,0x1B4(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1B8)); // lwz r7,0x1B8(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1BC)); // lwz r8,0x1BC(r31)
    ctx->lr = 0x41524;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x664;                                         // addi r3,r31,0x664
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x17C)); // lwz r4,0x17C(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x22C)); // lwz r5,0x22C(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x188)); // lwz r6,0x188(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x180)); // lwz r7,0x180(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x184)); // lwz r8,0x184(r31)
    ctx->lr = 0x41540;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x81D;                                         // addi r3,r31,0x81d
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC54)); // lwz r4,0xC54(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC5C)); // lwz r5,0xC5C(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC84)); // lwz r6,0xC84(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC90)); // lwz r7,0xC90(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC98)); // lwz r8,0xC98(r31)
    ctx->lr = 0x4155C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // the frame: the graphics scene's ring context, memory and control register; without a ring nothing is drawn
    ctx->gpr[28] = 0x20000;                                                     // lis r28,2
    ctx->gpr[29] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x1484)); // lwz r29,0x1484(r28)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[29]), 0);             // cmpwi r29,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_000415E8;                                // beq 0x415E8
    ctx->gpr[30] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x1480)); // lwz r30,0x1480(r28)
    ctx->gpr[27] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[28] + 0x1490)); // lwz r27,0x1490(r28)
    // the fragment program and the vertices into RSX local memory
    ctx->gpr[3] = 0xFFFFFFFFC2400000ull;                                        // lis r3,0xC240
    ctx->gpr[4] = ctx->gpr[31] + 0x900;                                         // addi r4,r31,0x900
    ctx->gpr[5] = 0x58;                                                         // li r5,88
    ctx->lr = 0x41584;                                                          // bl 0x11700 (copy_words)
    func_00011700(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x41588;                                                          // bl 0x12680 (cellGcmResetFlipStatus)
    func_00012680(ctx);
    ppu_drain(ctx);
    // the frame's commands at current, then a flip of buffer 0 through a marker
    ctx->gpr[26] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 8));   // lwz r26,8(r29)
    ctx->gpr[3] = ctx->gpr[26];                                                 // mr r3,r26
    ctx->gpr[4] = ctx->gpr[31] + 0xA60;                                         // addi r4,r31,0xA60
    ctx->gpr[5] = 0x5E;                                                         // li r5,94
    ctx->lr = 0x4159C;                                                          // bl 0x11700 (copy_words)
    func_00011700(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = ctx->gpr[26] + 0x178;                                         // addi r9,r26,376
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 8), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,8(r29)
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->lr = 0x415B0;                                                          // bl 0x126A0 (_cellGcmSetFlipCommand)
    func_000126A0(ctx);
    ppu_drain(ctx);
    // put = current's IO offset, written after a sync
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 8));    // lwz r9,8(r29)
    ctx->gpr[9] = ctx->gpr[9] - ctx->gpr[30];                                   // subf r9,r30,r9
    std::atomic_signal_fence(std::memory_order_seq_cst);                        // sync
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[27]), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0(r27)
    // wait for the release into label 28, then until the flip is done
    ctx->gpr[3] = ctx->gpr[27] - 0x1E40;                                        // addi r3,r27,-0x1E40
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->lr = 0x415CC;                                                          // bl 0x12400 (wait_word)
    func_00012400(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x240), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x240(r31)
    ctx->lr = 0x415D4;                                                          // bl 0x12480 (wait_flip)
    func_00012480(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x244), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x244(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x6E6;                                         // addi r3,r31,0x6e6
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x240)); // lwz r4,0x240(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x244)); // lwz r5,0x244(r31)
    ctx->lr = 0x415E8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
loc_000415E8:
    ctx->gpr[24] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x60)); // ld r24,96(r1)
    ctx->gpr[25] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x68)); // ld r25,104(r1)
    ctx->gpr[26] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70)); // ld r26,112(r1)
    ctx->gpr[27] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78)); // ld r27,120(r1)
    ctx->gpr[28] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x80)); // ld r28,128(r1)
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x88)); // ld r29,136(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x90)); // ld r30,144(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x98)); // ld r31,152(r1)
    ctx->gpr[1] = ctx->gpr[1] + 0xA0;                                           // addi r1,r1,160
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// Import stubs: each tail-calls the firmware-import dispatcher with its NID.
void func_00042400(ppu_context* ctx) { ps3_hle_call(0xF03DCC29, ctx); } // cellFontInitializeWithRevision
void func_00042420(ppu_context* ctx) { ps3_hle_call(0x7A0A83C4, ctx); } // cellFontInitLibraryFreeTypeWithRevision
void func_00042440(ppu_context* ctx) { ps3_hle_call(0xA885CC9B, ctx); } // cellFontOpenFontset
void func_00042460(ppu_context* ctx) { ps3_hle_call(0x297F0E93, ctx); } // cellFontSetScalePixel
void func_00042480(ppu_context* ctx) { ps3_hle_call(0x1387C45C, ctx); } // cellFontGetHorizontalLayout
void func_000424A0(ppu_context* ctx) { ps3_hle_call(0x2DA9FD9D, ctx); } // cellFontGetRenderCharGlyphMetrics
void func_000424C0(ppu_context* ctx) { ps3_hle_call(0x042E74E3, ctx); } // cellFontCreateRenderer
void func_000424E0(ppu_context* ctx) { ps3_hle_call(0x66A23100, ctx); } // cellFontBindRenderer
void func_00042500(ppu_context* ctx) { ps3_hle_call(0x227E1E3C, ctx); } // cellFontSetupRenderScalePixel
void func_00042520(ppu_context* ctx) { ps3_hle_call(0x90B9465E, ctx); } // cellFontRenderSurfaceInit
void func_00042540(ppu_context* ctx) { ps3_hle_call(0x88BE4799, ctx); } // cellFontRenderCharGlyphImage
void func_00042560(ppu_context* ctx) { ps3_hle_call(0x0A7306A4, ctx); } // cellFontOpenFontFile
void func_00042580(ppu_context* ctx) { ps3_hle_call(0xB276F1F6, ctx); } // cellFontCloseFont
void func_000425A0(ppu_context* ctx) { ps3_hle_call(0xF16379FA, ctx); } // cellFontUnbindRenderer
void func_000425C0(ppu_context* ctx) { ps3_hle_call(0x21EBB248, ctx); } // cellFontDestroyRenderer
void func_000425E0(ppu_context* ctx) { ps3_hle_call(0x40D40544, ctx); } // cellFontEndLibrary
void func_00042600(ppu_context* ctx) { ps3_hle_call(0x7AB47F7E, ctx); } // cellFontEnd
void func_00042620(ppu_context* ctx) { ps3_hle_call(0x157D30C5, ctx); } // cellPngDecCreate
void func_00042640(ppu_context* ctx) { ps3_hle_call(0xD2BC5BFD, ctx); } // cellPngDecOpen
void func_00042660(ppu_context* ctx) { ps3_hle_call(0x9CCDCC95, ctx); } // cellPngDecReadHeader
void func_00042680(ppu_context* ctx) { ps3_hle_call(0xE97C9BD4, ctx); } // cellPngDecSetParameter
void func_000426A0(ppu_context* ctx) { ps3_hle_call(0x2310F155, ctx); } // cellPngDecDecodeData
void func_000426C0(ppu_context* ctx) { ps3_hle_call(0x5B3D1FF1, ctx); } // cellPngDecClose
void func_000426E0(ppu_context* ctx) { ps3_hle_call(0x820DAE1A, ctx); } // cellPngDecDestroy
void func_00042700(ppu_context* ctx) { ps3_hle_call(0x9E19072B, ctx); } // cellFontOpenFontMemory
