/*
 * Checks that file names of arbitrary bytes survive the trip to QString and back. Fixed byte
 * strings go through fsname::decode and fsname::encode first. Then two files with names that are
 * not UTF-8 go through a folder scan, thumbnail decoding, opening and the thumbnail table, whose
 * stored names must encode back to the bytes on disk.
 */
#include "core/FsName.h"

#include "support/CatalogFixture.h"
#include "support/TestSupport.h"

#include "imaging/ImageServices.h"
#include "thumbs/ThumbnailDecoder.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Creates a file by its raw name bytes inside `folder`.
void writeRaw(const QString& folder, const QByteArray& rawName, const QByteArray& content) {
    // Only the folder passes through encodeName. The name is appended as bytes and given to POSIX
    // open, because a detour through QString could change bytes that are not valid UTF-8.
    const QByteArray path = QFile::encodeName(folder) + rawName;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    ::close(fd);
}

QByteArray jpegOfSize(int w, int h, qint64 size) {
    const QString tmp = QDir::temp().filePath(QStringLiteral("fsname-src.jpg"));
    testsupport::writePicture(tmp, w, h);
    QFile f(tmp);
    f.open(QIODevice::ReadOnly);
    QByteArray b = f.readAll();
    f.remove();
    // Pads the encoded picture with zero bytes up to `size`, which has to be at least the encoded
    // length for the result to have that size.
    b.append(QByteArray(size - b.size(), '\0'));
    return b;
}

} // namespace

TEST(FsName, EveryByteStringRoundTrips) {
    const QByteArray cases[] = {
        "plain.jpg",
        "\xe4\xb8\xad\xe6\x96\x87.jpg", // valid UTF-8 Chinese
        "caf\xe9.jpg",                  // Latin-1
        "\xd6\xd0\xce\xc4.jpg",         // GBK
        "\xed\xa0\x80.jpg",             // an encoded surrogate: not valid UTF-8
        "\xc0\xaf.jpg",                 // overlong
        "\xf0\x9f\x98\x80.png",         // a character outside the BMP
        "\xff\xfe\x80\x81",             // nothing but stray bytes
        "\xe4\xb8",                     // cut sequence
    };
    for (const QByteArray& raw : cases) {
        const QString name = fsname::decode(raw);
        // U+FFFD is what a lossy decoder puts in place of bad bytes, after which the original
        // bytes cannot be recovered.
        EXPECT_FALSE(name.contains(QChar(0xFFFD))) << raw.toHex().constData();
        EXPECT_EQ(fsname::encode(name), raw) << raw.toHex().constData();
    }
    // The round trip alone would also pass if each byte became one character, so valid UTF-8 must
    // also decode to its real text.
    EXPECT_EQ(fsname::decode("\xe4\xb8\xad.jpg"), QString::fromUtf8("\xe4\xb8\xad.jpg"));
    // Names that differ only in one invalid byte must stay different.
    EXPECT_NE(fsname::decode("caf\xe9.jpg"), fsname::decode("caf\xe8.jpg"));
}

class FsNameScan : public CatalogFixture {};

TEST_F(FsNameScan, NonUtf8NamesGetThumbnailsOpenAndKeepTheirRows) {
    const QByteArray latin1 = "caf\xe9.jpg", gbk = "\xd6\xd0\xce\xc4.jpg";
    writeRaw(pics, latin1, jpegOfSize(120, 90, 30000));
    writeRaw(pics, gbk, jpegOfSize(90, 120, 31000));
    scanFolder(pics);
    ASSERT_EQ(MyList->Count, 2);
    for (int i = 0; i < 2; ++i) {
        const QString file = MyList->ImageList[i]->FileName;
        EXPECT_TRUE(decodeThumbnail(file, 200, 150, 0xff000000).ok);
        EXPECT_EQ(imgsvc::openPicture(file).status, imgsvc::Ok);
    }
    fillAll();
    EXPECT_EQ(count("select count(*) from QOR200x150 where idx=1"), 2);
    const QStringList stored = names(QStringLiteral("QOR200x150"));
    ASSERT_EQ(stored.size(), 2);
    // The order of the stored names is not part of the check, so both are encoded back and looked
    // up by content.
    QList<QByteArray> raw{fsname::encode(stored[0]), fsname::encode(stored[1])};
    EXPECT_TRUE(raw.contains(latin1));
    EXPECT_TRUE(raw.contains(gbk));

    // The next visit finds both rows unchanged and takes the thumbnails from them.
    const folderscan::MergeStats again = scanFolder(pics);
    EXPECT_TRUE(again.changedNothing());
    EXPECT_EQ(again.fromCache, 2);
}
