/*
 * Drives a shown folder tree over real folders on disk and checks what a user would notice: the
 * rows, their expanders, the selection, the scroll position and the path that is reported. Tests
 * act through selectPath, expand and collapse, then read the model behind the tree. Changes made
 * on disk reach the tree only while events are processed, so tests that depend on them wait for
 * the rows to appear or go. Where a refusal or the number of listings matters, the model's lister
 * or the tree's clock is replaced. The tree belongs to the fixture and therefore outlives whatever
 * a test body creates.
 */
#include "app/FolderListing.h"
#include "app/FolderTree.h"

#include "support/TestSupport.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProxyStyle>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

// Readable failure messages.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Keeps the model's row order, so comparing the result with a list checks the sorting as well as
// the content.
QStringList childNames(const TFolderModel* model, const QModelIndex& parent) {
    QStringList names;
    for (int r = 0; r < model->rowCount(parent); ++r)
        names << model->index(r, 0, parent).data().toString();
    return names;
}

// Gives an invalid index when no row has that text. Qt reads an invalid parent as the top level of
// the model, so a miss that is passed on as a parent would ask about the computer's row instead.
QModelIndex childByName(const TFolderModel* model, const QModelIndex& parent, const QString& name) {
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex i = model->index(r, 0, parent);
        if (i.data().toString() == name) return i;
    }
    return {};
}

// Kind of the computer's child that the node hangs below.
TFolderModel::Kind baseKind(const TFolderModel* model, QModelIndex index) {
    // Climbs until the parent is the computer: for home/one/two it stops at the home node. The
    // computer itself has no parent, so it yields its own kind.
    while (index.parent().isValid() && index.parent() != model->computerIndex())
        index = index.parent();
    return model->kindOf(index);
}

// A folder tree under the (temporary) home folder.
struct HomeFolder {
    // Qt replaces the XXXXXX with a unique name and deletes the folder with its content when the
    // object goes, so tests do not see each other's folders.
    QTemporaryDir dir{QDir::homePath() + "/tree-XXXXXX"};
    QString path(const QString& rel = {}) const {
        return rel.isEmpty() ? dir.path() : dir.path() + "/" + rel;
    }
    // Makes the missing folders on the way too, and succeeds when the folder is already there.
    // ASSERT_TRUE needs a void function and leaves only mk: the test is marked as failed but its
    // body runs on.
    void mk(const QString& rel) const { ASSERT_TRUE(QDir().mkpath(path(rel))); }
};

// Notes the expanders the tree draws, so a test can see which rows offer one.
class ExpanderRecorder : public QProxyStyle {
public:
    // Drawing is const in QStyle, which is why the list it fills is mutable.
    void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p,
                       const QWidget* w) const override {
        // Qt asks for the branch primitive for rows without children too; State_Children marks
        // those that get an expander. The call is passed on afterwards, so the drawing itself is
        // unchanged.
        if (pe == PE_IndicatorBranch && (opt->state & State_Children)) expanders << opt->rect;
        QProxyStyle::drawPrimitive(pe, opt, p, w);
    }
    mutable QList<QRect> expanders;
};

// Whether the row of `index` is drawn with an expander (the branch area left of its text).
bool drawsExpander(TFolderTree& tree, ExpanderRecorder& style, const QModelIndex& index) {
    // Rectangles from an earlier paint would count for rows that have lost their expander since.
    // repaint() draws before it returns, whereas update() would leave the list empty here.
    style.expanders.clear();
    tree.viewport()->repaint();
    const QRect row = tree.visualRect(index);
    // The rectangle must cover the middle of the row and end before its text. QRect::right() is
    // the last pixel inside, so a branch from 0 with width 19 ends at 18, left of a text starting
    // at 19.
    for (const QRect& r : style.expanders)
        if (r.top() <= row.center().y() && r.bottom() >= row.center().y() && r.right() <= row.left())
            return true;
    return false;
}

// Gives each test a fresh tree, already on screen.
class FolderTreeTest : public ::testing::Test {
protected:
    // Row rectangles, scroll ranges and painting are checked against this size, so the window has
    // to be exposed before a test body starts.
    void SetUp() override {
        tree.resize(300, 400);
        tree.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    }
    TFolderModel* model() const { return tree.folderModel(); }
    QModelIndex current() const { return tree.currentIndex(); }
    // The folder selected and expanded, as a user opens it; invalid when it cannot be shown.
    QModelIndex opened(const HomeFolder& f) {
        if (!tree.selectPath(f.path())) return {};
        // selectPath opens the folders above the target but leaves the target closed; expanding it
        // lists its children and puts it under watch.
        tree.expand(current());
        return current();
    }

    TFolderTree tree;
};

} // namespace

// The start state, before anything is selected: one computer row, with home first, the file system
// root second and the volumes after them.
TEST_F(FolderTreeTest, StartsOnTheComputerWithHomeRootAndVolumes) {
    EXPECT_EQ(tree.objectName(), "tvDriTree");
    EXPECT_EQ(tree.indentation(), 19);
    EXPECT_FALSE(tree.rootIsDecorated());
    EXPECT_EQ(tree.rootText(), "计算机");
    EXPECT_EQ(tree.currentPath(), "计算机");

    ASSERT_EQ(model()->rowCount(), 1);
    const QModelIndex computer = model()->computerIndex();
    EXPECT_EQ(computer.data().toString(), "计算机");
    EXPECT_TRUE(tree.isExpanded(computer));
    EXPECT_FALSE(computer.data(Qt::DecorationRole).value<QIcon>().isNull());

    const QString home = folders::normalizedFolder(QDir::homePath());
    // Only two children are certain, as the number of volumes depends on the machine.
    ASSERT_GE(model()->rowCount(computer), 2);
    const QModelIndex homeNode = model()->index(0, 0, computer);
    const QModelIndex rootNode = model()->index(1, 0, computer);
    EXPECT_EQ(homeNode.data().toString(), "主文件夹");
    EXPECT_EQ(model()->pathOf(homeNode), home);
    EXPECT_EQ(model()->pathOf(rootNode), "/");
    QStringList paths;
    for (int r = 0; r < model()->rowCount(computer); ++r) {
        const QModelIndex i = model()->index(r, 0, computer);
        paths << model()->pathOf(i);
        // Starting must not read the folders, which could be slow on a volume such as a network
        // share.
        EXPECT_FALSE(model()->isListed(i)) << "listed before being expanded: " << paths.back().toStdString();
        EXPECT_FALSE(i.data(Qt::DecorationRole).value<QIcon>().isNull());
    }
    // removeDuplicates returns how many entries it dropped, so 0 means that no path is offered
    // twice, for example as both home and a volume.
    EXPECT_EQ(paths.removeDuplicates(), 0);
}

TEST_F(FolderTreeTest, ExpandingListsSortedVisibleFoldersOnly) {
    HomeFolder f;
    for (const char* rel : {"b", "A", ".hidden/inner", "c10/deeper", "c2"})
        f.mk(rel);
    QFile(f.path("picture.jpg")).open(QIODevice::WriteOnly);

    ASSERT_TRUE(tree.selectPath(f.path()));
    const QModelIndex base = current();
    EXPECT_FALSE(tree.isExpanded(base));
    tree.expand(base);
    EXPECT_TRUE(model()->isListed(base));
    // The picture and ".hidden" are left out, and "c2" stands before "c10" because the digits
    // compare as numbers.
    EXPECT_EQ(childNames(model(), base), QStringList({"A", "b", "c2", "c10"}));

    // Children stay unlisted until expanded, and offer an expander until then.
    const QModelIndex c10 = childByName(model(), base, "c10");
    const QModelIndex a = childByName(model(), base, "A");
    EXPECT_FALSE(model()->isListed(c10));
    // "A" is empty on disk, but the model cannot know that before listing it, so it claims
    // children until tried.
    EXPECT_TRUE(model()->hasChildren(a));
    tree.expand(a);
    EXPECT_EQ(model()->rowCount(a), 0);
    EXPECT_FALSE(model()->hasChildren(a)); // an empty folder loses its expander
    tree.expand(c10);
    EXPECT_EQ(childNames(model(), c10), QStringList({"deeper"}));
}

// Follows one selection through several levels that have not been listed yet.
TEST_F(FolderTreeTest, SelectPathExpandsSelectsAndReportsTheFolder) {
    HomeFolder f;
    f.mk("one/two/three");
    QSignalSpy spy(&tree, &TFolderTree::currentPathChanged);
    const QString target = f.path("one/two/three");

    // The trailing slash must not keep the path from matching, nor show up in the path reported.
    ASSERT_TRUE(tree.selectPath(target + "/"));
    EXPECT_EQ(tree.currentPath(), target);
    // Three levels below the base are walked, yet only the final folder is announced; listeners
    // must not react to the stops on the way.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), target);
    EXPECT_EQ(baseKind(model(), current()), TFolderModel::Kind::Home);
    // Goes up to and including the computer; a single closed ancestor would hide the selected row.
    for (QModelIndex up = current().parent(); up.isValid(); up = up.parent())
        EXPECT_TRUE(tree.isExpanded(up));
    EXPECT_TRUE(tree.viewport()->rect().intersects(tree.visualRect(current())));

    // Selecting the computer again reports its text.
    tree.setCurrentIndex(model()->computerIndex());
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toString(), "计算机");
}

TEST_F(FolderTreeTest, SelectPathOutsideHomeGoesThroughTheFileSystemRoot) {
    QTemporaryDir outside; // in the system temporary folder, beside the test's home
    ASSERT_TRUE(outside.isValid());
    // Guards the premise: with a temporary folder inside home, the path would go through the home
    // node and the test would show nothing.
    ASSERT_FALSE(folders::isInside(outside.path(), QDir::homePath()));
    ASSERT_TRUE(QDir().mkpath(outside.path() + "/x/y"));
    QSignalSpy spy(&tree, &TFolderTree::currentPathChanged);

    ASSERT_TRUE(tree.selectPath(outside.path() + "/x/y"));
    const QString expected = folders::normalizedFolder(outside.path() + "/x/y");
    EXPECT_EQ(tree.currentPath(), expected);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), expected);
    // Only Home is ruled out, because the node it does hang below depends on what is mounted.
    EXPECT_NE(baseKind(model(), current()), TFolderModel::Kind::Home);

    ASSERT_TRUE(tree.selectPath("/"));
    EXPECT_EQ(tree.currentPath(), "/");
    EXPECT_EQ(model()->kindOf(current()), TFolderModel::Kind::FileSystem);
}

TEST_F(FolderTreeTest, SelectPathRefusesMissingFilesAndShowsAHiddenFolderOnlyWhenAskedFor) {
    HomeFolder f;
    f.mk(".secret/inside");
    f.mk(".other");
    f.mk("plain");
    QFile(f.path("file.jpg")).open(QIODevice::WriteOnly);
    QSignalSpy spy(&tree, &TFolderTree::currentPathChanged);
    // A missing folder, a plain file and an empty path are each refused without moving the
    // selection or sending a signal, as the checks after the loop show.
    for (const QString& path : {f.path("missing"), f.path("file.jpg"), QString()}) {
        EXPECT_FALSE(tree.selectPath(path)) << path.toStdString();
    }
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(tree.currentPath(), "计算机");
    // Asked for by name (a start with that folder): it and the hidden folder on the way are shown, no other.
    ASSERT_TRUE(tree.selectPath(f.path(".secret/inside")));
    EXPECT_EQ(tree.currentPath(), f.path(".secret/inside"));
    // Two parents up from "inside" is the base folder. ".other" was not asked for and stays
    // hidden.
    EXPECT_EQ(childNames(model(), current().parent().parent()), QStringList({".secret", "plain"}));
}

TEST_F(FolderTreeTest, SelectPathFindsAFolderMadeAfterItsParentWasListed) {
    HomeFolder f;
    f.mk("old");
    ASSERT_TRUE(tree.selectPath(f.path("old")));
    f.mk("new");
    // The parent was listed before "new" existed, and no events are processed between making it
    // and this call. selectPath therefore has to look at the disk again instead of trusting the
    // rows it has.
    ASSERT_TRUE(tree.selectPath(f.path("new")));
    EXPECT_EQ(tree.currentPath(), f.path("new"));
    EXPECT_EQ(childNames(model(), current().parent()), QStringList({"new", "old"}));
}

TEST_F(FolderTreeTest, VanishedFolderShowsNoChildren) {
    HomeFolder f;
    f.mk("gone/sub");
    ASSERT_TRUE(tree.selectPath(f.path()));
    tree.expand(current());
    const QModelIndex gone = childByName(model(), current(), "gone");
    ASSERT_TRUE(gone.isValid());
    ASSERT_TRUE(QDir(f.path("gone")).removeRecursively());

    // The row is still there because the tree has not heard of the deletion. Expanding it reads a
    // folder that no longer exists, which must end like an empty one.
    tree.expand(gone);
    EXPECT_EQ(model()->rowCount(gone), 0);
    EXPECT_FALSE(model()->hasChildren(gone));
}

TEST_F(FolderTreeTest, ExpandingAgainShowsChangesAndAVanishedSelectionGivesWayToItsParent) {
    HomeFolder f;
    for (const char* rel : {"keep", "drop", "chosen"})
        f.mk(rel);
    ASSERT_TRUE(tree.selectPath(f.path("chosen")));
    // The plain index stays usable because rows change only below this folder, not beside it.
    const QModelIndex base = current().parent();
    ASSERT_TRUE(QDir(f.path("drop")).removeRecursively());
    ASSERT_TRUE(QDir(f.path("chosen")).removeRecursively());
    f.mk("added");
    QSignalSpy spy(&tree, &TFolderTree::currentPathChanged);

    // Closing and opening lists the folder again on the spot, so this test needs no wait for a
    // change notice.
    tree.collapse(base);
    tree.expand(base);
    // The parent is shown, not the neighbour that took the vanished row, and told once.
    EXPECT_EQ(childNames(model(), base), QStringList({"added", "keep"}));
    EXPECT_EQ(tree.currentPath(), f.path());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), f.path());
}

TEST_F(FolderTreeTest, ASelectedFolderRemovedElsewhereGoesAndItsNearestFolderLeftIsShown) {
    HomeFolder f;
    f.mk("a/b/c");
    f.mk("other");
    const QModelIndex base = opened(f);
    ASSERT_TRUE(base.isValid());

    // An empty folder removed with rmdir while it is the one shown.
    ASSERT_TRUE(tree.selectPath(f.path("other")));
    QSignalSpy spy(&tree, &TFolderTree::currentPathChanged);
    ASSERT_EQ(::rmdir(QFile::encodeName(f.path("other")).constData()), 0);
    // The notice comes through the event loop, so the condition is polled while events run, for
    // ten seconds at most.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !childNames(model(), base).contains("other"); }, 10000));
    EXPECT_EQ(tree.currentPath(), f.path());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), f.path());

    // A whole branch removed below the selection's grandparent: no folder that is gone is shown on the way.
    ASSERT_TRUE(tree.selectPath(f.path("a/b/c")));
    spy.clear();
    // The folders vanish from the innermost outwards, so the selection may step up more than once.
    // The test fixes no number of signals, only that each path told still exists and that the last
    // one is the base.
    ASSERT_TRUE(QDir(f.path("a")).removeRecursively());
    ASSERT_TRUE(testsupport::waitUntil([&] { return model()->rowCount(base) == 0; }, 10000));
    EXPECT_EQ(tree.currentPath(), f.path());
    for (const QList<QVariant>& told : spy)
        EXPECT_TRUE(QFileInfo(told.at(0).toString()).isDir()) << told.at(0).toString().toStdString();
    // Has to stop the test here, since last() on an empty list is undefined.
    ASSERT_FALSE(spy.isEmpty());
    EXPECT_EQ(spy.last().at(0).toString(), f.path());
}

// Rows inserted or removed above the view would normally shift everything below them. The tree has
// to correct its scroll position so that the row under the pointer, or else the selected one,
// keeps its place on screen.
TEST_F(FolderTreeTest, FoldersComingAndGoingAboveKeepTheRowUnderThePointerAndTheSelectionInPlace) {
    HomeFolder f;
    for (int i = 0; i < 40; ++i)
        f.mk(QString("m%1").arg(i, 2, 10, QChar('0')));
    const QModelIndex base = opened(f);
    ASSERT_TRUE(base.isValid());
    // Persistent, because rows are about to come and go above it: a plain index would keep the old
    // row number.
    const QPersistentModelIndex target = childByName(model(), base, "m25");
    ASSERT_TRUE(target.isValid());
    tree.scrollTo(target, QAbstractItemView::PositionAtCenter);
    const QRect before = tree.visualRect(target);
    ASSERT_TRUE(tree.viewport()->rect().contains(before));
    // With the view at the very top there would be no hidden rows above to make up for.
    ASSERT_GT(tree.verticalScrollBar()->value(), 0);
    const QPoint pointer = before.center();
    QCursor::setPos(tree.viewport()->mapToGlobal(pointer));
    // Some platforms ignore setPos; without the pointer over the row, the checks below would test
    // something else.
    ASSERT_EQ(tree.viewport()->mapFromGlobal(QCursor::pos()), pointer);

    // Above the row in sight, above the top row, then gone again.
    for (const char* rel : {"b0", "b1", "b2", "a0", "a1"})
        f.mk(rel);
    // 40 folders plus 5 new ones, all of which sort before "m25".
    ASSERT_TRUE(testsupport::waitUntil([&] { return model()->rowCount(base) == 45; }, 10000));
    EXPECT_EQ(tree.indexAt(pointer), QModelIndex(target));
    EXPECT_EQ(tree.visualRect(target), before);
    for (const char* rel : {"b0", "a0", "a1", "m03"})
        ASSERT_EQ(::rmdir(QFile::encodeName(f.path(rel)).constData()), 0);
    // 45 less the 4 removed; "m03" is one of the original rows, the other three were added above.
    ASSERT_TRUE(testsupport::waitUntil([&] { return model()->rowCount(base) == 41; }, 10000));
    EXPECT_EQ(tree.indexAt(pointer), QModelIndex(target));
    EXPECT_EQ(tree.visualRect(target), before);
    // The row under the pointer goes itself: the one below it moves into its place, nothing else moves.
    const QPersistentModelIndex next = childByName(model(), base, "m26");
    const QRect nextBefore = tree.visualRect(next);
    ASSERT_EQ(::rmdir(QFile::encodeName(f.path("m25")).constData()), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return model()->rowCount(base) == 40; }, 10000));
    EXPECT_EQ(tree.visualRect(next), nextBefore);

    // The pointer away from the tree: the selected row stays where it is.
    QCursor::setPos(tree.mapToGlobal(QPoint(-50, -50)));
    // With the pointer outside, "m30" becomes the row to hold. "c0" and "c1" sort above it, so
    // they would push it down by two rows if nothing made up for them.
    tree.setCurrentIndex(childByName(model(), base, "m30"));
    const QPersistentModelIndex chosen = current();
    const QRect chosenBefore = tree.visualRect(chosen);
    ASSERT_TRUE(tree.viewport()->rect().contains(chosenBefore));
    f.mk("c0");
    f.mk("c1");
    ASSERT_TRUE(testsupport::waitUntil([&] { return model()->rowCount(base) == 42; }, 10000));
    EXPECT_EQ(current(), QModelIndex(chosen));
    EXPECT_EQ(tree.visualRect(chosen), chosenBefore);
    // Rows added below it move nothing.
    f.mk("z0");
    ASSERT_TRUE(testsupport::waitUntil([&] { return model()->rowCount(base) == 43; }, 10000));
    EXPECT_EQ(tree.visualRect(chosen), chosenBefore);
}

TEST_F(FolderTreeTest, UnreadableFolderDoesNoHarm) {
    HomeFolder f;
    f.mk("locked/inner");
    ASSERT_TRUE(tree.selectPath(f.path()));
    tree.expand(current());
    const QModelIndex locked = childByName(model(), current(), "locked");
    ASSERT_EQ(chmod(QFile::encodeName(f.path("locked")).constData(), 0), 0);

    tree.expand(locked);
    // Root can read a folder whatever its mode bits say, so the refusal can only be checked for
    // other users.
    if (geteuid() != 0) {
        EXPECT_EQ(model()->rowCount(locked), 0);
        EXPECT_FALSE(tree.selectPath(f.path("locked/inner")));
    }
    // Gives the rights back so that the temporary folder can be deleted with its content.
    chmod(QFile::encodeName(f.path("locked")).constData(), 0700);
}

TEST_F(FolderTreeTest, LinkedFoldersOpenOneLevelAtATime) {
    HomeFolder f;
    f.mk("real/sub");
    // The link leads back to the base folder, so the tree below it has no end. Listing has to stay
    // with the folders asked for, never a whole branch.
    ASSERT_TRUE(QFile::link(f.path(), f.path("real/sub/loop")));
    ASSERT_TRUE(tree.selectPath(f.path("real/sub/loop/real/sub/loop/real")));
    // The path stays as it was asked for. With its links resolved it would be just "real", and the
    // selection would jump to another row.
    EXPECT_EQ(tree.currentPath(), f.path("real/sub/loop/real/sub/loop/real"));
    EXPECT_FALSE(model()->isListed(current()));
}

TEST_F(FolderTreeTest, RightClickSelectsTheNodeUnderTheMouse) {
    HomeFolder f;
    f.mk("left");
    f.mk("right");
    ASSERT_TRUE(tree.selectPath(f.path("left")));
    const QModelIndex right = childByName(model(), current().parent(), "right");
    ASSERT_TRUE(right.isValid());
    QSignalSpy spy(&tree, &TFolderTree::currentPathChanged);

    // Qt's own item views do not all agree on right clicks, so the test pins it down: "left" is
    // selected before, "right" after, with one signal.
    QTest::mouseClick(tree.viewport(), Qt::RightButton, {}, tree.visualRect(right).center());
    EXPECT_EQ(tree.currentPath(), f.path("right"));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), f.path("right"));
}

TEST_F(FolderTreeTest, ThousandsOfSubFoldersAreAllListed) {
    HomeFolder f;
    // Enough rows to expose a listing that stops early or is cut into portions.
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(mkdir(QFile::encodeName(f.path(QString("d%1").arg(i))).constData(), 0700), 0);
    ASSERT_TRUE(tree.selectPath(f.path()));
    tree.expand(current());
    ASSERT_EQ(model()->rowCount(current()), 3000);
    // Spot checks seven rows, from 0 to 2994. Row i holds "d" plus i only in natural order; sorted
    // as plain text, "d10" would come before "d2".
    for (int i = 0; i < 3000; i += 499)
        EXPECT_EQ(model()->index(i, 0, current()).data().toString(), QString("d%1").arg(i));
    ASSERT_TRUE(tree.selectPath(f.path("d2999")));
    EXPECT_TRUE(tree.viewport()->rect().intersects(tree.visualRect(current())));
}

TEST_F(FolderTreeTest, FoldersMadeOrDeletedInOpenFoldersComeAndGo) {
    HomeFolder f;
    f.mk("a");
    f.mk("b");
    const QModelIndex base = opened(f);
    ASSERT_TRUE(base.isValid());
    ASSERT_EQ(childNames(model(), base), QStringList({"a", "b"}));
    // An open folder is watched without any selection in it; this is what makes the changes below
    // arrive.
    EXPECT_TRUE(tree.watchedFolders().contains(f.path()));

    f.mk("c");
    ASSERT_TRUE(testsupport::waitUntil([&] { return childNames(model(), base).contains("c"); }, 10000));
    ASSERT_TRUE(QDir(f.path("a")).removeRecursively());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !childNames(model(), base).contains("a"); }, 10000));
    EXPECT_EQ(childNames(model(), base), QStringList({"b", "c"}));

    // One level down too, while that folder is open; a folder closed again is no longer watched.
    const QModelIndex b = childByName(model(), base, "b");
    tree.expand(b);
    // "b" is empty and has lost its expander, but it still counts as open and stays watched, or
    // "inner" would never appear.
    EXPECT_FALSE(model()->hasChildren(b));
    f.mk("b/inner");
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return childNames(model(), b) == QStringList{"inner"}; }, 10000));
    tree.collapse(b);
    // Closing ends the watch of this folder only; its parent is still open and keeps its own.
    EXPECT_FALSE(tree.watchedFolders().contains(f.path("b")));
    EXPECT_TRUE(tree.watchedFolders().contains(f.path()));

    // The selected folder stays chosen while its parent changes around it.
    ASSERT_TRUE(tree.selectPath(f.path("c")));
    f.mk("d");
    ASSERT_TRUE(testsupport::waitUntil([&] { return childNames(model(), base).contains("d"); }, 10000));
    EXPECT_EQ(tree.currentPath(), f.path("c"));
}

TEST_F(FolderTreeTest, AnOpenFolderDeletedWithItsParentLeavesNoWatchBehind) {
    HomeFolder f;
    f.mk("outer/inner/deep");
    const QModelIndex base = opened(f);
    ASSERT_TRUE(base.isValid());
    const QModelIndex outer = childByName(model(), base, "outer");
    tree.expand(outer);
    tree.expand(childByName(model(), outer, "inner"));
    // Both levels have to be watched before the deletion for the checks afterwards to mean
    // anything.
    ASSERT_TRUE(tree.watchedFolders().contains(f.path("outer/inner")));

    ASSERT_TRUE(QDir(f.path("outer")).removeRecursively());
    ASSERT_TRUE(testsupport::waitUntil([&] { return model()->rowCount(base) == 0; }, 10000));
    EXPECT_FALSE(tree.watchedFolders().contains(f.path("outer")));
    // The inner folder never gets a collapse of its own; its watch has to go along with the branch
    // that held it.
    EXPECT_FALSE(tree.watchedFolders().contains(f.path("outer/inner")));
    // Made again, it is shown again.
    f.mk("outer");
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return childNames(model(), base) == QStringList{"outer"}; }, 10000));
}

TEST_F(FolderTreeTest, AnUnreadableFolderShowsNoExpanderOnceTried) {
    HomeFolder f;
    f.mk("locked/inner");
    f.mk("open/inner");
    // Running as root every folder can be read, so the listing is told which one cannot.
    QString unreadable = f.path("locked");
    // Holds the string by reference, so clearing it later makes the same lister let the folder
    // through. The folder on disk stays readable throughout.
    model()->setLister([&unreadable](const QString& dir, bool* ok) {
        if (dir == unreadable) {
            *ok = false;
            return QStringList();
        }
        return folders::listSubFolders(dir, ok);
    });
    ExpanderRecorder style;
    tree.setStyle(&style);
    const QModelIndex base = opened(f);
    ASSERT_TRUE(base.isValid());
    const QModelIndex locked = childByName(model(), base, "locked");
    const QModelIndex open = childByName(model(), base, "open");
    EXPECT_TRUE(drawsExpander(tree, style, locked)); // not tried yet
    EXPECT_TRUE(drawsExpander(tree, style, open));

    tree.expand(locked);
    // Kept apart from an empty folder: both have no rows and no expander, but only this one is
    // marked unreadable.
    EXPECT_TRUE(model()->isUnreadable(locked));
    EXPECT_FALSE(model()->hasChildren(locked));
    EXPECT_FALSE(drawsExpander(tree, style, locked));

    // Listing the parent again (a sibling made meanwhile) does not bring the expander back.
    f.mk("sibling");
    ASSERT_TRUE(testsupport::waitUntil([&] { return childNames(model(), base).contains("sibling"); }, 10000));
    EXPECT_FALSE(model()->hasChildren(locked));
    EXPECT_FALSE(drawsExpander(tree, style, locked));
    EXPECT_TRUE(drawsExpander(tree, style, open));

    // Once it can be read, the next listing of its parent offers it again.
    unreadable.clear();
    f.mk("another");
    ASSERT_TRUE(testsupport::waitUntil([&] { return childNames(model(), base).contains("another"); }, 10000));
    EXPECT_TRUE(model()->hasChildren(locked));
    tree.expand(locked);
    EXPECT_EQ(childNames(model(), locked), QStringList{"inner"});
    // The style is a local object and setStyle does not take ownership, so the tree, which lives
    // longer, has to let go of it first.
    tree.setStyle(nullptr);
}

TEST_F(FolderTreeTest, ChangesAreListedAtMostOnceASecondAndOnlyWhileTheFolderIsInSight) {
    HomeFolder f;
    f.mk("a/b");
    // Counts the listings of each folder by its path, as the rows alone do not show how often the
    // disk was read.
    QHash<QString, int> listings;
    model()->setLister([&](const QString& dir, bool* ok) {
        ++listings[dir];
        return folders::listSubFolders(dir, ok);
    });
    qint64 now = 0;
    // Time stands still until the test moves it, so the burst falls within one second however slow
    // the machine is.
    tree.setClock([&] { return now; });
    const QModelIndex base = opened(f);
    ASSERT_TRUE(base.isValid());
    const int before = listings.value(f.path());

    // A burst of changes within one second: the first is listed at once, the rest wait for the second to
    // pass and are then listed together.
    for (int i = 0; i < 12; ++i) {
        f.mk(QString("n%1").arg(i, 2, 10, QChar('0')));
        // Delivers each change by itself; without this, several could reach the tree as one notice
        // and hide extra listings.
        ASSERT_TRUE(testsupport::drainEvents());
    }
    // The clock is still at 0: "n00" caused one listing, and the eleven folders after it are
    // waiting.
    EXPECT_EQ(listings.value(f.path()), before + 1);
    EXPECT_TRUE(childNames(model(), base).contains("n00"));
    now += TFolderTree::kRelistGapMs;
    ASSERT_TRUE(testsupport::waitUntil([&] { return childNames(model(), base).contains("n11"); }, 10000));
    // Gives a surplus listing the chance to happen before they are counted.
    ASSERT_TRUE(testsupport::drainEvents());
    // Twelve changes, two listings.
    EXPECT_EQ(listings.value(f.path()), before + 2);

    // An open folder in a closed branch is not listed while out of sight, however often it changes; it is
    // when the branch opens again.
    const QModelIndex a = childByName(model(), base, "a");
    tree.expand(a);
    const QModelIndex b = childByName(model(), a, "b");
    tree.expand(b);
    tree.collapse(a);
    // Closing "a" does not close "b" inside it, so "b" is still watched and its changes are
    // noticed though not listed.
    ASSERT_TRUE(tree.watchedFolders().contains(f.path("a/b")));
    const int bBefore = listings.value(f.path("a/b"));
    for (const char* rel : {"a/b/x", "a/b/y"}) {
        f.mk(rel);
        ASSERT_TRUE(testsupport::drainEvents());
    }
    // Ten gaps have passed, so only being out of sight can still hold the listing back.
    now += 10 * TFolderTree::kRelistGapMs;
    ASSERT_TRUE(testsupport::drainEvents());
    EXPECT_EQ(listings.value(f.path("a/b")), bBefore);
    tree.expand(a);
    // Checked straight after expand, without a wait: the listing put off is made while the branch
    // opens, and once for both changes.
    EXPECT_EQ(listings.value(f.path("a/b")), bBefore + 1);
    EXPECT_EQ(childNames(model(), b), QStringList({"x", "y"}));
}

TEST_F(FolderTreeTest, ADeepFolderSelectedIsScrolledToSidewaysTooAndARowInSightStaysPut) {
    HomeFolder f;
    QString rel;
    // Level 13 lies sixteen steps below the computer, so with 19 pixels a step its text starts at
    // 304, beyond a tree 300 wide.
    for (int i = 0; i < 14; ++i)
        rel += QString("%1level %2").arg(rel.isEmpty() ? "" : "/").arg(i);
    f.mk(rel);
    ASSERT_TRUE(tree.selectPath(f.path(rel)));
    ASSERT_TRUE(testsupport::drainEvents());
    const QRect row = tree.visualRect(current());
    // Worked out from the size hint, because the row's rectangle may be wider than its text.
    const int textRight = row.left() + tree.sizeHintForIndex(current()).width();
    ASSERT_GT(tree.horizontalScrollBar()->maximum(), 0);
    // One indentation has to stay free on the left, where the expander is drawn; scrolling only
    // far enough for the text would cut it off.
    EXPECT_GE(row.left(), tree.indentation()) << "the row's expander is cut off";
    EXPECT_LE(textRight, tree.viewport()->width()) << "the row's text is cut off";

    // Going up a level keeps the view where it is as long as that row is whole in sight too.
    const int value = tree.horizontalScrollBar()->value();
    // The parent starts one indentation further left and is still in view, so selecting it gives
    // no reason to scroll sideways.
    tree.setCurrentIndex(current().parent());
    EXPECT_EQ(tree.horizontalScrollBar()->value(), value);
}
