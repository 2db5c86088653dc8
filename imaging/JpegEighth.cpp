#include "JpegEighth.h"

#include "JpegTrap.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace jpegeighth {

namespace {

using jpegdecode::Decoded;
using jpegdecode::Outcome;

// Codes (with their extra bits) up to this long are resolved by one table lookup.
constexpr int kFast = 13;
// Room after the scan for the bit reader's eight-byte loads, and for what a damaged scan may read past its
// end before the check after each unit notices.
constexpr int kPad = 4096;
constexpr int kMaxBlocksInUnit = 10; // the JPEG limit

// An AC entry also holds every whole code that follows in the same kFast bits, up to the end of the block.
constexpr std::uint32_t kRunBitsShift = 12, kRunAdvanceShift = 17, kRunEndsBlock = 1u << 24;

struct HuffTable {
    // The first code: bits consumed (code and extra bits) | coefficients advanced << 5, for DC: code length
    // | extra bits << 5. AC entries add the run of codes from kRunBitsShift on. 0: resolve the code the long way.
    std::array<std::uint32_t, 1 << kFast> fast{};
    std::array<std::int32_t, 17> maxCode{}; // by length; -1 when there is no code of that length
    std::array<std::int32_t, 17> valOffset{};
    std::array<std::uint8_t, 256> values{};
};

// The canonical code of a table, as the standard builds it. False for a table no decoder can use.
bool build(const JHUFF_TBL& t, bool dc, HuffTable* h) {
    std::array<std::uint8_t, 257> sizes{};
    std::array<std::uint32_t, 257> codes{};
    int count = 0;
    for (int len = 1; len <= 16; ++len) {
        const int n = t.bits[len];
        if (count + n > 256) return false;
        for (int i = 0; i < n; ++i) sizes[count++] = std::uint8_t(len);
    }
    if (count == 0) return false;
    std::uint32_t code = 0;
    int len = sizes[0];
    for (int p = 0; sizes[p];) {
        while (sizes[p] == len) codes[p++] = code++;
        if (code >= (1u << len)) return false; // no code may be all ones, as libjpeg insists too
        code <<= 1;
        ++len;
    }
    for (int p = 0; p < count; ++p) {
        const std::uint8_t sym = t.huffval[p];
        if (dc && sym > 15) return false;
        h->values[p] = sym;
    }
    for (int l = 1, p = 0; l <= 16; ++l) {
        if (t.bits[l]) {
            h->valOffset[l] = p - std::int32_t(codes[p]);
            p += t.bits[l];
            h->maxCode[l] = std::int32_t(codes[p - 1]);
        } else {
            h->maxCode[l] = -1;
        }
    }
    for (int p = 0; p < count; ++p) {
        const int l = sizes[p];
        if (l > kFast) continue;
        const int sym = h->values[p];
        const int extra = sym & 15;
        std::uint32_t entry;
        if (dc) {
            entry = std::uint32_t(l | (extra << 5));
        } else {
            if (l + extra > kFast) continue;
            const int run = sym >> 4;
            // A zero size ends the block, except run 15: sixteen zeros.
            const int advance = extra ? run + 1 : (run == 15 ? 16 : 64);
            entry = std::uint32_t((l + extra) | (advance << 5));
        }
        const int shift = kFast - l;
        const std::uint32_t first = codes[p] << shift;
        for (std::uint32_t i = 0; i < (1u << shift); ++i) h->fast[first + i] = entry;
    }
    if (dc) return true;
    constexpr std::uint32_t mask = (1u << kFast) - 1;
    for (std::uint32_t i = 0; i <= mask; ++i) {
        std::uint32_t used = 0, advanced = 0, ends = 0;
        for (;;) {
            const std::uint32_t e = h->fast[(i << used) & mask];
            const std::uint32_t bits = e & 31, advance = (e >> 5) & 127;
            if (!bits || used + bits > kFast) break; // the code runs on past these bits
            if (advance == 64) {
                used += bits;
                ends = kRunEndsBlock;
                break;
            }
            if (advanced + advance > 64) break;
            used += bits;
            advanced += advance;
        }
        h->fast[i] |= (used << kRunBitsShift) | (advanced << kRunAdvanceShift) | ends;
    }
    return true;
}

// Reads the unstuffed scan eight bytes at a time; the bytes after the end must be readable.
struct BitReader {
    const std::uint8_t* p;
    std::uint64_t buf = 0;
    int count = 0; // valid bits, from the top of buf

    void refill() {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        buf |= qFromBigEndian(v) >> count;
        p += (63 - count) >> 3;
        count |= 56;
    }
    std::uint32_t peek(int n) const { return std::uint32_t(buf >> (64 - n)); }
    void skip(int n) {
        buf <<= n;
        count -= n;
    }
};

// The symbol of a code the fast table does not hold; -1 when there is no such code.
inline int slowSymbol(BitReader& br, const HuffTable& h) {
    const std::uint32_t code16 = br.peek(16);
    int l = 1;
    while (l <= 16 && std::int32_t(code16 >> (16 - l)) > h.maxCode[std::size_t(l)]) ++l;
    if (l > 16) return -1;
    const int sym = h.values[std::uint8_t(h.valOffset[l] + std::int32_t(code16 >> (16 - l)))];
    br.skip(l);
    return sym;
}

// One block: the DC difference added to pred, the AC coefficients skipped. False on a code that is no code.
inline bool block(BitReader& br, const HuffTable& dc, const HuffTable& ac, int& pred) {
    br.refill();
    int size;
    if (const std::uint32_t e = dc.fast[br.peek(kFast)]) {
        br.skip(int(e & 31));
        size = int(e >> 5);
    } else {
        size = slowSymbol(br, dc);
        if (size < 0) return false;
    }
    if (size) {
        int v = int(br.peek(size));
        br.skip(size);
        if (v < (1 << (size - 1))) v -= (1 << size) - 1;
        pred = int(std::uint32_t(pred) + std::uint32_t(v)); // a damaged scan may drift without bound
    }
    for (int k = 1; k < 64;) {
        br.refill();
        const std::uint32_t e = ac.fast[br.peek(kFast)];
        // The whole run of codes when it stays inside the block, else the first code alone.
        const int runAdvance = int((e >> kRunAdvanceShift) & 127);
        if (e & kRunEndsBlock) {
            if (k + runAdvance < 64) {
                br.skip(int((e >> kRunBitsShift) & 31));
                break;
            }
        } else if (k + runAdvance <= 64 && runAdvance) {
            br.skip(int((e >> kRunBitsShift) & 31));
            k += runAdvance;
            continue;
        }
        if (e & 31) {
            br.skip(int(e & 31));
            k += int((e >> 5) & 127);
            continue;
        }
        const int sym = slowSymbol(br, ac);
        if (sym < 0) return false;
        const int extra = sym & 15, run = sym >> 4;
        if (extra) {
            br.skip(extra);
            k += run + 1;
        } else if (run == 15) {
            k += 16;
        } else {
            break;
        }
    }
    return true;
}

struct Component {
    int h = 1, v = 1;      // sampling factors
    int blocksW = 0, blocksH = 0;
    int quant = 1;         // DC quantiser
    const HuffTable* dc = nullptr;
    const HuffTable* ac = nullptr;
    std::vector<std::uint8_t> means; // one sample per block, as libjpeg's 1 × 1 inverse DCT gives it
};

// The scan with byte stuffing removed, in place; restart markers end segments. False when the scan does
// not end in a marker that may follow it, or its restart markers are out of order.
bool unstuff(std::uint8_t* begin, std::uint8_t* end, std::vector<std::uint8_t*>* segmentEnds) {
    std::uint8_t* out = begin;
    std::uint8_t* in = begin;
    int nextRestart = 0;
    for (;;) {
        auto* ff = static_cast<std::uint8_t*>(std::memchr(in, 0xFF, size_t(end - in)));
        if (!ff) return false; // no end marker: truncated
        std::memmove(out, in, size_t(ff - in));
        out += ff - in;
        in = ff + 1;
        while (in < end && *in == 0xFF) ++in; // fill bytes
        if (in >= end) return false;
        const std::uint8_t m = *in++;
        if (m == 0x00) {
            *out++ = 0xFF;
        } else if (m >= 0xD0 && m <= 0xD7) {
            if (m - 0xD0 != nextRestart) return false;
            nextRestart = (nextRestart + 1) & 7;
            segmentEnds->push_back(out);
        } else {
            segmentEnds->push_back(out);
            return m == 0xD9; // only the end of the picture; another scan or marker: let libjpeg do it
        }
    }
}

struct Tables {
    std::array<int, 256> crR, cbB, crG, cbG;
    Tables() {
        // The JFIF conversion in libjpeg's fixed point, so the colours match its output exactly.
        constexpr int kBits = 16;
        constexpr std::int64_t kHalf = std::int64_t(1) << (kBits - 1);
        const auto fix = [](double x) { return std::int64_t(x * (1 << kBits) + 0.5); };
        for (int i = 0; i < 256; ++i) {
            const std::int64_t x = i - 128;
            crR[i] = int((fix(1.40200) * x + kHalf) >> kBits);
            cbB[i] = int((fix(1.77200) * x + kHalf) >> kBits);
            crG[i] = int(-fix(0.71414) * x);
            cbG[i] = int(-fix(0.34414) * x + kHalf);
        }
    }
};

inline std::uint8_t clamp8(int v) { return std::uint8_t(std::clamp(v, 0, 255)); }

// A component's block means spread to one sample per output pixel. Subsampled ones are interpolated
// between block centres (for a factor of 2 this is libjpeg's own 3:1 "fancy" upsampling), which keeps
// colour edges as soft as libjpeg's 1/8 output draws them.
std::vector<std::uint8_t> atOutputSize(const Component& c, int rh, int rv, int outW, int outH) {
    std::vector<std::uint8_t> plane(std::size_t(outW) * std::size_t(outH));
    // Per output column: the block, its neighbour and the neighbour's weight out of 2 * ratio.
    struct Tap {
        int at, next, weight;
    };
    const auto taps = [](int n, int ratio, int blocks) {
        std::vector<Tap> v(static_cast<std::size_t>(n));
        for (int o = 0; o < n; ++o) {
            const int at = std::min(o / ratio, blocks - 1);
            const int offset = 2 * (o % ratio) + 1 - ratio; // distance from the block centre, in 1/(2 ratio)
            const int next = std::clamp(at + (offset < 0 ? -1 : 1), 0, blocks - 1);
            v[std::size_t(o)] = {at, next, offset < 0 ? -offset : offset};
        }
        return v;
    };
    const std::vector<Tap> xs = taps(outW, rh, c.blocksW), ys = taps(outH, rv, c.blocksH);
    const int total = 4 * rh * rv;
    for (int oy = 0; oy < outH; ++oy) {
        const Tap ty = ys[std::size_t(oy)];
        const std::uint8_t* near = c.means.data() + std::size_t(ty.at) * std::size_t(c.blocksW);
        const std::uint8_t* far = c.means.data() + std::size_t(ty.next) * std::size_t(c.blocksW);
        const int wyFar = ty.weight, wyNear = 2 * rv - ty.weight;
        std::uint8_t* out = plane.data() + std::size_t(oy) * std::size_t(outW);
        for (int ox = 0; ox < outW; ++ox) {
            const Tap tx = xs[std::size_t(ox)];
            const int wxFar = tx.weight, wxNear = 2 * rh - tx.weight;
            const int sum = wyNear * (wxNear * near[tx.at] + wxFar * near[tx.next]) +
                            wyFar * (wxNear * far[tx.at] + wxFar * far[tx.next]);
            out[ox] = std::uint8_t((sum + total / 2) / total);
        }
    }
    return plane;
}

std::atomic<quint64> decodedPictures{0};

// What the header says, read by libjpeg's own marker reader. False for anything but the layouts taken here.
struct Layout {
    int width = 0, height = 0;
    int hMax = 1, vMax = 1;
    int restartInterval = 0;
    std::size_t scanStart = 0;
    std::array<Component, 3> comps;
    int count = 0; // 3: Y, Cb, Cr; 1: grey
    std::array<HuffTable, 4> dcTables, acTables;
};

bool readLayout(const QByteArray& data, Layout* out) {
    struct {
        jpegdecode::Trap trap;
        jpeg_decompress_struct cinfo;
    } s;
    jpeg_decompress_struct& cinfo = s.cinfo;
    jpegdecode::arm(cinfo, s.trap);
    if (setjmp(s.trap.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.constData()), static_cast<unsigned long>(data.size()));
    bool ok = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK && !cinfo.progressive_mode && !cinfo.arith_code &&
              cinfo.data_precision == 8 && cinfo.comps_in_scan == cinfo.num_components && cinfo.Ss == 0 &&
              cinfo.Se == 63 && cinfo.Ah == 0 && cinfo.Al == 0 && cinfo.image_width > 0 && cinfo.image_height > 0 &&
              ((cinfo.num_components == 3 && cinfo.jpeg_color_space == JCS_YCbCr) ||
               (cinfo.num_components == 1 && cinfo.jpeg_color_space == JCS_GRAYSCALE));
    if (ok) {
        out->width = int(cinfo.image_width);
        out->height = int(cinfo.image_height);
        out->hMax = cinfo.max_h_samp_factor;
        out->vMax = cinfo.max_v_samp_factor;
        out->restartInterval = int(cinfo.restart_interval);
        out->scanStart = std::size_t(cinfo.src->next_input_byte - reinterpret_cast<const JOCTET*>(data.constData()));
        out->count = cinfo.num_components;
        std::array<bool, 4> dcBuilt{}, acBuilt{};
        for (int i = 0; i < cinfo.comps_in_scan && ok; ++i) {
            const jpeg_component_info* ci = cinfo.cur_comp_info[i];
            if (ci->component_index != i) { ok = false; break; } // scan order differs from frame order
            Component& c = out->comps[std::size_t(i)];
            c.h = ci->h_samp_factor;
            c.v = ci->v_samp_factor;
            const JQUANT_TBL* q = ci->quant_tbl_no >= 0 && ci->quant_tbl_no < NUM_QUANT_TBLS
                                      ? cinfo.quant_tbl_ptrs[ci->quant_tbl_no] : nullptr;
            const int d = ci->dc_tbl_no, a = ci->ac_tbl_no;
            if (!q || d < 0 || d > 3 || a < 0 || a > 3 || !cinfo.dc_huff_tbl_ptrs[d] || !cinfo.ac_huff_tbl_ptrs[a] ||
                out->hMax % c.h || out->vMax % c.v) {
                ok = false;
                break;
            }
            c.quant = q->quantval[0];
            if (!dcBuilt[std::size_t(d)])
                ok = dcBuilt[std::size_t(d)] = build(*cinfo.dc_huff_tbl_ptrs[d], true, &out->dcTables[std::size_t(d)]);
            if (ok && !acBuilt[std::size_t(a)])
                ok = acBuilt[std::size_t(a)] = build(*cinfo.ac_huff_tbl_ptrs[a], false, &out->acTables[std::size_t(a)]);
            c.dc = &out->dcTables[std::size_t(d)];
            c.ac = &out->acTables[std::size_t(a)];
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

} // namespace

Decoded decode(QByteArray& data, QImage::Format format) {
    Decoded out;
    out.outcome = Outcome::Unsupported;
    // Its tables take a few hundred kilobytes: too much for a decode thread's stack.
    const auto held = std::make_unique<Layout>();
    Layout& layout = *held;
    if (!readLayout(data, &layout)) return out;
    out.fullSize = QSize(layout.width, layout.height);

    const qsizetype size = data.size();
    data.resize(size + kPad);
    auto* bytes = reinterpret_cast<std::uint8_t*>(data.data());
    std::fill(bytes + size, bytes + size + kPad, std::uint8_t(0));
    std::vector<std::uint8_t*> segmentEnds;
    if (!unstuff(bytes + layout.scanStart, bytes + size, &segmentEnds)) return out;

    // Units: one MCU of all three components, or one block of the single component of a grey picture
    // (whatever sampling its header claims).
    if (layout.count == 1) layout.comps[0].h = layout.comps[0].v = layout.hMax = layout.vMax = 1;
    const int unitsW = (layout.width + 8 * layout.hMax - 1) / (8 * layout.hMax);
    const int unitsH = (layout.height + 8 * layout.vMax - 1) / (8 * layout.vMax);
    int blocksInUnit = 0;
    for (int i = 0; i < layout.count; ++i) {
        Component& c = layout.comps[std::size_t(i)];
        c.blocksW = unitsW * c.h;
        c.blocksH = unitsH * c.v;
        blocksInUnit += c.h * c.v;
    }
    if (blocksInUnit > kMaxBlocksInUnit) return out;
    // Every block takes at least two bits (its DC code and an end of block): a header promising far more
    // than the scan holds is refused before its block means are allocated.
    const qint64 scanBits = qint64(segmentEnds.back() - (bytes + layout.scanStart)) * 8;
    if (qint64(unitsW) * unitsH * blocksInUnit * 2 > scanBits) return out;
    const qint64 units = qint64(unitsW) * unitsH;
    const qint64 interval = layout.restartInterval > 0 ? layout.restartInterval : units;
    if ((units + interval - 1) / interval != qint64(segmentEnds.size())) return out;
    for (int i = 0; i < layout.count; ++i) {
        Component& c = layout.comps[std::size_t(i)];
        c.means.resize(std::size_t(c.blocksW) * std::size_t(c.blocksH));
    }

    BitReader br{bytes + layout.scanStart};
    std::size_t segment = 0;
    std::array<int, 3> pred{};
    qint64 left = interval;
    for (int uy = 0; uy < unitsH; ++uy) {
        for (int ux = 0; ux < unitsW; ++ux) {
            if (left == 0) { // a restart begins on a byte of its own, with fresh predictions
                br = BitReader{segmentEnds[segment++]};
                pred = {};
                left = interval;
            }
            --left;
            for (int i = 0; i < layout.count; ++i) {
                Component& c = layout.comps[std::size_t(i)];
                for (int by = 0; by < c.v; ++by) {
                    std::uint8_t* row = c.means.data() + std::size_t(uy * c.v + by) * std::size_t(c.blocksW);
                    for (int bx = 0; bx < c.h; ++bx) {
                        if (!block(br, *c.dc, *c.ac, pred[std::size_t(i)])) return out;
                        const int coef = std::int16_t(pred[std::size_t(i)]) * c.quant;
                        row[ux * c.h + bx] = clamp8(((coef + 4) >> 3) + 128);
                    }
                }
            }
            // Past the end of its segment only a damaged scan reads; stop before the padding is used up.
            if ((br.p - segmentEnds[segment]) * 8 > br.count) return out;
        }
    }

    const int outW = (layout.width + 7) / 8, outH = (layout.height + 7) / 8;
    const bool rgb888 = format == QImage::Format_RGB888;
    QImage image(outW, outH, rgb888 ? QImage::Format_RGB888 : QImage::Format_RGB32);
    if (image.isNull()) {
        out.outcome = Outcome::TooLarge;
        return out;
    }
    static const Tables t;
    std::array<std::vector<std::uint8_t>, 3> planes;
    for (int i = 0; i < layout.count; ++i)
        planes[std::size_t(i)] = atOutputSize(layout.comps[std::size_t(i)], layout.hMax / layout.comps[std::size_t(i)].h,
                                              layout.vMax / layout.comps[std::size_t(i)].v, outW, outH);
    for (int oy = 0; oy < outH; ++oy) {
        uchar* line = image.scanLine(oy);
        const std::size_t at = std::size_t(oy) * std::size_t(outW);
        for (int ox = 0; ox < outW; ++ox) {
            const int yv = planes[0][at + std::size_t(ox)];
            int r = yv, g = yv, b = yv;
            if (layout.count == 3) {
                const std::size_t cb = planes[1][at + std::size_t(ox)], cr = planes[2][at + std::size_t(ox)];
                r = clamp8(yv + t.crR[cr]);
                g = clamp8(yv + ((t.cbG[cb] + t.crG[cr]) >> 16));
                b = clamp8(yv + t.cbB[cb]);
            }
            if (rgb888) {
                line[3 * ox] = uchar(r);
                line[3 * ox + 1] = uchar(g);
                line[3 * ox + 2] = uchar(b);
            } else {
                reinterpret_cast<QRgb*>(line)[ox] = qRgb(r, g, b);
            }
        }
    }
    out.image = std::move(image);
    out.outcome = Outcome::Ok;
    decodedPictures.fetch_add(1, std::memory_order_relaxed);
    return out;
}

quint64 decodedCount() {
    return decodedPictures.load(std::memory_order_relaxed);
}

} // namespace jpegeighth
