// The tool bar commands that rebuild the view from many folders or from the catalog: the tree listing and
// the catalog search.
#include "frmMain.h"

#include "app/FolderTree.h"
#include "app/ThumbGrid.h"
#include "app/Workers.h"
#include "core/Config.h"
#include "listing/frmSeek.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>

namespace {
const QString kStoppedNote = QStringLiteral("已按 Esc 停止");
} // namespace

void TfrmMain::showCommandNote(const QString& note) {
    commandNote_ = note;
    spl3->setText(note);
}

void TfrmMain::runCommand(const std::function<void()>& command) {
    // Counted as a job: a close or a dialog asked for while the command lets the window paint waits for
    // it to end instead of pulling the lists from under it.
    commandRunning_ = true;
    // What the last command had to say belonged to it.
    if (!commandNote_.isEmpty() && spl3->text() == commandNote_) spl3->clear();
    commandNote_.clear();
    runJob([&] {
        command();
        return false;
    });
    commandRunning_ = false;
}

void TfrmMain::btnGetAllClick() {
    whenIdle([this] {
        QString path = tvDriTree->currentPath();
        if (path.isEmpty() || path == tvDriTree->rootText()) return;
        if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
        getallfile(path);
    });
}

void TfrmMain::getallfile(const QString& path) {
    treelisting::ListingResult result;
    runCommand([&] {
        stopWalk_ = false;
        walking_ = true;
        result = treelisting::getallfile(path, *MyList, *AllList, scan, *this, ListingOptions);
        walking_ = false;
    });
    QStringList notes;
    if (result.stopped) notes << kStoppedNote;
    if (result.full) notes << QStringLiteral("只列出前 %1 张").arg(TMyList::Capacity);
    if (result.unreadable > 0) notes << QStringLiteral("%1 个文件夹无法读取").arg(result.unreadable);
    if (!notes.isEmpty()) showCommandNote(notes.join(QStringLiteral("；")));
    if (!result.error.isEmpty())
        msg(QStringLiteral("图库出错，目录没有全部列出，缩略图可能不会保存：%1").arg(result.error));
}

void TfrmMain::btnSeekClick() {
    whenIdle([this] {
        TfrmSeek seek(this);
        if (seek.exec() != QDialog::Accepted) return;
        strSeekSQL = seek.Statement;
        SQLSeek();
    });
}

void TfrmMain::SQLSeek() {
    catalogseek::SeekOutcome outcome;
    runCommand([&] {
        stopWalk_ = false;
        walking_ = true;
        // On a connection of its own, so the window goes on answering; a catalog kept in memory has no
        // file another connection could open.
        outcome =
            catalogseek::runSeek(strSeekSQL, *MyList, scan, *this, catalogInMemory_ ? QString() : dbFile);
        walking_ = false;
    });
    if (outcome.stopped)
        showCommandNote(QStringLiteral("查询已按 Esc 停止"));
    else if (!outcome.error.isEmpty())
        msg(QStringLiteral("图库出错，无法查询：%1").arg(outcome.error));
    else if (outcome.shown == 0)
        msg(QStringLiteral("没找到记录!"));
    else if (outcome.more)
        showCommandNote(QStringLiteral("找到的多于 %1 张，只显示按名称排在前面的 %1 张").arg(outcome.shown));
}

bool TfrmMain::seekProgress() {
    Gauge1->setValue(Gauge1->minimum());
    Gauge1->setFormat(QStringLiteral("正在查询…  按 Esc 停止"));
    Gauge1->setTextVisible(true);
    processMessages();
    return !stopWalk_;
}

void TfrmMain::pauseThumbnails() {
    MyThread->Pause();
}

void TfrmMain::setBusy(bool busy, bool hideGrid) {
    // The tool bar and the panes take no input meanwhile; the status bar stays enabled, so the progress
    // of a long listing stays readable.
    QWidget* tools = findChild<QWidget*>(QStringLiteral("tbaTools"));
    if (busy) {
        focusBeforeBusy_ = QApplication::focusWidget();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        tools->setEnabled(false);
        centralWidget()->setEnabled(false);
        if (hideGrid) {
            QSizePolicy keep = scbMain->sizePolicy();
            keep.setRetainSizeWhenHidden(true); // the scroll bar keeps its place beside the empty grid
            scbMain->setSizePolicy(keep);
            scbMain->hide();
        }
    } else {
        Gauge1->setTextVisible(false);
        if (hideGrid) scbMain->show();
        centralWidget()->setEnabled(true);
        tools->setEnabled(true);
        QApplication::restoreOverrideCursor();
        // Disabling took the focus away; the keyboard goes on where it was.
        if (focusBeforeBusy_ && focusBeforeBusy_->window() == this && focusBeforeBusy_->isVisible())
            focusBeforeBusy_->setFocus();
    }
}

bool TfrmMain::walkProgress(int folders, int pictures) {
    Gauge1->setValue(Gauge1->minimum()); // the text reads best on the empty bar
    Gauge1->setFormat(QStringLiteral("%1 个目录  %2 个图片  按 Esc 停止").arg(folders).arg(pictures));
    Gauge1->setTextVisible(true);
    processMessages();
    return !stopWalk_;
}
