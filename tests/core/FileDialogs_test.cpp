/*
 * Fills a temporary folder with a subfolder and two files, shows it in the detail view of a
 * localized QFileDialog, and checks the cell texts and column widths. The file model loads in the
 * background, so cells are read only once all three rows have appeared, and widths only after
 * pending events have been drained.
 */
#include "core/FileDialogs.h"

#include "support/TestSupport.h"

#include <QAbstractItemModel>
#include <QFileDialog>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace testsupport;

TEST(FileDialogs, TypesAndSizesAreChineseAndTheColumnsShowThemWhole) {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("子文件夹"));
    writeBytes(dir.filePath("small.dat"), QByteArray(300, 'x'));
    // 3 MiB plus 1000 bytes is about 3.001 MiB, so one decimal gives "3.0 MB": the label says MB
    // while the steps are of 1024.
    writeBytes(dir.filePath("large.dat"), QByteArray(3 * 1024 * 1024 + 1000, 'x'));
    QFileDialog dialog(nullptr, "t", dir.path());
    dialog.setViewMode(QFileDialog::Detail);
    filedialogs::localize(dialog);
    dialog.show();
    // The list is an inner widget of Qt's own dialog and is reached by its object name, so the
    // test depends on that name.
    auto* view = dialog.findChild<QTreeView*>("treeView");
    ASSERT_NE(view, nullptr);
    QAbstractItemModel* model = view->model();
    const auto rowOf = [&](const QString& name) {
        for (int r = 0; r < model->rowCount(view->rootIndex()); ++r)
            if (model->index(r, 0, view->rootIndex()).data().toString() == name) return r;
        return -1;
    };
    ASSERT_TRUE(waitUntil(
        [&] { return rowOf("子文件夹") >= 0 && rowOf("small.dat") >= 0 && rowOf("large.dat") >= 0; }));
    const auto cell = [&](const QString& name, int column) {
        return model->index(rowOf(name), column, view->rootIndex()).data().toString();
    };
    EXPECT_EQ(cell("子文件夹", 2), "文件夹");
    EXPECT_EQ(cell("small.dat", 1), "300 字节");
    EXPECT_EQ(cell("large.dat", 1), "3.0 MB");
    for (const QString& name : {"small.dat", "large.dat"}) {
        EXPECT_FALSE(cell(name, 1).contains("iB")) << cell(name, 1).toStdString();
        EXPECT_FALSE(cell(name, 2).contains("File")) << cell(name, 2).toStdString();
    }
    // Nothing of the type and date columns is cut.
    ASSERT_TRUE(drainEvents());
    for (int column : {1, 2, 3})
        for (const QString& name : {"子文件夹", "small.dat", "large.dat"}) {
            const QModelIndex index = model->index(rowOf(name), column, view->rootIndex());
            // The size hint is the width the delegate wants for this cell; a narrower section
            // would elide its text.
            EXPECT_GE(view->header()->sectionSize(column), view->sizeHintForIndex(index).width())
                << column << " " << name.toStdString();
        }
    // And the date column ends inside the list, not behind a horizontal scroll bar.
    QHeaderView* header = view->header();
    EXPECT_LE(header->sectionViewportPosition(3) + header->sectionSize(3), view->viewport()->width());
    EXPECT_GE(header->sectionSize(0), view->fontMetrics().horizontalAdvance("large.dat"));
}
