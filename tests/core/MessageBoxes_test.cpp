// Message boxes are wide enough for the window manager to show their title whole.

#include "core/MessageBoxes.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

TEST(MessageBoxes, AShortBoxIsWidenedForItsTitleALongOneIsLeftAlone) {
    // Each text is short, so the box's natural width stays below what its title needs.
    const struct {
        const char* title;
        const char* text;
    } cases[] = {
        {"VELDRIN 信息", "没找到记录!"},
        {"VELDRIN", "成功保存!"},
        {"VELDRIN 信息", "找不到 /x"},
    };
    for (const auto& c : cases) {
        // An untouched twin with the same title and text serves as the control for the widened
        // box.
        QMessageBox plain(QMessageBox::Information, c.title, c.text, QMessageBox::Ok);
        plain.show();
        QMessageBox box(QMessageBox::Information, c.title, c.text, QMessageBox::Ok);
        msgbox::keepTitleWhole(box);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        const int needed = msgbox::widthForTitle(c.title, box.font());
        // Without the spacer the box would be narrower than its title (the fault this guards against).
        EXPECT_LT(plain.width(), needed) << c.text;
        EXPECT_GE(box.width(), needed) << c.text;
    }
    const QString longText(400, QChar(u'字'));
    QMessageBox wide(QMessageBox::Information, "VELDRIN 信息", longText, QMessageBox::Ok);
    QMessageBox widened(QMessageBox::Information, "VELDRIN 信息", longText, QMessageBox::Ok);
    // The box is adjusted before it is shown, as in the loop above, so the width read afterwards
    // already includes the change.
    msgbox::keepTitleWhole(widened);
    wide.show();
    widened.show();
    EXPECT_EQ(widened.width(), wide.width());
}

TEST(MessageBoxes, TheProgramsBoxesKeepTheirTitleWholeAndEscAnswersNo) {
    int width = 0, needed = 0;
    // The call to show below returns only once the box is answered, so the timer has to measure
    // and answer it from inside that wait.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Ticks that come before the box is up do nothing; the timer repeats every 20 ms until one
        // finds it.
        if (!box || !box->isVisible()) return;
        // The sizes are taken before Escape is sent, since the key closes the box.
        width = box->width();
        needed = msgbox::widthForTitle(box->windowTitle(), box->font());
        QTest::keyClick(box, Qt::Key_Escape);
    });
    answer.start(20);
    EXPECT_EQ(
        msgbox::show(QMessageBox::Question, "VELDRIN 信息", "覆盖?", QMessageBox::Yes | QMessageBox::No),
        QMessageBox::No);
    answer.stop();
    // Both numbers start at 0, and 0 >= 0 would pass below even if nothing had been measured.
    EXPECT_GT(needed, 0);
    EXPECT_GE(width, needed);
}
