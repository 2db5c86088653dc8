/*
 * Turns a transition number and the picture sizes into a plan of rectangle copies, then paints
 * such plans. Planning touches no pixels: framesOf() works out where pieces of the new picture go,
 * and Planner clips them to the surface and the layer. planTransition() adds a start frame with
 * the old picture and a finish frame with the new one. Many frames hold only the strips that are
 * new in them, so they must be painted in order onto the same canvas.
 */
#include "TransitionPlans.h"

#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>

namespace transitions {

namespace {

// Rounds towards minus infinity for a positive b, where C++ division rounds towards zero: -3 / 8
// is 0, but this gives -1.
qint64 floorDiv(qint64 a, qint64 b) {
    return a / b - ((a % b != 0) && (a < 0));
}
qint64 ceilDiv(qint64 a, qint64 b) {
    return -floorDiv(-a, b);
}

// Builds clipped copies for one plan. Coordinates come in 64 bits so that large speeds cannot overflow.
class Planner {
public:
    explicit Planner(QSize surface) : m_surface(surface) {}

    // Copies w × h from (sx, sy) of a layer of size `layer` to (dx, dy) on the surface, `repeat` times
    // `step` rows further down each time; the parts outside the surface or the layer are left out.
    void copy(Frame& frame, Layer kind, QSize layer, qint64 dx, qint64 dy, qint64 w, qint64 h, qint64 sx,
              qint64 sy, qint64 repeat = 1, qint64 step = 0) const {
        if (repeat <= 0) return;
        // Without a positive step there is just one copy. Blocks taller than a row can be cut by
        // an edge differently at each repeat, so each is clipped on its own.
        if (repeat == 1 || step <= 0 || h != 1) {
            for (qint64 k = 0; k < (step > 0 ? repeat : 1); ++k)
                single(frame, kind, layer, dx, dy + k * step, w, h, sx, sy + k * step);
            return;
        }
        // One-row copies are either wholly inside vertically or wholly outside.
        const qint64 left = std::max({qint64(0), -dx, -sx});
        const qint64 right = std::min({w, m_surface.width() - dx, layer.width() - sx});
        if (right <= left) return;
        // The first repeat whose target and source rows are both at 0 or below the top edge. With
        // dy = -5, sy = 1 and step 2 it is ceil(5 / 2) = 3, which lands on row 1.
        const qint64 kLo = std::max<qint64>(0, ceilDiv(std::max(-dy, -sy), step));
        // The last repeat still inside both. Rounding down matters when even the first row is
        // outside: -1 with step 2 must give -1, hence no copy, where plain division would give 0
        // and keep it.
        const qint64 kHi = std::min(
            repeat - 1, floorDiv(std::min(m_surface.height() - 1 - dy, layer.height() - 1 - sy), step));
        if (kHi < kLo) return;
        Blit b;
        b.layer = kind;
        b.source = QRect(int(sx + left), int(sy + kLo * step), int(right - left), 1);
        b.target = QPoint(int(dx + left), int(dy + kLo * step));
        b.repeat = int(kHi - kLo + 1);
        b.rowStep = int(step);
        frame.blits.push_back(b);
    }

    void single(Frame& frame, Layer kind, QSize layer, qint64 dx, qint64 dy, qint64 w, qint64 h, qint64 sx,
                qint64 sy) const {
        // The four limits are offsets within the requested rectangle, so source and target shift
        // together. With dx = -30 and sx = 0, left is 30: source column 30 goes to surface column
        // 0. A negative sx likewise skips the columns the layer lacks.
        const qint64 left = std::max({qint64(0), -dx, -sx});
        const qint64 right = std::min({w, m_surface.width() - dx, layer.width() - sx});
        const qint64 top = std::max({qint64(0), -dy, -sy});
        const qint64 bottom = std::min({h, m_surface.height() - dy, layer.height() - sy});
        if (right <= left || bottom <= top) return;
        Blit b;
        b.layer = kind;
        b.source = QRect(int(sx + left), int(sy + top), int(right - left), int(bottom - top));
        b.target = QPoint(int(dx + left), int(dy + top));
        frame.blits.push_back(b);
    }

private:
    QSize m_surface;
};

TransitionPlan framesOf(int number, const TransitionInput& in) {
    TransitionPlan plan;
    plan.number = number;
    const Planner p(in.surface);
    const qint64 W = std::max(0, in.surface.width()), H = std::max(0, in.surface.height());
    // The point of the new picture that belongs at the surface's top left corner; a pixel is in
    // its final place when target (x, y) shows source (x0 + x, y0 + y).
    const qint64 x0 = in.newOffset.x(), y0 = in.newOffset.y();
    const qint64 S = effectiveSpeed(in.speed);
    const QSize L = in.newPicture;
    const Layer N = Layer::NewPicture;
    // The reference points into plan.frames and is valid only until the next call, which may move
    // the vector's storage.
    auto frame = [&plan](int pauseMs) -> Frame& {
        plan.frames.push_back(Frame{{}, pauseMs});
        return plan.frames.back();
    };

    switch (number) {
    case SlideInH: {
        // Rounded up so that two halves cover an odd width. For W = 100 and speed 1, i runs 1, 3 …
        // 49; in the last frame the left half starts at -1 and the right one at 51, and the finish
        // frame closes the gap.
        const qint64 half = (W + 1) / 2;
        for (qint64 i = 1; i < half; i += 2 * S) {
            Frame& f = frame(1);
            p.copy(f, N, L, i - half, 0, half, H, x0, y0);
            p.copy(f, N, L, W - i, 0, half, H, x0 + half, y0);
        }
        break;
    }
    case SlideInV: {
        const qint64 half = (H + 1) / 2;
        for (qint64 i = 1; i < half; i += 2 * S) {
            Frame& f = frame(1);
            p.copy(f, N, L, 0, i - half, W, half, x0, y0);
            p.copy(f, N, L, 0, H - i, W, half, x0, y0 + half);
        }
        break;
    }
    case BlindsV: {
        // Each band shows a strip of i columns at its right edge r, taken from the band's left
        // side, so the picture slides left into place. Below 40 columns band is at most 1 and
        // there are no frames. r comes from j * W / 20, which spreads the remainder: for W = 110
        // the edges are 5, 11, 16 and so on.
        const qint64 band = W / 20;
        for (qint64 i = 1; i <= band - 1; ++i) {
            Frame& f = frame(10);
            for (qint64 j = 1; j <= 20; ++j) {
                const qint64 r = j * W / 20;
                p.copy(f, N, L, r - i, 0, i, H, x0 + r - band, y0);
            }
        }
        break;
    }
    case BlindsH: {
        // The same as BlindsV turned by 90 degrees: strips grow upwards from each band's bottom
        // edge. Neither uses the speed.
        const qint64 band = H / 20;
        for (qint64 i = 1; i <= band - 1; ++i) {
            Frame& f = frame(10);
            for (qint64 j = 1; j <= 20; ++j) {
                const qint64 b = j * H / 20;
                p.copy(f, N, L, 0, b - i, W, i, x0, y0 + b - band);
            }
        }
        break;
    }
    case CombH:
        // Even rows enter from the left and odd rows from the right. An odd height has one more
        // even row: H = 7 gives 4 and 3.
        for (qint64 i = 1; i < W; i += 10 * S) {
            Frame& f = frame(1);
            p.copy(f, N, L, i - W, 0, W, 1, x0, y0, (H + 1) / 2, 2);
            p.copy(f, N, L, W - i, 1, W, 1, x0, y0 + 1, H / 2, 2);
        }
        break;
    case CombV:
        // Even picture rows come down from above and odd ones up from below. The + 1 puts the two
        // sets on surface rows of opposite parity, so they never overwrite each other while they
        // cross.
        for (qint64 i = 1; i < H; i += 10 * S) {
            Frame& f = frame(1);
            p.copy(f, N, L, 0, i - H, W, 1, x0, y0, (H + 1) / 2, 2);
            p.copy(f, N, L, 0, H - i + 1, W, 1, x0, y0 + 1, H / 2, 2);
        }
        break;
    case WipeRight:
        // Each frame adds one strip and relies on the earlier ones still being there. Planner
        // trims the last: W = 25 at speed 1 gives strips of 10, 10 and 5.
        for (qint64 x = 0; x < W; x += 10 * S)
            p.copy(frame(1), N, L, x, 0, 10 * S, H, x0 + x, y0);
        plan.repaintWholeWindow = true;
        break;
    case WipeDown:
        for (qint64 y = 0; y < H; y += 5 * S)
            p.copy(frame(1), N, L, 0, y, W, 5 * S, x0, y0 + y);
        plan.repaintWholeWindow = true;
        break;
    case SplitH: {
        // The centre is the window's, border included, not the surface's.
        qint64 a = (qint64(in.window.width()) + 1) / 2, b = a;
        // Strips spread from the centre until either side reaches its edge. With a window 108
        // wide, W = 100 and speed 1, both start at 54; after ten frames b is 104 and the loop
        // ends, leaving columns 0 to 8 to the finish frame.
        while (a > 0 && b < W) {
            Frame& f = frame(1);
            p.copy(f, N, L, a, 0, 5 * S, H, x0 + a, y0);
            p.copy(f, N, L, b, 0, 5 * S, H, x0 + b, y0);
            a -= 5 * S;
            b += 5 * S;
        }
        break;
    }
    case SplitV: {
        qint64 a = (qint64(in.window.height()) + 1) / 2, b = a;
        while (a > 0 && b < H) {
            Frame& f = frame(1);
            p.copy(f, N, L, 0, a, W, 5 * S, x0, y0 + a);
            p.copy(f, N, L, 0, b, W, 5 * S, x0, y0 + b);
            a -= 5 * S;
            b += 5 * S;
        }
        break;
    }
    case Interlace: {
        // Rows y mod 16 = 0, then y mod 16 = 8, then y mod 8 = 4, then y mod 8 = 2 or 6.
        const struct { qint64 first, step; } passes[] = {{0, 16}, {8, 16}, {4, 8}, {2, 4}};
        for (const auto& pass : passes) {
            // Rounded up, and 0 when the surface ends above the pass's first row; the frame and
            // its pause are added even then. H = 100 gives 7, 6, 12 and 25 rows, which are the 50
            // even ones; the odd rows appear with the finish frame.
            const qint64 rows = H > pass.first ? (H - pass.first + pass.step - 1) / pass.step : 0;
            p.copy(frame(100), N, L, 0, pass.first, W, 1, x0, y0 + pass.first, rows, pass.step);
        }
        break;
    }
    default:
        // An unknown number leaves a plan without timed frames, which goes straight from start to
        // finish.
        plan.number = kNoTransition;
        break;
    }
    return plan;
}

void copyRows(QImage& canvas, const QImage& from, const QRect& source, QPoint target) {
    const int bpp = canvas.depth() / 8;
    const qsizetype bytes = qsizetype(source.width()) * bpp;
    // Copied row by row because scan lines may carry padding. Nothing is checked here: the caller
    // must have made sure that both images share a format of whole bytes per pixel and contain the
    // rectangles.
    for (int row = 0; row < source.height(); ++row)
        std::memcpy(canvas.scanLine(target.y() + row) + qsizetype(target.x()) * bpp,
                    from.constScanLine(source.y() + row) + qsizetype(source.x()) * bpp, size_t(bytes));
}

const QImage* imageOf(const Blit& blit, const FrameSources& sources) {
    switch (blit.layer) {
    case Layer::NewPicture:
        return sources.newPicture;
    case Layer::OldPicture:
        return sources.oldPicture;
    case Layer::Background:
        break;
    }
    return nullptr;
}

// A plan is clipped against the sizes it was made for; never read or write outside the actual images.
bool fits(const QRect& r, const QImage& image) {
    return image.rect().contains(r);
}

void paintBlit(QPainter& painter, const Blit& b, const FrameSources& sources) {
    if (b.layer == Layer::Background) {
        for (int k = 0; k < b.repeat; ++k)
            painter.fillRect(b.targetRect(k), sources.background);
        return;
    }
    const QImage* image = imageOf(b, sources);
    if (!image || image->isNull()) return;
    // Pixel for pixel, whatever device-pixel ratio the picture carries.
    for (int k = 0; k < b.repeat; ++k)
        painter.drawImage(QRect(b.targetRect(k).topLeft(), b.sourceRect(k).size()), *image, b.sourceRect(k));
}

} // namespace

int TransitionPlan::totalPauseMs() const {
    int sum = 0;
    for (const Frame& f : frames)
        sum += f.pauseMs;
    return sum;
}

int TransitionPlan::copyCount() const {
    int sum = 0;
    for (const Frame& f : frames)
        for (const Blit& b : f.blits)
            sum += b.repeat;
    return sum;
}

int effectiveSpeed(int tsSp) {
    // The loops in framesOf() advance by multiples of this value; 0 or less would keep them from
    // ending.
    return std::max(1, tsSp);
}

TransitionPlan planTransition(int number, const TransitionInput& input) {
    TransitionPlan plan = framesOf(number, input);
    const Planner p(input.surface);
    const QSize surface(std::max(0, input.surface.width()), std::max(0, input.surface.height()));
    const QRect view(QPoint(0, 0), surface);

    // Background first wherever the old picture does not reach, then the old picture.
    const bool oldCovers = QRect(QPoint(0, 0), input.oldPicture).contains(QRect(input.oldOffset, surface));
    if (!oldCovers && !view.isEmpty())
        plan.start.blits.push_back(Blit{Layer::Background, view, QPoint(0, 0), 1, 0});
    p.single(plan.start, Layer::OldPicture, input.oldPicture, 0, 0, surface.width(), surface.height(),
             input.oldOffset.x(), input.oldOffset.y());

    // This completes what the timed frames stop short of, such as the last step of a slide.
    p.single(plan.finish, Layer::NewPicture, input.newPicture, 0, 0, surface.width(), surface.height(),
             input.newOffset.x(), input.newOffset.y());
    return plan;
}

const char* transitionName(int number) {
    // Indexed by transition number, so the order must match the values of the constants.
    static const char* const names[kTransitionCount] = {"SlideInH", "SlideInV", "BlindsV",   "BlindsH",
                                                        "CombH",    "CombV",    "WipeRight", "WipeDown",
                                                        "SplitH",   "SplitV",   "Interlace"};
    return number >= 0 && number < kTransitionCount ? names[number] : "none";
}

int chooseTransition(bool randomTransitions, const RandomBounded& random) {
    if (!randomTransitions) return kNoTransition;
    const int r =
        random ? random(kTransitionCount) : int(QRandomGenerator::global()->bounded(kTransitionCount));
    // A source that strays out of range still yields a valid transition.
    return ((r % kTransitionCount) + kTransitionCount) % kTransitionCount;
}

void paintFrame(QPainter& painter, const Frame& frame, const FrameSources& sources) {
    painter.save();
    // Source mode replaces pixels, alpha included, instead of blending them with the previous
    // frame.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const Blit& b : frame.blits)
        paintBlit(painter, b, sources);
    painter.restore();
}

void paintFrame(QImage& canvas, const Frame& frame, const FrameSources& sources) {
    if (canvas.isNull()) return;
    for (const Blit& b : frame.blits) {
        const QImage* image = imageOf(b, sources);
        // Repeats move in equal steps along a straight line, so if the first and the last lie
        // inside, those between do too.
        const bool direct = image && !image->isNull() && image->format() == canvas.format() &&
                            canvas.depth() % 8 == 0 && fits(b.sourceRect(0), *image) &&
                            fits(b.sourceRect(b.repeat - 1), *image) && fits(b.targetRect(0), canvas) &&
                            fits(b.targetRect(b.repeat - 1), canvas);
        if (direct) {
            for (int k = 0; k < b.repeat; ++k)
                copyRows(canvas, *image, b.sourceRect(k), b.targetRect(k).topLeft());
        } else {
            // Fills and mismatched formats go through a painter; order with the direct copies is kept.
            QPainter painter(&canvas);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            paintBlit(painter, b, sources);
        }
    }
}

} // namespace transitions
