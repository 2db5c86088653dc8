// The catalog's clean-up in the real main window: what it shows, what it deletes on the user's OK, and that
// the window goes on storing thumbnails in the compacted catalog.

#include "app/frmSetup.h"
#include "app/frmTidy.h"
#include "support/MainWindowFixture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Builds catalog content through the real window: shownFolder() writes pictures and waits until
// their thumbnails are stored, and rowsOf() counts what the catalog holds for that folder at any
// later moment.
class TidyTest : public MainWindowFixture {
protected:
    // A folder of `n` pictures large enough to get catalog rows, shown until its thumbnails are stored.
    QString shownFolder(const QString& name, int n) {
        // The trailing slash belongs to the key: rowsOf() and the tests compare this string with
        // the catalog's Path and with the tree's text exactly.
        const QString folder = pics + name + '/';
        QDir().mkpath(folder);
        for (int i = 0; i < n; ++i)
            writeBigJpeg(folder + QString("p%1.jpg").arg(i), 320, 240);
        window->openArguments({folder});
        // The path is checked first because thumbnailsDone() could still be answering for the
        // folder shown before. EXPECT is used since ASSERT cannot return from a function with a
        // result.
        EXPECT_TRUE(waitUntil([&] { return MyList->Path == folder && thumbnailsDone(); }));
        return folder;
    }
    // A picture row points to its folder by the rowid in PathSum, hence the join. Zero can mean
    // that the picture rows are gone or that the folder's own row is.
    qint64 rowsOf(const QString& folder) {
        return window->sldb
            ->GetTable(
                "select count(*) from QOR200x150 q join PathSum p on p.ROWID = q.tableID where p.Path = ?",
                {folder})
            .FieldAsInteger(0);
    }
};

} // namespace

// Of four catalogued folders one is deleted and one renamed, and the user unticks the renamed one,
// so a single clean-up has to tell missing and chosen from missing but kept.
TEST_F(TidyTest, GoneFoldersAreChosenTheirRowsDeletedAndTheCatalogGoesOnWorking) {
    presetFolder(pics);
    open();
    const QString kept = shownFolder("kept", 3);
    const QString gone = shownFolder("gone", 4);
    const QString moved = shownFolder("moved", 2);
    // Shown last, so that the window's current folder is one that stays on disk.
    const QString shown = shownFolder("shown", 2);
    ASSERT_EQ(rowsOf(gone), 4);
    QDir(gone).removeRecursively();
    // The catalog knows a folder by its path, so a renamed one counts as missing just like a
    // deleted one.
    ASSERT_TRUE(QDir().rename(moved, pics + "elsewhere"));

    auto* tidy = new TfrmTidy(window); // goes with the window
    tidy->look();
    EXPECT_TRUE(tidy->lblSize->text().contains(dataFolder() + "VurErev01.db"))
        << tidy->lblSize->text().toStdString();
    ASSERT_EQ(tidy->tvwFolders->topLevelItemCount(), 1);
    QTreeWidgetItem* group = tidy->tvwFolders->topLevelItem(0);
    ASSERT_EQ(group->childCount(), 2);
    EXPECT_EQ(group->checkState(0), Qt::Checked);
    EXPECT_EQ(tidy->chosen().size(), 2u);
    // The user leaves one of them out.
    for (int i = 0; i < group->childCount(); ++i)
        if (group->child(i)->text(0) == moved) group->child(i)->setCheckState(0, Qt::Unchecked);
    ASSERT_EQ(tidy->chosen().size(), 1u);
    EXPECT_TRUE(tidy->btnClean->isEnabled());

    tidy->clean(false);
    EXPECT_EQ(rowsOf(gone), 0);
    EXPECT_EQ(rowsOf(moved), 2); // not chosen: kept
    EXPECT_EQ(rowsOf(kept), 3);
    EXPECT_EQ(window->sldb->GetTable("PRAGMA integrity_check").FieldAsString(0), "ok");
    EXPECT_FALSE(QFileInfo::exists(dataFolder() + "VurErev01.db.compact"));
    EXPECT_TRUE(tidy->lblState->text().contains("已删除 1 个文件夹")) << tidy->lblState->text().toStdString();

    // The window stores thumbnails in the new catalog under the folders' same keys.
    writeBigJpeg(shown + "new.jpg", 320, 240);
    window->btnRefreshClick();
    // Two pictures from before plus the new one.
    ASSERT_TRUE(waitUntil([&] { return MyList->Count == 3 && thumbnailsDone(); }));
    closeWindow();
    // All three must carry idx 1, the mark of a stored thumbnail, under one Path. A changed folder
    // key would split old and new rows.
    EXPECT_EQ(catalogCount(
                  "select count(*) from QOR200x150 q join PathSum p on p.ROWID = q.tableID where p.Path = '" +
                  shown + "' and idx = 1"),
              3);
    // Looks at PathSum alone, which rowsOf() cannot do: the folder's own row must be gone as well.
    EXPECT_EQ(catalogCount("select count(*) from PathSum where Path = '" + gone + "'"), 0);
}

// Cancelling must undo nothing by halves: neither the rows nor the ticks may differ from before
// clean().
TEST_F(TidyTest, EscDuringTheCopyLeavesTheCatalogAndTheUsersChoiceAsTheyWere) {
    presetFolder(pics);
    open();
    const QString first = shownFolder("first", 2);
    const QString second = shownFolder("second", 2);
    shownFolder("shown", 1);
    QDir(first).removeRecursively();
    QDir(second).removeRecursively();
    auto* tidy = new TfrmTidy(window);
    tidy->look();
    ASSERT_EQ(tidy->chosen().size(), 2u);
    QTreeWidgetItem* group = tidy->tvwFolders->topLevelItem(0);
    for (int i = 0; i < group->childCount(); ++i)
        if (group->child(i)->text(0) == second) group->child(i)->setCheckState(0, Qt::Unchecked);
    // One tick now differs from the initial state with both set, so a list rebuilt with its
    // defaults would be noticed below.
    ASSERT_EQ(tidy->chosen().size(), 1u);
    // Esc arrives while the copy runs (its first look at the window's events).
    QTimer::singleShot(0, tidy, [tidy] { QTest::keyClick(tidy, Qt::Key_Escape); });
    // The key press is already queued and clean() runs in this same thread, so it is delivered
    // when clean() processes events.
    tidy->clean(false);
    EXPECT_TRUE(tidy->lblState->text().contains("图库没有改变")) << tidy->lblState->text().toStdString();
    // Even the ticked folder keeps its rows, as the copy was never finished.
    EXPECT_EQ(rowsOf(first), 2);
    EXPECT_EQ(rowsOf(second), 2);
    // Fetched again because clean() may have rebuilt the tree, which would leave the old pointer
    // dangling.
    group = tidy->tvwFolders->topLevelItem(0);
    ASSERT_EQ(group->childCount(), 2);
    for (int i = 0; i < group->childCount(); ++i)
        EXPECT_EQ(group->child(i)->checkState(0),
                  group->child(i)->text(0) == first ? Qt::Checked : Qt::Unchecked)
            << group->child(i)->text(0).toStdString();
    EXPECT_EQ(tidy->chosen().size(), 1u);
}

TEST_F(TidyTest, ACatalogThatMayNotBeRewrittenHasTheRowsDeletedInPlace) {
    presetFolder(pics);
    open();
    const QString gone = shownFolder("gone", 2);
    shownFolder("shown", 1);
    QDir(gone).removeRecursively();
    // This foreign table is what rules out compaction, so the clean-up has to delete the rows
    // within the existing file.
    window->sldb->ExecSQL("create table Notes (x)"); // another program's table
    auto* tidy = new TfrmTidy(window);
    tidy->look();
    ASSERT_EQ(tidy->chosen().size(), 1u);
    tidy->clean(false);
    EXPECT_EQ(rowsOf(gone), 0);
    // Both parts are required: the deletion succeeded, and the catalog could not be compacted.
    EXPECT_TRUE(tidy->lblState->text().contains("已删除 1 个文件夹") &&
                tidy->lblState->text().contains("无法压缩"))
        << tidy->lblState->text().toStdString();
    // Count() is the number of result rows, which is 1 here even though Notes is empty; the query
    // needs the table to exist.
    EXPECT_EQ(window->sldb->GetTable("select count(*) from Notes").Count(), 1);
}

TEST_F(TidyTest, TheSettingsDialogShowsTheCatalogAndOpensTheCleanUp) {
    open();
    TfrmSetup setup(window);
    auto* tabs = setup.findChild<QTabWidget*>("pgcSetup");
    ASSERT_NE(tabs, nullptr);
    auto* about = setup.findChild<QLabel*>("lblCatalog");
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->text().contains(dataFolder() + "VurErev01.db"));
    bool opened = false;
    // Registered before the click because click() returns only after the modal window has closed.
    // If none appears, opened stays false.
    whenModal([&](QWidget* w) {
        opened = w->objectName() == "frmTidy";
        w->close();
    });
    setup.findChild<QPushButton*>("btnTidy")->click();
    EXPECT_TRUE(opened);
}
