/*
 * Checks the helpers behind the folder tree: how names are ordered, paths joined and compared, sub
 * folders listed and volumes chosen for the user. The name, path and volume tests feed literal
 * strings or a hand-made mount table to the functions, so their results do not depend on the
 * machine. The listing test builds a real temporary folder, and the last test reads the mounts of
 * the running system. No state passes from one test to the next.
 */
#include "app/FolderListing.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

// Readable failure messages.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace folders;

TEST(FolderListing, NamesSortNaturallyIgnoringCase) {
    struct Case {
        const char* a;
        const char* b;
        // Compared for equality, so compareNames has to return exactly -1, 0 or 1, not just a
        // value of the right sign.
        int expected;
    };
    // Runs of digits compare as numbers, so "img2" comes before "img10". Letter case and leading
    // zeros only break ties: "x01" goes before "x1", but in "z9" and "z09a" the numbers are equal
    // and the longer rest decides.
    const Case cases[] = {
        {"img2", "img10", -1}, {"IMG10", "img9", 1}, {"apple", "Banana", -1}, {"Zoo", "apple", 1},
        {"abc", "abcd", -1},   {"a", "A", 1},        {"A", "a", -1},          {"x01", "x1", -1},
        {"2024", "999", 1},    {"same", "same", 0},  {"a-1", "a_1", -1},      {"照片", "照片2", -1},
        {"z9", "z09a", -1},    {"v1.10", "v1.9", 1},
    };
    for (const Case& c : cases) {
        const QString a = QString::fromUtf8(c.a), b = QString::fromUtf8(c.b);
        EXPECT_EQ(compareNames(a, b), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign; a sort with a comparison that contradicts
        // itself has no defined order.
        EXPECT_EQ(compareNames(b, a), -c.expected) << c.b << " vs " << c.a;
    }
    QStringList names{"d10", "D2", "d1", "Alpha", "alpha", "beta"};
    sortNames(names);
    EXPECT_EQ(names, QStringList({"Alpha", "alpha", "beta", "d1", "D2", "d10"}));
}

TEST(FolderListing, PathsJoinAndNormalize) {
    EXPECT_EQ(childPath("/", "usr"), "/usr");
    EXPECT_EQ(childPath("/home/u", "Pictures"), "/home/u/Pictures");
    EXPECT_EQ(normalizedFolder("/home/u/Pictures/"), "/home/u/Pictures");
    EXPECT_EQ(normalizedFolder("/home/u/./a/../b//"), "/home/u/b");
    EXPECT_EQ(normalizedFolder("/"), "/");
    // Empty stays empty, so "no folder" cannot turn into a real path.
    EXPECT_EQ(normalizedFolder(""), "");
    EXPECT_TRUE(isInside("/home/u/a", "/home/u"));
    EXPECT_TRUE(isInside("/home/u", "/home/u"));
    // "/home/user2" begins with the text "/home/u", so a bare prefix test would accept it; the
    // match has to end at a separator.
    EXPECT_FALSE(isInside("/home/user2", "/home/u"));
    EXPECT_TRUE(isInside("/anything", "/"));
}

TEST(FolderListing, ListsVisibleFoldersOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir d(dir.path());
    for (const char* name : {"b", "A", ".hidden", "c10", "c2", "图片"})
        ASSERT_TRUE(d.mkdir(name));
    QFile(d.filePath("file.jpg")).open(QIODevice::WriteOnly);
    QFile(d.filePath(".dotfile")).open(QIODevice::WriteOnly);
    // A link is listed under its own name when it leads to a folder. The links to a file and to
    // nothing below must stay out.
    ASSERT_TRUE(QFile::link(d.filePath("b"), d.filePath("linkToB")));
    ASSERT_TRUE(QFile::link(d.filePath("file.jpg"), d.filePath("linkToFile")));
    ASSERT_TRUE(QFile::link(d.filePath("nowhere"), d.filePath("brokenLink")));

    bool ok = false;
    EXPECT_EQ(listSubFolders(dir.path(), &ok), QStringList({"A", "b", "c2", "c10", "linkToB", "图片"}));
    EXPECT_TRUE(ok);
    // An empty list alone could also mean an empty folder; ok tells the two apart.
    EXPECT_TRUE(listSubFolders(d.filePath("missing"), &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(listSubFolders(d.filePath("file.jpg"), &ok).isEmpty());
    EXPECT_FALSE(ok);
}

TEST(FolderListing, UserVolumesLeaveOutSystemAndPseudoMounts) {
    const QString home = "/home/u";
    // The two "/mnt/data" rows differ only in a trailing slash and must give one volume.
    const std::vector<Mount> mounts = {
        {"/", "/dev/sda2", "ext4", "", true},
        {"/boot/efi", "/dev/sda1", "vfat", "", true},
        {"/home", "/dev/sda3", "ext4", "", true},
        {"/proc", "proc", "proc", "", true},
        {"/run/user/1000", "tmpfs", "tmpfs", "", true},
        {"/snap/core/123", "/dev/loop3", "squashfs", "", true},
        {"/media/u/USB STICK", "/dev/sdb1", "vfat", "USB STICK", true},
        {"/media/u/CDROM", "/dev/sr0", "iso9660", "", false},
        {"/mnt/data", "/dev/sdc1", "ext4", "", true},
        {"/mnt/data/", "/dev/sdc1", "ext4", "", true},
        {"/run/media/u/photos", "/dev/sdd1", "exfat", "Photos", true},
        {"/mnt/nas", "nas:/export", "nfs4", "", true},
        {"/mnt/fuse", "someprog", "fuse.someprog", "", true},
        {"/home/u/mnt/card", "/dev/mmcblk0p1", "vfat", "", true},
        {"/var/lib/docker", "/dev/sda2", "ext4", "", true},
    };
    const std::vector<Volume> volumes = userVolumes(mounts, home);
    std::vector<std::pair<QString, QString>> got;
    for (const Volume& v : volumes)
        got.emplace_back(v.path, v.name);
    // Ordered by path, not by name. The label is the name where there is one ("Photos" for
    // ".../photos"), otherwise the last part of the path ("card").
    const std::vector<std::pair<QString, QString>> expected = {
        {"/home/u/mnt/card", "card"}, {"/media/u/USB STICK", "USB STICK"}, {"/mnt/data", "data"},
        {"/mnt/nas", "nas"},          {"/run/media/u/photos", "Photos"},
    };
    EXPECT_EQ(got, expected);
}

TEST(FolderListing, CurrentMountsIncludeTheRoot) {
    bool root = false;
    for (const Mount& m : currentMounts())
        root = root || m.rootPath == "/";
    EXPECT_TRUE(root);
}
