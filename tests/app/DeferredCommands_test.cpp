// Commands that wait for a worker job, and the close that waits for it: what runs when, and how the
// shutdown waits for the workers.

#include "support/MainWindowFixture.h"

#include "app/frmAbout.h"

#include <QAbstractEventDispatcher>
#include <QMessageBox>
#include <QSemaphore>
#include <QTimer>
#include <QToolButton>

using namespace testsupport;

namespace {

using DeferredCommandsTest = MainWindowFixture;

// Calls `poke` once, from the first event processed while a worker job of the window runs.
class DuringJob {
public:
    DuringJob(TfrmMain*& window, std::function<void()> poke) {
        QObject::connect(&timer_, &QTimer::timeout, [this, &window, poke] {
            if (!fired_ && window && window->InJob() && MyList && MyList->Count > 0) {
                fired_ = true;
                poke();
            }
        });
        timer_.start(0);
    }
    bool fired() const { return fired_; }

private:
    QTimer timer_;
    bool fired_ = false;
};

// Notes every viewer, about box or message box that is shown, and whether a worker job was running at
// that moment; closes it again so nothing waits for an answer.
class ShownWindows : public QObject {
public:
    explicit ShownWindows(TfrmMain*& window) : window_(window) { qApp->installEventFilter(this); }
    ~ShownWindows() override { qApp->removeEventFilter(this); }
    QStringList names;
    QList<bool> inJob;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::Show) return false;
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (watched == Form2 || qobject_cast<TfrmAbout*>(watched) || box) {
            auto* w = static_cast<QWidget*>(watched);
            names << (box ? box->text() : w->objectName());
            inJob << (window_ && window_->InJob());
            QTimer::singleShot(0, w, &QWidget::close);
        }
        return false;
    }

private:
    TfrmMain*& window_;
};

} // namespace

TEST_F(DeferredCommandsTest, SettingsRefusalDuringAScanIsShownAfterTheJob) {
    for (int i = 0; i < 300; ++i)
        writePicture(pics + QString("p%1.png").arg(i, 4, 10, QChar('0')), 8, 8);
    presetFolder(pics);
    ShownWindows shown(window);
    DuringJob click(window, [&] { window->btnConfig->click(); });
    open();
    ASSERT_TRUE(waitUntil([&] { return !shown.names.isEmpty(); }, 60000));
    EXPECT_TRUE(click.fired());
    EXPECT_EQ(shown.names, QStringList{"加载图片时不能设置参数"});
    // A box shown inside the job would have held the scan until it was answered.
    EXPECT_EQ(shown.inJob, QList<bool>{false});
}

TEST_F(DeferredCommandsTest, CloseDuringAJobGoesBeforeTheCommandsQueuedBehindIt) {
    for (int i = 0; i < 300; ++i)
        writePicture(pics + QString("p%1.png").arg(i, 4, 10, QChar('0')), 8, 8);
    presetFolder(pics);
    ShownWindows shown(window);
    DuringJob closeNow(window, [&] {
        window->btnAbout->click(); // both wait for the job
        window->playImage();
        window->close(); // and so does the close
    });
    open();
    ASSERT_TRUE(waitUntil([&] { return closeNow.fired() && !window->isVisible(); }, 60000));
    // Whatever was queued must not open inside the shutdown, nor after it.
    QApplication::processEvents();
    EXPECT_TRUE(shown.names.isEmpty()) << shown.names.join(", ").toStdString();
}

TEST_F(DeferredCommandsTest, CommandsQueuedBehindAJobRunWhenNoCloseCame) {
    for (int i = 0; i < 300; ++i)
        writePicture(pics + QString("p%1.png").arg(i, 4, 10, QChar('0')), 8, 8);
    presetFolder(pics);
    ShownWindows shown(window);
    DuringJob about(window, [&] { window->btnAbout->click(); });
    open();
    ASSERT_TRUE(waitUntil([&] { return !shown.names.isEmpty(); }, 60000));
    EXPECT_EQ(shown.names, QStringList{"frmAbout"});
}

TEST_F(DeferredCommandsTest, ShutdownSleepsWhileItWaitsForAWorkersEndHandler) {
    writePicture(pics + "a.png", 8, 8);
    presetFolder(pics);
    open();
    ASSERT_TRUE(waitForThumbnails());

    // Hold the thumbnail worker just before it hands in its end handler, until the shutdown's wait has
    // gone to sleep. A wait that spins never sleeps; the fallback then lets it go on after a while.
    QSemaphore gate;
    bool released = false, releasedBySleep = false;
    auto release = [&](bool bySleep) {
        if (released) return;
        released = true;
        releasedBySleep = bySleep;
        gate.release();
    };
    TMyThread* worker = window->MyThread;
    QObject::disconnect(worker, &TWorker::done, window, &TfrmMain::ThreadDone);
    QObject::connect(
        worker, &TWorker::done, worker, [&] { gate.acquire(); }, Qt::DirectConnection);
    QObject::connect(worker, &TWorker::done, window, &TfrmMain::ThreadDone, Qt::QueuedConnection);
    const auto sleeping = QObject::connect(QAbstractEventDispatcher::instance(),
                                           &QAbstractEventDispatcher::aboutToBlock, [&] { release(true); });
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, [&] { release(false); });
    fallback.start(3000);

    window->close();
    QObject::disconnect(sleeping);
    EXPECT_TRUE(released);
    EXPECT_TRUE(releasedBySleep);
    EXPECT_TRUE(window->ThreadFinished);
    EXPECT_TRUE(window->GetFileThreadFinished);
}
