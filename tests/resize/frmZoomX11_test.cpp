// The batch resize of the real program on a virtual X display, as a user does it: tiles selected with Ctrl+A
// and with clicks, the dialog opened from its tool-bar button and filled by keys only, OK and every question
// answered by keys. The outputs are read back with ImageMagick's identify. Without Xvfb, openbox, xdotool or
// ImageMagick the test is skipped.

#include "support/TestSupport.h"
#include "support/XSession.h"

#include "core/Skins.h"
#include "resize/ResizeGeometry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <map>

using xsession::Session;
using xsession::Window;

namespace {

const QString kDialogTitle = QStringLiteral("批量缩放");
const QString kMessageTitle = QStringLiteral("VELDRIN 信息");

struct Source {
    QString name;
    QSize size;
    QRgb colour; // solid, so that its tile can be found on the screen
};

const Source kSources[] = {
    {QStringLiteral("a风景.jpg"), {800, 600}, qRgb(230, 30, 200)},
    {QStringLiteral("b.jpg"), {1000, 500}, qRgb(30, 200, 60)},
    {QStringLiteral("c 图.png"), {300, 500}, qRgb(240, 200, 20)},
};

struct Settings {
    int type; // row of the type group: JPG, BMP, TIF, PNG, GIF
    int mode; // row of the mode group
    int width, height, quality;
    QString folder;
};

struct Output {
    QString format; // as identify names it
    QSize size;
    int quality = 0;
    QDateTime modified;
};

class ZoomX11 : public ::testing::Test {
protected:
    void SetUp() override {
        const QString missing = xsession::missingTool();
        if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString() << " is not installed";
        ASSERT_TRUE(dir.isValid());
        home = dir.filePath("home");
        pics = home + QStringLiteral("/图片/");
        out = dir.filePath("out");
        ASSERT_TRUE(QDir().mkpath(pics));
        ASSERT_TRUE(QDir().mkpath(home + "/.local/share/Veldrin"));
        for (const Source& s : kSources) {
            QImage img(s.size, QImage::Format_RGB32);
            img.fill(s.colour);
            ASSERT_TRUE(img.save(pics + s.name));
        }
        // Settings the keys must change: PNG, stretch, a tiny size.
        QFile ini(home + "/.local/share/Veldrin/Veldrin.INI");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[PICLIST]\nTI_PATH=%1\n[SYSTEM]\nTSYS_LEFT=40\nTSYS_TOP=40\nTSYS_W=1000\n"
                                 "TSYS_H=700\n[PICZOOM]\nTZ_TP=3\nTZ_TF=2\nTZ_W=5\nTZ_H=5\nTZ_C=255\n")
                      .arg(pics)
                      .toUtf8());
        ini.close();

        QString why;
        if (!x.start({1600, 1000}, &why)) GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(x.launch(VELDRIN_EXE, home));
        main = x.waitActive(QStringLiteral("VELDRIN 4"));
        ASSERT_TRUE(main.valid()) << "the main window did not come up";
        // Every tile drawn: the tool bar is there and each source's colour shows in the grid.
        QImage shot;
        button = x.waitForToolButton(main, dir.filePath("zoom-main.png"), toolIcon(12).pixmap(32, 32).toImage(),
                                     [&](const QImage& s) {
                                         shot = s;
                                         for (const Source& src : kSources)
                                             if (tile(s, src.colour).x() < 0) return false;
                                         return true;
                                     });
        ASSERT_GE(button.x(), 0) << "no btnImgZoom in the tool bar";
        for (const Source& s : kSources)
            ASSERT_GE(tile(shot, s.colour).x(), 0) << s.name.toStdString() << " has no tile";
        tiles = shot;
    }

    void TearDown() override {
        if (main.valid())
            x.expectCleanExit();
        else
            x.stop();
    }

    // The centre of the tile showing this colour inside the main window; (-1, -1) when none does.
    QPoint tile(const QImage& shot, QRgb colour) const {
        const auto near = [&](QRgb p) {
            return qAbs(qRed(p) - qRed(colour)) < 12 && qAbs(qGreen(p) - qGreen(colour)) < 12 &&
                   qAbs(qBlue(p) - qBlue(colour)) < 12;
        };
        QRect found;
        const QRect area = main.frame & shot.rect();
        for (int y = area.top(); y <= area.bottom(); y += 2)
            for (int x = area.left(); x <= area.right(); x += 2)
                if (near(shot.pixel(x, y))) found |= QRect(x, y, 1, 1);
        return found.width() > 20 && found.height() > 20 ? found.center() : QPoint(-1, -1);
    }

    // Opens the dialog from the tool bar and fills it by keys; leaves the focus in the folder edit.
    Window openAndFill(const Settings& s, const QString& shotName) {
        x.click(button);
        const Window dialog = x.waitActive(kDialogTitle);
        if (!dialog.valid()) {
            ADD_FAILURE() << "the dialog did not open";
            return dialog;
        }
        x.screenshot(dir.filePath("zoom-" + shotName + "-open.png"));
        xsession::keepShot(dir.filePath("zoom-" + shotName + "-open.png"));
        // The focus starts on the checked type; arrows move the choice, Tab moves on.
        x.key(QStringLiteral("Up Up Up Up") + QStringLiteral(" Down").repeated(s.type) + " Tab");
        x.key(QStringLiteral("Up Up") + QStringLiteral(" Down").repeated(s.mode) + " Tab");
        // Tab selects a field's whole text, so typing replaces it.
        x.type(QString::number(s.width));
        x.key("Tab");
        x.type(QString::number(s.height));
        x.key("Tab");
        x.type(QString::number(s.quality));
        x.key("Tab Tab");
        x.type(s.folder);
        return dialog;
    }

    // Presses OK by key and answers each question that comes up with the next key; returns how many came.
    int confirm(const Window& dialog, const QString& shotName, const QStringList& answers) {
        x.key("Return");
        int asked = 0;
        QString last = dialog.id;
        for (const QString& answer : answers) {
            Window box;
            Session::poll([&] {
                const Window w = x.active();
                if (w.valid() && w.id != last && x.name(w) == kMessageTitle) box = w;
                return box.valid() || (w.valid() && w.id == main.id);
            });
            if (!box.valid()) break;
            ++asked;
            last = box.id;
            const QString file =
                dir.filePath(QStringLiteral("zoom-%1-question%2.png").arg(shotName).arg(asked));
            x.screenshot(file);
            xsession::keepShot(file);
            x.key(answer);
        }
        // The dialog closes at the end of the run and the main window has the focus again.
        EXPECT_TRUE(Session::poll([&] { return x.active().id == main.id; })) << "the dialog stayed open";
        return asked;
    }

    Output identify(const QString& file) const {
        Output o;
        const QStringList f =
            x.run("identify", {"-format", "%m %w %h %Q", file}).split(' ', Qt::SkipEmptyParts);
        if (f.size() != 4) return o;
        o.format = f[0];
        o.size = QSize(f[1].toInt(), f[2].toInt());
        o.quality = f[3].toInt();
        o.modified = QFileInfo(file).lastModified();
        return o;
    }

    QString outputOf(const Source& s, const QString& ext) const {
        return out + '/' + resizegeom::outputName(pics + s.name, ext);
    }

    QSize expected(const Source& s, const Settings& set) const {
        return resizegeom::plan(s.size.width(), s.size.height(), set.mode, set.width, set.height).output;
    }

    QTemporaryDir dir;
    QString home, pics, out;
    Session x;
    Window main;
    QPoint button;
    QImage tiles;
};

} // namespace

TEST_F(ZoomX11, DialogFilledByKeysWritesWhatItSaysAndAsksBeforeOverwriting) {
    // Every tile by Ctrl+A after a click on the grid's empty part.
    x.click(main.frame.bottomRight() - QPoint(60, 60));
    x.key("ctrl+a");

    // Escape leaves the filled dialog without writing anything.
    Window dialog = openAndFill({1, 0, 64, 64, 10, out}, "escape");
    ASSERT_TRUE(dialog.valid());
    x.key("Escape");
    ASSERT_TRUE(Session::poll([&] { return x.active().id == main.id; })) << "Escape did not close the dialog";
    EXPECT_FALSE(QFileInfo::exists(out));

    // Run 1: JPG, best fit, into a folder that is not there yet (the question offers to create it).
    const Settings first{0, 0, 320, 200, 73, out};
    dialog = openAndFill(first, "dialog1");
    ASSERT_TRUE(dialog.valid());
    const QString filled = dir.filePath("zoom-dialog1-filled.png");
    x.screenshot(filled);
    xsession::keepShot(filled);
    // Framed by the window manager, with its title, wholly on the screen.
    const QList<int> frame = x.frameExtents(dialog);
    ASSERT_EQ(frame.size(), 4);
    EXPECT_GE(frame[2], 10) << "no title bar";
    EXPECT_EQ(x.name(dialog), kDialogTitle);
    EXPECT_TRUE(
        QRect(0, 0, 1600, 1000).contains(dialog.frame.adjusted(-frame[0], -frame[2], frame[1], frame[3])));
    EXPECT_EQ(confirm(dialog, "run1", {"Return"}), 1);

    for (const Source& s : kSources) {
        const Output o = identify(outputOf(s, ".jpg"));
        SCOPED_TRACE(s.name.toStdString());
        EXPECT_EQ(o.format, "JPEG");
        EXPECT_EQ(o.size, expected(s, first));
        EXPECT_EQ(o.quality, 73);
    }
    ASSERT_EQ(QDir(out).entryList(QDir::Files).size(), 3);

    // Run 2 over the same names: stretched to 160 x 90 at quality 40; the first question is answered No,
    // the others Yes. The file that was kept is untouched, the others are replaced.
    std::map<QString, Output> before;
    for (const Source& s : kSources)
        before[s.name] = identify(outputOf(s, ".jpg"));
    QThread::msleep(1100); // the file times have whole seconds on some file systems
    const Settings second{0, 2, 160, 90, 40, out};
    dialog = openAndFill(second, "dialog2");
    ASSERT_TRUE(dialog.valid());
    EXPECT_EQ(confirm(dialog, "run2", {"Escape", "Return", "Return"}), 3);
    int kept = 0, replaced = 0;
    for (const Source& s : kSources) {
        const Output o = identify(outputOf(s, ".jpg"));
        SCOPED_TRACE(s.name.toStdString());
        EXPECT_EQ(o.format, "JPEG");
        if (o.size == expected(s, first) && o.modified == before[s.name].modified && o.quality == 73) {
            ++kept;
        } else {
            ++replaced;
            EXPECT_EQ(o.size, QSize(160, 90));
            EXPECT_EQ(o.quality, 40);
            EXPECT_GT(o.modified, before[s.name].modified);
        }
    }
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(replaced, 2);

    // Run 3: two tiles chosen by clicks (a click, then a Ctrl+click), PNG, best fill to 100 x 100.
    x.click(tile(tiles, kSources[0].colour));
    x.click(tile(tiles, kSources[2].colour), "ctrl");
    const Settings third{3, 1, 100, 100, 50, out};
    dialog = openAndFill(third, "dialog3");
    ASSERT_TRUE(dialog.valid());
    EXPECT_EQ(confirm(dialog, "run3", {}), 0);
    for (const Source* s : {&kSources[0], &kSources[2]}) {
        const Output o = identify(outputOf(*s, ".png"));
        SCOPED_TRACE(s->name.toStdString());
        EXPECT_EQ(o.format, "PNG");
        EXPECT_EQ(o.size, expected(*s, third));
        EXPECT_EQ(o.size, QSize(100, 100));
    }
    EXPECT_FALSE(QFileInfo::exists(outputOf(kSources[1], ".png")));
    EXPECT_EQ(QDir(out).entryList({"*.png"}, QDir::Files).size(), 2);

    // The session ends while the same run asks whether to overwrite: the program closes in order, without
    // a crash, and writes nothing more.
    const QDateTime written = QFileInfo(outputOf(kSources[0], ".png")).lastModified();
    dialog = openAndFill(third, "dialog4");
    ASSERT_TRUE(dialog.valid());
    x.key("Return");
    ASSERT_TRUE(Session::poll([&] {
        const Window w = x.active();
        return w.valid() && w.id != dialog.id && x.name(w) == kMessageTitle;
    })) << "no question";
    int code = 0;
    const QString log = x.quit(&code);
    EXPECT_EQ(code, 0) << log.toStdString();
    EXPECT_EQ(QFileInfo(outputOf(kSources[0], ".png")).lastModified(), written);
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 5);
}
