#include "viewer/TransitionPlans.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <set>

using namespace transitions;

namespace {

TransitionInput inputFor(QSize surface, int speed = 1) {
    TransitionInput in;
    in.surface = surface;
    in.newPicture = surface;
    in.oldPicture = surface;
    in.window = surface;
    in.speed = speed;
    return in;
}

// Pictures whose every pixel tells where it came from.
QImage codedPicture(QSize size, int tag) {
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            img.setPixel(x, y, qRgb(x, y, tag));
    return img;
}

// A literal pixel-by-pixel model of the transitions: unclipped copies, clipped one pixel at a time.
// Each frame snapshot is taken where the transition pauses.
struct Reference {
    QImage canvas;
    const QImage& pic;
    QPoint off;
    std::vector<QImage> frames;

    void copy(qint64 dx, qint64 dy, qint64 w, qint64 h, qint64 sx, qint64 sy) {
        for (qint64 y = 0; y < h; ++y)
            for (qint64 x = 0; x < w; ++x) {
                const qint64 tx = dx + x, ty = dy + y, fx = sx + x, fy = sy + y;
                if (tx < 0 || ty < 0 || tx >= canvas.width() || ty >= canvas.height()) continue;
                if (fx < 0 || fy < 0 || fx >= pic.width() || fy >= pic.height()) continue;
                canvas.setPixel(int(tx), int(ty), pic.pixel(int(fx), int(fy)));
            }
    }
    void pause() { frames.push_back(canvas.copy()); }

    void run(int n, const TransitionInput& in) {
        const qint64 W = in.surface.width(), H = in.surface.height(), S = std::max(1, in.speed);
        const qint64 x0 = off.x(), y0 = off.y();
        switch (n) {
        case 0: {
            const qint64 half = (W + 1) / 2;
            for (qint64 i = 1; i < half; i += 2 * S) {
                copy(i - half, 0, half, H, x0, y0);
                copy(W - i, 0, half, H, x0 + half, y0);
                pause();
            }
            break;
        }
        case 1: {
            const qint64 half = (H + 1) / 2;
            for (qint64 i = 1; i < half; i += 2 * S) {
                copy(0, i - half, W, half, x0, y0);
                copy(0, H - i, W, half, x0, y0 + half);
                pause();
            }
            break;
        }
        case 2:
            for (qint64 i = 1; i <= W / 20 - 1; ++i) {
                for (qint64 j = 1; j <= 20; ++j)
                    copy(j * W / 20 - i, 0, i, H, x0 + j * W / 20 - W / 20, y0);
                pause();
            }
            break;
        case 3:
            for (qint64 i = 1; i <= H / 20 - 1; ++i) {
                for (qint64 j = 1; j <= 20; ++j)
                    copy(0, j * H / 20 - i, W, i, x0, y0 + j * H / 20 - H / 20);
                pause();
            }
            break;
        case 4:
            for (qint64 i = 1; i < W; i += 10 * S) {
                for (qint64 y = 0; y < H; ++y)
                    copy(y % 2 == 0 ? i - W : W - i, y, W, 1, x0, y0 + y);
                pause();
            }
            break;
        case 5:
            for (qint64 i = 1; i < H; i += 10 * S) {
                for (qint64 y = 0; y < H; ++y)
                    copy(0, y % 2 == 0 ? i - H + y : H - i + y, W, 1, x0, y0 + y);
                pause();
            }
            break;
        case 6:
            for (qint64 x = 0; x < W; x += 10 * S) {
                copy(x, 0, 10 * S, H, x0 + x, y0);
                pause();
            }
            break;
        case 7:
            for (qint64 y = 0; y < H; y += 5 * S) {
                copy(0, y, W, 5 * S, x0, y0 + y);
                pause();
            }
            break;
        case 8: {
            qint64 a = (in.window.width() + 1) / 2, b = a;
            while (a > 0 && b < W) {
                copy(a, 0, 5 * S, H, x0 + a, y0);
                copy(b, 0, 5 * S, H, x0 + b, y0);
                a -= 5 * S;
                b += 5 * S;
                pause();
            }
            break;
        }
        case 9: {
            qint64 a = (in.window.height() + 1) / 2, b = a;
            while (a > 0 && b < H) {
                copy(0, a, W, 5 * S, x0, y0 + a);
                copy(0, b, W, 5 * S, x0, y0 + b);
                a -= 5 * S;
                b += 5 * S;
                pause();
            }
            break;
        }
        case 10: {
            const std::function<bool(qint64)> passes[] = {
                [](qint64 y) { return y % 16 == 0; }, [](qint64 y) { return y % 16 == 8; },
                [](qint64 y) { return y % 8 == 4; }, [](qint64 y) { return y % 8 == 2 || y % 8 == 6; }};
            for (const auto& inPass : passes) {
                for (qint64 y = 0; y < H; ++y)
                    if (inPass(y)) copy(0, y, W, 1, x0, y0 + y);
                pause();
            }
            break;
        }
        }
    }
};

QImage startCanvas(const TransitionInput& in, const QImage& old, QColor background) {
    QImage c(in.surface, QImage::Format_RGB32);
    c.fill(background);
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x) {
            const QPoint p = in.oldOffset + QPoint(x, y);
            if (old.rect().contains(p)) c.setPixel(x, y, old.pixel(p));
        }
    return c;
}

enum class Player { DirectCanvas, Painter, ForeignFormat };

// Plays a plan and returns the canvas after start, after every frame and after finish.
std::vector<QImage> play(const TransitionPlan& plan, const FrameSources& src, QSize surface, Player how) {
    const QImage::Format format =
        how == Player::ForeignFormat ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    QImage canvas(surface, format);
    canvas.fill(Qt::magenta); // anything the start frame fails to cover shows up
    std::vector<QImage> shots;
    auto paint = [&](const Frame& f) {
        if (how == Player::Painter) {
            QPainter p(&canvas);
            paintFrame(p, f, src);
        } else {
            paintFrame(canvas, f, src);
        }
        shots.push_back(canvas.convertToFormat(QImage::Format_RGB32));
    };
    paint(plan.start);
    for (const Frame& f : plan.frames)
        paint(f);
    paint(plan.finish);
    return shots;
}

std::vector<const Frame*> allFrames(const TransitionPlan& plan) {
    std::vector<const Frame*> all{&plan.start};
    for (const Frame& f : plan.frames)
        all.push_back(&f);
    all.push_back(&plan.finish);
    return all;
}

struct Scene {
    const char* what;
    QSize surface, newPicture;
    QPoint newOffset;
    QSize oldPicture;
    QPoint oldOffset;
    QSize window;
    int speed;
};

} // namespace

TEST(TransitionPlans, EveryTransitionMatchesTheLiteralModel) {
    const Scene setups[] = {
        {"full screen, speed 1", {83, 67}, {83, 67}, {0, 0}, {83, 67}, {0, 0}, {83, 67}, 1},
        {"windowed, speed 2", {83, 67}, {83, 67}, {0, 0}, {83, 67}, {0, 0}, {93, 99}, 2},
        {"panned bitmaps, speed 0", {45, 41}, {60, 50}, {7, 5}, {90, 80}, {30, 20}, {49, 70}, 0},
        {"old view smaller, odd sizes", {61, 43}, {61, 43}, {0, 0}, {20, 30}, {0, 0}, {65, 70}, 3},
        {"tiny surface", {3, 2}, {3, 2}, {0, 0}, {3, 2}, {0, 0}, {3, 2}, -4},
    };
    const QColor background(10, 20, 30);
    for (const Scene& s : setups) {
        TransitionInput in;
        in.surface = s.surface;
        in.newPicture = s.newPicture;
        in.newOffset = s.newOffset;
        in.oldPicture = s.oldPicture;
        in.oldOffset = s.oldOffset;
        in.window = s.window;
        in.speed = s.speed;
        const QImage newPic = codedPicture(s.newPicture, 200), oldPic = codedPicture(s.oldPicture, 50);
        const FrameSources src{&newPic, &oldPic, background};
        for (int n = 0; n < kTransitionCount; ++n) {
            SCOPED_TRACE(::testing::Message() << s.what << ", " << transitionName(n));
            const TransitionPlan plan = planTransition(n, in);
            ASSERT_EQ(plan.number, n);

            Reference ref{startCanvas(in, oldPic, background), newPic, s.newOffset, {}};
            std::vector<QImage> expected{ref.canvas.copy()};
            ref.run(n, in);
            expected.insert(expected.end(), ref.frames.begin(), ref.frames.end());
            ref.copy(0, 0, s.surface.width(), s.surface.height(), s.newOffset.x(), s.newOffset.y());
            expected.push_back(ref.canvas);

            // Copies are clipped: whole inside the surface and the image they read, never empty.
            for (const Frame* f : allFrames(plan))
                for (const Blit& b : f->blits) {
                    ASSERT_GE(b.repeat, 1);
                    const QRect layer(QPoint(0, 0), b.layer == Layer::NewPicture   ? s.newPicture
                                                    : b.layer == Layer::OldPicture ? s.oldPicture
                                                                                   : s.surface);
                    for (int k : {0, b.repeat - 1}) {
                        ASSERT_FALSE(b.targetRect(k).isEmpty());
                        ASSERT_TRUE(QRect(QPoint(0, 0), s.surface).contains(b.targetRect(k)));
                        ASSERT_TRUE(layer.contains(b.sourceRect(k)));
                    }
                }

            for (Player how : {Player::DirectCanvas, Player::Painter, Player::ForeignFormat}) {
                const auto shots = play(plan, src, s.surface, how);
                ASSERT_EQ(shots.size(), expected.size()) << int(how);
                for (size_t k = 0; k < shots.size(); ++k)
                    ASSERT_EQ(shots[k], expected[k]) << "player " << int(how) << ", shot " << k;
            }
        }
    }
}

TEST(TransitionPlans, SlideInHFramesAtSpeedTwo) {
    const TransitionPlan plan = planTransition(SlideInH, inputFor(QSize(1000, 700), 2));
    // i = 1, 5, 9 … 497.
    ASSERT_EQ(plan.frames.size(), 125u);
    for (size_t k = 0; k < plan.frames.size(); ++k) {
        const int i = 1 + 4 * int(k);
        const Frame& f = plan.frames[k];
        ASSERT_EQ(f.blits.size(), 2u);
        EXPECT_EQ(f.pauseMs, 1);
        // The left half's right edge has reached i; the right half's left edge W - i.
        EXPECT_EQ(f.blits[0].targetRect(), QRect(0, 0, i, 700)) << i;
        EXPECT_EQ(f.blits[0].sourceRect(), QRect(500 - i, 0, i, 700)) << i;
        EXPECT_EQ(f.blits[1].targetRect(), QRect(1000 - i, 0, i, 700)) << i;
        EXPECT_EQ(f.blits[1].sourceRect(), QRect(500, 0, i, 700)) << i;
    }
    EXPECT_EQ(plan.finish.blits.size(), 1u);
    EXPECT_EQ(plan.finish.blits[0].targetRect(), QRect(0, 0, 1000, 700));
}

TEST(TransitionPlans, SpeedBelowOneCountsAsOne) {
    for (auto [sp, expected] : {std::pair{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {7, 7}})
        EXPECT_EQ(effectiveSpeed(sp), expected);
    for (int n = 0; n < kTransitionCount; ++n) {
        const size_t one = planTransition(n, inputFor(QSize(400, 300), 1)).frames.size();
        EXPECT_EQ(planTransition(n, inputFor(QSize(400, 300), 0)).frames.size(), one) << transitionName(n);
        EXPECT_EQ(planTransition(n, inputFor(QSize(400, 300), -3)).frames.size(), one) << transitionName(n);
    }
    // A huge speed crosses the surface in one step without overflowing.
    for (int n : {SlideInH, SlideInV, CombH, CombV, WipeRight, WipeDown, SplitH, SplitV}) {
        const TransitionPlan plan = planTransition(n, inputFor(QSize(400, 300), INT_MAX));
        ASSERT_EQ(plan.frames.size(), 1u) << transitionName(n);
        for (const Blit& b : plan.frames[0].blits)
            EXPECT_TRUE(QRect(0, 0, 400, 300).contains(b.targetRect(b.repeat - 1))) << transitionName(n);
    }
    // SlideInH at speed 1 on 1000 pixels: i = 1, 3 … 499.
    EXPECT_EQ(planTransition(SlideInH, inputFor(QSize(1000, 700), 0)).frames.size(), 250u);
}

TEST(TransitionPlans, FrameCountsAndPauses) {
    struct Case {
        int n;
        size_t frames;
        int pause;
    };
    // 1000 x 700 surface and window, speed 2.
    const Case cases[] = {
        {SlideInH, 125, 1}, // i = 1, 5 … 497 < 500
        {SlideInV, 88, 1},  // half 350: i = 1, 5 … 349
        {BlindsV, 49, 10},  // band 50: i = 1 … 49
        {BlindsH, 34, 10},  // band 35
        {CombH, 50, 1},     // i = 1, 21 … 981
        {CombV, 35, 1},     // i = 1, 21 … 681
        {WipeRight, 50, 1}, // strips of 20
        {WipeDown, 70, 1},  // strips of 10
        {SplitH, 50, 1},    // from 500 outwards by 10 until b reaches 1000
        {SplitV, 35, 1},    // from 350 by 10 until b reaches 700
        {Interlace, 4, 100},
    };
    for (const auto& c : cases) {
        const TransitionPlan plan = planTransition(c.n, inputFor(QSize(1000, 700), 2));
        EXPECT_EQ(plan.frames.size(), c.frames) << transitionName(c.n);
        for (const Frame& f : plan.frames)
            ASSERT_EQ(f.pauseMs, c.pause) << transitionName(c.n);
        EXPECT_EQ(plan.totalPauseMs(), int(c.frames) * c.pause) << transitionName(c.n);
        EXPECT_EQ(plan.repaintWholeWindow, c.n == WipeRight || c.n == WipeDown) << transitionName(c.n);
    }
}

TEST(TransitionPlans, BlindsNeedFortyPixels) {
    EXPECT_TRUE(planTransition(BlindsV, inputFor(QSize(39, 500))).frames.empty());
    EXPECT_TRUE(planTransition(BlindsH, inputFor(QSize(500, 39))).frames.empty());
    const TransitionPlan v = planTransition(BlindsV, inputFor(QSize(40, 500)));
    ASSERT_EQ(v.frames.size(), 1u);
    ASSERT_EQ(v.frames[0].blits.size(), 20u);
    // Band j ends at 2j; its one-pixel strip is the band's first column.
    for (int j = 1; j <= 20; ++j) {
        EXPECT_EQ(v.frames[0].blits[j - 1].targetRect(), QRect(2 * j - 1, 0, 1, 500)) << j;
        EXPECT_EQ(v.frames[0].blits[j - 1].sourceRect(), QRect(2 * j - 2, 0, 1, 500)) << j;
    }
    // Without a frame the plan still ends with the whole new picture.
    EXPECT_EQ(planTransition(BlindsV, inputFor(QSize(39, 500))).finish.blits.at(0).targetRect(),
              QRect(0, 0, 39, 500));
}

TEST(TransitionPlans, SplitStartsAtTheWindowCentre) {
    TransitionInput in = inputFor(QSize(100, 80), 1);
    in.window = QSize(110, 120); // windowed: the frame makes the window larger than the surface
    const TransitionPlan h = planTransition(SplitH, in);
    ASSERT_FALSE(h.frames.empty());
    EXPECT_EQ(h.frames[0].blits[0].targetRect(), QRect(55, 0, 5, 80));
    EXPECT_EQ(h.frames[0].blits[1].targetRect(), QRect(55, 0, 5, 80));
    // b = 55, 60 … 95: nine frames, the last strip at 95 reaching the edge.
    EXPECT_EQ(h.frames.size(), 9u);
    EXPECT_EQ(h.frames.back().blits[1].targetRect(), QRect(95, 0, 5, 80));
    // SplitV centres on the window's height: (120 + 1) div 2 = 60, not 40.
    const TransitionPlan v = planTransition(SplitV, in);
    ASSERT_EQ(v.frames.size(), 4u);
    EXPECT_EQ(v.frames[0].blits[0].targetRect(), QRect(0, 60, 100, 5));
    // A window twice the surface's height starts past the bottom: no frames.
    in.window = QSize(110, 160);
    EXPECT_TRUE(planTransition(SplitV, in).frames.empty());
}

TEST(TransitionPlans, InterlacePassesCoverEvenRowsOnce) {
    const TransitionPlan plan = planTransition(Interlace, inputFor(QSize(50, 37)));
    ASSERT_EQ(plan.frames.size(), 4u);
    std::vector<std::set<int>> passes;
    std::multiset<int> all;
    for (const Frame& f : plan.frames) {
        std::set<int> rows;
        for (const Blit& b : f.blits)
            for (int k = 0; k < b.repeat; ++k) {
                EXPECT_EQ(b.targetRect(k).height(), 1);
                EXPECT_EQ(b.targetRect(k).width(), 50);
                rows.insert(b.targetRect(k).y());
                all.insert(b.targetRect(k).y());
            }
        passes.push_back(rows);
    }
    EXPECT_EQ(passes[0], (std::set<int>{0, 16, 32}));
    EXPECT_EQ(passes[1], (std::set<int>{8, 24}));
    EXPECT_EQ(passes[2], (std::set<int>{4, 12, 20, 28, 36}));
    EXPECT_EQ(passes[3], (std::set<int>{2, 6, 10, 14, 18, 22, 26, 30, 34}));
    EXPECT_EQ(all.size(), 19u); // every even row below 37, none twice
}

TEST(TransitionPlans, EmptySurfaceAndUnknownNumbers) {
    for (int n = 0; n < kTransitionCount; ++n) {
        for (QSize s : {QSize(0, 0), QSize(0, 300), QSize(300, 0)}) {
            const TransitionPlan plan = planTransition(n, inputFor(s, 1));
            EXPECT_EQ(plan.copyCount(), 0) << transitionName(n);
            EXPECT_TRUE(plan.start.blits.empty() && plan.finish.blits.empty()) << transitionName(n);
        }
    }
    for (int n : {kNoTransition, 11, 99, -7}) {
        const TransitionPlan plan = planTransition(n, inputFor(QSize(300, 200)));
        EXPECT_EQ(plan.number, kNoTransition);
        EXPECT_TRUE(plan.frames.empty());
        EXPECT_FALSE(plan.repaintWholeWindow);
        ASSERT_EQ(plan.finish.blits.size(), 1u);
        EXPECT_EQ(plan.finish.blits[0].targetRect(), QRect(0, 0, 300, 200));
        EXPECT_STREQ(transitionName(n), "none");
    }
}

TEST(TransitionPlans, StartFillsBackgroundOnlyWhereTheOldViewFallsShort) {
    TransitionInput in = inputFor(QSize(300, 200));
    EXPECT_EQ(planTransition(CombH, in).start.blits.size(), 1u);
    EXPECT_EQ(planTransition(CombH, in).start.blits[0].layer, Layer::OldPicture);
    in.oldPicture = QSize();
    const TransitionPlan first = planTransition(CombH, in);
    ASSERT_EQ(first.start.blits.size(), 1u);
    EXPECT_EQ(first.start.blits[0].layer, Layer::Background);
    // A missing old image is skipped; the background stays.
    const QImage newPic = codedPicture(QSize(300, 200), 1);
    QImage canvas(300, 200, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    in.oldPicture = QSize(300, 200);
    paintFrame(canvas, planTransition(CombH, in).start, FrameSources{&newPic, nullptr, Qt::white});
    EXPECT_EQ(canvas.pixel(10, 10), qRgb(0, 0, 0));
}

TEST(TransitionPlans, FullHdPlansStayCompact) {
    for (int n = 0; n < kTransitionCount; ++n) {
        const TransitionPlan plan = planTransition(n, inputFor(QSize(1920, 1080), 1));
        size_t blits = 0;
        for (const Frame& f : plan.frames) {
            EXPECT_LE(f.blits.size(), 20u) << transitionName(n);
            blits += f.blits.size();
        }
        EXPECT_LE(blits, 2000u) << transitionName(n);
    }
    // CombH still copies every row of every frame: 192 frames of 1080 rows.
    const TransitionPlan comb = planTransition(CombH, inputFor(QSize(1920, 1080), 1));
    EXPECT_EQ(comb.frames.size(), 192u);
    EXPECT_EQ(comb.copyCount(), 192 * 1080);
}

TEST(TransitionPlans, RandomChoice) {
    int calls = 0;
    auto counting = [&calls](int bound) {
        ++calls;
        EXPECT_EQ(bound, kTransitionCount);
        return 7;
    };
    EXPECT_EQ(chooseTransition(false, counting), kNoTransition);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(chooseTransition(true, counting), 7);
    EXPECT_EQ(calls, 1);
    for (int v = 0; v < kTransitionCount; ++v)
        EXPECT_EQ(chooseTransition(true, [v](int) { return v; }), v);
    // A source out of range still yields a transition.
    EXPECT_EQ(chooseTransition(true, [](int) { return 11; }), 0);
    EXPECT_EQ(chooseTransition(true, [](int) { return -1; }), 10);

    // The built-in generator reaches every transition and nothing else.
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        const int n = chooseTransition(true);
        ASSERT_GE(n, 0);
        ASSERT_LT(n, kTransitionCount);
        seen.insert(n);
    }
    EXPECT_EQ(seen.size(), size_t(kTransitionCount));
}
