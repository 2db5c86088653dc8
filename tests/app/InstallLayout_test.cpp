/*
 * Checks where the program looks for its frame pictures and whether an install puts files where
 * that lookup and the desktop expect them. The first test creates candidate folders one by one and
 * asks for the frame folder after each step. The second runs a real install into a temporary
 * prefix, then inspects the result and applies the same lookup to it.
 */
#include "app/InstallPaths.h"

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
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString bin = root.filePath("bin");
    QDir().mkpath(bin);
    EXPECT_EQ(installpaths::frameFolder(bin), bin + "/Box/"); // neither: beside, as the build tree has it
    QDir().mkpath(root.filePath("share/veldrin/Box"));
    // With only the shared folder present, the lookup goes from bin up to its sibling share.
    EXPECT_EQ(installpaths::frameFolder(bin), root.filePath("share/veldrin/Box") + "/");
    QDir().mkpath(bin + "/Box");
    // Both folders exist now, and the one beside the program wins.
    EXPECT_EQ(installpaths::frameFolder(bin), bin + "/Box/");
}

TEST(InstallLayout, CmakeInstallPutsEverythingInPlace) {
    const QString cmake = QStandardPaths::findExecutable("cmake");
    if (cmake.isEmpty()) GTEST_SKIP() << "no cmake";
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    // The install runs on the folder holding the built program, so that folder must also be the
    // top of the build tree.
    const QString buildDir = QFileInfo(QStringLiteral(VELDRIN_EXE)).absolutePath();
    QProcess install;
    install.start(cmake, {"--install", buildDir, "--prefix", prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QString bin = prefix.filePath("bin/veldrin");
    EXPECT_TRUE(QFileInfo(bin).isExecutable());
    const QString entry = prefix.filePath("share/applications/veldrin.desktop");
    ASSERT_TRUE(QFileInfo::exists(entry));
    for (int size : {16, 22, 24, 32, 48, 64}) {
        const QString icon = prefix.filePath(QString("share/icons/hicolor/%1x%1/apps/veldrin.png").arg(size));
        // A missing or unreadable icon gives a null image of size 0 x 0, so it fails here too.
        EXPECT_EQ(QImage(icon).size(), QSize(size, size)) << size;
    }
    // This file lies in tests/app/ of the source tree.
    const QString sourceBox = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + "/../../resources/Box";
    // Skipped when the compiled-in source path does not lead to the pictures from where the test
    // runs.
    if (QFileInfo(sourceBox).isDir()) {
        const QString box = prefix.filePath("share/veldrin/Box");
        // Compares file counts only, not names or contents.
        EXPECT_EQ(QDir(box).entryList(QDir::Files).size(), QDir(sourceBox).entryList(QDir::Files).size());
        EXPECT_EQ(installpaths::frameFolder(prefix.filePath("bin")), box + "/");
    }

    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // Substring matches: "Exec=veldrin" also accepts arguments after it.
    for (const char* line : {"Exec=veldrin", "Icon=veldrin", "Categories=Graphics;Viewer;", "Name=Veldrin"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line;
    EXPECT_TRUE(text.contains("Name[zh_CN]="));
    for (const char* mime : {"image/jpeg", "image/png", "image/gif", "image/bmp", "image/tiff"})
        EXPECT_TRUE(text.contains(mime)) << mime;
    const QString validate = QStandardPaths::findExecutable("desktop-file-validate");
    if (!validate.isEmpty()) {
        QProcess check;
        check.start(validate, {entry});
        ASSERT_TRUE(check.waitForFinished(30000));
        // The message is evaluated only on failure, so after a pass the output is still unread for
        // the next check.
        EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
        EXPECT_TRUE(check.readAllStandardOutput().trimmed().isEmpty());
    }
}
