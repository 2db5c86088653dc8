#include "Form2.h"

#include "app/Config.h"
#include "thumbs/ImageServices.h"
#include "thumbs/MyBox.h"

#include <QKeyEvent>
#include <QPainter>

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("VELDRIN"));
    resize(800, 600);
}

void TForm2::ShowPic(int /*sMove*/, int sIndex) {
    if (!MyList || sIndex < 0 || sIndex >= MyList->Count) return;
    Work = true;
    index_ = sIndex;
    path_ = MyList->ImageList[sIndex]->FileName;
    picture_ = imgsvc::openPicture(path_).image;
    setWindowTitle(path_);
    show();
    raise();
    update();
}

void TForm2::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Config ? configColor(Config->TI_BC) : QColor(Qt::black));
    if (picture_.isNull()) return;
    const QSize fitted = picture_.size().scaled(size(), Qt::KeepAspectRatio).boundedTo(picture_.size());
    const QRect target(QPoint((width() - fitted.width() + 1) / 2, (height() - fitted.height() + 1) / 2), fitted);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, picture_);
}

void TForm2::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) hide();
    QWidget::keyPressEvent(e);
}

void TForm2::hideEvent(QHideEvent* e) {
    Work = false;
    picture_ = QImage();
    QWidget::hideEvent(e);
}
