#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A modal window that nobody answers holds its test until the run's time limit, which then says nothing of
// why; such a window fails the test after a while and is closed, so the test ends at once.
constexpr int kModalLimitMs = 15000;

void watchForgottenModals(QTimer& watch) {
    auto seen = std::make_shared<QPointer<QWidget>>();
    auto since = std::make_shared<QElapsedTimer>();
    QObject::connect(&watch, &QTimer::timeout, [seen, since] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != seen->data()) {
            *seen = modal;
            since->start();
            return;
        }
        if (!modal || !since->hasExpired(kModalLimitMs)) return;
        ADD_FAILURE() << "a modal " << modal->metaObject()->className() << " (\""
                      << modal->windowTitle().toStdString() << "\") stayed open unanswered for "
                      << kModalLimitMs / 1000 << " s";
        modal->close();
        since->start();
    });
    watch.start(250);
}

} // namespace

// Every test binary runs in a home of its own, so no test touches a real user's data.
int main(int argc, char** argv) {
    QTemporaryDir home;
    const QByteArray homePath = home.path().toUtf8();
    setenv("HOME", homePath.constData(), 1);
    setenv("XDG_DATA_HOME", (homePath + "/.local/share").constData(), 1);
    setenv("XDG_CONFIG_HOME", (homePath + "/.config").constData(), 1);
    setenv("XDG_CACHE_HOME", (homePath + "/.cache").constData(), 1);
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QTimer modalWatch;
    watchForgottenModals(modalWatch);
    return RUN_ALL_TESTS();
}
