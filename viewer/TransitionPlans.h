#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <vector>

class QPainter;

// Slideshow transitions as frame plans. The new picture has already been rendered into its backing
// bitmap while the surface still shows the previous one; a transition then reveals the new picture by
// plain rectangle copies from that bitmap onto the surface, frame by frame with a short pause after
// each, and ends with a full repaint. Whatever a frame does not cover keeps showing what was there.
//
// A plan is pure geometry: every copy is already clipped to the surface and to the layer it reads, so
// a player only copies pixels. Row-by-row transitions use one copy repeated down the surface, which
// keeps a plan for a full-HD surface under two thousand entries and cheap to build (well under 1 ms).
//
// Playing a plan onto a canvas image of the surface's size: paint `start` (the previous picture,
// background where it does not reach), then each frame followed by showing the canvas and waiting its
// pause, then `finish`.
namespace transitions {

constexpr int kTransitionCount = 11;
constexpr int kNoTransition = -1;          // pictures change with a plain repaint
constexpr int kSlideshowIntervalMs = 3000; // from the end of one transition to the next tick

enum Transition : int {
    SlideInH = 0, // halves slide in from the left and right edges
    SlideInV,     // halves slide in from the top and bottom edges
    BlindsV,      // 20 vertical bands, each filled leftwards from its right edge
    BlindsH,      // 20 horizontal bands, each filled upwards from its lower edge
    CombH,        // even rows slide in from the left, odd rows from the right
    CombV,        // even rows slide down from above, odd rows up from below
    WipeRight,    // column strips from left to right
    WipeDown,     // row strips from top to bottom
    SplitH,       // from the window's centre column out to both sides
    SplitV,       // from the window's centre row out up and down
    Interlace,    // rows in four interlaced passes
};

enum class Layer {
    NewPicture, // the backing bitmap with the new picture
    OldPicture, // what the surface showed before: the previous backing bitmap (or a snapshot of the view)
    Background, // a solid fill; the source rectangle only gives the size
};

// One rectangle copy, repeated `repeat` times `rowStep` pixels further down each time (same step on the
// source and the surface). Source and target always have the same size and lie inside their images.
struct Blit {
    Layer layer = Layer::NewPicture;
    QRect source;  // first copy, in the layer's pixels
    QPoint target; // first copy's top-left on the surface
    int repeat = 1;
    int rowStep = 0;

    QRect sourceRect(int k = 0) const { return source.translated(0, k * rowStep); }
    QRect targetRect(int k = 0) const { return QRect(target + QPoint(0, k * rowStep), source.size()); }
};

struct Frame {
    std::vector<Blit> blits;
    int pauseMs = 0; // wait this long after showing the frame
};

struct TransitionInput {
    QSize surface;    // W × H of the picture surface
    QSize newPicture; // size of the new backing bitmap
    QPoint newOffset; // (x0, y0) in it; rendering has just reset it to (0, 0)
    QSize oldPicture; // size of the image behind the OldPicture layer
    QPoint oldOffset; // the pixel of that image that was at the surface's top-left corner
    QSize window;     // the viewer window's outer size; the split transitions start at its centre
    int speed = 1;    // TS_SP
};

struct TransitionPlan {
    int number = kNoTransition;
    Frame start;                     // the surface as it stands before the transition
    std::vector<Frame> frames;       // the transition proper
    Frame finish;                    // the closing repaint: the whole new picture
    bool repaintWholeWindow = false; // the wipes end by repainting the whole viewer window

    int totalPauseMs() const;
    int copyCount() const; // single rectangle copies in all frames, repetitions counted
};

// The speed factor of the stepped transitions: TS_SP, with values below 1 taken as 1 (a step of 0 or
// less would never end).
int effectiveSpeed(int tsSp);

// The plan of transition `number` (0 to 10); any other number gives a plan without frames.
TransitionPlan planTransition(int number, const TransitionInput& input);

// The transition's name as used in the program (SlideInH …), or "none".
const char* transitionName(int number);

// A source of random numbers: returns a value in [0, bound).
using RandomBounded = std::function<int(int bound)>;

// The transition for the next picture: with random transitions on, uniform over 0 to 10 from `random`
// (the process-wide generator, seeded once per run, when empty); with them off, kNoTransition.
int chooseTransition(bool randomTransitions, const RandomBounded& random = {});

struct FrameSources {
    const QImage* newPicture = nullptr;
    const QImage* oldPicture = nullptr; // may be null: its copies are then skipped
    QColor background;
};

// Performs a frame's copies as plain pixel copies (no blending, no scaling).
void paintFrame(QPainter& painter, const Frame& frame, const FrameSources& sources);

// The same onto a canvas image; copies rows directly where the pixel formats allow.
void paintFrame(QImage& canvas, const Frame& frame, const FrameSources& sources);

} // namespace transitions
