/*
 * Checks where the frame folder is looked up and what an installation puts on disk. The first test
 * builds small folder trees in a temporary prefix and compares the answer of frameFolder for each.
 * The second runs the real cmake install step into an empty prefix, then examines the program,
 * icons, frames and desktop entry it left there. The lookup is repeated on that installed tree,
 * which ties the two tests together.
 */
#include "core/InstallPaths.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(InstallLayout, FramesAreFoundBesideTheProgramOrUnderShare) {
    // What exists under prefix/: "b" the folder bin/Box, "s" share/veldrin/Box; a capital when it holds the
    // catalogue (as box.ini beside the program, to show the letter case does not matter).
    struct Case {
        const char* layout;
        const char* found; // relative to prefix/
    } const cases[] = {
        {"", "bin/Box/"}, // nothing: beside the program, as a build tree has it
        {"s", "share/veldrin/Box/"},
        {"S", "share/veldrin/Box/"},
        {"b", "bin/Box/"},
        {"bs", "bin/Box/"},
        {"bS", "share/veldrin/Box/"}, // an empty folder beside the program does not hide installed frames
        {"B", "bin/Box/"},
        {"BS", "bin/Box/"},
    };
    for (const Case& c : cases) {
        // A new root for each case keeps folders of an earlier layout from influencing the lookup.
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString bin = root.filePath("bin");
        QDir().mkpath(bin);
        const QString layout = QString::fromLatin1(c.layout);
        // The folder checks ignore case while the catalogue checks do not, so a capital makes both
        // the folder and the file in it. "bS" gives an empty bin/Box and a share/veldrin/Box with
        // its catalogue.
        if (layout.contains('b', Qt::CaseInsensitive)) QDir().mkpath(bin + "/Box");
        if (layout.contains('B')) testsupport::writeBytes(bin + "/Box/box.ini", "[SYSTEM]\nBoxCount=1\n");
        if (layout.contains('s', Qt::CaseInsensitive)) QDir().mkpath(root.filePath("share/veldrin/Box"));
        if (layout.contains('S'))
            testsupport::writeBytes(root.filePath("share/veldrin/Box/Box.INI"), "[SYSTEM]\nBoxCount=1\n");
        EXPECT_EQ(installpaths::frameFolder(bin), root.filePath(c.found)) << c.layout;
    }
}

TEST(InstallLayout, CmakeInstallPutsEverythingInPlace) {
    const QString cmake = QStandardPaths::findExecutable("cmake");
    if (cmake.isEmpty()) GTEST_SKIP() << "no cmake";
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    // The folder holding the built program is handed to cmake as the build tree to install from.
    const QString buildDir = QFileInfo(QStringLiteral(VELDRIN_EXE)).absolutePath();
    QProcess install;
    install.start(cmake, {"--install", buildDir, "--prefix", prefix.path()});
    // The limit is in milliseconds, so the install has two minutes. The exit code means something
    // only once the process has finished.
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QString bin = prefix.filePath("bin/veldrin");
    EXPECT_TRUE(QFileInfo(bin).isExecutable());
    const QString entry = prefix.filePath("share/applications/veldrin.desktop");
    ASSERT_TRUE(QFileInfo::exists(entry));
    for (int size : {16, 22, 24, 32, 48, 64}) {
        const QString icon = prefix.filePath(QString("share/icons/hicolor/%1x%1/apps/veldrin.png").arg(size));
        EXPECT_EQ(QImage(icon).size(), QSize(size, size)) << size;
    }
    // This file lies in tests/app/ of the source tree.
    const QString sourceBox = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + "/../../resources/Box";
    // The frames are compared only when the source tree has them; without that folder the rest of
    // the test still runs.
    if (QFileInfo(sourceBox).isDir()) {
        const QString box = prefix.filePath("share/veldrin/Box");
        // Only the number of files directly in the two folders is compared, not their names or
        // contents.
        EXPECT_EQ(QDir(box).entryList(QDir::Files).size(), QDir(sourceBox).entryList(QDir::Files).size());
        EXPECT_EQ(installpaths::frameFolder(prefix.filePath("bin")), box + "/");
    }

    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    for (const char* line : {"Exec=veldrin %F\n", "Icon=veldrin", "Categories=Graphics;Viewer;", "Name=Veldrin"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line;
    EXPECT_TRUE(text.contains("Name[zh_CN]="));
    for (const char* mime : {"image/jpeg", "image/png", "image/gif", "image/bmp", "image/tiff"})
        EXPECT_TRUE(text.contains(mime)) << mime;
    const QString validate = QStandardPaths::findExecutable("desktop-file-validate");
    // The validator is optional. Where it is installed, it must both exit with 0 and print
    // nothing, so mere hints fail the test too.
    if (!validate.isEmpty()) {
        QProcess check;
        check.start(validate, {entry});
        ASSERT_TRUE(check.waitForFinished(30000));
        EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
        EXPECT_TRUE(check.readAllStandardOutput().trimmed().isEmpty());
    }
}
