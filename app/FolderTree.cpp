#include "app/FolderTree.h"

#include "app/FolderListing.h"

#include <QCursor>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace {

// Without an icon theme the style draws home like any folder; a small house on it tells them apart.
QIcon withHouse(const QIcon& folder) {
    QIcon icon;
    for (int size : {16, 24, 32, 48}) {
        QPixmap pm = folder.pixmap(size, size);
        if (pm.isNull()) continue;
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal s = size / 16.0;
        QPainterPath house;
        house.moveTo(7.0 * s, 10.0 * s);
        house.lineTo(11.5 * s, 5.5 * s);
        house.lineTo(16.0 * s, 10.0 * s);
        house.lineTo(14.5 * s, 10.0 * s);
        house.lineTo(14.5 * s, 15.5 * s);
        house.lineTo(8.5 * s, 15.5 * s);
        house.lineTo(8.5 * s, 10.0 * s);
        house.closeSubpath();
        p.setPen(QPen(Qt::white, s));
        p.setBrush(QColor(190, 60, 30));
        p.drawPath(house);
        p.fillRect(QRectF(10.5 * s, 12.0 * s, 2.0 * s, 3.5 * s), Qt::white);
        p.end();
        icon.addPixmap(pm);
    }
    return icon.isNull() ? folder : icon;
}

} // namespace

TFolderTree::TFolderTree(QWidget* parent) : QTreeView(parent) {
    setObjectName(QStringLiteral("tvDriTree"));
    horizontalScrollBar()->setObjectName(QStringLiteral("sbarDirH"));
    verticalScrollBar()->setObjectName(QStringLiteral("sbarDirV"));

    const QIcon folder = themed("folder", QStyle::SP_DirIcon);
    QIcon home = QIcon::fromTheme(QStringLiteral("user-home"));
    if (home.isNull() || home.pixmap(16, 16).isNull()) home = withHouse(folder);
    model_ = new TFolderModel({themed("computer", QStyle::SP_ComputerIcon), home,
                               themed("drive-harddisk", QStyle::SP_DriveHDIcon), folder},
                              this);
    setModel(model_);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setIndentation(19);
    setUniformRowHeights(true); // keeps a folder of thousands of sub-folders cheap to lay out
    setAnimated(false);
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectRows);
    // Deep folders scroll sideways instead of being cut off.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);

    // The chosen folder stays marked while the user works in the picture grid.
    QPalette pal = palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(pal);

    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex&, const QModelIndex&) {
                if (relisting_)
                    pathChangeHeld_ = true;
                else
                    emit currentPathChanged(currentPath());
            });
    connect(this, &QTreeView::expanded, this, &TFolderTree::onExpanded);
    connect(this, &QTreeView::collapsed, this, &TFolderTree::onCollapsed);
    watcher_ = new QFileSystemWatcher(this);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &TFolderTree::folderChanged);
    // Nodes of vanished folders go with their watches.
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &TFolderTree::dropGoneWatches);
    connect(model_, &TFolderModel::foldersVanishing, this, &TFolderTree::onFoldersVanishing);

    const QModelIndex computer = model_->computerIndex();
    quiet_ = true;
    expand(computer);
    quiet_ = false;
    setCurrentIndex(computer);
}

QIcon TFolderTree::themed(const char* name, int standardPixmap) const {
    const QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
    // A theme that only has scalable icons gives nothing here (no SVG support), so check a real pixmap.
    if (!icon.isNull() && !icon.pixmap(16, 16).isNull()) return icon;
    return style()->standardIcon(QStyle::StandardPixmap(standardPixmap), nullptr, this);
}

QString TFolderTree::rootText() const {
    return model_->data(model_->computerIndex(), Qt::DisplayRole).toString();
}

QString TFolderTree::currentPath() const {
    const QModelIndex current = currentIndex();
    if (!current.isValid()) return {};
    if (model_->kindOf(current) == TFolderModel::Kind::Computer) return rootText();
    return model_->pathOf(current);
}

void TFolderTree::onExpanded(const QModelIndex& index) {
    watch(index);
    const bool fetched = model_->takeJustFetched(index);
    // Expanding a folder again shows what changed on disk since it was last listed.
    if (!fetched && !quiet_) relist(index);
    // A folder found empty or unreadable loses its expander, which the view only learns from a new layout.
    if (!model_->hasChildren(index)) scheduleDelayedItemsLayout();
}

void TFolderTree::onCollapsed(const QModelIndex& index) {
    unwatch(index);
}

void TFolderTree::watch(const QModelIndex& index) {
    const QString path = model_->pathOf(index);
    if (model_->kindOf(index) == TFolderModel::Kind::Computer || path.isEmpty()) return;
    QList<QPersistentModelIndex>& nodes = watched_[path];
    if (nodes.contains(QPersistentModelIndex(index))) return;
    nodes << QPersistentModelIndex(index);
    // A folder that cannot be watched (unreadable, or the system's limit reached) is still listed again
    // whenever it is expanded.
    if (nodes.size() == 1) watcher_->addPath(path);
}

void TFolderTree::unwatch(const QModelIndex& index) {
    const QString path = model_->pathOf(index);
    auto it = watched_.find(path);
    if (it == watched_.end()) return;
    it->removeAll(QPersistentModelIndex(index));
    if (!it->isEmpty()) return;
    watched_.erase(it);
    watcher_->removePath(path);
}

void TFolderTree::dropGoneWatches() {
    for (auto it = watched_.begin(); it != watched_.end();) {
        it->removeIf([](const QPersistentModelIndex& i) { return !i.isValid(); });
        if (it->isEmpty()) {
            watcher_->removePath(it.key());
            it = watched_.erase(it);
        } else {
            ++it;
        }
    }
}

QModelIndex TFolderTree::anchorRow() const {
    // The row the user is about to click, else the selected one if it is in sight, else the top row.
    const QPoint pointer = viewport()->mapFromGlobal(QCursor::pos());
    if (viewport()->rect().contains(pointer)) {
        const QModelIndex under = indexAt(pointer);
        if (under.isValid()) return under;
    }
    const QModelIndex current = currentIndex();
    if (current.isValid() && viewport()->rect().intersects(visualRect(current))) return current;
    return indexAt(QPoint(1, 1));
}

void TFolderTree::relist(const QModelIndex& index) {
    // Rows that come or go above the anchor would move every row below them under a pointer about to
    // click: the view scrolls by as much, so the anchor stays where it is on screen. Should the anchor go
    // itself, a neighbour stays in place instead.
    const QModelIndex primary = anchorRow();
    struct Anchor {
        QPersistentModelIndex row;
        int top;
    };
    QList<Anchor> anchors;
    for (const QModelIndex& a : {primary, indexBelow(primary), indexAbove(primary)})
        if (a.isValid()) anchors.append({QPersistentModelIndex(a), visualRect(a).top()});

    relisting_ = true;
    if (model_->relist(index, currentIndex())) scheduleDelayedItemsLayout();
    relisting_ = false;
    executeDelayedItemsLayout();

    for (const Anchor& a : anchors) {
        if (!a.row.isValid()) continue;
        const int shift = visualRect(a.row).top() - a.top;
        // The scroll bar counts rows unless the view scrolls by pixels.
        const int step =
            verticalScrollMode() == ScrollPerPixel ? shift : shift / std::max(1, visualRect(a.row).height());
        verticalScrollBar()->setValue(verticalScrollBar()->value() + step);
        break;
    }
    if (pathChangeHeld_) {
        pathChangeHeld_ = false;
        emit currentPathChanged(currentPath());
    }
}

void TFolderTree::onFoldersVanishing(const QModelIndex& parent, int first, int last) {
    // The folder shown is gone: its nearest folder still there is shown instead, not a neighbour.
    for (QModelIndex i = currentIndex(); i.isValid(); i = i.parent()) {
        if (i.parent() != parent || i.row() < first || i.row() > last) continue;
        QModelIndex up = parent;
        while (up.parent().isValid() && model_->kindOf(up) != TFolderModel::Kind::Computer &&
               !QFileInfo(model_->pathOf(up)).isDir())
            up = up.parent();
        setCurrentIndex(up);
        return;
    }
}

void TFolderTree::folderChanged(const QString& path) {
    const QList<QPersistentModelIndex> nodes = watched_.value(path);
    for (const QPersistentModelIndex& node : nodes) {
        if (!node.isValid() || !model_->isListed(node)) continue;
        relist(node);
    }
    // A folder deleted and made again under the same name needs a new watch.
    if (watched_.contains(path) && !watcher_->directories().contains(path) && QFileInfo(path).isDir())
        watcher_->addPath(path);
}

QStringList TFolderTree::watchedFolders() const {
    return watcher_->directories();
}

void TFolderTree::refreshCurrent() {
    const QModelIndex current = currentIndex();
    if (current.isValid() && model_->isListed(current)) relist(current);
}

bool TFolderTree::selectPath(const QString& path) {
    const QString target = folders::normalizedFolder(path);
    if (target.isEmpty() || !QFileInfo(target).isDir()) return false;
    QModelIndex node = model_->baseFor(target);
    if (!node.isValid()) return false;

    const QString base = model_->pathOf(node);
    const QStringList names = target.mid(base.size()).split(u'/', Qt::SkipEmptyParts);
    for (const QString& name : names) {
        QModelIndex child = model_->childNamed(node, name);
        if (!child.isValid()) {
            // Asked for by name: shown even when hidden.
            if (name.startsWith(QLatin1Char('.'))) model_->showHidden(target);
            relist(node);
            child = model_->childNamed(node, name);
        }
        if (!child.isValid()) return false; // unreadable on the way
        node = child;
    }

    quiet_ = true;
    for (QModelIndex up = node.parent(); up.isValid(); up = up.parent())
        expand(up);
    quiet_ = false;
    setCurrentIndex(node);
    scrollTo(node);
    scrollPending_ = true;
    return true;
}

void TFolderTree::updateGeometries() {
    QTreeView::updateGeometries();
    if (!scrollPending_ || !isVisible()) return;
    scrollPending_ = false;
    if (currentIndex().isValid()) scrollTo(currentIndex());
}

void TFolderTree::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid()) setCurrentIndex(index);
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}
