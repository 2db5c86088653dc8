/*
 * Examines the about dialog from outside: child widgets are found by object name and their
 * captions, texts, flags and geometry compared, then the dialog is run modally and closed in three
 * ways. Each test builds its own dialog, so no result carries over from one to the next. The modal
 * test registers its handler before exec(), because nothing after exec() runs until the dialog has
 * ended.
 */
#include "app/frmAbout.h"

#include "support/TestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds this by argument-dependent lookup, so it has to stand in QString's own scope,
// the global one, and not in the unnamed namespace below. Failed comparisons then print readable
// text.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// One character in the range U+4E00 to U+9FFF is enough. Empty text gives false.
bool hasChinese(const QString& text) {
    for (QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
    return false;
}

} // namespace

TEST(frmAbout, ShowsThreeChinesePagesWithReadOnlyTexts) {
    QWidget owner;
    owner.setGeometry(100, 100, 900, 700);
    TfrmAbout dlg(&owner);
    EXPECT_EQ(dlg.windowTitle(), "关于VELDRIN");
    EXPECT_EQ(dlg.size(), QSize(552, 320));
    // Equal limits are what make the size fixed; the size alone would also hold for a dialog that
    // can be resized.
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());

    auto* pages = dlg.findChild<QTabWidget*>("pgcAbout");
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->count(), 3);
    const char* const names[] = {"tbs1", "tbs2", "tbs3"};
    const char* const captions[] = {"软件特点", "联系作者", "版权声明"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pages->widget(i)->objectName(), names[i]);
        EXPECT_EQ(pages->tabText(i), QString::fromUtf8(captions[i]));
    }

    for (const char* memoName : {"mmo1", "mmo2"}) {
        auto* memo = dlg.findChild<QPlainTextEdit*>(memoName);
        ASSERT_NE(memo, nullptr) << memoName;
        EXPECT_TRUE(memo->isReadOnly());
        EXPECT_TRUE(hasChinese(memo->toPlainText())) << memoName;
    }
    // Searching from the page instead of the dialog proves which tab holds each memo.
    EXPECT_NE(pages->widget(0)->findChild<QPlainTextEdit*>("mmo1"), nullptr);
    EXPECT_NE(pages->widget(2)->findChild<QPlainTextEdit*>("mmo2"), nullptr);

    // The operating notes name the viewer's keys.
    const QString notes = dlg.findChild<QPlainTextEdit*>("mmo1")->toPlainText();
    for (const char* key :
         {"PgUp", "PgDn", "Backspace", "Esc", "适应宽度", "原始大小", "全屏", "自动色阶", "另存为"})
        EXPECT_TRUE(notes.contains(QString::fromUtf8(key))) << key;
    EXPECT_TRUE(dlg.findChild<QPlainTextEdit*>("mmo2")->toPlainText().contains("MIT License"));

    const QList<QLineEdit*> fields = pages->widget(1)->findChildren<QLineEdit*>();
    // Without this count the loop below would pass on a page with no fields at all.
    ASSERT_EQ(fields.size(), 4);
    QString contact;
    for (QLineEdit* field : fields) {
        EXPECT_TRUE(field->isReadOnly());
        EXPECT_FALSE(field->text().isEmpty()) << field->objectName().toStdString();
        // The line break keeps the end of one field and the start of the next from forming a match
        // that is in neither.
        contact += field->text() + '\n';
    }
    auto* link = pages->widget(1)->findChild<QLabel*>("lblLink");
    ASSERT_NE(link, nullptr);
    contact += link->text();
    // The version, the licence and where the source and the issue tracker are described; no address that
    // looks real but is not.
    EXPECT_TRUE(contact.contains("4.0.3"));
    EXPECT_TRUE(contact.contains("MIT"));
    EXPECT_TRUE(contact.contains("README"));
    for (const char* invented : {"http", "www.", "@", "example", ".org", ".com"})
        EXPECT_FALSE(contact.contains(invented, Qt::CaseInsensitive)) << invented;

    auto* ok = dlg.findChild<QPushButton*>("btnOK");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
}

TEST(frmAbout, HasAFixedFrameWithoutCaptionButtons) {
    TfrmAbout dlg;
    EXPECT_TRUE(dlg.windowFlags() & Qt::CustomizeWindowHint);
    // The mask is false only if none of the four bits is set, so a single caption button fails the
    // test.
    EXPECT_FALSE(dlg.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                                      Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint));
}

TEST(frmAbout, OkEnterAndEscapeCloseTheDialog) {
    struct Way {
        const char* name;
        std::function<void(QWidget*)> close;
    };
    const Way ways[] = {
        {"OK click",
         [](QWidget* d) { QTest::mouseClick(d->findChild<QPushButton*>("btnOK"), Qt::LeftButton); }},
        {"Escape", [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"Enter", [](QWidget* d) { QTest::keyClick(d, Qt::Key_Return); }},
    };
    QWidget owner;
    owner.setGeometry(50, 50, 1000, 800);
    owner.show();
    for (const Way& way : ways) {
        TfrmAbout dlg(&owner);
        bool answered = false;
        testsupport::whenModal([&](QWidget* modal) {
            // Comparing addresses makes sure that the dialog under test was answered and not some
            // other modal window.
            answered = modal == &dlg;
            way.close(modal);
        });
        // Leave the loop even if the dialog ignores the key, so a failure does not hang the test.
        QTimer::singleShot(3000, &dlg, [&dlg] { dlg.done(-1); });
        // The fallback's -1 differs from Accepted, so a dialog that ignored its key ends late and
        // still fails below.
        const int result = dlg.exec();
        EXPECT_TRUE(answered) << way.name;
        EXPECT_EQ(result, QDialog::Accepted) << way.name;
        EXPECT_FALSE(dlg.isVisible()) << way.name;
    }
}

TEST(frmAbout, SitsCentredOnItsOwner) {
    QWidget owner;
    owner.setGeometry(60, 40, 700, 500); // well inside the virtual screen, so no clamping to its edges
    owner.show();
    TfrmAbout dlg(&owner);
    dlg.show();
    // The owner's centre is 409,289. A dialog of 552 x 320 placed at 134,130 has the same centre;
    // the 2 pixels leave room for rounding.
    EXPECT_LE((owner.geometry().center() - dlg.geometry().center()).manhattanLength(), 2)
        << dlg.geometry().x() << "," << dlg.geometry().y();
    dlg.close();
}
