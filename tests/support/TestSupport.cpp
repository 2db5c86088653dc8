#include "TestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace testsupport {

QImage makePicture(int w, int h, QColor base) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            line[x] = qRgb((base.red() + x * 255 / qMax(1, w)) & 0xff,
                           (base.green() + y * 255 / qMax(1, h)) & 0xff, base.blue());
        }
    }
    return img;
}

qint64 writePicture(const QString& path, int w, int h, QColor base, int quality) {
    QImageWriter writer(path);
    writer.setQuality(quality);
    if (!writer.write(makePicture(w, h, base))) return -1;
    return QFile(path).size();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

void whenModal(std::function<void(QWidget*)> answer, int timeoutMs) {
    auto* timer = new QTimer(qApp); // a watch still running when the tests end goes with the application
    auto deadline = std::make_shared<QDeadlineTimer>(timeoutMs);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, deadline]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal) {
            timer->stop();
            timer->deleteLater();
            answer(modal);
        } else if (deadline->hasExpired()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

} // namespace testsupport
