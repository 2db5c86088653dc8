#include "Form2.h"

#include "MyView.h"
#include "PictureDecode.h"
#include "core/Config.h"
#include "imaging/ImageServices.h"
#include "thumbs/MyBox.h"
#include "thumbs/TileMemory.h"

#include <QAction>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFrame>
#include <QGuiApplication>
#include <QHideEvent>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

TForm2* Form2 = nullptr;

namespace {

QVBoxLayout* fillWith(QWidget* outer, QWidget* inner) {
    auto* l = new QVBoxLayout(outer);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(inner);
    return l;
}

} // namespace

TForm2::TForm2(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("VELDRIN"));
    // A second window: closing it must never end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::StrongFocus);
    buildLayout();
    buildMenus();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(transitions::kSlideshowIntervalMs);
    connect(Timer1, &QTimer::timeout, this, &TForm2::Timer1Timer);

    resize(531, 442);
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect desk = s->availableGeometry();
        move(desk.center() - rect().center());
    }
    normalGeometry_ = geometry();
    if (Config && Config->TS_FullScreen) setFullScreen(true);
    Speed = 1;
    CursorBak = int(cursor().shape());
    InstallBox();
}

TForm2::~TForm2() {
    Timer1->stop();
    if (loop_) loop_->quit();
}

void TForm2::buildLayout() {
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    fillWith(this, Panel1);
    ScrollBox1 = new QFrame(Panel1);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    fillWith(Panel1, ScrollBox1);
    Image1 = new TMyView(ScrollBox1);
    fillWith(ScrollBox1, Image1);
    connect(Image1, &TMyView::resized, this, &TForm2::Panel1Resize);
    connect(Image1, &TMyView::doubleClicked, this, &QWidget::close);
    connect(Image1, &TMyView::wheelTurned, this, &TForm2::wheelTurned);
}

// --- opening and closing --------------------------------------------------------------------------------

void TForm2::ShowPic(int sMove, int sIndex) {
    if (loop_) {
        // One modal viewer at a time. While it is closing (hidden, its loop not yet left) nothing opens,
        // and the request must not leave Work set.
        Work = isVisible();
        return;
    }
    if (!Config || !MyList || sIndex < 0 || sIndex >= MyList->Count) {
        Work = false;
        return;
    }
    if (Config->TS_FullScreen)
        setFullScreen(true);
    else if (windowState() & Qt::WindowFullScreen)
        setFullScreen(false);
    syncMenuChecks();
    // Lay the window out now, so the first render is made for the size it will be shown at.
    layout()->activate();
    Panel1->layout()->activate();
    ScrollBox1->layout()->activate();

    PicIndex = sIndex;
    if (sMove == 1)
        Timer1->start();
    else
        Timer1->stop();

    QEventLoop loop;
    loop_ = &loop;
    setWindowModality(Qt::ApplicationModal);
    // Shown first, loaded and rendered right after, before anything is painted: the one render is made for
    // the size the window takes when shown (full screen is applied there), and the decode for that size.
    opening_ = true;
    show();
    raise();
    activateWindow();
    opening_ = false;
    LoadPic();
    ShowPic();
    QMetaObject::invokeMethod(this, &TForm2::prepareNeighbours, Qt::QueuedConnection);
    loop.exec(QEventLoop::DialogExec);
    // The program may be shutting down (the main window closed meanwhile): touch nothing shared here.
}

void TForm2::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!opening_ && renderKey() != renderedKey_) ShowPic();
}

void TForm2::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (e->spontaneous()) return; // minimised: still open
    Timer1->stop();
    Image1->EndDrag();
    keyScroll_.keyReleased();
    wheelNotches_.clear(); // half a notch must not carry over into the next opening
    preload_.clear();
    ahead_.reset();
    oldBmp_ = QImage();
    // Nothing shown is needed until the next opening, which loads and renders anew: give the memory back.
    if (imageFromFile_) {
        Image = QImage();
        imageFromFile_ = false;
        loadedPath_.clear();
    }
    Image1->bitmap() = QImage();
    renderedKey_ = {};
    // Read-ahead decodes still running free their pictures when they end: the memory goes back after them.
    preload_.whenIdle(tilememory::giveBack);
    Work = false;
    if (loop_) loop_->quit();
}

// --- loading and rendering ------------------------------------------------------------------------------

viewrender::RenderKey TForm2::renderKey() const {
    return viewrender::RenderKey{Config ? Config->TS_Zoom : 0, Image1->deviceSize(),
                                 configColor(Config ? Config->TI_BC : 0).rgb(), Image1->pixelRatio()};
}

void TForm2::LoadPic() {
    // The picture being left is kept as it is, so stepping back to it costs no decode.
    if (imageFromFile_ && !loadedPath_.isEmpty())
        preload_.keep(loadedPath_, loadedStamp_, {Image, imageFullSize_, Image1->bitmap(), renderedKey_});
    ahead_.reset();
    imageFromFile_ = false;
    loadedPath_.clear();
    const int count = MyList ? MyList->Count : 0;
    if (count < 1) {
        // The list was emptied under the viewer (a new scan): nothing left to show.
        MyImage = nullptr;
        Image = QImage();
        imageFullSize_ = QSize();
        setWindowTitle(QString());
        return;
    }
    PicIndex = std::clamp(PicIndex, 0, count - 1);
    MyImage = MyList->ImageList[PicIndex];
    const QString path = MyImage->FileName;
    loadedStamp_ = viewrender::stampOf(path);
    ahead_ = preload_.take(path);
    loadedPath_ = path;
    imageFromFile_ = true;
    if (ahead_) {
        Image = ahead_->picture;
        imageFullSize_ = ahead_->fullSize;
    } else {
        decodeForDisplay(renderKey());
    }
    setWindowTitle(path);
}

void TForm2::decodeForDisplay(const viewrender::RenderKey& key) {
    // A picture that cannot be decoded is shown as the background alone, with its path as caption.
    Image = QImage(); // not held twice while the new one is decoded
    viewdecode::Decoded d = viewdecode::decodeFor(loadedPath_, key);
    Image = std::move(d.image);
    imageFullSize_ = Image.isNull() ? QSize() : d.fullSize;
}

const QImage* TForm2::fullPicture() {
    if (!imageFromFile_ || Image.isNull() || Image.size() == imageFullSize_) return &Image;
    viewdecode::Decoded d = viewdecode::decode(loadedPath_);
    if (!d.image.isNull() && d.fullSize == imageFullSize_ && !d.reduced()) {
        Image = std::move(d.image);
        // The bitmap on screen was made from the reduced decode; a ready-made one no longer matches Image.
        ahead_.reset();
        return &Image;
    }
    if (!QFileInfo::exists(loadedPath_))
        tell(QStringLiteral("%1 已不存在，无法处理整幅图片。").arg(loadedPath_));
    else if (d.fullSize.isValid() && d.fullSize != imageFullSize_)
        tell(QStringLiteral("%1 已被改变，请重新打开后再处理。").arg(loadedPath_));
    else
        tell(QStringLiteral("%1 太大或已损坏，无法读入整幅图片，未作任何改变。").arg(loadedPath_));
    return nullptr;
}

void TForm2::ShowPic() {
    const viewrender::RenderKey key = renderKey();
    Image1->setOffset(QPoint(0, 0));
    Image1->EndDrag();
    const bool readyMade = ahead_ && ahead_->key == key && !ahead_->backing.isNull() &&
                           ahead_->picture.cacheKey() == Image.cacheKey();
    if (readyMade) {
        Image1->bitmap() = ahead_->backing;
    } else {
        // A reduced decode too small for what the mode now shows (actual size, a larger window): decode
        // again with the pixels it needs.
        // A file that has gone or changed since it was read keeps what is shown: a coarser picture beats none.
        if (imageFromFile_ && !Image.isNull() && Image.size() != imageFullSize_) {
            const QSize need = viewdecode::planFor(imageFullSize_, key).displayed;
            if ((Image.width() < need.width() || Image.height() < need.height()) &&
                viewrender::unchangedSince(loadedStamp_, viewrender::stampOf(loadedPath_)))
                decodeForDisplay(key);
        }
        viewrender::renderInto(Image1->bitmap(), Image, key, imageFullSize_);
    }
    ahead_.reset();
    renderedKey_ = key;
    renders_++;
}

void TForm2::replaceImage(QImage picture) {
    Image = std::move(picture);
    imageFullSize_ = Image.size();
    imageFromFile_ = false;
    ahead_.reset();
    ShowPic();
    repaintSurface();
}

void TForm2::repaintSurface() {
    Image1->repaint();
}

void TForm2::prepareNeighbours() {
    if (!isVisible() || !MyList || MyList->Count < 2) return;
    const int count = MyList->Count;
    QStringList paths;
    for (const viewernav::Step s :
         {viewernav::nextPic(PicIndex, count), viewernav::prevPic(PicIndex, count)}) {
        const QString path = MyList->ImageList[s.index]->FileName;
        if (s.changed && path != loadedPath_ && !paths.contains(path)) paths << path;
    }
    preload_.schedule(paths, renderKey());
}

void TForm2::Panel1Resize() {
    // A resize event that brings no new size (the one delivered when the window first shows) keeps the
    // bitmap just rendered.
    if (!isVisible() || opening_ || renderKey() == renderedKey_) return;
    ShowPic();
    repaintSurface();
}

// --- zoom and full screen -------------------------------------------------------------------------------

void TForm2::setZoom(int Zoom) {
    if (!Config) return;
    Config->TS_Zoom = Zoom >= 1 && Zoom <= 3 ? Zoom : 0;
    ShowPic();
    repaintSurface();
    // The neighbours made ahead were rendered for the old mode.
    QMetaObject::invokeMethod(this, &TForm2::prepareNeighbours, Qt::QueuedConnection);
}

void TForm2::setFullScreen(bool on) {
    const bool now = windowState() & Qt::WindowFullScreen;
    if (on) {
        ScrollBox1->setFrameShape(QFrame::NoFrame);
        if (now) return;
        normalGeometry_ = geometry();
        // The screen's size goes first: where no window manager acts on the full-screen request, that is
        // what fills the screen. Set after the request, a window manager takes it as leaving full screen.
        if (const QScreen* s = screen()) setGeometry(s->geometry());
        setWindowState((windowState() & ~Qt::WindowMaximized) | Qt::WindowFullScreen);
    } else {
        setWindowState(windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized));
        // A window manager brings back the size the window had when full screen began, which may already
        // have been the screen's; the windowed place and size are ours to give.
        if (now && normalGeometry_.isValid()) setGeometry(normalGeometry_);
    }
}

void TForm2::ClickFullScreen() {
    if (!Config) return;
    if (Config->TS_FullScreen) {
        setFullScreen(false);
        ScrollBox1->setFrameStyle(QFrame::Box | QFrame::Plain);
        ScrollBox1->setLineWidth(1);
        Config->TS_FullScreen = false;
    } else {
        setFullScreen(true);
        Config->TS_FullScreen = true;
    }
    N29->setChecked(Config->TS_FullScreen);
    // The resize that follows renders the picture for the new size.
}

// --- input on the window itself -------------------------------------------------------------------------

bool TForm2::event(QEvent* e) {
    // Every key is the viewer's, Tab included (no focus moves between controls here).
    if (e->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(e);
        FormKeyDown(inputmap::commandKey(k->key(), k->nativeScanCode()));
        e->accept();
        return true;
    }
    if (e->type() == QEvent::KeyRelease) {
        FormKeyUp(static_cast<QKeyEvent*>(e)->isAutoRepeat());
        e->accept();
        return true;
    }
    return QWidget::event(e);
}

void TForm2::wheelEvent(QWheelEvent* e) {
    e->accept();
    wheelTurned(e->angleDelta());
}

void TForm2::wheelTurned(QPoint angleDelta) {
    // Any turn or swipe stops the slideshow; only the vertical part steps, a whole notch at a time.
    Timer1->stop();
    const int notches = wheelNotches_.add(angleDelta.y());
    for (int i = 0; i < std::abs(notches); ++i)
        FormMouseWheel(notches < 0 ? -QWheelEvent::DefaultDeltasPerStep : QWheelEvent::DefaultDeltasPerStep);
}

void TForm2::mousePressEvent(QMouseEvent* e) {
    FormMouseDown();
    QWidget::mousePressEvent(e);
}
