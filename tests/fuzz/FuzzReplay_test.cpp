// Every input of the fuzz corpus and every hostile file found so far, through the fuzz targets' bodies.

#include "fuzz/FuzzEntries.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs every file of the folder through entry (which aborts on a broken promise); each must give `expected`.
void replay(const QString& folder, bool (*entry)(const uint8_t*, size_t), bool expected, int atLeast) {
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    EXPECT_GE(names.size(), atLeast) << folder.toStdString();
    for (const QString& name : names) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray bytes = f.readAll();
        EXPECT_EQ(entry(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())), expected)
            << name.toStdString();
    }
}

const QString kCorpus = QStringLiteral(VELDRIN_FUZZ_CORPUS);
const QString kHostile = QStringLiteral(VELDRIN_TEST_DATA "/hostile");

} // namespace

TEST(FuzzReplay, PictureCorpusAndCrashersThroughTheThumbnailDecode) {
    replay(kCorpus + "/picture", fuzzentry::thumbnail, true, 10);
    replay(kHostile, fuzzentry::thumbnail, false, 4);
}

TEST(FuzzReplay, PictureCorpusAndCrashersThroughTheViewerOpen) {
    replay(kCorpus + "/picture", fuzzentry::picture, true, 10);
    replay(kHostile, fuzzentry::picture, false, 4);
}

TEST(FuzzReplay, JpegCorpusAndCrashersThroughTheBlockMeans) {
    // Every JPEG of the corpus, baseline or progressive, gives a picture; no crasher does.
    const QDir corpus(kCorpus + "/picture");
    const QStringList jpegs = corpus.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    EXPECT_GE(jpegs.filter(QRegularExpression(QStringLiteral("^progressive"))).size(), 9);
    for (const QString& name : jpegs) {
        QFile f(corpus.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_TRUE(
            fuzzentry::eighth(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())))
            << name.toStdString();
    }
    replay(kHostile, fuzzentry::eighth, false, 4);
}

TEST(FuzzReplay, ExifCorpusAndBlocksFromTheWild) {
    const QDir corpus(kCorpus + "/exif");
    const QStringList names = corpus.entryList({QStringLiteral("*.exif")}, QDir::Files, QDir::Name);
    EXPECT_GE(names.size(), 5);
    for (const QString& name : names) {
        QFile f(corpus.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_TRUE(
            fuzzentry::exif(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())))
            << name.toStdString();
    }
    // Camera files whose EXIF loops or claims the largest sizes, and photographs cut after their EXIF: every
    // entry keeps its promises on them, whatever it makes of them.
    for (const char* folder : {"/camera/corrupt-exif", "/camera/exif-only"}) {
        const QDir dir(QStringLiteral(VELDRIN_TEST_DATA) + folder);
        const QStringList files = dir.entryList(QDir::Files, QDir::Name);
        EXPECT_GE(files.size(), 3) << folder;
        for (const QString& name : files) {
            QFile f(dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
            fuzzentry::exif(data, size_t(bytes.size()));
            fuzzentry::thumbnail(data, size_t(bytes.size()));
            fuzzentry::picture(data, size_t(bytes.size()));
        }
    }
}

TEST(FuzzReplay, IniCorpusThroughTheConfigurationReader) {
    replay(kCorpus + "/ini", fuzzentry::ini, true, 3);
}

TEST(FuzzReplay, EmptyAndOneByteInputs) {
    const uint8_t byte = 0xff;
    for (auto entry : {fuzzentry::thumbnail, fuzzentry::picture, fuzzentry::eighth, fuzzentry::exif}) {
        EXPECT_FALSE(entry(nullptr, 0));
        EXPECT_FALSE(entry(&byte, 1));
    }
    EXPECT_TRUE(fuzzentry::ini(nullptr, 0)); // an empty file is an empty configuration
    EXPECT_TRUE(fuzzentry::ini(&byte, 1));
}

TEST(FuzzReplay, EntriesLeaveNoFilesBehind) {
    // The entries write each input to a file; a run of millions must not fill the temporary folder. Pointed
    // at a folder of its own, so other tests running meanwhile cannot add to it.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QByteArray was = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    ASSERT_EQ(QDir::tempPath(), QDir(tmp.path()).canonicalPath());
    QFile picture(kCorpus + "/picture/" +
                  QDir(kCorpus + "/picture").entryList(QDir::Files, QDir::Name).value(0));
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    const QByteArray bytes = picture.readAll();
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    EXPECT_TRUE(fuzzentry::thumbnail(data, size_t(bytes.size())));
    EXPECT_TRUE(fuzzentry::picture(data, size_t(bytes.size())));
    const QByteArray ini("[SYSTEM]\nTSYS_SKIN=1\n");
    EXPECT_TRUE(fuzzentry::ini(reinterpret_cast<const uint8_t*>(ini.constData()), size_t(ini.size())));
    if (was.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", was);
    const QStringList left =
        QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_TRUE(left.isEmpty()) << left.join(QStringLiteral(", ")).toStdString();
}
