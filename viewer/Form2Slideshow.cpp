// The slideshow: the timer's tick loads and renders the next picture while the previous one is still on
// screen, then reveals it through a transition drawn onto a canvas of the surface's size.

#include "Form2.h"

#include "MyView.h"
#include "core/Config.h"
#include "thumbs/MyBox.h"

#include <QThread>
#include <QTimer>

namespace {

// The part of the surface a frame changes.
QRect dirtyRect(const transitions::Frame& frame) {
    QRect r;
    for (const transitions::Blit& b : frame.blits)
        r |= b.targetRect(0) | b.targetRect(b.repeat - 1);
    return r;
}

} // namespace

void TForm2::Timer1Timer() {
    const auto next = viewernav::slideshowNext(PicIndex, MyList ? MyList->Count : 0);
    Timer1->stop();
    if (!next || !Config) return;
    if (pictureLoading()) {
        // The picture shown is not there yet (or an operation waits for it): its full time on the screen
        // starts when it is.
        slideshowWaiting_ = true;
        return;
    }
    // The end of a page of a large folder: the show goes on with the next page.
    if (*next == 0 && PicIndex == MyList->Count - 1 && TileEnv &&
        TileEnv->turnPage(1, [this] { showNext(0); }))
        return;
    showNext(*next);
}

void TForm2::showNext(int index) {
    // Shared, not copied: the render below draws into a bitmap of its own.
    oldBmp_ = Image1->bitmap();
    oldOffset_ = Image1->offset();
    PicIndex = index;
    LoadPic();
    // The previous picture stays on the screen until the next one is decoded.
    if (pictureLoading())
        revealWhenLoaded_ = true;
    else
        reveal();
}

void TForm2::reveal() {
    ShowPic();
    if (!Config) {
        repaintSurface();
        return;
    }
    QMetaObject::invokeMethod(this, &TForm2::prepareNeighbours, Qt::QueuedConnection);
    LastTransition = transitions::chooseTransition(Config->TS_SS, TransitionRandom);
    Speed = transitions::effectiveSpeed(Config->TS_SP);
    runTransition(LastTransition);
    oldBmp_ = QImage();
    // The next tick counts from the end of the transition.
    if (isVisible()) Timer1->start();
}

void TForm2::runTransition(int number) {
    transitions::TransitionInput in;
    in.surface = Image1->deviceSize();
    in.newPicture = Image1->bitmapSize();
    in.newOffset = Image1->offset();
    const QImage& old = oldBmp_.isNull() ? Image1->bitmap() : oldBmp_;
    in.oldPicture = old.size();
    in.oldOffset = oldBmp_.isNull() ? Image1->offset() : oldOffset_;
    in.window = frameGeometry().size() * Image1->pixelRatio();
    in.speed = Speed;
    const transitions::TransitionPlan plan = transitions::planTransition(number, in);
    if (plan.number == transitions::kNoTransition || plan.frames.empty() || !isVisible() ||
        in.surface.isEmpty()) {
        repaintSurface();
        return;
    }

    QImage canvas(in.surface, QImage::Format_RGB32);
    const transitions::FrameSources sources{&Image1->bitmap(), &old, configColor(Config ? Config->TI_BC : 0)};
    transitions::paintFrame(canvas, plan.start, sources);
    Image1->setCanvas(&canvas);
    // Each frame goes to the screen at once; only the strip it changed is sent. No events are handled
    // meanwhile, so nothing can change the pictures under the transition.
    for (const transitions::Frame& frame : plan.frames) {
        transitions::paintFrame(canvas, frame, sources);
        const QRect dirty = dirtyRect(frame);
        if (!dirty.isEmpty()) Image1->repaint(Image1->toLogical(dirty));
        if (frame.pauseMs > 0) QThread::msleep(frame.pauseMs);
    }
    Image1->setCanvas(nullptr);
    if (plan.repaintWholeWindow)
        repaint();
    else
        repaintSurface();
}

void TForm2::SlideInH() {
    runTransition(transitions::SlideInH);
}
void TForm2::SlideInV() {
    runTransition(transitions::SlideInV);
}
void TForm2::BlindsV() {
    runTransition(transitions::BlindsV);
}
void TForm2::BlindsH() {
    runTransition(transitions::BlindsH);
}
void TForm2::CombH() {
    runTransition(transitions::CombH);
}
void TForm2::CombV() {
    runTransition(transitions::CombV);
}
void TForm2::WipeRight() {
    runTransition(transitions::WipeRight);
}
void TForm2::WipeDown() {
    runTransition(transitions::WipeDown);
}
void TForm2::SplitH() {
    runTransition(transitions::SplitH);
}
void TForm2::SplitV() {
    runTransition(transitions::SplitV);
}
void TForm2::Interlace() {
    runTransition(transitions::Interlace);
}
