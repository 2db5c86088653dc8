#include "check/frmCheck.h"

#include "check/CheckPattern.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <functional>

namespace {

// Shows the screen bitmap and reports clicks.
class CheckImage : public QWidget {
public:
    CheckImage(const QImage* bitmap, std::function<void()> clicked, QWidget* parent)
        : QWidget(parent), bitmap_(bitmap), clicked_(std::move(clicked)) {
        setObjectName(QStringLiteral("Image1"));
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(0, 0, *bitmap_);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) clicked_();
    }

private:
    const QImage* bitmap_;
    std::function<void()> clicked_;
};

} // namespace

TfrmCheck::TfrmCheck(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmCheck"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowState(Qt::WindowFullScreen);
    setCursor(Qt::BlankCursor);
    Image1 = new CheckImage(
        &bitmap_, [this] { Image1Click(); }, this);
    curPage = 1; // FormCreate
}

void TfrmCheck::showEvent(QShowEvent* e) {
    curPage = 1; // FormShow
    closing_ = false;
    heldKey_ = 0; // its release went to another window
    QDialog::showEvent(e);
    // Shown again at the same size there is no resize to draw screen 1.
    DrawTestPattern();
}

void TfrmCheck::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    Image1->setGeometry(rect());
    DrawTestPattern();
}

// The screens are drawn in device pixels: a test pattern enlarged by a scaled screen would show its
// one-pixel bars as two and cut the bands at the edges.
QSize TfrmCheck::deviceSize() const {
    return (QSizeF(size()) * devicePixelRatioF()).toSize();
}

void TfrmCheck::DrawTestPattern() {
    bitmap_ = QImage(deviceSize(), QImage::Format_RGB32);
    checkpattern::drawTestPattern(bitmap_, checkpattern::digitFont());
    bitmap_.setDevicePixelRatio(devicePixelRatioF());
    Image1->update();
}

void TfrmCheck::FillScreen(QRgb colour) {
    if (bitmap_.size() != deviceSize()) bitmap_ = QImage(deviceSize(), QImage::Format_RGB32);
    bitmap_.setDevicePixelRatio(1);
    checkpattern::fillScreen(bitmap_, colour);
    bitmap_.setDevicePixelRatio(devicePixelRatioF());
    Image1->update();
}

void TfrmCheck::NextPage() {
    if (closing_) return; // a click or key that arrives while the window goes away
    if (curPage >= checkpattern::kPages) {
        curPage = 1;
        closing_ = true;
        close();
    } else {
        ++curPage;
    }
    if (curPage == 1)
        DrawTestPattern();
    else
        FillScreen(checkpattern::pageColour(curPage));
}

void TfrmCheck::Image1Click() {
    NextPage();
}

bool TfrmCheck::isRepeat(const QKeyEvent* e) const {
    // X sends a held key as release and press pairs with one time stamp; Qt flags them only when the press
    // has already arrived as it looks at the release, which it often has not. A press with no release since
    // the last one is a repeat too.
    return e->isAutoRepeat() || e->key() == heldKey_ ||
           (releasedAt_ != 0 && e->key() == releasedKey_ && e->timestamp() == releasedAt_);
}

void TfrmCheck::keyReleaseEvent(QKeyEvent* e) {
    if (e->key() == heldKey_) heldKey_ = 0;
    releasedKey_ = e->key();
    releasedAt_ = e->timestamp();
    QDialog::keyReleaseEvent(e);
}

void TfrmCheck::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Space:
    case Qt::Key_Backspace:
        // A held key would race through the screens and close the window.
        if (!isRepeat(e)) {
            heldKey_ = e->key();
            NextPage();
        }
        break;
    case Qt::Key_Escape:
        closing_ = true;
        close();
        break;
    default:
        break;
    }
}
