/*
 * Checks the mapping between stored thumbnail settings and radio button positions, then drives
 * TfrmSetup with synthetic mouse and key events. Tests that depend on a starting choice write the
 * global Config before they build the dialog, since the dialog takes its choices from there, and
 * read Config back after OK or Cancel. The photo page test also looks at two users of the settings
 * outside the dialog, the decoders' reading options and the folder scan's name filter. Config and
 * those options outlive each dialog, so values left by one case are still there for the next.
 */
#include "app/frmSetup.h"

#include "app/SetupMapping.h"
#include "core/Config.h"
#include "imaging/ImageServices.h"
#include "listing/FolderScan.h"
#include "support/DialogFixture.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Only the six listed widths match, and there is no rounding to the nearest: 90 does not become
// item 0 nor 321 item 5, both fall back to item 1.
TEST(SetupMapping, WidthToSizeItem) {
    const std::pair<int, int> cases[] = {{120, 0}, {160, 1}, {200, 2}, {240, 3},  {280, 4}, {320, 5},
                                         {150, 1}, {90, 1},  {0, 1},   {-200, 1}, {321, 1}};
    for (auto [width, item] : cases)
        EXPECT_EQ(setupmap::sizeItemForWidth(width), item) << width;
}

// Sizes are landscape 4:3, and an item outside 0 to 5, including the -1 of an empty group, gives
// 160 x 120.
TEST(SetupMapping, SizeItemToThumbnailSize) {
    const std::pair<int, QSize> cases[] = {{0, {120, 90}},   {1, {160, 120}}, {2, {200, 150}},
                                           {3, {240, 180}},  {4, {280, 210}}, {5, {320, 240}},
                                           {-1, {160, 120}}, {6, {160, 120}}};
    for (auto [item, size] : cases)
        EXPECT_EQ(setupmap::thumbSizeForItem(item), size) << item;
    // The label puts the height first, so the size {120, 90} reads "90 x 120".
    EXPECT_EQ(setupmap::sizeItemText(0), "90 x 120");
    EXPECT_EQ(setupmap::sizeItemText(5), "240 x 320");
}

// The two directions treat values out of range differently. A stored name above 2 is clamped to
// item 2 and a negative one becomes -1, whereas an item above 2 is not clamped: 3 gives -1.
TEST(SetupMapping, CaptionChoice) {
    const std::pair<int, int> toItem[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {5, 2}, {-1, -1}, {-3, -1}};
    for (auto [name, item] : toItem)
        EXPECT_EQ(setupmap::infoItemForName(name), item) << name;
    const std::pair<int, int> toName[] = {{0, 0}, {1, 1}, {2, 2}, {-1, -1}, {3, -1}};
    for (auto [item, name] : toName)
        EXPECT_EQ(setupmap::nameForInfoItem(item), name) << item;
}

class SetupDialogTest : public DialogFixture {
protected:
    // The tests use a button's place in this list as its item number. A missing group gives an
    // empty list, whose value(i) is a null pointer that click() then reports.
    static QList<QRadioButton*> radios(const TfrmSetup& dlg, const char* group) {
        auto* box = dlg.findChild<QGroupBox*>(group);
        return box ? box->findChildren<QRadioButton*>() : QList<QRadioButton*>();
    }
    // Returns -1 when no button is checked, the same number the dialog uses for no choice.
    static int checkedIndex(const QList<QRadioButton*>& buttons) {
        for (int i = 0; i < buttons.size(); ++i)
            if (buttons[i]->isChecked()) return i;
        return -1;
    }
    static void click(QWidget* w) {
        // The assertion leaves only this helper; the calling test runs on after the failure is
        // recorded.
        ASSERT_NE(w, nullptr);
        // Aims near the left edge, at the indicator, because the default centre of a wide radio
        // button or check box can lie beyond its text, where a click may not count.
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(8, w->height() / 2));
    }
};

TEST_F(SetupDialogTest, LooksLikeTheSettingsDialog) {
    TfrmSetup dlg(&owner);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("设置"));
    EXPECT_EQ(dlg.size(), QSize(383, 262));
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
    // A fixed dialog frame without caption buttons, like the about box: no close button either.
    EXPECT_TRUE(dlg.windowFlags() & Qt::CustomizeWindowHint);
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowTitleHint);
    // The mask is tested as a whole, so a single one of these four hints is enough to fail.
    EXPECT_FALSE(dlg.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                                      Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint));
    EXPECT_EQ(dlg.parentWidget(), &owner);
    // Sums the horizontal and vertical distance of the centres; two pixels are allowed for
    // rounding when sizes are halved.
    EXPECT_LE((dlg.frameGeometry().center() - owner.frameGeometry().center()).manhattanLength(), 2);

    auto* pgc = dlg.findChild<QTabWidget*>("pgcSetup");
    ASSERT_NE(pgc, nullptr);
    ASSERT_EQ(pgc->count(), 3);
    EXPECT_EQ(pgc->widget(0)->objectName(), "tbsView");
    EXPECT_EQ(pgc->tabText(0), QStringLiteral("缩略图"));
    // The catalog's own page, with the way to its clean-up.
    EXPECT_EQ(pgc->widget(1)->objectName(), "tbsCatalog");
    EXPECT_EQ(pgc->tabText(1), QStringLiteral("图库"));
    EXPECT_EQ(pgc->widget(2)->objectName(), "tbsPhoto");
    EXPECT_EQ(pgc->tabText(2), QStringLiteral("照片"));
    EXPECT_EQ(dlg.findChild<QGroupBox*>("rdgIndexSize")->title(), QStringLiteral("选择缩略图尺寸"));
    EXPECT_EQ(dlg.findChild<QGroupBox*>("rdgIndexInfo")->title(), QStringLiteral("选择缩略图信息"));
    EXPECT_EQ(dlg.findChild<QPushButton*>("btnOK")->text(), QStringLiteral("确定"));
    EXPECT_EQ(dlg.findChild<QPushButton*>("btnCancel")->text(), QStringLiteral("取消"));

    QStringList sizes, infos;
    // isVisible() also needs every ancestor shown, so these loops prove that the first page is the
    // one in front.
    for (auto* r : radios(dlg, "rdgIndexSize")) {
        sizes << r->text();
        EXPECT_TRUE(r->isVisible()) << r->text().toStdString();
    }
    for (auto* r : radios(dlg, "rdgIndexInfo")) {
        infos << r->text();
        EXPECT_TRUE(r->isVisible()) << r->text().toStdString();
    }
    EXPECT_EQ(sizes,
              (QStringList{"90 x 120", "120 x 160", "150 x 200", "180 x 240", "210 x 280", "240 x 320"}));
    EXPECT_EQ(infos, (QStringList{"不显示", "显示文件名称", "显示图像大小"}));
    // Everything fits inside the fixed client area.
    for (QWidget* w : dlg.findChildren<QWidget*>()) {
        // Pages behind the current tab are hidden and skipped, so only the page in front is
        // measured.
        if (!w->isVisible()) continue;
        const QRect inDialog(w->mapTo(&dlg, QPoint(0, 0)), w->size());
        EXPECT_TRUE(dlg.rect().contains(inDialog)) << w->objectName().toStdString();
    }
}

// The ti fields go into Config before the dialog opens, the items are what it must then show, and
// the ok fields are what OK must leave in Config.
struct OpenOkCase {
    int tiW, tiH, tiName;
    int sizeItem, infoItem;
    int okW, okH, okName;
};

// OK stores the normalised choice even if the user touched nothing. With 150 x 112 the dialog
// opens on item 1 and writes 160 x 120. The height plays no part in the choice: 240 x 1 opens on
// item 3 and is stored as 240 x 180. Names are normalised too, 5 to 2 and -3 to -1.
TEST_F(SetupDialogTest, OpensOnConfiguredChoicesAndOkWritesThem) {
    const OpenOkCase cases[] = {
        {150, 112, 0, 1, 0, 160, 120, 0},    {200, 100, 1, 2, 1, 200, 150, 1},
        {120, 90, 2, 0, 2, 120, 90, 2},      {160, 120, 5, 1, 2, 160, 120, 2},
        {240, 1, -3, 3, -1, 240, 180, -1},   {280, 210, 3, 4, 2, 280, 210, 2},
        {320, 240, -1, 5, -1, 320, 240, -1}, {0, 0, 1, 1, 1, 160, 120, 1},
    };
    for (const auto& c : cases) {
        Config->TI_W = c.tiW;
        Config->TI_H = c.tiH;
        Config->TI_NAME = c.tiName;
        TfrmSetup dlg(&owner);
        dlg.show();
        // The dialog's own answer and the buttons really checked are compared separately, so
        // neither can drift from the other unnoticed.
        EXPECT_EQ(dlg.sizeItem(), c.sizeItem) << c.tiW;
        EXPECT_EQ(checkedIndex(radios(dlg, "rdgIndexSize")), c.sizeItem) << c.tiW;
        EXPECT_EQ(dlg.infoItem(), c.infoItem) << c.tiName;
        EXPECT_EQ(checkedIndex(radios(dlg, "rdgIndexInfo")), c.infoItem) << c.tiName;

        click(dlg.btnOK);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(Config->TI_W, c.okW) << c.tiW;
        EXPECT_EQ(Config->TI_H, c.okH) << c.tiW;
        EXPECT_EQ(Config->TI_NAME, c.okName) << c.tiName;
    }
}

TEST_F(SetupDialogTest, ChoicesClickedByTheUserAreStored) {
    TfrmSetup dlg(&owner);
    dlg.show();
    click(radios(dlg, "rdgIndexSize").value(4));
    click(radios(dlg, "rdgIndexInfo").value(1));
    EXPECT_EQ(dlg.sizeItem(), 4);
    EXPECT_EQ(dlg.infoItem(), 1);
    click(dlg.btnOK);
    EXPECT_EQ(Config->TI_W, 280);
    EXPECT_EQ(Config->TI_H, 210);
    EXPECT_EQ(Config->TI_NAME, 1);
}

TEST_F(SetupDialogTest, NoChoiceLeftIsPossibleAndOkFallsBack) {
    Config->TI_NAME = 1;
    TfrmSetup dlg(&owner);
    dlg.show();
    // The setters are needed here, since clicking a checked radio button in an exclusive group
    // leaves it checked.
    dlg.setSizeItem(-1);
    dlg.setInfoItem(-1);
    EXPECT_EQ(checkedIndex(radios(dlg, "rdgIndexSize")), -1);
    EXPECT_EQ(checkedIndex(radios(dlg, "rdgIndexInfo")), -1);
    // Emptied groups are still exclusive once the user picks again.
    click(radios(dlg, "rdgIndexInfo").value(0));
    click(radios(dlg, "rdgIndexInfo").value(2));
    EXPECT_EQ(checkedIndex(radios(dlg, "rdgIndexInfo")), 2);
    // The clicks above refilled only the information group; the size group is still empty. OK then
    // treats them differently: the size falls back to 160 x 120, while -1 is stored as the name.
    dlg.setInfoItem(-1);
    click(dlg.btnOK);
    EXPECT_EQ(Config->TI_W, 160);
    EXPECT_EQ(Config->TI_H, 120);
    EXPECT_EQ(Config->TI_NAME, -1);
}

TEST_F(SetupDialogTest, CancelAndEscapeChangeNothing) {
    for (bool escape : {false, true}) {
        // 150 x 100 is no size the dialog could write itself, so a stray store on the way out
        // would show as 160 x 120 or 320 x 240.
        Config->TI_W = 150;
        Config->TI_H = 100;
        Config->TI_NAME = 0;
        TfrmSetup dlg(&owner);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        click(radios(dlg, "rdgIndexSize").value(5));
        click(radios(dlg, "rdgIndexInfo").value(2));
        // Without a registered click, an unchanged Config below would prove nothing.
        ASSERT_EQ(dlg.sizeItem(), 5);
        if (escape)
            QTest::keyClick(&dlg, Qt::Key_Escape);
        else
            click(dlg.btnCancel);
        EXPECT_EQ(dlg.result(), QDialog::Rejected) << escape;
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(Config->TI_W, 150);
        EXPECT_EQ(Config->TI_H, 100);
        EXPECT_EQ(Config->TI_NAME, 0);
    }
}

// The photo page's two check boxes show the configuration, OK stores them and puts them in force for the
// pictures read from then on (the folder scan's names, the decoders), Cancel leaves both alone.
TEST_F(SetupDialogTest, PhotoChoicesAreShownStoredAndPutInForce) {
    // The click flags say which boxes are toggled, not the state they should end in.
    struct Case {
        bool exif, more; // configured
        bool clickExif, clickMore;
        bool ok;
    };
    const Case cases[] = {
        {false, false, true, false, true}, {false, false, false, true, true}, {true, true, true, true, true},
        {true, false, false, true, false}, {false, false, true, true, false},
    };
    for (const Case& c : cases) {
        Config->TSYS_EXIF = c.exif;
        Config->TSYS_HEICWEBP = c.more;
        // Brings the reading options in line with Config before the dialog opens. The third case
        // ends with both off, so the fourth, which starts with exif on and cancels, would
        // otherwise compare against stale options.
        TfrmSetup::applyReading();
        TfrmSetup dlg(&owner);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        // The boxes must be on the visible page before they can be clicked like a user would.
        dlg.pgcSetup->setCurrentWidget(dlg.tbsPhoto);
        EXPECT_EQ(dlg.chkExif->isChecked(), c.exif);
        EXPECT_EQ(dlg.chkMoreFormats->isChecked(), c.more);
        if (c.clickExif) click(dlg.chkExif);
        if (c.clickMore) click(dlg.chkMoreFormats);
        click(c.ok ? dlg.btnOK : dlg.btnCancel);
        // A click inverts the box, so != works as exclusive or: true and clicked gives false,
        // false and clicked gives true. Cancel keeps the configured value.
        const bool exif = c.ok ? c.exif != c.clickExif : c.exif;
        const bool more = c.ok ? c.more != c.clickMore : c.more;
        EXPECT_EQ(Config->TSYS_EXIF, exif);
        EXPECT_EQ(Config->TSYS_HEICWEBP, more);
        EXPECT_EQ(imgsvc::reading(), (imgsvc::Reading{exif, more}));
        EXPECT_EQ(folderscan::isPictureName(QStringLiteral("IMG_0001.HEIC")), more);
        EXPECT_EQ(folderscan::isPictureName(QStringLiteral("a.webp")), more);
        EXPECT_TRUE(folderscan::isPictureName(QStringLiteral("a.JPG")));
    }
    // Leaves both settings off for the tests that follow, whichever case ran last.
    Config->TSYS_EXIF = false;
    Config->TSYS_HEICWEBP = false;
    TfrmSetup::applyReading();
}

TEST_F(SetupDialogTest, RunsModallyAndReportsOk) {
    Config->TI_W = 120;
    TfrmSetup dlg(&owner);
    // Has to be set up before exec(), which does not return until the dialog is closed from inside
    // this handler.
    testsupport::whenModal([](QWidget* modal) {
        auto* setup = qobject_cast<TfrmSetup*>(modal);
        ASSERT_NE(setup, nullptr);
        QTest::mouseClick(
            setup->findChild<QGroupBox*>("rdgIndexSize")->findChildren<QRadioButton*>().value(2),
            Qt::LeftButton, {}, QPoint(8, 8));
        QTest::mouseClick(setup->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    // Config started at 120, so 200 can only come from the third button clicked in the handler.
    EXPECT_EQ(Config->TI_W, 200);
    EXPECT_EQ(Config->TI_H, 150);
}

} // namespace
