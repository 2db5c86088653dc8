#pragma once

#include "app/FolderModel.h"

#include <QHash>
#include <QList>
#include <QPersistentModelIndex>
#include <QTreeView>

class QFileSystemWatcher;

// The main window's folder tree (tvDriTree): folders only, rooted at the computer, lazy. The folders it
// shows open are watched, so folders made or deleted meanwhile come and go without a restart.
class TFolderTree : public QTreeView {
    Q_OBJECT
public:
    explicit TFolderTree(QWidget* parent = nullptr);

    // Path of the selected node: rootText() for the computer node, else an absolute folder path without
    // a trailing '/' ("/" itself excepted). Empty when nothing is selected.
    QString currentPath() const;
    QString rootText() const;

    // Expands the nodes down to an existing folder, selects it and scrolls to it. False when the folder does
    // not exist or cannot be reached through shown folders (a hidden or unreadable folder on the way).
    bool selectPath(const QString& path);

    // Lists the selected node's folders again (new ones appear, vanished ones go).
    void refreshCurrent();

    TFolderModel* folderModel() const { return model_; }
    // Folders watched for changes right now: those of the expanded nodes.
    QStringList watchedFolders() const;

signals:
    void currentPathChanged(const QString& path);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void updateGeometries() override;

private:
    void onExpanded(const QModelIndex& index);
    void onCollapsed(const QModelIndex& index);
    void folderChanged(const QString& path);
    void onFoldersVanishing(const QModelIndex& parent, int first, int last);
    void relist(const QModelIndex& index);
    QModelIndex anchorRow() const;
    void watch(const QModelIndex& index);
    void unwatch(const QModelIndex& index);
    void dropGoneWatches();
    QIcon themed(const char* name, int standardPixmap) const;

    TFolderModel* model_ = nullptr;
    QFileSystemWatcher* watcher_ = nullptr;
    QHash<QString, QList<QPersistentModelIndex>> watched_; // one folder can show in two places
    bool quiet_ = false; // expansions made by the tree itself list nothing again
    // While a node is listed again, a change of the selected folder is told only once the model is whole.
    bool relisting_ = false;
    bool pathChangeHeld_ = false;
    // A folder selected before the tree was laid out is scrolled to again once the header has its width and
    // the horizontal scroll bar, which covers the bottom row, is known.
    bool scrollPending_ = false;
};
