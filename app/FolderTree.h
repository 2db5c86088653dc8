#pragma once

#include "app/FolderModel.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPersistentModelIndex>
#include <QSet>
#include <QTreeView>

#include <functional>

class QFileSystemWatcher;
class QTimer;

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

    // A folder that changes on disk is listed again at most once a second (a busy folder changes all the
    // time), and only while it is in sight: one in a closed branch waits until the branch is opened.
    static constexpr int kRelistGapMs = 1000;

    // Also sideways: the row's own expander and text come into sight, however deep it lies (Qt's own keeps a
    // column wider than the view at its left edge, where a deep row shows nothing but the branch lines).
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    // Milliseconds on a steady clock; tests put in one of their own.
    void setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }

signals:
    void currentPathChanged(const QString& path);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void updateGeometries() override;

private:
    void onExpanded(const QModelIndex& index);
    void onCollapsed(const QModelIndex& index);
    void folderChanged(const QString& path);
    void relistChanged();
    bool inSight(const QModelIndex& index) const;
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
    QSet<QString> changed_;                                // watched folders changed since last listed
    QHash<QString, qint64> lastRelist_;                    // when a change last had a folder listed again
    QTimer* relistTimer_ = nullptr;
    QElapsedTimer sinceStart_;
    std::function<qint64()> clock_;
    bool quiet_ = false; // expansions made by the tree itself list nothing again
    // While a node is listed again, a change of the selected folder is told only once the model is whole.
    bool relisting_ = false;
    bool pathChangeHeld_ = false;
    // A folder selected before the tree was laid out is scrolled to again once the header has its width and
    // the horizontal scroll bar, which covers the bottom row, is known.
    bool scrollPending_ = false;
};
