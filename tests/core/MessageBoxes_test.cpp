// Message boxes are wide enough for the window manager to show their title whole.

#include "core/MessageBoxes.h"

#include "support/TestSupport.h"

#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

TEST(MessageBoxes, AShortBoxIsWidenedForItsTitleALongOneIsLeftAlone) {
    const struct {
        const char* title;
        const char* text;
    } cases[] = {
        {"VELDRIN 信息", "没找到记录!"},
        {"VELDRIN", "成功保存!"},
        {"VELDRIN 信息", "找不到 /x"},
    };
    for (const auto& c : cases) {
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
    msgbox::keepTitleWhole(widened);
    wide.show();
    widened.show();
    EXPECT_EQ(widened.width(), wide.width());
}
