#include "JpegEighth.h"

#include "JpegTrap.h"

#include <jerror.h>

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
constexpr int kMaxBlocksInUnit = 10; // the JPEG limit

// An AC entry also holds every whole code that follows in the same kFast bits, up to the end of the block.
constexpr std::uint32_t kRunBitsShift = 12, kRunAdvanceShift = 17, kRunEndsBlock = 1u << 24;

struct HuffTable {
    // The first code: bits consumed (code and extra bits) | coefficients advanced << 5, for DC: code length
    // | extra bits << 5. AC entries add the run of codes from kRunBitsShift on. 0: resolve the code the long
    // way.
    std::array<std::uint32_t, 1 << kFast> fast{};
    std::array<std::int32_t, 17> maxCode{}; // by length; -1 when there is no code of that length
    std::array<std::int32_t, 17> valOffset{};
    std::array<std::uint8_t, 256> values{};
};

// A table's codes by symbol order, as the standard builds them. False for a table no decoder can use.
struct Canonical {
    std::array<std::uint8_t, 257> sizes{};
    std::array<std::uint32_t, 257> codes{};
    int count = 0;
};

bool canonical(const JHUFF_TBL& t, bool dc, Canonical* c) {
    for (int len = 1; len <= 16; ++len) {
        const int n = t.bits[len];
        if (c->count + n > 256) return false;
        for (int i = 0; i < n; ++i)
            c->sizes[std::size_t(c->count++)] = std::uint8_t(len);
    }
    if (c->count == 0) return false;
    std::uint32_t code = 0;
    int len = c->sizes[0];
    for (std::size_t p = 0; c->sizes[p];) {
        while (c->sizes[p] == len)
            c->codes[p++] = code++;
        if (code >= (1u << len)) return false; // no code may be all ones, as libjpeg insists too
        code <<= 1;
        ++len;
    }
    for (int p = 0; p < c->count; ++p)
        if (dc && t.huffval[p] > 15) return false;
    return true;
}

bool build(const JHUFF_TBL& t, bool dc, HuffTable* h) {
    Canonical canon;
    if (!canonical(t, dc, &canon)) return false;
    const auto& sizes = canon.sizes;
    const auto& codes = canon.codes;
    const int count = canon.count;
    for (int p = 0; p < count; ++p)
        h->values[std::size_t(p)] = t.huffval[p];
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
        for (std::uint32_t i = 0; i < (1u << shift); ++i)
            h->fast[first + i] = entry;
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
    while (l <= 16 && std::int32_t(code16 >> (16 - l)) > h.maxCode[std::size_t(l)])
        ++l;
    if (l > 16) return -1;
    const int sym = h.values[std::uint8_t(h.valOffset[l] + std::int32_t(code16 >> (16 - l)))];
    br.skip(l);
    return sym;
}

// A block's DC difference, after a refill. False on a code that is no code.
inline bool dcDifference(BitReader& br, const HuffTable& dc, int* diff) {
    int size;
    if (const std::uint32_t e = dc.fast[br.peek(kFast)]) {
        br.skip(int(e & 31));
        size = int(e >> 5);
    } else {
        size = slowSymbol(br, dc);
        if (size < 0) return false;
    }
    *diff = 0;
    if (size) {
        int v = int(br.peek(size));
        br.skip(size);
        if (v < (1 << (size - 1))) v -= (1 << size) - 1;
        *diff = v;
    }
    return true;
}

// One block: the DC difference added to pred, the AC coefficients skipped. False on a code that is no code.
inline bool block(BitReader& br, const HuffTable& dc, const HuffTable& ac, int& pred) {
    br.refill();
    int diff;
    if (!dcDifference(br, dc, &diff)) return false;
    pred = int(std::uint32_t(pred) + std::uint32_t(diff)); // a damaged scan may drift without bound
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
    int h = 1, v = 1;             // sampling factors
    int blocksW = 0, blocksH = 0; // padded to whole units
    int quant = 1;                // DC quantiser
    const HuffTable* dc = nullptr;
    const HuffTable* ac = nullptr;
    std::vector<std::uint8_t> means; // one sample per block, as libjpeg's 1 × 1 inverse DCT gives it
    // Progressive pictures: every block's DC coefficient as libjpeg keeps it, and the bits of it still to
    // come (the point transform of its last DC scan); -1 before its first DC scan.
    std::vector<std::int16_t> dcs;
    int dcShift = -1;
};

inline std::uint8_t clamp8(int v) {
    return std::uint8_t(std::clamp(v, 0, 255));
}

// libjpeg's 1 × 1 inverse DCT of a block whose DC coefficient is coef.
inline std::uint8_t blockMean(int coef, int quant) {
    return clamp8(((std::int16_t(coef) * quant + 4) >> 3) + 128);
}

// Walks entropy-coded data from `in` to the first marker that is no restart, and returns that marker's 0xFF
// (its code follows); null when the data ends first. With segmentEnds, byte stuffing is removed in place on
// the way and each restart marker ends a segment; restart markers out of order then give null too.
std::uint8_t* walkEntropy(std::uint8_t* in, std::uint8_t* end, std::vector<std::uint8_t*>* segmentEnds) {
    std::uint8_t* out = in;
    int nextRestart = 0;
    for (;;) {
        auto* ff = static_cast<std::uint8_t*>(std::memchr(in, 0xFF, size_t(end - in)));
        if (!ff) return nullptr; // no end marker: truncated
        if (segmentEnds) {
            std::memmove(out, in, size_t(ff - in));
            out += ff - in;
        }
        in = ff + 1;
        while (in < end && *in == 0xFF)
            ++in; // fill bytes
        if (in >= end) return nullptr;
        const std::uint8_t m = *in++;
        if (m == 0x00) {
            if (segmentEnds) *out++ = 0xFF;
        } else if (m >= 0xD0 && m <= 0xD7) {
            if (!segmentEnds) continue;
            if (m - 0xD0 != nextRestart) return nullptr;
            nextRestart = (nextRestart + 1) & 7;
            segmentEnds->push_back(out);
        } else {
            if (segmentEnds) segmentEnds->push_back(out);
            return in - 2;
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

// A component's block means spread to one sample per output pixel. Subsampled ones are interpolated
// bilinearly between the blocks' centres, where each mean belongs: for a factor of 2, weights 3:1, the
// triangle libjpeg's smooth upsampling uses at full size (at 1/8 it does none; see JpegEighth.h).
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
    int unitsW = 0, unitsH = 0; // MCUs across and down
    int restartInterval = 0;
    bool progressive = false;
    std::size_t headerAt = 0;  // the first scan's header
    std::size_t scanStart = 0; // and its data
    std::array<Component, 3> comps;
    int count = 0; // 3: Y, Cb, Cr; 1: grey
    std::array<HuffTable, 4> dcTables, acTables;
    // A start of image and the frame header as libjpeg read them: what a later scan's header is read after.
    std::array<std::uint8_t, 2 + 10 + 3 * 3> frame{};
    std::size_t frameBytes = 0;

    // A component's blocks that hold picture, without the padding to whole units; a scan of that component
    // alone holds only these.
    int realBlocksW(const Component& c) const {
        return int((qint64(width) * c.h + 8 * hMax - 1) / (8 * hMax));
    }
    int realBlocksH(const Component& c) const {
        return int((qint64(height) * c.v + 8 * vMax - 1) / (8 * vMax));
    }
};

const JQUANT_TBL* quantTable(const jpeg_decompress_struct& cinfo, const jpeg_component_info& ci) {
    return ci.quant_tbl_no >= 0 && ci.quant_tbl_no < NUM_QUANT_TBLS ? cinfo.quant_tbl_ptrs[ci.quant_tbl_no]
                                                                    : nullptr;
}

bool layoutOf(const QByteArray& data, jpeg_decompress_struct& cinfo, Layout* out) {
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    bool ok = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK && !cinfo.arith_code &&
              cinfo.data_precision == 8 && cinfo.image_width > 0 && cinfo.image_height > 0 &&
              ((cinfo.num_components == 3 && cinfo.jpeg_color_space == JCS_YCbCr) ||
               (cinfo.num_components == 1 && cinfo.jpeg_color_space == JCS_GRAYSCALE));
    // Sequential pictures: one scan of every component. Progressive ones: their scans are read one by one.
    if (ok && !cinfo.progressive_mode)
        ok = cinfo.comps_in_scan == cinfo.num_components && cinfo.Ss == 0 && cinfo.Se == 63 &&
             cinfo.Ah == 0 && cinfo.Al == 0;
    // A header cut short is finished by libjpeg's source with an end marker of its own, outside the file.
    const auto* begin = reinterpret_cast<const JOCTET*>(data.constData());
    ok = ok && cinfo.src->next_input_byte >= begin && cinfo.src->next_input_byte <= begin + data.size();
    if (ok) {
        out->width = int(cinfo.image_width);
        out->height = int(cinfo.image_height);
        out->hMax = cinfo.max_h_samp_factor;
        out->vMax = cinfo.max_v_samp_factor;
        out->restartInterval = int(cinfo.restart_interval);
        out->progressive = cinfo.progressive_mode;
        out->scanStart = std::size_t(cinfo.src->next_input_byte - begin);
        // libjpeg takes a scan header only at exactly this length.
        out->headerAt = out->scanStart - std::size_t(8 + 2 * cinfo.comps_in_scan);
        out->count = cinfo.num_components;
        auto* f = out->frame.data();
        const int n = cinfo.num_components;
        const std::uint8_t head[] = {0xFF,
                                     0xD8,
                                     0xFF,
                                     0xC2,
                                     0,
                                     std::uint8_t(8 + 3 * n),
                                     8,
                                     std::uint8_t(out->height >> 8),
                                     std::uint8_t(out->height),
                                     std::uint8_t(out->width >> 8),
                                     std::uint8_t(out->width),
                                     std::uint8_t(n)};
        f = std::copy(std::begin(head), std::end(head), f);
        for (int i = 0; i < n && ok; ++i) {
            const jpeg_component_info& ci = cinfo.comp_info[i];
            Component& c = out->comps[std::size_t(i)];
            c.h = ci.h_samp_factor;
            c.v = ci.v_samp_factor;
            ok = out->hMax % c.h == 0 && out->vMax % c.v == 0;
            *f++ = std::uint8_t(ci.component_id);
            *f++ = std::uint8_t(c.h << 4 | c.v);
            *f++ = std::uint8_t(ci.quant_tbl_no);
        }
        out->frameBytes = std::size_t(f - out->frame.data());
        std::array<bool, 4> dcBuilt{}, acBuilt{};
        for (int i = 0; i < cinfo.comps_in_scan && ok && !out->progressive; ++i) {
            const jpeg_component_info* ci = cinfo.cur_comp_info[i];
            if (ci->component_index != i) {
                ok = false;
                break;
            } // scan order differs from frame order
            Component& c = out->comps[std::size_t(i)];
            const JQUANT_TBL* q = quantTable(cinfo, *ci);
            const int d = ci->dc_tbl_no, a = ci->ac_tbl_no;
            if (!q || d < 0 || d > 3 || a < 0 || a > 3 || !cinfo.dc_huff_tbl_ptrs[d] ||
                !cinfo.ac_huff_tbl_ptrs[a]) {
                ok = false;
                break;
            }
            c.quant = q->quantval[0];
            if (!dcBuilt[std::size_t(d)])
                ok = dcBuilt[std::size_t(d)] =
                    build(*cinfo.dc_huff_tbl_ptrs[d], true, &out->dcTables[std::size_t(d)]);
            if (ok && !acBuilt[std::size_t(a)])
                ok = acBuilt[std::size_t(a)] =
                    build(*cinfo.ac_huff_tbl_ptrs[a], false, &out->acTables[std::size_t(a)]);
            c.dc = &out->dcTables[std::size_t(d)];
            c.ac = &out->acTables[std::size_t(a)];
        }
    }
    return ok;
}

// One decompressor for all the headers of a picture: the tables its segments define stay in it from one read
// to the next (libjpeg keeps them until it is destroyed), so no segment is read twice however many scans
// follow it. read(f) runs f(cinfo) and gives its result; false when libjpeg stops with an error, after which
// every read is false. Keep objects with destructors out of f: the error path jumps across it.
class Decompressor {
public:
    Decompressor() = default;
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    ~Decompressor() {
        if (created_) jpeg_destroy_decompress(&s_.cinfo);
    }

    template <typename Read> bool read(Read f) {
        if (broken_) return false;
        if (setjmp(s_.trap.jump)) {
            broken_ = true;
            return false;
        }
        if (!created_) {
            jpegdecode::arm(s_.cinfo, s_.trap);
            created_ = true; // destroying is safe however far creating came
            jpeg_create_decompress(&s_.cinfo);
        }
        const bool ok = f(s_.cinfo);
        jpeg_abort_decompress(&s_.cinfo); // ready for the next header; the tables stay
        return ok;
    }

private:
    struct {
        jpegdecode::Trap trap;
        jpeg_decompress_struct cinfo;
    } s_{};
    bool created_ = false, broken_ = false;
};

std::atomic<quint64> headerBytes{0};

bool readLayout(Decompressor& d, const QByteArray& data, Layout* out) {
    return d.read([&](jpeg_decompress_struct& cinfo) {
        const bool ok = layoutOf(data, cinfo, out);
        headerBytes.fetch_add(quint64(data.size()) - cinfo.src->bytes_in_buffer, std::memory_order_relaxed);
        return ok;
    });
}

// Where one scan of a progressive picture lies: the segments between the previous scan's data and its
// header (tables may change there), the header, and its entropy-coded data up to the marker after it.
struct ScanPlace {
    std::size_t tablesAt = 0, headerAt = 0, dataAt = 0, dataEnd = 0;
    bool cut = false; // the file ends inside its data
};

enum class Walk { Ok, Unsupported, TooManyScans };

// Finds every scan of a progressive picture. Only the segments' lengths are followed here, as libjpeg's
// marker reader does (stray bytes between segments skipped); libjpeg reads what they hold afterwards.
Walk placeScans(std::uint8_t* bytes, std::size_t size, const Layout& layout, std::vector<ScanPlace>* places) {
    places->push_back({0, layout.headerAt, layout.scanStart, 0, false});
    for (;;) {
        const std::uint8_t* marker = walkEntropy(bytes + places->back().dataAt, bytes + size, nullptr);
        if (!marker) {
            places->back().dataEnd = size;
            places->back().cut = true;
            return Walk::Ok;
        }
        const std::size_t tablesAt = std::size_t(marker - bytes);
        places->back().dataEnd = tablesAt;
        for (std::size_t at = tablesAt;;) {
            const auto* ff = static_cast<const std::uint8_t*>(std::memchr(bytes + at, 0xFF, size - at));
            if (!ff) return Walk::Ok; // the file ends between segments: libjpeg ends the picture there too
            at = std::size_t(ff - bytes) + 1;
            while (at < size && bytes[at] == 0xFF)
                ++at;
            if (at >= size) return Walk::Ok;
            const int m = bytes[at];
            if (m == 0xD9) return Walk::Ok;
            if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) { // no segment: skipped
                ++at;
                continue;
            }
            if (m == 0xD8 || m == 0xDC) return Walk::Unsupported; // a second picture, a line count
            if (at + 3 > size) return Walk::Unsupported;
            const std::size_t length = std::size_t(bytes[at + 1]) << 8 | bytes[at + 2];
            if (length < 2 || at + 1 + length > size) return Walk::Unsupported; // cut inside a segment
            if (m == 0xDA) {
                if (places->size() >= std::size_t(jpegdecode::kMaxScans)) return Walk::TooManyScans;
                places->push_back({tablesAt, at - 1, at + 1 + length, 0, false});
                break;
            }
            at += 1 + length;
        }
    }
}

// Hands libjpeg byte ranges of the file one after another; past the last one is an error.
struct SpanSource {
    jpeg_source_mgr pub;
    const std::pair<const JOCTET*, std::size_t>* spans;
    std::size_t count, next;
};

void initSpans(j_decompress_ptr) {}
void termSpans(j_decompress_ptr) {}

boolean nextSpan(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<SpanSource*>(cinfo->src);
    while (src->next < src->count && src->spans[src->next].second == 0)
        ++src->next;
    if (src->next == src->count) ERREXIT(cinfo, JERR_INPUT_EOF);
    src->pub.next_input_byte = src->spans[src->next].first;
    src->pub.bytes_in_buffer = src->spans[src->next].second;
    ++src->next;
    return TRUE;
}

void skipSpans(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<SpanSource*>(cinfo->src);
    while (count > long(src->pub.bytes_in_buffer)) {
        count -= long(src->pub.bytes_in_buffer);
        nextSpan(cinfo);
    }
    if (count <= 0) return;
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= std::size_t(count);
}

// One scan's header, as libjpeg reads it.
struct ScanHeader {
    int count = 0;              // components, in scan order
    std::array<int, 4> comps{}; // their frame index
    std::array<int, 4> quant{}; // their DC quantiser as the tables stand now
    int ss = 0, se = 0, ah = 0, al = 0;
    int restartInterval = 0;
};

bool scanOf(jpeg_decompress_struct& cinfo, SpanSource& src, ScanHeader* out,
            std::array<HuffTable, 4>* dcTables);

// The header of scan `k` and the tables as they stand there, read by libjpeg after the headers of the scans
// before it, in order: the decompressor holds the tables they left, and is given the frame header again,
// the restart interval in force, and the segments after the last scan's data (after readLayout: scan 0's
// header alone). A first DC scan's tables are built into dcTables (by position in the scan); an AC scan's
// table is checked as libjpeg checks it. False for what libjpeg would refuse and for scans libjpeg sees
// elsewhere than placeScans.
bool readScan(Decompressor& d, const std::uint8_t* bytes, const Layout& layout,
              const std::vector<ScanPlace>& places, std::size_t k, int restartInterval, ScanHeader* out,
              std::array<HuffTable, 4>* dcTables) {
    std::array<std::uint8_t, sizeof Layout::frame + 6> head;
    auto* end = std::copy_n(layout.frame.data(), layout.frameBytes, head.data());
    const std::uint8_t dri[] = {
        0xFF, 0xDD, 0, 4, std::uint8_t(restartInterval >> 8), std::uint8_t(restartInterval)};
    end = std::copy(std::begin(dri), std::end(dri), end);
    const std::size_t from = k == 0 ? places[0].headerAt : places[k].tablesAt;
    const std::pair<const JOCTET*, std::size_t> spans[] = {{head.data(), std::size_t(end - head.data())},
                                                           {bytes + from, places[k].dataAt - from}};
    SpanSource src{{}, spans, std::size(spans), 0};
    src.pub.init_source = initSpans;
    src.pub.fill_input_buffer = nextSpan;
    src.pub.skip_input_data = skipSpans;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = termSpans;
    headerBytes.fetch_add(places[k].dataAt - from, std::memory_order_relaxed);
    return d.read([&](jpeg_decompress_struct& cinfo) { return scanOf(cinfo, src, out, dcTables); });
}

bool scanOf(jpeg_decompress_struct& cinfo, SpanSource& src, ScanHeader* out,
            std::array<HuffTable, 4>* dcTables) {
    cinfo.src = &src.pub;
    bool ok = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK && src.next == src.count &&
              src.pub.bytes_in_buffer == 0 && cinfo.comps_in_scan >= 1 && cinfo.comps_in_scan <= 3;
    if (ok) {
        out->count = cinfo.comps_in_scan;
        out->ss = cinfo.Ss;
        out->se = cinfo.Se;
        out->ah = cinfo.Ah;
        out->al = cinfo.Al;
        out->restartInterval = int(cinfo.restart_interval);
        // What libjpeg stops on before decoding a scan.
        const bool dc = out->ss == 0;
        ok = (dc ? out->se == 0 : out->ss <= out->se && out->se < 64 && out->count == 1) &&
             (out->ah == 0 || out->al == out->ah - 1) && out->al <= 13;
    }
    for (int i = 0; ok && i < out->count; ++i) {
        const jpeg_component_info* ci = cinfo.cur_comp_info[i];
        out->comps[std::size_t(i)] = ci->component_index;
        const JQUANT_TBL* q = quantTable(cinfo, *ci);
        out->quant[std::size_t(i)] = q ? q->quantval[0] : -1;
        const int t = out->ss == 0 ? ci->dc_tbl_no : ci->ac_tbl_no;
        JHUFF_TBL* const* tables = out->ss == 0 ? cinfo.dc_huff_tbl_ptrs : cinfo.ac_huff_tbl_ptrs;
        if (out->ss == 0 && out->ah != 0) continue; // a refinement takes one bit a block, no code
        ok = t >= 0 && t < NUM_HUFF_TBLS && tables[t];
        Canonical canon;
        if (ok)
            ok = out->ss == 0 ? build(*tables[t], true, &(*dcTables)[std::size_t(i)])
                              : canonical(*tables[t], false, &canon);
    }
    return ok;
}

// One DC scan: a first one (Ah = 0) stores each block's value shifted left by Al, a refinement adds one bit
// to each. Blocks come by units of all the scan's components, or a single component's own blocks row by
// row. False on a damaged scan, or one that holds fewer bits than its blocks need.
// The units a DC scan codes (of all its components, or of its single component's own blocks) and the
// blocks in each.
struct ScanUnits {
    int unitsW = 0, unitsH = 0, blocksInUnit = 0;
    qint64 blocks() const { return qint64(unitsW) * unitsH * blocksInUnit; }
};

ScanUnits unitsOf(const ScanHeader& scan, const Layout& layout) {
    ScanUnits u{layout.unitsW, layout.unitsH, 0};
    if (scan.count > 1) {
        for (int i = 0; i < scan.count; ++i) {
            const Component& c = layout.comps[std::size_t(scan.comps[std::size_t(i)])];
            u.blocksInUnit += c.h * c.v;
        }
    } else {
        const Component& c = layout.comps[std::size_t(scan.comps[0])];
        u = {layout.realBlocksW(c), layout.realBlocksH(c), 1};
    }
    return u;
}

bool dcScan(std::uint8_t* bytes, const ScanPlace& place, const ScanHeader& scan, Layout& layout,
            const std::array<HuffTable, 4>* tables) {
    std::vector<std::uint8_t*> segmentEnds;
    std::uint8_t* const start = bytes + place.dataAt;
    if (!walkEntropy(start, bytes + place.dataEnd + 2, &segmentEnds)) return false;
    const bool interleaved = scan.count > 1;
    const ScanUnits u = unitsOf(scan, layout);
    const int unitsW = u.unitsW, unitsH = u.unitsH;
    if (u.blocksInUnit > kMaxBlocksInUnit) return false;
    const qint64 units = qint64(unitsW) * unitsH;
    // Every block takes a bit at least.
    if (u.blocks() > qint64(segmentEnds.back() - start) * 8) return false;
    const qint64 interval = scan.restartInterval > 0 ? scan.restartInterval : units;
    if ((units + interval - 1) / interval != qint64(segmentEnds.size())) return false;

    const bool first = scan.ah == 0;
    BitReader br{start};
    std::size_t segment = 0;
    std::array<int, 4> pred{};
    qint64 left = interval;
    for (int uy = 0; uy < unitsH; ++uy) {
        for (int ux = 0; ux < unitsW; ++ux) {
            if (left == 0) {
                br = BitReader{segmentEnds[segment++]};
                pred = {};
                left = interval;
            }
            --left;
            for (int i = 0; i < scan.count; ++i) {
                Component& c = layout.comps[std::size_t(scan.comps[std::size_t(i)])];
                const int h = interleaved ? c.h : 1, v = interleaved ? c.v : 1;
                for (int by = 0; by < v; ++by) {
                    std::int16_t* row = c.dcs.data() + std::size_t(uy * v + by) * std::size_t(c.blocksW);
                    for (int bx = 0; bx < h; ++bx) {
                        std::int16_t& coef = row[ux * h + bx];
                        br.refill();
                        if (first) {
                            int diff;
                            int& p = pred[std::size_t(i)];
                            // libjpeg stops where the prediction would overflow
                            if (!dcDifference(br, (*tables)[std::size_t(i)], &diff) ||
                                __builtin_add_overflow(p, diff, &p))
                                return false;
                            coef = std::int16_t(std::uint32_t(p) << scan.al);
                        } else {
                            if (br.peek(1)) coef = std::int16_t(coef | (1 << scan.al));
                            br.skip(1);
                        }
                    }
                }
            }
            if ((br.p - segmentEnds[segment]) * 8 > br.count) return false;
        }
    }
    return true;
}

// The block means of a progressive picture from its DC scans; the AC scans are stepped over by their
// markers. Each component needs its first DC scan whole; refinements that come must be whole too, and
// what is missing after them (a file cut in its AC scans) stays missing, as in libjpeg's output.
Outcome progressiveMeans(Decompressor& d, std::uint8_t* bytes, std::size_t size, Layout& layout) {
    std::vector<ScanPlace> places;
    const Walk walk = placeScans(bytes, size, layout, &places);
    // libjpeg stops at the same scan (see JpegDecode): no use asking it.
    if (walk == Walk::TooManyScans) return Outcome::Damaged;
    if (walk != Walk::Ok) return Outcome::Unsupported;

    struct DcScan {
        std::size_t place;
        ScanHeader header;
        std::unique_ptr<std::array<HuffTable, 4>> tables;
    };
    std::vector<DcScan> dcScans;
    std::unique_ptr<std::array<HuffTable, 4>> tables;
    int restartInterval = layout.restartInterval;
    for (std::size_t k = 0; k < places.size(); ++k) {
        ScanHeader header;
        if (!tables) tables = std::make_unique<std::array<HuffTable, 4>>();
        if (!readScan(d, bytes, layout, places, k, restartInterval, &header, tables.get()))
            return Outcome::Unsupported;
        restartInterval = header.restartInterval;
        for (int i = 0; i < header.count; ++i) {
            Component& c = layout.comps[std::size_t(header.comps[std::size_t(i)])];
            if (header.ss != 0) { // AC: only after the component's DC
                if (c.dcShift < 0) return Outcome::Unsupported;
            } else if (header.ah == 0) { // the first DC scan: libjpeg keeps the quantiser as it stands there
                if (c.dcShift >= 0 || header.quant[std::size_t(i)] < 0) return Outcome::Unsupported;
                c.dcShift = header.al;
                c.quant = header.quant[std::size_t(i)];
            } else { // a refinement: one bit more of what came before
                if (c.dcShift != header.ah) return Outcome::Unsupported;
                c.dcShift = header.al;
            }
        }
        if (header.ss != 0) continue;
        // A cut DC scan is left to libjpeg, which keeps what it holds.
        if (places[k].cut) return Outcome::Unsupported;
        // A scan too short for its blocks (a bit each at least) is refused before they are allocated: a
        // header of a few bytes can claim a picture of gigabytes.
        if (unitsOf(header, layout).blocks() > qint64(places[k].dataEnd - places[k].dataAt) * 8)
            return Outcome::Unsupported;
        dcScans.push_back({k, header, nullptr});
        if (header.ah == 0) dcScans.back().tables = std::move(tables);
    }
    for (int i = 0; i < layout.count; ++i) {
        Component& c = layout.comps[std::size_t(i)];
        if (c.dcShift < 0) return Outcome::Unsupported;
        c.dcs.assign(std::size_t(c.blocksW) * std::size_t(c.blocksH), 0);
    }
    for (const DcScan& s : dcScans)
        if (!dcScan(bytes, places[s.place], s.header, layout, s.tables.get())) return Outcome::Unsupported;

    // The padding to whole units repeats the picture's last blocks, as encoders fill it.
    for (int i = 0; i < layout.count; ++i) {
        Component& c = layout.comps[std::size_t(i)];
        const int realW = layout.realBlocksW(c), realH = layout.realBlocksH(c);
        c.means.resize(c.dcs.size());
        for (int y = 0; y < c.blocksH; ++y) {
            const std::int16_t* from =
                c.dcs.data() + std::size_t(std::min(y, realH - 1)) * std::size_t(c.blocksW);
            std::uint8_t* row = c.means.data() + std::size_t(y) * std::size_t(c.blocksW);
            for (int x = 0; x < c.blocksW; ++x)
                row[x] = blockMean(from[std::min(x, realW - 1)], c.quant);
        }
        c.dcs = {};
    }
    return Outcome::Ok;
}

// The block means of a sequential picture from its one scan, which must end the picture.
Outcome sequentialMeans(std::uint8_t* bytes, std::size_t size, Layout& layout) {
    std::vector<std::uint8_t*> segmentEnds;
    const std::uint8_t* marker = walkEntropy(bytes + layout.scanStart, bytes + size, &segmentEnds);
    // Only the end of the picture; another scan or marker: let libjpeg do it.
    if (!marker || marker[1] != 0xD9) return Outcome::Unsupported;
    int blocksInUnit = 0;
    for (int i = 0; i < layout.count; ++i)
        blocksInUnit += layout.comps[std::size_t(i)].h * layout.comps[std::size_t(i)].v;
    if (blocksInUnit > kMaxBlocksInUnit) return Outcome::Unsupported;
    // Every block takes at least two bits (its DC code and an end of block): a header promising far more
    // than the scan holds is refused before its block means are allocated.
    const qint64 scanBits = qint64(segmentEnds.back() - (bytes + layout.scanStart)) * 8;
    const qint64 units = qint64(layout.unitsW) * layout.unitsH;
    if (units * blocksInUnit * 2 > scanBits) return Outcome::Unsupported;
    const qint64 interval = layout.restartInterval > 0 ? layout.restartInterval : units;
    if ((units + interval - 1) / interval != qint64(segmentEnds.size())) return Outcome::Unsupported;
    for (int i = 0; i < layout.count; ++i) {
        Component& c = layout.comps[std::size_t(i)];
        c.means.resize(std::size_t(c.blocksW) * std::size_t(c.blocksH));
    }

    BitReader br{bytes + layout.scanStart};
    std::size_t segment = 0;
    std::array<int, 3> pred{};
    qint64 left = interval;
    for (int uy = 0; uy < layout.unitsH; ++uy) {
        for (int ux = 0; ux < layout.unitsW; ++ux) {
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
                        if (!block(br, *c.dc, *c.ac, pred[std::size_t(i)])) return Outcome::Unsupported;
                        row[ux * c.h + bx] = blockMean(pred[std::size_t(i)], c.quant);
                    }
                }
            }
            // Past the end of its segment only a damaged scan reads; stop before the padding is used up.
            if ((br.p - segmentEnds[segment]) * 8 > br.count) return Outcome::Unsupported;
        }
    }
    return Outcome::Ok;
}

} // namespace

Decoded decode(QByteArray& data, qint64 memoryLimit, QImage::Format format) {
    Decoded out;
    out.outcome = Outcome::Unsupported;
    // Its tables take a few hundred kilobytes: too much for a decode thread's stack.
    const auto held = std::make_unique<Layout>();
    Layout& layout = *held;
    Decompressor d;
    if (!readLayout(d, data, &layout)) return out;
    out.fullSize = QSize(layout.width, layout.height);

    const qsizetype size = data.size();
    data.resize(size + kPadBytes);
    auto* bytes = reinterpret_cast<std::uint8_t*>(data.data());
    std::fill(bytes + size, bytes + size + kPadBytes, std::uint8_t(0));

    // Units: one MCU of all three components, or one block of the single component of a grey picture
    // (whatever sampling its header claims).
    if (layout.count == 1) layout.comps[0].h = layout.comps[0].v = layout.hMax = layout.vMax = 1;
    layout.unitsW = (layout.width + 8 * layout.hMax - 1) / (8 * layout.hMax);
    layout.unitsH = (layout.height + 8 * layout.vMax - 1) / (8 * layout.vMax);
    for (int i = 0; i < layout.count; ++i) {
        Component& c = layout.comps[std::size_t(i)];
        c.blocksW = layout.unitsW * c.h;
        c.blocksH = layout.unitsH * c.v;
    }
    // All this decode allocates: a mean (and for a progressive picture a coefficient) of every block, a
    // plane of each component at the output size, and the output.
    const qint64 outW = (layout.width + 7) / 8, outH = (layout.height + 7) / 8;
    qint64 bytesNeeded = outW * outH * (layout.count + 4);
    for (int i = 0; i < layout.count; ++i)
        bytesNeeded += qint64(layout.comps[std::size_t(i)].blocksW) * layout.comps[std::size_t(i)].blocksH *
                       (layout.progressive ? 3 : 1);
    if (memoryLimit > 0 && bytesNeeded > memoryLimit) {
        out.outcome = Outcome::TooLarge;
        return out;
    }
    out.outcome = layout.progressive ? progressiveMeans(d, bytes, std::size_t(size), layout)
                                     : sequentialMeans(bytes, std::size_t(size), layout);
    if (out.outcome != Outcome::Ok) return out;

    const bool rgb888 = format == QImage::Format_RGB888;
    QImage image(int(outW), int(outH), rgb888 ? QImage::Format_RGB888 : QImage::Format_RGB32);
    if (image.isNull()) {
        out.outcome = Outcome::TooLarge;
        return out;
    }
    static const Tables t;
    std::array<std::vector<std::uint8_t>, 3> planes;
    for (int i = 0; i < layout.count; ++i)
        planes[std::size_t(i)] =
            atOutputSize(layout.comps[std::size_t(i)], layout.hMax / layout.comps[std::size_t(i)].h,
                         layout.vMax / layout.comps[std::size_t(i)].v, int(outW), int(outH));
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

quint64 headerBytesRead() {
    return headerBytes.load(std::memory_order_relaxed);
}

} // namespace jpegeighth
