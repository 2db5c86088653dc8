/*
 * Presents the folders on disk as an item model that is filled step by step. The nodes form an
 * ownership tree below top_, and each index carries a raw Node pointer, valid only while that node
 * stays in the tree. Listing runs in two steps: entriesOf() works out what a node should hold,
 * then merge() changes its children to match and announces the row changes. The constructor,
 * fetchMore(), relist() and childNamed() all use this pair. Nodes that stay are reused, so their
 * sub-trees survive a new listing.
 */
#include "app/FolderModel.h"

#include "app/FolderListing.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

// Children are held by unique_ptr so that a node's address, which indexes store, stays the same
// when the vector grows or shifts.
struct TFolderModel::Node {
    Kind kind = Kind::Folder;
    QString name;
    QString path;
    Node* parent = nullptr;
    // Position in parent->children, kept so that parent() need not search. It must be renewed
    // through renumber() after each insertion or removal.
    int row = 0;
    // False means the contents are unknown: hasChildren() then answers true, and the view can
    // offer an expander.
    bool listed = false;
    bool unreadable = false; // listed, but the folder could not be read
    std::vector<std::unique_ptr<Node>> children;
};

struct TFolderModel::Entry {
    Kind kind;
    QString name;
    QString path;
};

namespace {

const QString computerText = QStringLiteral("计算机");

QString homeFolder() {
    return folders::normalizedFolder(QDir::homePath());
}

} // namespace

TFolderModel::TFolderModel(const Icons& icons, QObject* parent)
    : QAbstractItemModel(parent),
      lister_([](const QString& dir, bool* ok) { return folders::listSubFolders(dir, ok); }), icons_(icons),
      top_(std::make_unique<Node>()) {
    auto computer = std::make_unique<Node>();
    computer->kind = Kind::Computer;
    computer->name = computerText;
    computer->parent = top_.get();
    top_->listed = true;
    top_->children.push_back(std::move(computer));
    Node* c = top_->children.front().get();
    // Filled at once rather than on expansion, because baseFor() searches these children without
    // listing them first.
    merge(c, computerIndex(), entriesOf(c), nullptr);
}

TFolderModel::~TFolderModel() = default;

void TFolderModel::renumber(Node* node, size_t from) {
    for (size_t i = from; i < node->children.size(); ++i)
        node->children[i]->row = int(i);
}

TFolderModel::Node* TFolderModel::nodeOf(const QModelIndex& index) const {
    // An invalid index stands for top_, the root that Qt's views never show.
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : top_.get();
}

QModelIndex TFolderModel::index(int row, int column, const QModelIndex& parent) const {
    const Node* p = nodeOf(parent);
    if (column != 0 || row < 0 || size_t(row) >= p->children.size()) return {};
    return createIndex(row, 0, p->children[size_t(row)].get());
}

QModelIndex TFolderModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    const Node* p = nodeOf(child)->parent;
    // top_ has no index of its own, so the computer node reports an invalid parent.
    if (!p || p == top_.get()) return {};
    return createIndex(p->row, 0, const_cast<Node*>(p));
}

int TFolderModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    return int(nodeOf(parent)->children.size());
}

int TFolderModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool TFolderModel::hasChildren(const QModelIndex& parent) const {
    if (parent.column() > 0) return false;
    const Node* n = nodeOf(parent);
    // Until a folder is listed we do not know; asking every folder would cost a listing each.
    return !n->listed || !n->children.empty();
}

QVariant TFolderModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Node* n = nodeOf(index);
    switch (role) {
    case Qt::DisplayRole:
        return n->name;
    case Qt::ToolTipRole:
    case PathRole:
        return n->kind == Kind::Computer ? n->name : n->path;
    case Qt::DecorationRole:
        switch (n->kind) {
        case Kind::Computer:
            return icons_.computer;
        case Kind::Home:
            return icons_.home;
        case Kind::FileSystem:
        case Kind::Volume:
            return icons_.drive;
        case Kind::Folder:
            return icons_.folder;
        }
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags TFolderModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

bool TFolderModel::canFetchMore(const QModelIndex& parent) const {
    return parent.isValid() && !nodeOf(parent)->listed;
}

void TFolderModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) return;
    Node* n = nodeOf(parent);
    merge(n, parent, entriesOf(n), nullptr);
    // Set after merge(), which clears the mark whenever it removes rows.
    justFetched_ = n;
}

bool TFolderModel::takeJustFetched(const QModelIndex& index) {
    const bool was = index.isValid() && justFetched_ == nodeOf(index);
    // Cleared whichever node was asked about, so an old mark cannot answer a later expansion.
    justFetched_ = nullptr;
    return was;
}

QModelIndex TFolderModel::computerIndex() const {
    return createIndex(0, 0, top_->children.front().get());
}

QString TFolderModel::pathOf(const QModelIndex& index) const {
    return index.isValid() ? nodeOf(index)->path : QString();
}

TFolderModel::Kind TFolderModel::kindOf(const QModelIndex& index) const {
    return nodeOf(index)->kind;
}

bool TFolderModel::isListed(const QModelIndex& index) const {
    return nodeOf(index)->listed;
}

std::vector<TFolderModel::Entry> TFolderModel::entriesOf(Node* node) {
    std::vector<Entry> entries;
    if (node->kind == Kind::Computer) {
        const QString home = homeFolder();
        // With "/" as home, this entry would have the same path as the file-system node, and
        // merge() tells children apart by path alone.
        if (home != QLatin1String("/")) entries.push_back({Kind::Home, QStringLiteral("主文件夹"), home});
        entries.push_back({Kind::FileSystem, QStringLiteral("文件系统"), QStringLiteral("/")});
        for (const folders::Volume& v : folders::userVolumes(folders::currentMounts(), home))
            entries.push_back({Kind::Volume, v.name, v.path});
        return entries;
    }
    bool ok = true;
    QStringList names = lister_(node->path, &ok);
    node->unreadable = !ok;
    emit folderListed(node->path);
    // Hidden folders the user asked to see, and the hidden folders on the way to them.
    const QString below = node->path.endsWith(QLatin1Char('/')) ? node->path : node->path + QLatin1Char('/');
    bool added = false;
    for (const QString& shown : shownHidden_) {
        if (!shown.startsWith(below)) continue;
        // Only the next level is taken: below "/home/u/", a shown "/home/u/.config/app" gives
        // ".config". The rest follows when that folder is listed in turn.
        const QString name = shown.mid(below.size()).section(QLatin1Char('/'), 0, 0);
        // Skips names already listed, which would become duplicate rows, and folders that no
        // longer exist.
        if (!name.isEmpty() && !names.contains(name) && QFileInfo(below + name).isDir()) {
            names << name;
            added = true;
        }
    }
    if (added) folders::sortNames(names);
    entries.reserve(size_t(names.size()));
    for (const QString& name : names)
        entries.push_back({Kind::Folder, name, folders::childPath(node->path, name)});
    return entries;
}

bool TFolderModel::relist(const QModelIndex& index, const QModelIndex& keep) {
    if (!index.isValid()) return false;
    Node* n = nodeOf(index);
    // nodeOf() would turn an invalid keep into top_, so null is passed explicitly.
    return merge(n, index, entriesOf(n), keep.isValid() ? nodeOf(keep) : nullptr);
}

// Removes first, then inserts, so the row numbers sent with each signal match the vector at that
// moment. `index` must be the index of `node`, and `wanted` must be in display order, since the
// insertion pass walks both lists side by side.
bool TFolderModel::merge(Node* node, const QModelIndex& index, const std::vector<Entry>& wanted,
                         const Node* keep) {
    auto& children = node->children;
    QSet<QString> wantedPaths;
    wantedPaths.reserve(qsizetype(wanted.size()));
    for (const Entry& e : wanted)
        wantedPaths.insert(e.path);
    // Climbs from keep to the root, so a child also counts when keep lies several levels below it.
    auto holdsKeep = [keep](const Node* child) {
        for (const Node* k = keep; k; k = k->parent)
            if (k == child) return true;
        return false;
    };
    auto stays = [&](size_t i) {
        const Node* child = children[i].get();
        return wantedPaths.contains(child->path) || (holdsKeep(child) && QFileInfo(child->path).isDir());
    };

    // Vanished folders leave in runs, so a folder emptied at once costs one removal.
    for (size_t r = 0; r < children.size();) {
        if (stays(r)) {
            ++r;
            continue;
        }
        // With children a, b, c, d and b, c gone, r is 1 and end becomes 3, so rows 1 to 2 go in
        // one step. r is not advanced afterwards because d has moved into its place.
        size_t end = r + 1;
        while (end < children.size() && !stays(end))
            ++end;
        // The marked node may be among those about to be freed, or below one of them.
        justFetched_ = nullptr;
        emit foldersVanishing(index, int(r), int(end) - 1);
        beginRemoveRows(index, int(r), int(end) - 1);
        children.erase(children.begin() + qsizetype(r), children.begin() + qsizetype(end));
        renumber(node, r);
        endRemoveRows();
    }

    // Kept children that were listed empty may have got sub-folders since: ask again on expansion. One that
    // could not be read keeps showing no expander until it can be.
    bool relayout = false;
    QSet<QString> have;
    have.reserve(qsizetype(children.size()));
    for (const auto& child : children) {
        have.insert(child->path);
        if (child->listed && child->children.empty()) {
            if (child->unreadable) {
                bool ok = true;
                // Only tests whether the folder can be read now; the names are dropped, and the
                // next expansion lists it properly.
                lister_(child->path, &ok);
                if (!ok) continue;
                child->unreadable = false;
            }
            // Makes hasChildren() true and canFetchMore() willing again.
            child->listed = false;
            relayout = true;
        }
    }

    // New folders come in, in runs, where the display order puts them; both lists are in that order.
    size_t at = 0;
    for (size_t w = 0; w < wanted.size();) {
        if (have.contains(wanted[w].path)) {
            // Steps over children that are not in `wanted` and stayed only because of keep.
            while (at < children.size() && children[at]->path != wanted[w].path)
                ++at;
            if (at < children.size()) ++at;
            ++w;
            continue;
        }
        // With children a, d and wanted a, b, c, d, matching a leaves at and w at 1. The run b, c
        // ends at 3, so count is 2 and rows 1 to 2 are inserted; at becomes 3, where d now stands.
        size_t end = w + 1;
        while (end < wanted.size() && !have.contains(wanted[end].path))
            ++end;
        const size_t count = end - w;
        std::vector<std::unique_ptr<Node>> fresh;
        fresh.reserve(count);
        for (size_t k = w; k < end; ++k) {
            auto child = std::make_unique<Node>();
            child->kind = wanted[k].kind;
            child->name = wanted[k].name;
            child->path = wanted[k].path;
            child->parent = node;
            fresh.push_back(std::move(child));
        }
        beginInsertRows(index, int(at), int(at + count) - 1);
        children.insert(children.begin() + qsizetype(at), std::make_move_iterator(fresh.begin()),
                        std::make_move_iterator(fresh.end()));
        // Must precede endInsertRows(), since views may ask for parents as soon as it signals, and
        // parent() reads the stored rows.
        renumber(node, at);
        endInsertRows();
        at += count;
        w = end;
    }
    // Set for an unreadable folder too, so it shows no expander and is not fetched again on its
    // own.
    node->listed = true;
    return relayout;
}

bool TFolderModel::isUnreadable(const QModelIndex& index) const {
    return index.isValid() && nodeOf(index)->unreadable;
}

QModelIndex TFolderModel::childNamed(const QModelIndex& parent, const QString& name) {
    if (!parent.isValid()) return {};
    Node* n = nodeOf(parent);
    if (!n->listed) merge(n, parent, entriesOf(n), nullptr);
    // Only Kind::Folder matches, as the computer's own children carry captions or volume labels
    // that need not be folder names.
    for (const auto& child : n->children)
        if (child->kind == Kind::Folder && child->name == name)
            return createIndex(child->row, 0, child.get());
    return {};
}

QModelIndex TFolderModel::baseFor(const QString& path) const {
    const Node* computer = top_->children.front().get();
    const Node* best = nullptr;
    for (const auto& child : computer->children) {
        if (!folders::isInside(path, child->path)) continue;
        // Home wins at once, even over a longer volume path.
        if (child->kind == Kind::Home) return createIndex(child->row, 0, child.get());
        // The longest matching path is the deepest: "/media/disk/x" lies in both "/" and
        // "/media/disk", and the latter is chosen.
        if (!best || child->path.size() > best->path.size()) best = child.get();
    }
    return best ? createIndex(best->row, 0, const_cast<Node*>(best)) : QModelIndex();
}
