// What the main window shows around the grid: scroll steps, status bar, window titles.

#include "support/MainWindowFixture.h"

#include "app/AppIdentity.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTextLayout>

using namespace testsupport;

namespace {

using MainWindowChromeTest = MainWindowFixture;

// Height of one laid-out line of `text` in `font`, fallback faces included.
int lineHeight(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    return qCeil(line.ascent() - 0.01) + qCeil(line.descent() - 0.01);
}

} // namespace

TEST_F(MainWindowChromeTest, AClickInTheScrollTrackScrolls256Pixels) {
    for (int i = 0; i < 40; ++i)
        writePicture(pics + QString("p%1.png").arg(i, 2, 10, QChar('0')), 16, 16);
    presetFolder(pics);
    open();
    ASSERT_TRUE(waitForThumbnails());
    QScrollBar* bar = window->sbarMainV;
    ASSERT_GT(bar->maximum(), 2 * 256);
    EXPECT_EQ(bar->singleStep(), 32);
    EXPECT_EQ(bar->pageStep(), 256);

    // Below the slider, inside the track.
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = Qt::Vertical;
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = opt.sliderValue = bar->value();
    opt.pageStep = bar->pageStep();
    opt.singleStep = bar->singleStep();
    const QRect slider =
        bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
    const QRect groove =
        bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarGroove, bar);
    ASSERT_GT(groove.bottom() - slider.bottom(), 4);
    QTest::mouseClick(bar, Qt::LeftButton, {},
                      QPoint(bar->width() / 2, (slider.bottom() + groove.bottom()) / 2));
    EXPECT_EQ(bar->value(), 256);
    QTest::mouseClick(bar, Qt::LeftButton, {},
                      QPoint(bar->width() / 2, (slider.bottom() + groove.bottom()) / 2));
    EXPECT_EQ(bar->value(), 512);

    // Laying the grid out again (a resize) keeps the steps.
    window->resize(window->width() + 40, window->height() + 30);
    QApplication::processEvents();
    EXPECT_EQ(bar->pageStep(), 256);
    EXPECT_EQ(bar->singleStep(), 32);
}

TEST_F(MainWindowChromeTest, StatusPanelsHoldChineseAndLatinNamesWhole) {
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QString name = QStringLiteral("中文图片名称_gjpq.jpg");
    window->showSelection(name, "4000X3000", "2048 KB");
    QApplication::processEvents();
    for (QLabel* panel : {window->spl1, window->spl2, window->spl3, window->spl4, window->spl5}) {
        EXPECT_GE(panel->contentsRect().height(), lineHeight(name, panel->font()))
            << panel->objectName().toStdString();
    }
    auto* bar = window->findChild<QStatusBar*>("barStatus");
    ASSERT_NE(bar, nullptr);
    EXPECT_GE(bar->height(), 21);
    const QRect panel(window->spl3->mapTo(bar, QPoint(0, 0)), window->spl3->size());
    EXPECT_GE(panel.top(), 0);
    EXPECT_LE(panel.bottom(), bar->rect().bottom()) << panel.bottom() << " " << bar->height();
}

TEST(AppIdentity, WindowTitlesGetNoApplicationSuffix) {
    applyAppIdentity();
    EXPECT_EQ(QGuiApplication::applicationName(), "VELDRIN");
    // Qt appends a display name set by the program to every window title (" — VELDRIN"). Left unset, the
    // display name follows the application name, which is how the test tells.
    QGuiApplication::setApplicationName("probe");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "probe");
    QGuiApplication::setApplicationName("VELDRIN");
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
}
