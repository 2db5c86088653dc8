/*
 * Exercises the resize job through its two entries: render, which returns the scaled picture in
 * memory, and convert, which also writes it to a file. A test makes source pictures in a temporary
 * folder, passes a Settings list of target type, mode, width, height, quality and a reduced-decode
 * switch, then looks at pixels, the Result and the files left on disk. Outputs are read back by
 * Qt, by the program's own reader or by ImageMagick, so an encoder is not judged by its return
 * value alone. The reading options set through imgsvc are shared state outside the fixture, so the
 * test that changes them sets them before each conversion and puts them back at the end.
 */
#include "resize/ResizeJob.h"

#include "imaging/ImageServices.h"
#include "support/ExifFixtures.h"
#include "support/HeifFixtures.h"
#include "support/PictureFixtures.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using resizejob::Result;
using resizejob::Settings;

namespace {

class ResizeJob : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here keeps the test body from running, so no path is ever built on a
        // folder that could not be made.
        ASSERT_TRUE(dir.isValid());
        imgsvc::startup();
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    // Left third red, middle green, right third blue: shows which part of a picture was kept.
    QString thirds(const QString& name, int w, int h) {
        // RGB32 has no alpha channel, so any transparency found in a result was brought in by the
        // resize itself.
        QImage img(w, h, QImage::Format_RGB32);
        QPainter p(&img);
        p.fillRect(0, 0, w / 3, h, Qt::red);
        // The middle band takes what the integer division leaves over: a width of 100 gives 33, 34
        // and 33, with no unpainted column.
        p.fillRect(w / 3, 0, w - 2 * (w / 3), h, Qt::green);
        p.fillRect(w - w / 3, 0, w / 3, h, Qt::blue);
        p.end();
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot
        // stand in a function that returns a QString.
        EXPECT_TRUE(img.save(path(name)));
        return path(name);
    }

    // GoogleTest builds a new fixture object for each test, so each one starts with an empty
    // folder, which is deleted with its contents afterwards. Names such as src.jpg can therefore
    // recur between tests.
    QTemporaryDir dir;
};

// Asks the reader for size and format without decoding the pixels. A file that cannot be read
// gives an invalid size, which fails the comparison in the caller.
QSize readSize(const QString& file, QByteArray* format = nullptr) {
    QImageReader reader(file);
    if (format) *format = reader.format();
    return reader.size();
}

// Compares the three colour channels, each within 39 steps, which leaves room for smoothing and
// rounding. Alpha is not looked at, so the callers check it separately.
bool near(QRgb a, QColor b) {
    return std::abs(qRed(a) - b.red()) < 40 && std::abs(qGreen(a) - b.green()) < 40 &&
           std::abs(qBlue(a) - b.blue()) < 40;
}

} // namespace

TEST_F(ResizeJob, RendersTheThreeModes) {
    const QString wide = thirds("wide.png", 600, 300);
    Result r;
    // Fit keeps everything: red left, blue right, no border.
    QImage out = resizejob::render(wide, Settings{3, 0, 200, 150, 100, true}, &r);
    ASSERT_TRUE(r.ok) << r.reason.toStdString();
    // 600 x 300 in a 200 x 150 box is limited by the width: a scale of 1/3 gives 200 x 100, and
    // the spare 50 rows are not padded.
    EXPECT_EQ(out.size(), QSize(200, 100));
    EXPECT_TRUE(near(out.pixel(2, 50), Qt::red));
    EXPECT_TRUE(near(out.pixel(197, 50), Qt::blue));
    // The last pixel is where a size rounded the wrong way would leave a transparent edge.
    EXPECT_EQ(qAlpha(out.pixel(199, 99)), 255);
    // Fill cuts a sixth off each side: the outer thirds shrink to a sixth of the output's width.
    out = resizejob::render(wide, Settings{3, 1, 200, 150, 100, true}, &r);
    ASSERT_TRUE(r.ok);
    // Covering 200 x 150 takes a scale of 1/2, giving 300 x 150, of which 50 columns go on each
    // side. Red then fills columns 0 to 49, green 50 to 149 and blue 150 to 199. Squeezed in
    // without the cut, red would reach column 65, hence the probe at 60.
    EXPECT_EQ(out.size(), QSize(200, 150));
    EXPECT_TRUE(near(out.pixel(2, 75), Qt::red));
    EXPECT_TRUE(near(out.pixel(60, 75), Qt::green)); // would still be red without the cut
    EXPECT_TRUE(near(out.pixel(140, 75), Qt::green));
    EXPECT_TRUE(near(out.pixel(197, 75), Qt::blue));
    for (QPoint corner : {QPoint(0, 0), QPoint(199, 0), QPoint(0, 149), QPoint(199, 149)})
        EXPECT_EQ(qAlpha(out.pixel(corner)), 255) << corner.x() << "," << corner.y();
    // Stretch ignores the aspect ratio; a small picture is enlarged.
    out = resizejob::render(wide, Settings{3, 2, 900, 900, 100, true}, &r);
    ASSERT_TRUE(r.ok);
    // The width grows 1.5 times and the height 3 times, so both enlargement and unequal scales are
    // covered.
    EXPECT_EQ(out.size(), QSize(900, 900));
    EXPECT_TRUE(near(out.pixel(5, 450), Qt::red));
    EXPECT_TRUE(near(out.pixel(894, 450), Qt::blue));
}

TEST_F(ResizeJob, DctScaledDecodeMatchesAFullDecode) {
    // Fine detail is what a careless reduced decode would lose.
    QImage img = testsupport::makePicture(1600, 1200);
    QPainter p(&img);
    p.setPen(Qt::white);
    // Slanted thin lines cross rows and columns at changing offsets, so a shift of a fraction of a
    // pixel between the two decodes shows up as a colour difference.
    for (int x = 0; x < 1600; x += 37)
        p.drawLine(x, 0, x + 300, 1199);
    p.end();
    QImageWriter writer(path("detail.jpg"));
    writer.setQuality(95);
    ASSERT_TRUE(writer.write(img));

    Result scaled, full;
    // The two calls differ in the last setting alone, so any difference between the pictures comes
    // from the decode and not from the scaling.
    const QImage a = resizejob::render(path("detail.jpg"), Settings{0, 0, 200, 200, 90, true}, &scaled);
    const QImage b = resizejob::render(path("detail.jpg"), Settings{0, 0, 200, 200, 90, false}, &full);
    ASSERT_TRUE(scaled.ok && full.ok);
    // The next step down, 1/8, would give 200 x 150, exactly the output size and not twice it.
    EXPECT_EQ(scaled.decoded, QSize(400, 300)); // 1/4: the smallest keeping twice 200 x 150
    EXPECT_EQ(full.decoded, QSize(1600, 1200));
    ASSERT_EQ(a.size(), QSize(200, 150));
    // The loop below reads both pictures with the same coordinates, so a difference in size has to
    // end the test here.
    ASSERT_EQ(b.size(), a.size());
    double sum = 0;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb u = a.pixel(x, y), v = b.pixel(x, y);
            for (int d : {qRed(u) - qRed(v), qGreen(u) - qGreen(v), qBlue(u) - qBlue(v)}) {
                sum += std::abs(d);
                worst = std::max(worst, std::abs(d));
            }
        }
    // Averages over 200 x 150 pixels with 3 channels, 90000 differences. The mean catches an
    // overall drift in colour or position, while the worst value catches a local fault that the
    // mean would hide.
    const double mean = sum / (3.0 * a.width() * a.height());
    EXPECT_LT(mean, 2.0);
    EXPECT_LT(worst, 48);
    // Non-JPEG sources are decoded whole.
    testsupport::writePicture(path("p.png"), 1600, 1200);
    Result png;
    // The reduced decode is asked for here too; the returned picture is ignored because the
    // decoded size in the Result answers the question.
    resizejob::render(path("p.png"), Settings{0, 0, 200, 200, 90, true}, &png);
    EXPECT_EQ(png.decoded, QSize(1600, 1200));
}

TEST_F(ResizeJob, WritesEveryTargetType) {
    testsupport::writePicture(path("src.jpg"), 640, 480);
    // Both arrays are indexed by the type number in Settings, so their order has to follow it.
    // They are separate because Qt's format names differ from the suffixes: jpeg for jpg, tiff for
    // tif.
    const char* const formats[] = {"jpeg", "bmp", "tiff", "png", "gif"};
    const char* const ext[] = {"jpg", "bmp", "tif", "png", "gif"};
    for (int type = 0; type < 5; ++type) {
        const QString out = path(QString("out.%1").arg(ext[type]));
        const resizejob::Result r =
            resizejob::convert(path("src.jpg"), out, Settings{type, 0, 320, 320, 90, true});
        ASSERT_TRUE(r.ok) << ext[type] << ": " << r.reason.toStdString();
        QByteArray format;
        EXPECT_EQ(readSize(out, &format), QSize(320, 240)) << ext[type];
        EXPECT_EQ(format, formats[type]);
    }
    // The quality edit reaches the JPEG encoder.
    ASSERT_TRUE(
        resizejob::convert(path("src.jpg"), path("q100.jpg"), Settings{0, 0, 320, 320, 100, true}).ok);
    ASSERT_TRUE(resizejob::convert(path("src.jpg"), path("q0.jpg"), Settings{0, 0, 320, 320, 0, true}).ok);
    // The same source at the same size, so the quality number is all that can make one file over
    // three times as large as the other.
    EXPECT_GT(QFile(path("q100.jpg")).size(), 3 * QFile(path("q0.jpg")).size());
}

TEST_F(ResizeJob, ReportsPicturesThatCannotBeReadOrWritten) {
    testsupport::writePicture(path("good.png"), 64, 48);
    const QByteArray jpeg = fixtures::encoded(testsupport::makePicture(64, 48), "jpeg");
    testsupport::writeBytes(path("empty.jpg"), {});
    testsupport::writeBytes(path("text.jpg"), "no picture here");
    // Twenty bytes keep the JPEG signature but no picture data, so the file is recognised and then
    // fails to decode. That is why its status differs from that of text.jpg.
    testsupport::writeBytes(path("cut.jpg"), jpeg.left(20));
    // At four bytes a pixel, 30000 x 30000 would need 3.6 GB, so the claimed size alone has to
    // lead to the out-of-memory status.
    testsupport::writeBytes(path("huge.png"), fixtures::pngClaiming(30000, 30000));
    const Settings s{3, 0, 32, 32, 90, true};
    struct Case {
        const char* name;
        int status;
    } const cases[] = {{"missing.jpg", imgsvc::FileNotFound},
                       {"empty.jpg", imgsvc::UnknownImageFormat},
                       {"text.jpg", imgsvc::UnknownImageFormat},
                       {"cut.jpg", imgsvc::GenericError},
                       {"huge.png", imgsvc::OutOfMemory}};
    for (const Case& c : cases) {
        // Each case gets an output name of its own, so the check that no file exists cannot be
        // upset by another case.
        const QString out = path(QString(c.name) + ".png");
        const resizejob::Result r = resizejob::convert(path(c.name), out, s);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_FALSE(r.reason.isEmpty()) << c.name;
        EXPECT_FALSE(QFile::exists(out)) << c.name;
    }
    // A target without area is refused, not divided by.
    EXPECT_EQ(resizejob::convert(path("good.png"), path("z.png"), Settings{3, 0, 0, 32, 90, true}).status,
              imgsvc::InvalidParameter);

    // A missing or read-only folder: the reason says so and nothing half-written is left behind.
    resizejob::Result r = resizejob::convert(path("good.png"), path("nowhere/good.png"), s);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.reason.isEmpty());
    // A plain file standing where the path needs a folder: unlike the missing folder above, this
    // one could not be created either.
    testsupport::writeBytes(path("afile"), "x");
    r = resizejob::convert(path("good.png"), path("afile/good.png"), s);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.reason.isEmpty());
    // This leaves the whole test, so checks that must also run as root belong above it.
    if (::geteuid() == 0) return; // root writes into read-only folders
    QDir().mkpath(path("ro"));
    // Read and execute still allow the folder to be listed and entered; only creating a file in it
    // fails.
    QFile::setPermissions(path("ro"), QFile::ReadOwner | QFile::ExeOwner);
    r = resizejob::convert(path("good.png"), path("ro/good.png"), s);
    // Write permission comes back before the checks, so the temporary folder can be cleared even
    // if a stray file was left inside.
    QFile::setPermissions(path("ro"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, imgsvc::AccessDenied);
    // Hidden is needed because names starting with a dot are otherwise left out of the listing.
    EXPECT_EQ(QDir(path("ro")).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

TEST_F(ResizeJob, AReplacedOutputKeepsItsModeAReadOnlyOneIsRefusedAndAnyNameFits) {
    testsupport::writePicture(path("good.png"), 64, 48);
    const Settings s{3, 0, 32, 32, 90, true};
    // Masks off the file-type bits and keeps the permission bits. A failed stat gives 0, which
    // matches none of the modes expected below.
    const auto modeOf = [](const QString& file) {
        struct stat st;
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    // A private output stays private.
    testsupport::writeBytes(path("private.png"), "old");
    ASSERT_EQ(::chmod(QFile::encodeName(path("private.png")).constData(), 0600), 0);
    ASSERT_TRUE(resizejob::convert(path("good.png"), path("private.png"), s).ok);
    EXPECT_EQ(modeOf(path("private.png")), 0600u);
    EXPECT_EQ(readSize(path("private.png")), QSize(32, 24));
    // A read-only one is a failed save, for root too, and is left as it was.
    testsupport::writeBytes(path("kept.png"), "old");
    ASSERT_EQ(::chmod(QFile::encodeName(path("kept.png")).constData(), 0444), 0);
    // Permission bits do not stop root from writing, so under root the refusal cannot come from a
    // failed open; the mode itself has to be respected.
    const Result refused = resizejob::convert(path("good.png"), path("kept.png"), s);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.status, imgsvc::AccessDenied);
    EXPECT_EQ(refused.reason, "没有写入权限");
    QFile kept(path("kept.png"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The old content is not a picture, so even a partial rewrite would show.
    EXPECT_EQ(kept.readAll(), "old");
    EXPECT_EQ(modeOf(path("kept.png")), 0444u);
    // The longest name a folder allows.
    const QString longest = QString(251, QChar('n')) + ".png";
    // Checks bytes, not characters, since common file systems limit a name to 255 bytes. A
    // temporary name formed by adding to the output's name would exceed that limit.
    ASSERT_EQ(QFile::encodeName(longest).size(), 255);
    EXPECT_TRUE(resizejob::convert(path("good.png"), path(longest), s).ok);
    EXPECT_EQ(readSize(path(longest)), QSize(32, 24));
    // A folder in the output's place.
    QDir().mkpath(path("taken.png"));
    const Result folder = resizejob::convert(path("good.png"), path("taken.png"), s);
    EXPECT_FALSE(folder.ok);
    EXPECT_EQ(folder.reason, "已有同名的文件夹");
    // Nothing half-written anywhere.
    EXPECT_EQ(QDir(dir.path()).entryList(QStringList{".*"}, QDir::Files | QDir::Hidden).size(), 0);
}

TEST_F(ResizeJob, NearlyTransparentPixelsKeepTheirColourInAJpegOutput) {
    // An alpha ramp of one colour, reduced and enlarged: every pixel that is not wholly clear keeps it.
    QImage ramp(400, 20, QImage::Format_ARGB32);
    for (int y = 0; y < ramp.height(); ++y)
        for (int x = 0; x < ramp.width(); ++x)
            ramp.setPixel(x, y, qRgba(0, 128, 255, x * 255 / (ramp.width() - 1)));
    ASSERT_TRUE(ramp.save(path("ramp.png")));
    // The 400 x 20 ramp becomes 100 x 5 in the first box and 1600 x 80 in the second.
    for (const QSize target : {QSize(100, 100), QSize(1600, 1600)}) {
        resizejob::Result r;
        const QImage out = resizejob::render(path("ramp.png"),
                                             Settings{0, 0, target.width(), target.height(), 90, true}, &r);
        ASSERT_TRUE(r.ok);
        int worst = 0;
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = out.pixel(x, out.height() / 2);
            // A wholly clear pixel has no visible colour, so its channels are free to hold
            // anything.
            if (qAlpha(p) == 0) continue;
            worst = std::max({worst, std::abs(qRed(p)), std::abs(qGreen(p) - 128), std::abs(qBlue(p) - 255)});
        }
        EXPECT_LE(worst, 2) << target.width();
    }
}

TEST_F(ResizeJob, IdentifySeesTheSizeTypeAndQuality) {
    // ImageMagick's own reading of the outputs, as a user would check them.
    const QString identify = QStandardPaths::findExecutable("identify", {"/usr/bin"});
    if (identify.isEmpty()) GTEST_SKIP() << "ImageMagick is not installed";
    QImageWriter source(path("src.jpg"));
    // No case expects 95, so a quality carried over from the source instead of taken from Settings
    // would be noticed.
    source.setQuality(95);
    ASSERT_TRUE(source.write(testsupport::makePicture(1200, 900)));
    struct Case {
        int type, mode, quality;
        const char* name;
        const char* expected; // width height type quality
    } const cases[] = {
        {0, 0, 90, "q90.jpg", "400 300 JPEG 90"},
        {0, 0, 37, "q37.jpg", "400 300 JPEG 37"},
        {0, 0, 100, "q100.jpg", "400 300 JPEG 100"},
        {0, 1, 90, "fill.jpg", "400 400 JPEG 90"},
        {0, 2, 90, "stretch.jpg", "400 400 JPEG 90"},
        {1, 0, 90, "out.bmp", "400 300 BMP3"}, // ImageMagick names the version-3 header
        {2, 0, 90, "out.tif", "400 300 TIFF"},
        {3, 0, 90, "out.png", "400 300 PNG"},
        {4, 0, 90, "out.gif", "400 300 GIF"},
    };
    for (const Case& c : cases) {
        const resizejob::Result r = resizejob::convert(path("src.jpg"), path(c.name),
                                                       Settings{c.type, c.mode, 400, 400, c.quality, true});
        ASSERT_TRUE(r.ok) << c.name << ": " << r.reason.toStdString();
        QProcess p;
        // Quality is asked for on JPEG alone, where ImageMagick estimates it from the quantisation
        // tables; the other expected strings end with the type.
        const QString format = c.type == 0 ? "%w %h %m %Q" : "%w %h %m";
        p.start(identify, {"-format", format, path(c.name)});
        // Also false when the program could not be started, so the exit code below belongs to a
        // real run.
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << c.name;
        EXPECT_EQ(QString::fromLatin1(p.readAllStandardOutput()).trimmed(), QLatin1String(c.expected))
            << c.name;
    }
}

// A phone's portrait photograph (landscape pixels, orientation 6) comes out upright with EXIF read, on the
// libjpeg-scaled path and the full decode alike, and the written file carries no orientation for another
// program to apply a second time. HEIC is taken as input only with the second setting.
TEST_F(ResizeJob, PhonePortraitsComeOutUprightAndHeicOnlyWithItsSetting) {
    exiffix::Fields f;
    f.orientation = 6;
    f.make = "Apple";
    const QImage stored = exiffix::cornerPicture(1600, 1200);
    testsupport::writeBytes(path("phone.jpg"),
                            exiffix::jpegWithExif(fixtures::encoded(stored, "jpeg"), exiffix::tiffBlock(f)));
    // The JPEG above is already built with orientation 6, so the same fields can now serve the PNG
    // with the opposite quarter turn.
    f.orientation = 8;
    testsupport::writeBytes(path("phone.png"),
                            exiffix::pngWithExif(fixtures::encoded(stored, "png"), exiffix::tiffBlock(f)));
    struct Case {
        const char* source;
        bool orient, dct;
        QSize size;
        // Read as top left, top right, bottom left, bottom right. Orientation 6 turns the stored
        // rgb- clockwise: the bottom-left b moves to the top left and r to the top right, giving
        // br-g. Orientation 8 turns it the other way, giving g-rb.
        const char* corners;
    };
    const Case cases[] = {
        {"phone.jpg", false, true, {400, 300}, "rgb-"}, {"phone.jpg", true, true, {300, 400}, "br-g"},
        {"phone.jpg", true, false, {300, 400}, "br-g"}, {"phone.png", false, false, {400, 300}, "rgb-"},
        {"phone.png", true, false, {300, 400}, "g-rb"},
    };
    for (const Case& c : cases) {
        imgsvc::setReading({c.orient, false});
        const QString out = path(QStringLiteral("out.jpg"));
        // All cases share one output name, so the previous file is removed to keep it from being
        // taken for this case's result.
        QFile::remove(out);
        const Result r = resizejob::convert(path(c.source), out, Settings{0, 0, 400, 400, 90, c.dct});
        ASSERT_TRUE(r.ok) << c.source << " " << r.reason.toStdString();
        // With EXIF reading on, an orientation left in the output would turn the picture again,
        // and its size and corners would no longer match.
        imgsvc::setReading({true, false}); // the output read as the program reads it with EXIF on
        const imgsvc::Picture back = imgsvc::openPicture(out);
        ASSERT_EQ(back.status, imgsvc::Ok);
        EXPECT_EQ(back.image.size(), c.size) << c.source << " " << c.orient;
        EXPECT_EQ(exiffix::corners(back.image), QByteArray(c.corners)) << c.source << " " << c.orient;
        QImageReader reader(out);
        EXPECT_EQ(reader.transformation(), QImageIOHandler::TransformationNone);
        QFile written(out);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        // The length is given because the marker ends in two zero bytes, at which a plain C string
        // would stop. This is stricter than the check above: even an EXIF block with a neutral
        // orientation fails it.
        EXPECT_FALSE(written.readAll().contains(QByteArray("Exif\0\0", 6)));
    }

    const QByteArray heic = heiffix::encode(stored.scaled(320, 240));
    ASSERT_FALSE(heic.isEmpty());
    testsupport::writeBytes(path("IMG_0001.heic"), heic);
    // The defaults leave HEIC off, so the file is refused like any unknown format, and the reason
    // must list the accepted types without it.
    imgsvc::setReading({});
    Result r = resizejob::convert(path("IMG_0001.heic"), path("h.jpg"), Settings{0, 0, 160, 160, 90, true});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, imgsvc::UnknownImageFormat);
    EXPECT_TRUE(r.reason.contains(QStringLiteral("JPG、JPEG、GIF、BMP、PNG、TIF"))) << r.reason.toStdString();
    EXPECT_FALSE(r.reason.contains(QStringLiteral("HEIC")));
    imgsvc::setReading({false, true});
    r = resizejob::convert(path("IMG_0001.heic"), path("h.jpg"), Settings{0, 0, 160, 160, 90, true});
    EXPECT_TRUE(r.ok) << r.reason.toStdString();
    EXPECT_EQ(readSize(path("h.jpg")), QSize(160, 120));
    // The reading options outlive this fixture, so the defaults are put back for whatever runs
    // next in the process.
    imgsvc::setReading({});
}
