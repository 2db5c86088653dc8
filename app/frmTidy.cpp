/*
 * Lets the user delete the thumbnail rows of folders that are no longer there and shrink the
 * catalog file. look() surveys the catalog and fills the tree, the check marks in the tree are the
 * choice, and clean() acts on them and then looks again. Both do their work on the GUI thread:
 * they report through tick(), which runs pending events and returns false once a stop was asked
 * for. Because events run in the middle of the work, setRunning() must bracket each job, and
 * closing the window only requests a stop until the job has ended.
 */
#include "app/frmTidy.h"

#include "app/frmMain.h"
#include "catalog/SqliteDb.h"
#include "core/MessageBoxes.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>

#include <sys/statvfs.h>

using namespace catalogupkeep;

namespace {

// Units step by 1024 with one decimal, so 1536 bytes reads as 1.5 kilobytes.
QString bytesText(qint64 bytes) {
    return QLocale(QLocale::Chinese).formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

qint64 rowsOf(const std::vector<FolderRows>& folders) {
    qint64 n = 0;
    for (const FolderRows& f : folders)
        n += f.rows;
    return n;
}

// Asks for the volume of the folder that holds the file, counting the blocks open to ordinary
// users. Returns -1 if the system call fails; clean() then tries to compact anyway.
qint64 freeSpaceBeside(const QString& file) {
    struct statvfs fs;
    if (::statvfs(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), &fs) != 0) return -1;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

} // namespace

TfrmTidy::TfrmTidy(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmTidy"));
    setWindowTitle(QStringLiteral("整理图库"));
    resize(620, 440);
    auto* layout = new QVBoxLayout(this);
    lblSize = new QLabel(this);
    lblSize->setObjectName(QStringLiteral("lblSize"));
    lblSize->setWordWrap(true);
    tvwFolders = new QTreeWidget(this);
    tvwFolders->setObjectName(QStringLiteral("tvwFolders"));
    tvwFolders->setHeaderLabels({QStringLiteral("文件夹"), QStringLiteral("缩略图")});
    tvwFolders->header()->setStretchLastSection(false);
    tvwFolders->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tvwFolders->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    barProgress = new QProgressBar(this);
    barProgress->setObjectName(QStringLiteral("barProgress"));
    barProgress->setTextVisible(false);
    lblState = new QLabel(this);
    lblState->setObjectName(QStringLiteral("lblState"));
    lblState->setWordWrap(true);
    btnClean = new QPushButton(QStringLiteral("删除所选并压缩图库"), this);
    btnClean->setObjectName(QStringLiteral("btnClean"));
    btnClean->setEnabled(false);
    btnClose = new QPushButton(QStringLiteral("关闭"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnClean);
    buttons->addWidget(btnClose);
    layout->addWidget(lblSize);
    layout->addWidget(tvwFolders, 1);
    layout->addWidget(barProgress);
    layout->addWidget(lblState);
    layout->addLayout(buttons);
    // The lambda matters: connected directly, clicked(bool) would pass its false as `ask`, and the
    // rows would be deleted without the question.
    connect(btnClean, &QPushButton::clicked, this, [this] { clean(); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    // Keeps the button in step with the check marks. During a job setRunning() has disabled it,
    // and it must stay so.
    connect(tvwFolders, &QTreeWidget::itemChanged, this, [this] {
        if (!running_) btnClean->setEnabled(!chosen().empty());
    });
}

void TfrmTidy::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Started from the event loop, so the show event is finished before the survey begins. looked_
    // keeps a later show, or one after a direct call of look(), from surveying again.
    if (!looked_) QTimer::singleShot(0, this, [this] { look(); });
}

QString TfrmTidy::sizeText() const {
    return QStringLiteral("图库文件 %1：%2，其中 %3 未被使用。它保存着 %4 个文件夹中 %5 张图片的缩略图。")
        .arg(frmMain ? frmMain->dbFile : QString(), bytesText(survey_.fileBytes),
             bytesText(survey_.freeBytes))
        .arg(survey_.folders)
        .arg(survey_.rows);
}

void TfrmTidy::look() {
    looked_ = true;
    if (!frmMain || !frmMain->sldb) return;
    if (frmMain->catalogInMemory()) {
        lblSize->setText(QStringLiteral("本次运行没有图库文件（缩略图只在内存中），无需整理。"));
        return;
    }
    // Must come before the survey, whose callback lets events run: closing or Escape is treated as
    // a stop only while running_ is set.
    setRunning(true);
    try {
        survey_ = survey(*frmMain->sldb, frmMain->dbFile, [this](int done, int total) {
            return tick(done, total, QStringLiteral("正在查看文件夹 %1/%2…").arg(done).arg(total));
        });
    } catch (const SqliteError& e) {
        lblState->setText(QStringLiteral("无法查看图库：%1").arg(e.userText()));
        setRunning(false);
        return;
    }
    // Read before setRunning(false), which clears stop_.
    const bool stopped = stop_;
    setRunning(false);
    if (stopped) {
        lblState->setText(QStringLiteral("已按 Esc 停止查看。"));
        return;
    }
    lblSize->setText(sizeText());
    fillTree();
    lblState->setText(survey_.gone.empty() && survey_.unmounted.empty()
                          ? QStringLiteral("图库中没有已不存在的文件夹。")
                          : QStringLiteral("勾选要从图库中删除的文件夹，再按“删除所选并压缩图库”。"));
}

// Adds one top-level row with the folders as its children. The group's box follows theirs: all
// checked, none, or partly checked; clicking it sets them all.
QTreeWidgetItem* TfrmTidy::addGroup(const QString& title, const std::vector<FolderRows>& folders,
                                    bool chosen) {
    auto* group = new QTreeWidgetItem(tvwFolders, {title, QString::number(rowsOf(folders))});
    group->setFlags(group->flags() | Qt::ItemIsAutoTristate | Qt::ItemIsUserCheckable);
    for (const FolderRows& f : folders) {
        auto* item = new QTreeWidgetItem(group, {f.path, QString::number(f.rows)});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // The tableID is the row's identity: chosen() returns it, and fillTree() uses it to
        // recognise a folder after a new survey.
        item->setData(0, Qt::UserRole, f.tableID);
        item->setCheckState(0, chosen ? Qt::Checked : Qt::Unchecked);
    }
    group->setCheckState(0, chosen ? Qt::Checked : Qt::Unchecked);
    return group;
}

void TfrmTidy::fillTree() {
    // With the tree's signals blocked, the itemChanged handler does not run for each row built
    // here. The button is therefore updated by hand at the end.
    const QSignalBlocker quiet(tvwFolders);
    // Looked at again (after a clean-up, stopped or not): the folders still listed keep the user's choice.
    std::map<qint64, Qt::CheckState> choice;
    // Collected before clear() deletes the items.
    for (int g = 0; g < tvwFolders->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = tvwFolders->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i)
            choice[group->child(i)->data(0, Qt::UserRole).toLongLong()] = group->child(i)->checkState(0);
    }
    tvwFolders->clear();
    if (!survey_.gone.empty()) {
        addGroup(QStringLiteral("已不存在的文件夹（%1 个，约 %2）")
                     .arg(survey_.gone.size())
                     .arg(bytesText(rowsOf(survey_.gone) * survey_.bytesPerRow)),
                 survey_.gone, true)
            ->setExpanded(true);
    }
    if (!survey_.unmounted.empty()) {
        // It may come back with its volume: never chosen for the user.
        addGroup(QStringLiteral("在现在没有连接的移动盘或网络盘上（%1 个，约 %2）")
                     .arg(survey_.unmounted.size())
                     .arg(bytesText(rowsOf(survey_.unmounted) * survey_.bytesPerRow)),
                 survey_.unmounted, false);
    }
    // Overrides the default that addGroup() gave. If the user had unchecked a vanished folder with
    // tableID 7, it is created checked and then unchecked again here. Folders not listed before
    // have no entry and keep their group's default.
    for (int g = 0; g < tvwFolders->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = tvwFolders->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i)
            if (const auto was = choice.find(group->child(i)->data(0, Qt::UserRole).toLongLong());
                was != choice.end())
                group->child(i)->setCheckState(0, was->second);
    }
    btnClean->setEnabled(!chosen().empty());
}

// Looks at the children only, as the group rows carry no tableID and may be partly checked.
std::vector<qint64> TfrmTidy::chosen() const {
    std::vector<qint64> ids;
    for (int g = 0; g < tvwFolders->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = tvwFolders->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i)
            if (group->child(i)->checkState(0) == Qt::Checked)
                ids.push_back(group->child(i)->data(0, Qt::UserRole).toLongLong());
    }
    return ids;
}

// Scales progress to 0..1000, since the bar takes int while the counts are 64-bit: 3 of 8 gives
// 375. A total of 0 shows an empty bar. Key and close events arrive inside processEvents(), so
// stop_ is tested after it.
bool TfrmTidy::tick(qint64 done, qint64 total, const QString& what) {
    barProgress->setRange(0, 1000);
    barProgress->setValue(total > 0 ? int(done * 1000 / total) : 0);
    lblState->setText(what + QStringLiteral("  按 Esc 停止"));
    QApplication::processEvents();
    return !stop_;
}

// Call it in pairs, since override cursors stack: every true needs one false, on error paths too.
// Either call clears stop_, so a caller that wants to know whether it was stopped must read it
// first.
void TfrmTidy::setRunning(bool running) {
    running_ = running;
    stop_ = false;
    // The postponed close is queued, not done here, so the calling job can finish its remaining
    // steps first. By then running_ is false and reject() goes through.
    if (!running && closeWhenStopped_) QTimer::singleShot(0, this, &QDialog::reject);
    tvwFolders->setEnabled(!running);
    btnClean->setEnabled(!running && !chosen().empty());
    btnClose->setEnabled(!running);
    if (running)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
}

// Tries a compact copy without the chosen folders first and falls back to deleting in place. An
// empty `outcome` after both stages means the copy was put in place; a filled `noCompact` is what
// triggers the fallback.
void TfrmTidy::clean(bool ask) {
    const std::vector<qint64> ids = chosen();
    if (ids.empty() || !frmMain || !frmMain->sldb || running_) return;
    // Counted from the last survey, for the question and for the space estimate below.
    qint64 rows = 0;
    for (const auto* list : {&survey_.gone, &survey_.unmounted})
        for (const FolderRows& f : *list)
            if (std::find(ids.begin(), ids.end(), f.tableID) != ids.end()) rows += f.rows;
    if (ask &&
        !msgbox::confirm(QStringLiteral("从图库中删除所选 %1 个文件夹的 %2 张缩略图，并把空出的空间还给磁盘？"
                                        "\n\n图片文件本身不受影响。")
                             .arg(ids.size())
                             .arg(rows),
                         this))
        return;
    const qint64 before = QFileInfo(frmMain->dbFile).size();
    setRunning(true);
    // Used for the copy only. The fallback goes through frmMain->sldb again, since the catalog may
    // have been reopened in between.
    SqliteDb& db = *frmMain->sldb;
    int deleted = 0;
    QString outcome;
    // What stays is copied into a compact file that takes the catalog's place: the chosen folders' rows go
    // with the old file, at the cost of one copy. Without room for it (or where the catalog may not be
    // rewritten) the rows are deleted in place, and the file keeps its size.
    const qint64 needed =
        std::max<qint64>(0, before - survey_.freeBytes - rows * survey_.bytesPerRow) * 11 / 10;
    const qint64 room = freeSpaceBeside(frmMain->dbFile);
    QString noCompact;
    // A negative room means unknown, not full, and does not rule out the copy.
    if (room >= 0 && room < needed) {
        noCompact = QStringLiteral("磁盘上没有足够的空间压缩图库（需要约 %1）").arg(bytesText(needed));
    } else {
        try {
            const QString copy = compactCopyName(frmMain->dbFile);
            const bool whole = copyCompact(
                db, copy,
                [this](qint64 done, qint64 total) {
                    return tick(done, total, QStringLiteral("正在整理图库：%1/%2 行…").arg(done).arg(total));
                },
                ids);
            // A stopped copy changes nothing in the catalog, and noCompact stays empty, so the
            // fallback does not start against the user's wish.
            if (!whole) {
                outcome = QStringLiteral("已按 Esc 停止，图库没有改变。");
            } else {
                QString why;
                // The swap runs inside reopenCatalogAround, and its failure is final: `why` goes
                // into the message and no rows are deleted in place.
                if (frmMain->reopenCatalogAround(
                        [&] { return putCompactCopyInPlace(frmMain->dbFile, &why); }))
                    deleted = int(ids.size());
                else
                    outcome = QStringLiteral("整理后的图库无法换入，图库没有改变：%1").arg(why);
            }
        } catch (const SqliteError& e) {
            noCompact = QStringLiteral("图库无法压缩（%1）").arg(e.userText());
        }
    }
    if (!noCompact.isEmpty() && frmMain->sldb) {
        try {
            deleted = deleteFolders(*frmMain->sldb, ids, [this](int done, int total) {
                return tick(done, total,
                            QStringLiteral("正在删除缩略图：%1/%2 个文件夹…").arg(done).arg(total));
            });
            // stop_ still holds here because setRunning(false) comes later. When stopped,
            // `deleted` may be smaller than the number chosen.
            outcome = stop_ ? QStringLiteral("已按 Esc 停止：%1 个文件夹的缩略图已删除；%2。")
                                  .arg(deleted)
                                  .arg(noCompact)
                            : QStringLiteral("已删除 %1 个文件夹的缩略图；%2。").arg(deleted).arg(noCompact);
        } catch (const SqliteError& e) {
            outcome = QStringLiteral("删除时图库出错：%1").arg(e.userText());
        }
    }
    // Reached on every route, so a copy left by a stop or an error does not remain on the disk.
    removeCompactCopy(frmMain->dbFile);
    setRunning(false);
    const qint64 after = QFileInfo(frmMain->dbFile).size();
    if (outcome.isEmpty())
        outcome = QStringLiteral("已删除 %1 个文件夹的缩略图。图库从 %2 变为 %3。")
                      .arg(deleted)
                      .arg(bytesText(before), bytesText(after));
    // The window is about to close, so another survey would only delay it.
    if (closeWhenStopped_) return;
    // What is there now.
    look();
    // Set after look(), which writes its own text into the same label.
    lblState->setText(outcome);
}

void TfrmTidy::keyPressEvent(QKeyEvent* e) {
    // Handled here because QDialog turns Escape into reject(), which during a job would also close
    // the window afterwards. This way Escape stops the work and leaves the dialog open.
    if (e->key() == Qt::Key_Escape && running_) {
        stop_ = true;
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TfrmTidy::closeEvent(QCloseEvent* e) {
    if (running_) {
        // Closed while working: the work stops where the catalog is whole, then the window goes.
        stop_ = true;
        closeWhenStopped_ = true;
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

// Covers the ways of closing that end in reject() without a close event. During a job it only
// notes the wish, and setRunning(false) calls it again later.
void TfrmTidy::reject() {
    if (running_) {
        stop_ = true;
        closeWhenStopped_ = true;
        return;
    }
    QDialog::reject();
}

QWidget* catalogPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("tbsCatalog"));
    auto* layout = new QVBoxLayout(page);
    auto* about = new QLabel(page);
    about->setObjectName(QStringLiteral("lblCatalog"));
    about->setWordWrap(true);
    const QString file = frmMain ? frmMain->dbFile : QString();
    // Both strings are filled in by one arg() call, so a "%2" within the path is not mistaken for
    // a placeholder.
    about->setText(
        frmMain && frmMain->catalogInMemory()
            ? QStringLiteral("本次运行没有图库文件，缩略图只在内存中。")
            : QStringLiteral("图库文件：%1\n大小：%2").arg(file, bytesText(QFileInfo(file).size())));
    auto* tidy = new QPushButton(QStringLiteral("整理图库…"), page);
    tidy->setObjectName(QStringLiteral("btnTidy"));
    tidy->setEnabled(frmMain && !frmMain->catalogInMemory());
    // The dialog is modal and lives on the stack, so exec() returns only once it is closed. The
    // size is read again then, as a clean-up may have changed the file. With `page` as context the
    // connection ends with the page, and `about`, its child, is still there whenever this runs.
    QObject::connect(tidy, &QPushButton::clicked, page, [page, about, file] {
        TfrmTidy dialog(page->window());
        dialog.exec();
        about->setText(QStringLiteral("图库文件：%1\n大小：%2").arg(file, bytesText(QFileInfo(file).size())));
    });
    layout->addWidget(about);
    layout->addWidget(tidy, 0, Qt::AlignLeft);
    layout->addStretch();
    return page;
}
