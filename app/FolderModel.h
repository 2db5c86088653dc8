#pragma once

#include <QAbstractItemModel>
#include <QIcon>

#include <functional>
#include <memory>
#include <vector>

// Lazy model of the folder tree: one root node for the computer, below it the home folder, the file-system
// root and the mounted volumes. A folder is listed when its node is first expanded; the tree has the
// folders it shows open listed again when they change on disk.
class TFolderModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role { PathRole = Qt::UserRole + 1 };
    enum class Kind { Computer, Home, FileSystem, Volume, Folder };

    struct Icons {
        QIcon computer, home, drive, folder;
    };

    // Lists the sub-folders of a folder, in display order; `ok` false when it cannot be read.
    using Lister = std::function<QStringList(const QString& dir, bool* ok)>;

    explicit TFolderModel(const Icons& icons, QObject* parent = nullptr);
    // The file system by default; tests put in a listing that fails where they want it to.
    void setLister(Lister lister) { lister_ = std::move(lister); }
    ~TFolderModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    QModelIndex computerIndex() const;
    QString pathOf(const QModelIndex& index) const;
    Kind kindOf(const QModelIndex& index) const;
    bool isListed(const QModelIndex& index) const;

    // Lists a node again: vanished folders go, new ones come in, the others keep their sub-trees. A child
    // that is `keep` or holds it stays while it still exists, even when the listing missed it (a folder
    // that could not be read). Returns true when a kept child may have got sub-folders the view does not
    // know of yet, so its expander must be laid out again.
    bool relist(const QModelIndex& index, const QModelIndex& keep = {});

    // True once after fetchMore listed this node, so an expansion does not list it twice.
    bool takeJustFetched(const QModelIndex& index);

    // True when the node's folder was tried and could not be read; it shows no expander then.
    bool isUnreadable(const QModelIndex& index) const;

    // From now on the tree shows `path` (an absolute folder) and every folder on the way to it, though
    // hidden folders are otherwise left out. Takes effect as their parents are listed.
    void showHidden(const QString& path) {
        if (!shownHidden_.contains(path)) shownHidden_ << path;
    }

    // The child of `parent` named `name`, listing `parent` first if it never was. Invalid if none.
    QModelIndex childNamed(const QModelIndex& parent, const QString& name);

    // Node of the computer's own children that `path` lies in: home first, then the deepest volume, then "/".
    QModelIndex baseFor(const QString& path) const;

signals:
    // Sent before the rows of vanished folders go, while they are still there to be looked at.
    void foldersVanishing(const QModelIndex& parent, int first, int last);
    // A folder has just been read from the disk, for a first listing or a new one.
    void folderListed(const QString& path);

private:
    struct Node;
    struct Entry;
    Node* nodeOf(const QModelIndex& index) const;
    std::vector<Entry> entriesOf(Node* node);
    static void renumber(Node* node, size_t from);
    bool merge(Node* node, const QModelIndex& index, const std::vector<Entry>& wanted, const Node* keep);

    Lister lister_;
    QStringList shownHidden_;
    Icons icons_;
    std::unique_ptr<Node> top_;
    const Node* justFetched_ = nullptr;
};
