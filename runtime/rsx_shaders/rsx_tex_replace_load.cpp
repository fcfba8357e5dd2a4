// The DDS and PNG replacement readers and the mip fitting.
#include "runtime/rsx_shaders/rsx_tex_replace_load.h"

#include "runtime/host/host_file.h"
#include "runtime/host/host_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Turns DDS and PNG bytes into a trp_image whose levels are separate malloc'd buffers, then trims
// or extends that chain. For DDS, a header check yields a plan and one level loop carries it out,
// taking bytes through a callback that copies from memory or reads an open file. PNG input sits
// whole in memory: its chunks are gathered, inflated, unfiltered in place and widened to a single
// RGBA8 level. trp_fit_levels expects an image that a loader has already filled, and trp_img_free
// ends its life.
HOST_STATE_NONE(rsx_tex_replace_load, "no state: the loader threads share nothing here");

namespace {

// Assembled byte by byte, so neither the host's byte order nor the pointer's alignment matters: 7C
// 00 00 00 gives 124.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// PNG stores its numbers high byte first: 00 00 00 0D gives 13.
uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// One level plus one for each halving of the longer side: 256 x 64 halves eight times to reach 1,
// so 9 levels.
uint32_t full_chain(uint32_t w, uint32_t h)
{
    uint32_t m = std::max(w, h), n = 1;
    while (m >>= 1)
        ++n;
    return n;
}

void swap_rb(uint8_t* p, uint64_t texels)
{
    for (uint64_t i = 0; i < texels; ++i)
        std::swap(p[i * 4], p[i * 4 + 2]);
}

uint8_t* alloc(uint64_t n)
{
    // A zero size yields null, so callers handle it as a failed allocation. The SIZE_MAX test
    // keeps a 64-bit count from being cut short where size_t is 32 bits.
    return n && n <= SIZE_MAX ? static_cast<uint8_t*>(std::malloc(n)) : nullptr;
}

// Pulls the unfilter through one row (b bytes per pixel, row of n bytes).
void unfilter(uint8_t* row, const uint8_t* prev, uint64_t n, uint32_t b, uint8_t type)
{
    // Each filter adds a prediction made from bytes already restored, modulo 256. Rows must
    // therefore be processed top to bottom, and bytes left to right.
    switch (type) {
    case 1:
        // The first pixel has no left neighbour, which counts as 0, so its bytes are already
        // final.
        for (uint64_t i = b; i < n; ++i)
            row[i] = static_cast<uint8_t>(row[i] + row[i - b]);
        break;
    case 2:
        if (prev)
            for (uint64_t i = 0; i < n; ++i)
                row[i] = static_cast<uint8_t>(row[i] + prev[i]);
        break;
    case 3:
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t a = i >= b ? row[i - b] : 0, up = prev ? prev[i] : 0;
            // The sum is halved in 32 bits, before any cut to a byte: 200 and 101 predict 150.
            row[i] = static_cast<uint8_t>(row[i] + ((a + up) >> 1));
        }
        break;
    case 4:
        for (uint64_t i = 0; i < n; ++i) {
            // Left, up and upper left, each 0 where it falls outside the picture.
            const int a = i >= b ? row[i - b] : 0, up = prev ? prev[i] : 0, c = i >= b && prev ? prev[i - b] : 0;
            const int p = a + up - c;
            const int pa = std::abs(p - a), pb = std::abs(p - up), pc = std::abs(p - c);
            // Takes the neighbour closest to p, with ties going to left, then up. For a = 10, up =
            // 20, c = 15, p is 15 and the distances are 5, 5 and 0, so c is chosen. Another tie
            // order would decode different bytes.
            const int pred = pa <= pb && pa <= pc ? a : pb <= pc ? up : c;
            row[i] = static_cast<uint8_t>(row[i] + pred);
        }
        break;
    default: break;   // 0, and types above 4 stay as they are
    }
}

} // namespace

void trp_img_free(trp_image* img)
{
    if (!img)
        return;
    // Unused levels are null, which free accepts, so mips need not be consulted.
    for (uint8_t*& p : img->pixels) {
        std::free(p);
        p = nullptr;
    }
    *img = trp_image{};
}

uint8_t* trp_readfile(const char* path, uint64_t* size)
{
    *size = 0;
    host_file_info info;
    if (!host_file_stat(path, &info) || info.is_dir || info.size == 0 || info.size > TRP_FILE_MAX)
        return nullptr;
    host_file* f = host_file_open(path, HOST_FILE_READ);
    if (!f)
        return nullptr;
    uint8_t* buf = alloc(info.size);
    // A short read counts as failure, so the caller gets either the whole file or null with *size
    // at 0.
    const bool ok = buf && host_file_read(f, buf, info.size) == info.size;
    host_file_close(f);
    if (!ok) {
        std::free(buf);
        return nullptr;
    }
    *size = info.size;
    return buf;
}

namespace {

// What a DDS header asks for: the format, where the data starts, the levels
// and how they are stored.
struct dds_plan {
    // `levels` is only an upper limit; dds_levels may stop sooner.
    uint32_t width, height, levels;
    // `block` is the bytes of one 4x4 block, or 0 for 32-bit texels, and selects the size
    // arithmetic in dds_levels.
    uint32_t format, block;
    uint64_t start;
    // Both apply only to 32-bit texels: exchange red and blue, and overwrite alpha with 255.
    bool swap, opaque;
};

// The header of a file of `size` bytes (at least 148 of its bytes readable
// when size allows, else size).
bool dds_header(const uint8_t* f, uint64_t size, dds_plan* p)
{
    // The size test comes first because the fields below reach up to offset 107.
    if (!f || size < 128 || std::memcmp(f, "DDS ", 4) != 0 || le32(f + 4) != 124)
        return false;
    *p = dds_plan{};
    p->height = le32(f + 12);
    p->width = le32(f + 16);
    const uint32_t w = p->width, h = p->height;
    // Bounding the sides here keeps every later size small: the largest RGBA8 level is 16384 x
    // 16384 x 4, or 2^30 bytes.
    if (w < 1 || w > TRP_IMAGE_SIDE_MAX || h < 1 || h > TRP_IMAGE_SIDE_MAX)
        return false;
    // A header count of 0 is taken as one level.
    const uint32_t wanted = std::max(le32(f + 28), 1u);
    const uint32_t pf_flags = le32(f + 80);
    p->start = 128;
    if (std::memcmp(f + 84, "DX10", 4) == 0) {
        // The extension adds 20 bytes after the 128-byte header, and its format field is the first
        // of them.
        if (size < 148)
            return false;
        p->start = 148;
        switch (le32(f + 128)) {
        case 28: p->format = TRP_FMT_RGBA8; break;
        // Format 87 stores blue first; it is reported as RGBA8 because dds_levels swaps the bytes.
        case 87: p->format = TRP_FMT_RGBA8; p->swap = true; break;
        case 71: p->format = TRP_FMT_BC1; p->block = 8; break;
        case 77: p->format = TRP_FMT_BC3; p->block = 16; break;
        case 98: p->format = TRP_FMT_BC7; p->block = 16; break;
        default: return false;
        }
    } else if (pf_flags & 4) {
        if (std::memcmp(f + 84, "DXT1", 4) == 0) {
            p->format = TRP_FMT_BC1;
            p->block = 8;
        } else if (std::memcmp(f + 84, "DXT5", 4) == 0) {
            p->format = TRP_FMT_BC3;
            p->block = 16;
        } else {
            return false;
        }
    } else {
        if (!(pf_flags & 0x40) || le32(f + 88) != 32)
            return false;
        // The masks apply to a little-endian word, so a red mask of 0xFF means red is the first
        // byte in memory, as RGBA8 wants.
        const uint32_t r = le32(f + 92), b = le32(f + 100), a = le32(f + 104);
        if (r == 0xFF && b == 0xFF0000)
            p->swap = false;
        else if (r == 0xFF0000 && b == 0xFF)
            p->swap = true;
        else
            return false;
        p->format = TRP_FMT_RGBA8;
        // Without an alpha flag or mask the fourth byte carries no meaning, so it must not reach
        // the image as transparency.
        p->opaque = !(pf_flags & 1) || a == 0;
    }
    // Only the top level must be a multiple of 4; smaller levels are rounded up to whole blocks.
    if (p->block && (w % 4 || h % 4))
        return false;
    p->levels = std::min({wanted, full_chain(w, h), TRP_IMAGE_LEVELS});
    return true;
}

// Reads the levels the file holds whole, each through `read(at, bytes, dst)`.
template <typename Read>
bool dds_levels(const dds_plan& p, uint64_t size, trp_image* img, Read read)
{
    img->width = p.width;
    img->height = p.height;
    img->format = p.format;
    img->block_bytes = p.block;
    uint64_t at = p.start;
    uint32_t lw = p.width, lh = p.height;
    for (uint32_t i = 0; i < p.levels; ++i) {
        // A partial block still takes a full one: a 2 x 2 BC1 level has one row of one block, 8
        // bytes.
        const uint32_t rows = p.block ? (lh + 3) / 4 : lh;
        const uint64_t row_bytes = p.block ? uint64_t(p.block) * ((lw + 3) / 4) : uint64_t(lw) * 4;
        const uint64_t bytes = row_bytes * rows;
        // Data start plus the levels so far, in 64 bits, against the file.
        if (at > size || bytes > size - at)
            break;
        uint8_t* px = alloc(bytes);
        if (!px)
            break;
        // Only this level's buffer is dropped. The levels before it stay, so a truncated file
        // still loads with a shorter chain.
        if (!read(at, bytes, px)) {
            std::free(px);
            break;
        }
        if (!p.block) {
            if (p.swap)
                swap_rb(px, uint64_t(lw) * lh);
            if (p.opaque)
                for (uint64_t t = 0; t < uint64_t(lw) * lh; ++t)
                    px[t * 4 + 3] = 255;
        }
        // A level is recorded only once its bytes are complete, so mips always counts an unbroken
        // run from level 0.
        img->pixels[i] = px;
        img->level_width[i] = lw;
        img->level_height[i] = lh;
        img->row_bytes[i] = static_cast<uint32_t>(row_bytes);
        img->rows[i] = rows;
        img->total += bytes;
        img->mips = i + 1;
        at += bytes;
        // Sides stop at 1 independently: 8 x 2 goes to 4 x 1, 2 x 1 and 1 x 1.
        lw = std::max(lw / 2, 1u);
        lh = std::max(lh / 2, 1u);
    }
    // Not even level 0 was obtained, so nothing is allocated and the header fields are cleared as
    // well.
    if (!img->mips) {
        *img = trp_image{};
        return false;
    }
    return true;
}

} // namespace

bool trp_dds_parse(const uint8_t* f, uint64_t size, trp_image* img)
{
    *img = trp_image{};
    dds_plan p;
    if (!dds_header(f, size, &p))
        return false;
    // dds_levels checks each range against size before calling, so the copy stays inside f.
    return dds_levels(p, size, img, [&](uint64_t at, uint64_t bytes, uint8_t* dst) {
        std::memcpy(dst, f + at, bytes);
        return true;
    });
}

bool trp_png_parse(const uint8_t* f, uint64_t size, uint64_t cap, trp_image* img)
{
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    *img = trp_image{};
    if (!f || size <= 32 || std::memcmp(f, sig, 8) != 0)
        return false;
    // These starting values fail the checks after the loop, so a file without a usable IHDR is
    // refused.
    uint32_t w = 0, h = 0, depth = 0, type = 0xFF, interlace = 0;
    uint8_t pal[256][4];
    // Indices beyond the PLTE entries read as opaque black, and entries beyond a short tRNS stay
    // opaque.
    for (auto& e : pal) {
        e[0] = e[1] = e[2] = 0;
        e[3] = 255;
    }
    uint8_t* idat = nullptr;
    uint64_t idat_n = 0, idat_cap = 0;
    // Releases the gathered IDAT bytes; usable only until idat is freed after inflating.
    auto fail = [&] {
        std::free(idat);
        return false;
    };
    uint64_t off = 8;
    // 12 bytes surround each payload: length, type and checksum. off never passes size, so the
    // subtraction cannot wrap.
    while (size - off >= 12) {
        const uint64_t len = be32(f + off);
        // The chunk's end in 64 bits: a length near 2^32 must not wrap.
        if (off + 12 + len > size)
            return fail();
        const uint8_t* type_p = f + off + 4;
        const uint8_t* d = f + off + 8;
        if (std::memcmp(type_p, "IHDR", 4) == 0 && len >= 13) {
            w = be32(d);
            h = be32(d + 4);
            depth = d[8];
            type = d[9];
            interlace = d[12];
            // Refused before anything is allocated for it.
            if (w >= 1 && w <= TRP_IMAGE_SIDE_MAX && h >= 1 && h <= TRP_IMAGE_SIDE_MAX &&
                uint64_t(w) * h * 4 > cap)
                return fail();
        } else if (std::memcmp(type_p, "PLTE", 4) == 0) {
            const uint64_t n = std::min<uint64_t>(len / 3, 256);
            for (uint64_t i = 0; i < n; ++i)
                std::memcpy(pal[i], d + i * 3, 3);
        } else if (std::memcmp(type_p, "tRNS", 4) == 0) {
            // Relies on IHDR having come first, since type holds 0xFF until then.
            if (type == 3) {
                const uint64_t n = std::min<uint64_t>(len, 256);
                for (uint64_t i = 0; i < n; ++i)
                    pal[i][3] = d[i];
            }
        } else if (std::memcmp(type_p, "IDAT", 4) == 0) {
            // IDAT chunks form one stream and are joined before inflating. Capacity doubles from
            // 65536, so 70,000 bytes get 131,072.
            if (idat_n + len > idat_cap) {
                uint64_t c = std::max<uint64_t>(idat_cap, 65536);
                while (c < idat_n + len)
                    c *= 2;
                uint8_t* grown = c <= SIZE_MAX ? static_cast<uint8_t*>(std::realloc(idat, c)) : nullptr;
                // A failed realloc leaves the old block valid, and fail() frees it.
                if (!grown)
                    return fail();
                idat = grown;
                idat_cap = c;
            }
            std::memcpy(idat + idat_n, d, len);
            idat_n += len;
        } else if (std::memcmp(type_p, "IEND", 4) == 0) {
            break;
        }
        off += 12 + len;
    }
    // Indexed by colour type; the zeros at 1 and 5 belong to types that type_ok refuses before the
    // lookup.
    static constexpr uint32_t k_channels[7] = {1, 0, 3, 1, 2, 0, 4};
    const bool type_ok = type == 0 || type == 2 || type == 3 || type == 4 || type == 6;
    const bool depth_ok = depth == 8 || (depth == 16 && type != 3);
    if (w < 1 || w > TRP_IMAGE_SIDE_MAX || h < 1 || h > TRP_IMAGE_SIDE_MAX || interlace != 0 || !idat_n || !type_ok ||
        !depth_ok || uint64_t(w) * h * 4 > cap)
        return fail();
    // Bytes per pixel, also the filters' distance to the left neighbour: 16-bit RGB gives 3 * 16 /
    // 8 = 6.
    const uint32_t b = k_channels[type] * depth / 8;
    // h x (w x b + 1) in 64 bits: 16384 x 131,073 passes 2^31.
    const uint64_t row = uint64_t(w) * b;
    // Each row is preceded by one filter type byte.
    const uint64_t raw_n = uint64_t(h) * (row + 1);
    uint8_t* raw = alloc(raw_n);
    uint8_t* rgba = alloc(uint64_t(w) * h * 4);
    // The output must be exactly raw_n bytes, so the loops below never read rows that were not
    // written.
    if (!raw || !rgba || trp_inflate(idat, idat_n, raw, raw_n) != static_cast<int64_t>(raw_n)) {
        std::free(raw);
        std::free(rgba);
        return fail();
    }
    std::free(idat);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* r = raw + y * (row + 1);
        // r - row is the first sample of the row above, past its filter byte. With row = 6, the
        // second row starts at 7 and its predecessor's samples at 1.
        unfilter(r + 1, y ? r - row : nullptr, row, b, r[0]);
    }
    const uint32_t step = depth / 8;   // the first byte of a 16-bit sample is its high byte
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = raw + y * (row + 1) + 1;
        uint8_t* o = rgba + uint64_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x, s += b, o += 4) {
            // 16-bit samples are cut to their high byte: for grey with alpha, b is 4 and step 2,
            // so alpha comes from s[2].
            switch (type) {
            case 0: o[0] = o[1] = o[2] = s[0]; o[3] = 255; break;
            case 2: o[0] = s[0]; o[1] = s[step]; o[2] = s[2 * step]; o[3] = 255; break;
            case 3: std::memcpy(o, pal[s[0]], 4); break;
            case 4: o[0] = o[1] = o[2] = s[0]; o[3] = s[step]; break;
            default: o[0] = s[0]; o[1] = s[step]; o[2] = s[2 * step]; o[3] = s[3 * step]; break;
            }
        }
    }
    std::free(raw);
    img->width = w;
    img->height = h;
    img->mips = 1;
    img->format = TRP_FMT_RGBA8;
    // The image now owns rgba; trp_img_free releases it.
    img->pixels[0] = rgba;
    img->level_width[0] = w;
    img->level_height[0] = h;
    img->row_bytes[0] = w * 4;
    img->rows[0] = h;
    img->total = uint64_t(w) * h * 4;
    return true;
}

// The levels are read straight into their own buffers: the file is never
// held twice.
bool trp_dds_load(const char* path, trp_image* img)
{
    *img = trp_image{};
    host_file_info info;
    if (!host_file_stat(path, &info) || info.is_dir || info.size == 0 || info.size > TRP_FILE_MAX)
        return false;
    host_file* f = host_file_open(path, HOST_FILE_READ);
    if (!f)
        return false;
    uint8_t hdr[148];
    const uint64_t hn = std::min<uint64_t>(info.size, sizeof hdr);
    dds_plan p;
    // The header check gets the file's real size but touches only bytes held in hdr.
    bool ok = host_file_read(f, hdr, hn) == hn && dds_header(hdr, info.size, &p);
    if (ok) {
        // Tracks the file position so that a seek happens only when needed. A 128-byte header
        // leaves pos at 148 and needs one seek back; with DX10 the data follows directly, and
        // later levels are contiguous.
        uint64_t pos = hn;
        ok = dds_levels(p, info.size, img, [&](uint64_t at, uint64_t bytes, uint8_t* dst) {
            if (at != pos && !host_file_seek(f, static_cast<int64_t>(at), HOST_SEEK_SET))
                return false;
            pos = at + bytes;
            return host_file_read(f, dst, bytes) == bytes;
        });
    }
    host_file_close(f);
    return ok;
}

bool trp_png_load(const char* path, uint64_t cap, trp_image* img)
{
    uint64_t n = 0;
    uint8_t* f = trp_readfile(path, &n);
    const bool ok = f && trp_png_parse(f, n, cap, img);
    // The compressed bytes are needed only while parsing, and are freed on success and failure
    // alike.
    std::free(f);
    return ok;
}

bool trp_fit_levels(trp_image* img, uint32_t width, uint32_t height, uint32_t levels, int64_t mode)
{
    const uint32_t full = full_chain(img->width, img->height);
    uint32_t wanted;
    if (mode == 0) {
        wanted = 1;
    } else if (mode == 1) {
        uint32_t k = 0;
        // Both sides must still be smaller, so the lesser ratio decides. A 2048 x 2048 image over
        // 512 x 512 gives k = 2, and 10 guest levels become 12. The bound on k ends the loop for a
        // zero-sized guest.
        while (k <= 14 && (uint64_t(width) << k) < img->width && (uint64_t(height) << k) < img->height)
            ++k;
        wanted = levels ? levels + k : 1 + k;
    } else {
        wanted = full;
    }
    const uint32_t n = std::min({wanted, full, TRP_IMAGE_LEVELS});
    // Drops the smallest levels first and takes their bytes off the total.
    while (img->mips > n) {
        const uint32_t i = --img->mips;
        img->total -= uint64_t(img->row_bytes[i]) * img->rows[i];
        std::free(img->pixels[i]);
        img->pixels[i] = nullptr;
    }
    // Levels are built only from a lone RGBA8 level. A chain the file supplied is kept, and
    // compressed blocks cannot be averaged as texels.
    if (img->mips != 1 || n <= 1 || img->block_bytes || (img->width < 2 && img->height < 2))
        return true;
    for (uint32_t i = 1; i < n; ++i) {
        const uint32_t sw = img->level_width[i - 1], sh = img->level_height[i - 1];
        const uint32_t dw = sw <= 2 ? 1 : sw / 2, dh = sh <= 2 ? 1 : sh / 2;
        uint8_t* d = alloc(uint64_t(dw) * dh * 4);
        // mips counts only finished levels, so the image remains usable and can be freed normally.
        if (!d)
            return false;
        const uint8_t* s = img->pixels[i - 1];
        for (uint32_t y = 0; y < dh; ++y)
            for (uint32_t x = 0; x < dw; ++x) {
                // Clamping repeats the only column or row of a side that is already 1.
                const uint32_t x0 = std::min(2 * x, sw - 1), x1 = std::min(2 * x + 1, sw - 1);
                const uint32_t y0 = std::min(2 * y, sh - 1), y1 = std::min(2 * y + 1, sh - 1);
                const uint8_t* q[4] = {s + (uint64_t(y0) * sw + x0) * 4, s + (uint64_t(y0) * sw + x1) * 4,
                                       s + (uint64_t(y1) * sw + x0) * 4, s + (uint64_t(y1) * sw + x1) * 4};
                const uint32_t asum = q[0][3] + q[1][3] + q[2][3] + q[3][3];
                uint8_t* o = d + (uint64_t(y) * dw + x) * 4;
                o[3] = static_cast<uint8_t>((asum + 2) / 4);
                for (int c = 0; c < 3; ++c) {
                    // Weighting by alpha keeps hidden colours from bleeding in. One texel of red
                    // 200 at alpha 255 beside three clear black ones gives 200, where the plain
                    // mean gives 50. With asum 0 the plain mean also avoids dividing by zero.
                    if (mode == 2 || asum == 0) {
                        o[c] = static_cast<uint8_t>((q[0][c] + q[1][c] + q[2][c] + q[3][c] + 2) / 4);
                    } else {
                        uint32_t wsum = 0;
                        for (const uint8_t* t : q)
                            wsum += uint32_t(t[3]) * t[c];
                        o[c] = static_cast<uint8_t>((wsum + asum / 2) / asum);
                    }
                }
            }
        img->pixels[i] = d;
        img->level_width[i] = dw;
        img->level_height[i] = dh;
        img->row_bytes[i] = dw * 4;
        img->rows[i] = dh;
        img->total += uint64_t(dw) * dh * 4;
        img->mips = i + 1;
        // Both source sides were at most 3, so the level just built is 1 x 1.
        if (sw < 4 && sh < 4)
            break;
    }
    return true;
}
