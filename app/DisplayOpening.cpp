/*
 * Holds back Qt's messages while the display is being opened, and turns a fatal one into a single
 * line and exit code 1. The constructor installs hold() as message handler; done() puts the
 * earlier handler back and replays what was kept, and the destructor calls it too. The state sits
 * in file-level pointers because a Qt message handler is a plain function without user data, so
 * only one object may be active at a time.
 */
#include "app/DisplayOpening.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace {

// Owns copies, since the context's pointers need not outlive the handler call.
struct Held {
    QtMsgType type;
    QByteArray category, file, function;
    int line;
    QString text;
};

QtMessageHandler g_previous = nullptr;
QList<Held>* g_held = nullptr;

void hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // Only the platform's start can fail this early: the display could not be opened.
        std::fputs((DisplayOpening::failureText() + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        std::_Exit(1); // not exit(): the application object is half made
    }
    g_held->append({type, context.category, context.file, context.function, context.line, text});
}

} // namespace

DisplayOpening::DisplayOpening() {
    g_held = new QList<Held>;
    g_previous = qInstallMessageHandler(hold);
}

DisplayOpening::~DisplayOpening() {
    done();
}

void DisplayOpening::done() {
    // Null means already done, so the destructor replays nothing twice.
    if (!g_held) return;
    // Restored before g_held goes, because hold() appends to it unchecked.
    qInstallMessageHandler(g_previous);
    const QList<Held> held = std::move(*g_held);
    delete g_held;
    g_held = nullptr;
    for (const Held& m : held) {
        // hold() turned null pointers into empty arrays; this turns them back.
        const QMessageLogContext context(m.file.isEmpty() ? nullptr : m.file.constData(), m.line,
                                         m.function.isEmpty() ? nullptr : m.function.constData(),
                                         m.category.isEmpty() ? nullptr : m.category.constData());
        if (g_previous)
            g_previous(m.type, context, m.text);
        else
            std::fputs(
                (qFormatLogMessage(m.type, context, m.text) + QLatin1Char('\n')).toLocal8Bit().constData(),
                stderr);
    }
}

QString DisplayOpening::failureText() {
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    const QString display = qEnvironmentVariable("DISPLAY");
    QString why;
    if (!platform.isEmpty() && !platform.startsWith(QLatin1String("xcb")))
        why = QStringLiteral("平台 %1 无法启动").arg(platform);
    else if (display.isEmpty())
        why = QStringLiteral("DISPLAY 未设置");
    else
        why = display;
    return QStringLiteral("veldrin: 无法打开显示（%1）").arg(why);
}
