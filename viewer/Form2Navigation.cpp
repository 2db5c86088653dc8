// The viewer's commands: stepping through the list, key scrolling, and the dispatch of keys, wheel and
// menu items.

#include "Form2.h"

#include "MyView.h"
#include "thumbs/MyBox.h"

#include <QTimer>

using viewernav::ScrollDir;
using viewernav::ViewerCommand;

void TForm2::step(viewernav::Step s) {
    if (!s.changed) return; // a single tile is not reloaded
    PicIndex = s.index;
    LoadPic();
    ShowPic();
    repaintSurface();
    QMetaObject::invokeMethod(this, &TForm2::prepareNeighbours, Qt::QueuedConnection);
}

void TForm2::NextPic() {
    // Past the end of a page of a large folder: on into its next page.
    if (MyList && PicIndex >= MyList->Count - 1 && TileEnv && TileEnv->turnPage(1, [this] {
            step({0, true});
        }))
        return;
    step(viewernav::nextPic(PicIndex, MyList ? MyList->Count : 0));
}
void TForm2::PrevPic() {
    if (MyList && PicIndex <= 0 && TileEnv && TileEnv->turnPage(-1, [this] {
            step({MyList->Count - 1, true});
        }))
        return;
    step(viewernav::prevPic(PicIndex, MyList ? MyList->Count : 0));
}

void TForm2::scroll(ScrollDir dir) {
    // One pixel per repaint, drawn at once: the picture glides rather than jumps.
    for (const QPoint p :
         keyScroll_.scroll(dir, Image1->offset(), Image1->bitmapSize(), Image1->deviceSize())) {
        Image1->setOffset(p);
        Image1->repaint();
    }
}

void TForm2::moveup() {
    scroll(ScrollDir::Up);
}
void TForm2::movedown() {
    scroll(ScrollDir::Down);
}
void TForm2::moveleft() {
    scroll(ScrollDir::Left);
}
void TForm2::moveright() {
    scroll(ScrollDir::Right);
}

void TForm2::stopSlideshow() {
    Timer1->stop();
    slideshowWaiting_ = false;
    if (revealWhenLoaded_) {
        // A step under way shows its picture plainly when it comes.
        revealWhenLoaded_ = false;
        oldBmp_ = QImage();
    }
}

void TForm2::FormKeyDown(int key) {
    stopSlideshow(); // every key, listed or not
    runCommand(viewernav::commandForKey(key));
}

void TForm2::FormKeyUp(bool autoRepeat) {
    // A held key repeats as release-press pairs here; only a real release ends the speed-up.
    if (!autoRepeat) keyScroll_.keyReleased();
}

void TForm2::FormMouseWheel(int delta) {
    stopSlideshow();
    runCommand(viewernav::commandForWheel(delta));
}

void TForm2::FormMouseDown() {
    stopSlideshow();
}

void TForm2::menuPicShowPopup() {
    stopSlideshow();
    for (const auto& [action, command] : commandActions_)
        action->setEnabled(commandAvailable(command));
}

bool TForm2::commandAvailable(ViewerCommand command) const {
    switch (command) {
    case ViewerCommand::RotateL:
    case ViewerCommand::RotateR:
    case ViewerCommand::FlipX:
    case ViewerCommand::FlipY:
    case ViewerCommand::AutoLevel:
    case ViewerCommand::MoveColor:
    case ViewerCommand::FanXiang:
    case ViewerCommand::PLMM:
    case ViewerCommand::SaveToFile:
        // A picture that did not load has nothing to work on; one still loading is waited for.
        return !Image.isNull() || pictureLoading();
    case ViewerCommand::CopyToClipboard:
        return !Image1->bitmap().isNull() || pictureLoading();
    default:
        return true;
    }
}

void TForm2::runCommand(ViewerCommand command) {
    if (const int zoom = viewernav::zoomForCommand(command); zoom >= 0) {
        setZoom(zoom);
        return;
    }
    if (const auto dir = viewernav::scrollDirFor(command)) {
        scroll(*dir);
        return;
    }
    switch (command) {
    case ViewerCommand::PrevPic:
        PrevPic();
        break;
    case ViewerCommand::NextPic:
        NextPic();
        break;
    case ViewerCommand::Close:
        close();
        break;
    case ViewerCommand::FullScreen:
        ClickFullScreen();
        break;
    case ViewerCommand::Slideshow:
        Timer1->start();
        break;
    default:
        runPictureOperation(command);
        break;
    }
}
