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
#include <QFileInfo>
#include <QFrame>
#include <QFutureWatcher>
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
    busyTimer_ = new QTimer(this);
    busyTimer_->setSingleShot(true);
    busyTimer_->setInterval(kBusyNoteMs);
    connect(busyTimer_, &QTimer::timeout, this, &TForm2::showBusy);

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
    abandon();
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
    // Shown first, loaded and rendered right after, before anything is painted: the decode is made for the
    // size the window takes when shown (full screen is applied there), and so is what stands in for it.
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
    stopSlideshow();
    abandon();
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
    Image1->setStandIn(QImage(), QRect());
    Image1->setNote(QString());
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
    if (imageFromFile_ && !loadedPath_.isEmpty() && !(waiting_ && waiting_->kind == Wait::Picture))
        preload_.keep(loadedPath_, loadedStamp_,
                      {Image, imageFullSize_, provisional_ ? QImage() : Image1->bitmap(), renderedKey_,
                       loadStatus_, loadedExif_});
    abandon();
    ahead_.reset();
    imageFromFile_ = false;
    loadedPath_.clear();
    loadedExif_.clear();
    noFiner_ = {};
    // Not held twice while the next one is decoded.
    Image = QImage();
    imageFullSize_ = QSize();
    loadStatus_ = imgsvc::Ok;
    const int count = MyList ? MyList->Count : 0;
    if (count < 1) {
        // The list was emptied under the viewer (a new scan): nothing left to show.
        MyImage = nullptr;
        setWindowTitle(QString());
        return;
    }
    PicIndex = std::clamp(PicIndex, 0, count - 1);
    MyImage = MyList->ImageList[PicIndex];
    const QString path = MyImage->FileName;
    loadedPath_ = path;
    imageFromFile_ = true;
    setWindowTitle(path);
    // A decode running ahead for it is taken over as it is: never a second one for the same picture.
    std::optional<PicturePreload::Claim> claim = preload_.claim(path);
    if (!claim) claim = preload_.decodeShown(path, renderKey());
    loadedStamp_ = claim->stamp;
    if (claim->result.isFinished() && !claim->result.isCanceled() && claim->result.resultCount() > 0) {
        takePicture(claim->result.result());
        return;
    }
    standIn_ = MyImage->storedThumbnail();
    standInSize_ = QSize(MyImage->PicWidth, MyImage->PicHeight);
    waitFor(Wait::Picture, std::move(*claim));
}

void TForm2::takePicture(const PicturePreload::Ready& ready) {
    // A picture that cannot be decoded is shown as the background alone, with its path as caption and why.
    Image = ready.picture;
    imageFullSize_ = Image.isNull() ? QSize() : ready.fullSize;
    loadStatus_ = Image.isNull() ? ready.status : imgsvc::Ok;
    ahead_ = ready;
    loadedExif_ = ready.exif;
    // What the camera recorded goes beside the path, where the window's caption has room for it.
    if (!ready.exif.isEmpty() && !loadedPath_.isEmpty())
        setWindowTitle(loadedPath_ + QStringLiteral("    ") + ready.exif);
    standIn_ = QImage();
    showNote();
}

void TForm2::waitFor(Wait kind, PicturePreload::Claim claim, const viewrender::RenderKey& key) {
    dropWait();
    const quint64 serial = ++serial_;
    auto* watcher = new QFutureWatcher<PicturePreload::Ready>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, serial] {
        watcher->deleteLater();
        arrived(serial);
    });
    waiting_ = Waiting{kind, serial, claim, key};
    watcher->setFuture(claim.result);
    busyTimer_->start();
    showNote(); // none until it has taken a while
}

void TForm2::dropWait() {
    if (!waiting_) return;
    waiting_->claim.abandon();
    waiting_.reset();
    busyTimer_->stop();
    showNote();
}

void TForm2::abandon() {
    dropWait();
    afterLoad_.clear();
    revealWhenLoaded_ = false;
    standIn_ = QImage();
}

void TForm2::showBusy() {
    // A text, not a busy cursor: the first busy cursor of a run is read from the cursor theme, which alone
    // holds the window up for some 100 ms.
    if (!waiting_) return;
    Image1->setNote(waiting_->kind == Wait::Whole ? QStringLiteral("正在读入整幅图片……")
                                                  : QStringLiteral("正在读入图片……"));
}

void TForm2::showNote() {
    // Only what the user cannot see for himself: a picture that could not be shown, and why.
    const bool failed = imageFromFile_ && Image.isNull() && !waiting_ && loadStatus_ != imgsvc::Ok;
    Image1->setNote(failed ? QStringLiteral("无法显示这张图片：") + viewdecode::reasonFor(loadStatus_)
                           : QString());
}

void TForm2::arrived(quint64 serial) {
    if (!waiting_ || waiting_->serial != serial) return; // abandoned meanwhile
    const Waiting w = std::move(*waiting_);
    waiting_.reset();
    busyTimer_->stop();
    PicturePreload::Ready r;
    if (!w.claim.result.isCanceled() && w.claim.result.resultCount() > 0) r = w.claim.result.result();
    switch (w.kind) {
    case Wait::Picture:
        takePicture(r);
        if (revealWhenLoaded_) {
            revealWhenLoaded_ = false;
            reveal();
        } else {
            ShowPic();
            repaintSurface();
        }
        if (slideshowWaiting_) {
            // The next step counts from when this picture is there.
            slideshowWaiting_ = false;
            Timer1->start();
        }
        QMetaObject::invokeMethod(this, &TForm2::prepareNeighbours, Qt::QueuedConnection);
        break;
    case Wait::Finer:
        if (imageFromFile_ && !r.picture.isNull() && r.fullSize == imageFullSize_ &&
            r.picture.width() > Image.width() && viewrender::unchangedSince(loadedStamp_, w.claim.stamp)) {
            Image = r.picture;
            ahead_ = r;
        } else {
            noFiner_ = w.key; // the coarser picture is shown as it is
        }
        showNote();
        ShowPic();
        repaintSurface();
        break;
    case Wait::Whole: {
        const viewrender::FileStamp now = viewrender::stampOf(loadedPath_);
        if (!imageFromFile_ || r.picture.isNull() || r.picture.size() != imageFullSize_ ||
            !viewrender::unchangedSince(loadedStamp_, w.claim.stamp) ||
            !viewrender::unchangedSince(loadedStamp_, now)) {
            showNote();
            afterLoad_.clear();
            if (imageFromFile_) refuseWhole(now, r.fullSize);
            return;
        }
        Image = r.picture;
        // The bitmap on screen shows the same picture; a ready-made one no longer matches Image.
        ahead_.reset();
        showNote();
        if (provisional_) {
            ShowPic();
            repaintSurface();
        }
        break;
    }
    }
    runAfterLoad();
}

void TForm2::runAfterLoad() {
    std::vector<std::function<void()>> waiting;
    waiting.swap(afterLoad_);
    for (size_t i = 0; i < waiting.size(); ++i) {
        if (pictureLoading()) {
            // One of them asked for another decode (the whole picture): the rest wait behind it, in order.
            afterLoad_.insert(afterLoad_.end(), std::make_move_iterator(waiting.begin() + qsizetype(i)),
                              std::make_move_iterator(waiting.end()));
            return;
        }
        waiting[i]();
    }
}

const QImage* TForm2::fullPicture(std::function<void()> again) {
    if (!imageFromFile_ || Image.isNull() || Image.size() == imageFullSize_) return &Image;
    // A picture replaced since it was read, even by one of the same size, is not the one on the screen.
    const viewrender::FileStamp now = viewrender::stampOf(loadedPath_);
    if (!viewrender::unchangedSince(loadedStamp_, now)) {
        refuseWhole(now, QSize());
        return nullptr;
    }
    afterLoad_.push_back(std::move(again));
    waitFor(Wait::Whole, preload_.decodeWhole(loadedPath_));
    return nullptr;
}

void TForm2::refuseWhole(const viewrender::FileStamp& now, QSize decodedSize) {
    if (!now.exists)
        tell(QStringLiteral("%1 已不存在，无法处理整幅图片。").arg(loadedPath_));
    else if (!viewrender::unchangedSince(loadedStamp_, now) ||
             (decodedSize.isValid() && decodedSize != imageFullSize_))
        tell(QStringLiteral("%1 已被改变，请重新打开后再处理。").arg(loadedPath_));
    else
        tell(QStringLiteral("%1 太大或已损坏，无法读入整幅图片，未作任何改变。").arg(loadedPath_));
}

void TForm2::requestFiner(const viewrender::RenderKey& key) {
    if (waiting_ && (waiting_->kind == Wait::Whole || waiting_->key == key)) return; // coming anyway
    waitFor(Wait::Finer, preload_.decodeShown(loadedPath_, key), key);
}

void TForm2::ShowPic() {
    const viewrender::RenderKey key = renderKey();
    Image1->setOffset(QPoint(0, 0));
    Image1->EndDrag();
    renderedKey_ = key;
    if (waiting_ && waiting_->kind == Wait::Picture) {
        // The tile's thumbnail where the picture will be, as large: soft, but in place.
        showStandIn(standIn_, standInSize_, key);
        return;
    }
    const bool readyMade = ahead_ && ahead_->key == key && !ahead_->backing.isNull() &&
                           ahead_->picture.cacheKey() == Image.cacheKey();
    provisional_ = false;
    if (readyMade) {
        Image1->bitmap() = ahead_->backing;
    } else {
        // A reduced decode too small for what the mode now shows (actual size, a larger window): a finer one
        // is made on a worker, and the coarser one stands in meanwhile. A file that has gone or changed since
        // it was read keeps what is shown: a coarser picture beats none.
        if (imageFromFile_ && !Image.isNull() && Image.size() != imageFullSize_) {
            const QSize need = viewdecode::planFor(imageFullSize_, key).displayed;
            if ((Image.width() < need.width() || Image.height() < need.height()) && key != noFiner_ &&
                viewrender::unchangedSince(loadedStamp_, viewrender::stampOf(loadedPath_))) {
                requestFiner(key);
                provisional_ = pictureLoading();
            }
        }
        if (provisional_) {
            showStandIn(Image, imageFullSize_, key);
            ahead_.reset();
            return;
        }
        viewrender::renderInto(Image1->bitmap(), Image, key, imageFullSize_);
    }
    Image1->setStandIn(QImage(), QRect());
    ahead_.reset();
    renders_++;
}

void TForm2::showStandIn(const QImage& picture, QSize fullSize, const viewrender::RenderKey& key) {
    const QRect at = fullSize.isEmpty() || picture.isNull()
                         ? QRect()
                         : viewrender::layoutFor(key.tsZoom, fullSize, key.visible).pictureRect();
    // A null picture still stands in: for the background alone.
    Image1->setStandIn(picture.isNull() ? QImage(1, 1, QImage::Format_RGB32) : picture, at);
    Image1->bitmap() = QImage();
    provisional_ = true;
}

void TForm2::replaceImage(QImage picture) {
    if (waiting_ && waiting_->kind == Wait::Finer) dropWait(); // of the file, which Image no longer is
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
    // Not while the picture shown is still decoded: they would compete with it (its arrival asks again).
    if (!isVisible() || !MyList || MyList->Count < 2 || (waiting_ && waiting_->kind == Wait::Picture)) return;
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
    stopSlideshow();
    const int notches = wheelNotches_.add(angleDelta.y());
    for (int i = 0; i < std::abs(notches); ++i)
        FormMouseWheel(notches < 0 ? -QWheelEvent::DefaultDeltasPerStep : QWheelEvent::DefaultDeltasPerStep);
}

void TForm2::mousePressEvent(QMouseEvent* e) {
    FormMouseDown();
    QWidget::mousePressEvent(e);
}
