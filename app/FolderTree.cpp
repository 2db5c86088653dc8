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
#include <QTimer>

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
    sinceStart_.start();
    clock_ = [this] { return sinceStart_.elapsed(); };
    relistTimer_ = new QTimer(this);
    relistTimer_->setSingleShot(true);
    connect(relistTimer_, &QTimer::timeout, this, &TFolderTree::relistChanged);
    // Nodes of vanished folders go with their watches.
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &TFolderTree::dropGoneWatches);
    connect(model_, &TFolderModel::foldersVanishing, this, &TFolderTree::onFoldersVanishing);
    // However it came to be read again (opened, a change of its parent), a folder's own change is seen then.
    connect(model_, &TFolderModel::folderListed, this,
            [this](const QString& path) { changed_.remove(path); });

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
    // Open folders below it that changed while it was closed come into sight again.
    if (!changed_.isEmpty()) relistChanged();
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
    // A folder deleted and made again under the same name needs a new watch.
    if (watched_.contains(path) && !watcher_->directories().contains(path) && QFileInfo(path).isDir())
        watcher_->addPath(path);
    changed_.insert(path);
    relistChanged();
}

bool TFolderTree::inSight(const QModelIndex& index) const {
    for (QModelIndex i = index; i.isValid(); i = i.parent())
        if (!isExpanded(i)) return false;
    return true;
}

void TFolderTree::relistChanged() {
    const qint64 now = clock_();
    for (auto it = lastRelist_.begin(); it != lastRelist_.end();)
        it = now - *it >= kRelistGapMs ? lastRelist_.erase(it) : std::next(it);
    QList<QPersistentModelIndex> due;
    qint64 wait = -1;
    for (auto it = changed_.begin(); it != changed_.end();) {
        const auto nodes = watched_.constFind(*it);
        if (nodes == watched_.constEnd()) {
            // Closed since: it is listed when it is opened again.
            it = changed_.erase(it);
            continue;
        }
        QList<QPersistentModelIndex> shown;
        for (const QPersistentModelIndex& node : *nodes)
            if (node.isValid() && model_->isListed(node) && inSight(node)) shown << node;
        if (shown.isEmpty()) { // in a closed branch: waits for it to open
            ++it;
            continue;
        }
        if (const auto last = lastRelist_.constFind(*it); last != lastRelist_.constEnd()) {
            const qint64 left = *last + kRelistGapMs - now;
            wait = wait < 0 ? left : std::min(wait, left);
            ++it;
            continue;
        }
        lastRelist_.insert(*it, now);
        due << shown;
        it = changed_.erase(it);
    }
    // Listed after the bookkeeping: a listing changes the model, and with it the watches.
    for (const QPersistentModelIndex& node : due)
        if (node.isValid()) relist(node);
    if (wait >= 0 && (!relistTimer_->isActive() || relistTimer_->remainingTime() > wait))
        relistTimer_->start(int(wait));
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

void TFolderTree::scrollTo(const QModelIndex& index, ScrollHint hint) {
    QScrollBar* bar = horizontalScrollBar();
    const int before = bar->value();
    // Qt's own opens the branches down to the row, which lists them again: the row may be gone after it.
    const QPersistentModelIndex row(index);
    QTreeView::scrollTo(index, hint);
    if (!row.isValid() || horizontalScrollMode() != ScrollPerPixel) return;
    // From where the user had it: a row already in sight does not move the view sideways.
    bar->setValue(before);
    const QRect place = visualRect(row);
    if (place.isEmpty()) return;
    const int left = place.left() + bar->value() - indentation(); // its expander
    const int right = place.left() + bar->value() + sizeHintForIndex(row).width();
    int value = bar->value();
    if (right - value > viewport()->width()) value = right - viewport()->width();
    if (left < value) value = std::max(0, left); // a text wider than the view shows its start
    bar->setValue(value);
}

void TFolderTree::updateGeometries() {
    QTreeView::updateGeometries();
    if (!scrollPending_ || !isVisible()) return;
    scrollPending_ = false;
    // Not into a branch the user has closed meanwhile (scrolling to a row opens the branches on its way).
    if (!currentIndex().isValid() || !inSight(currentIndex().parent())) return;
    // Sideways only as far as the row needs in the view's final width, not as far as it did in a first,
    // narrower one.
    horizontalScrollBar()->setValue(0);
    scrollTo(currentIndex());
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
