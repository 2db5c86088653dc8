/*
 * Checks the skins, meaning their colours, style sheets and palettes, and the icons drawn with
 * them. Colour and image helpers turn "readable" and "not empty" into numbers the tests can
 * compare. For the sheets, sampleWindows shows a broad set of widgets while WarningCatcher gathers
 * Qt's messages, so a sheet that fails to parse shows up as text in g_warnings. Applying a skin
 * changes the one application object that all tests share, so a test that depends on a skin
 * applies it itself first.
 */
#include "core/Skins.h"

#include "core/Config.h"
#include "app/ThumbGrid.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Red is the lowest byte and blue the third, the reverse of Qt's own QRgb: 0x00ff0000 gives pure
// blue. The top byte is ignored.
QColor fromBgr(qint32 v) {
    return QColor(v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff);
}

// Relative luminance as WCAG defines it: each channel is made linear, then weighted by how bright
// the eye finds it. The weights add up to 1, so black gives 0 and white 1.
double luminance(const QColor& c) {
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// The WCAG contrast ratio. The lighter colour goes on top, so the order of the arguments does not
// matter. It runs from 1 for equal colours to 21 for black on white, 1.05 / 0.05.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Collects the warnings Qt prints while a skin is in use.
QStringList g_warnings;
// Takes the place of Qt's handler, so messages are kept or dropped here and not printed. Debug
// output ranks below QtWarningMsg and is dropped.
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // The offscreen platform reports what it cannot do for windows (raise, grab the keyboard ...); not ours.
    if (type >= QtWarningMsg && !text.startsWith(QLatin1String("This plugin does not support")))
        g_warnings << text;
}

// Routes Qt's messages into g_warnings for as long as it lives. The list is global and emptied on
// construction, so a second catcher created inside the first one's scope would wipe what the first
// had gathered.
class WarningCatcher {
public:
    WarningCatcher() {
        g_warnings.clear();
        previous = qInstallMessageHandler(collectWarnings);
    }
    // Puts the earlier handler back even when a failed ASSERT leaves the test early. The gathered
    // texts stay in the list.
    ~WarningCatcher() { qInstallMessageHandler(previous); }

private:
    QtMessageHandler previous;
};

// Every kind of widget the program shows, laid out and shown so the sheet is parsed and applied to each.
std::unique_ptr<QWidget> sampleWindows() {
    // Owns everything built below, through layouts or parents, so releasing the returned pointer
    // destroys all the windows.
    auto top = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(top.get());

    auto* main = new QMainWindow;
    auto* bar = main->addToolBar(QStringLiteral("tbaTools"));
    bar->setIconSize(QSize(32, 32));
    for (int i = 0; i < 13; ++i)
        bar->addAction(toolIcon(i), QStringLiteral("查看图像"));
    bar->addSeparator();
    auto* split = new QSplitter;
    auto* tree = new QTreeView;
    auto* model = new QStandardItemModel(tree);
    auto* root = new QStandardItem(QStringLiteral("计算机"));
    root->appendRow(new QStandardItem(QStringLiteral("图片")));
    model->appendRow(root);
    tree->setModel(model);
    tree->expandAll();
    tree->setCurrentIndex(model->index(0, 0));
    split->addWidget(tree);
    auto* grid = new QFrame; // what the real grid is; it needs a configuration to paint tiles
    // The sheets address the grid by this object name, as #scbMain; without it their rule for the
    // grid would match nothing here.
    grid->setObjectName(QStringLiteral("scbMain"));
    grid->setFrameShape(QFrame::StyledPanel);
    split->addWidget(grid);
    main->setCentralWidget(split);
    auto* gauge = new QProgressBar;
    gauge->setValue(40);
    main->statusBar()->addWidget(gauge);
    for (int i = 0; i < 5; ++i)
        main->statusBar()->addWidget(new QLabel(QStringLiteral("128 Files")));
    // Adding the main window to a layout makes it an ordinary child, drawn inside the top widget.
    layout->addWidget(main);

    auto* tabs = new QTabWidget;
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    auto* group = new QGroupBox(QStringLiteral("缩略图大小"));
    auto* groupLayout = new QVBoxLayout(group);
    auto* radio = new QRadioButton(QStringLiteral("200 x 150"));
    radio->setChecked(true);
    groupLayout->addWidget(radio);
    groupLayout->addWidget(new QRadioButton(QStringLiteral("160 x 120")));
    pageLayout->addWidget(group);
    pageLayout->addWidget(new QPushButton(QStringLiteral("确定")));
    pageLayout->addWidget(new QLineEdit(QStringLiteral("/tmp")));
    pageLayout->addWidget(new QSpinBox);
    pageLayout->addWidget(new QSlider(Qt::Horizontal));
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("JPG"), QStringLiteral("PNG")});
    pageLayout->addWidget(combo);
    auto* date = new QDateEdit;
    date->setCalendarPopup(true);
    pageLayout->addWidget(date);
    pageLayout->addWidget(new QTextEdit(QStringLiteral("VELDRIN")));
    pageLayout->addWidget(new QPlainTextEdit(QStringLiteral("VELDRIN")));
    auto* check = new QCheckBox(QStringLiteral("保持比例"));
    check->setChecked(true);
    pageLayout->addWidget(check);
    tabs->addTab(page, QStringLiteral("浏览设置"));
    tabs->addTab(new QWidget, QStringLiteral("关于"));
    layout->addWidget(tabs);

    // The dialog, message box and menu have the top widget as parent for ownership only; they
    // remain windows of their own.
    auto* dialog = new QDialog(top.get());
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("VELDRIN 信息"),
                                QStringLiteral("信息"), QMessageBox::Yes | QMessageBox::No, top.get());
    auto* menu = new QMenu(top.get());
    auto* zoom = menu->addAction(menuIcon(QStringLiteral("fit")), QStringLiteral("自动适应"));
    zoom->setCheckable(true);
    zoom->setChecked(true);
    menu->addSeparator();
    menu->addAction(menuIcon(QStringLiteral("exit")), QStringLiteral("退出"));

    top->resize(900, 900);
    top->show();
    dialog->show();
    box->show();
    // Unlike exec, popup returns at once, so the function can go on to draw the menu.
    menu->popup(QPoint(10, 10));
    QApplication::processEvents();
    // Rendering applies every rule, including the images of sub-controls.
    (void)top->grab();
    (void)menu->grab();
    (void)box->grab();
    // An open popup takes the mouse and keyboard, so it is closed before the windows are handed to
    // the test.
    menu->hide();
    return top;
}

bool isBlank(const QImage& img) {
    int opaque = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 200) ++opaque;
    // Blank means that fewer than a sixth of the pixels are nearly opaque. A 32 x 32 icon has 1024
    // pixels and 1024 / 6 rounds down to 170, so 169 is blank and 170 is not. A null image gives 0
    // < 0 and is not called blank, so it needs a check of its own.
    return opaque < img.width() * img.height() / 6;
}

// One fully clear pixel is enough; partly transparent ones do not count.
bool hasTransparency(const QImage& img) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) == 0) return true;
    return false;
}

// Share of the picture that stands out from the background it is drawn on.
double visibleShare(const QImage& icon, const QColor& background) {
    QImage canvas(icon.size(), QImage::Format_RGB32);
    canvas.fill(background);
    // The painter is a temporary and ends with this statement, so the drawing is complete before
    // the pixels are read.
    QPainter(&canvas).drawImage(0, 0, icon);
    const double bg = luminance(background);
    int visible = 0;
    // Only brightness is compared: a pixel whose hue differs from the background at equal
    // luminance does not count as visible.
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (std::abs(luminance(QColor(canvas.pixel(x, y))) - bg) > 0.15) ++visible;
    return double(visible) / (canvas.width() * canvas.height());
}

} // namespace

TEST(Skins, FourSkinsInOrder) {
    // Stops the test on a wrong count, as the loop below asks for four skins by number.
    ASSERT_EQ(skinCount(), 4);
    const char* names[] = {"Animate.skn", "Windows7.skn", "Office2007_Dark.skn", "LightBusiness3.skn"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(skinAt(i).name, QLatin1String(names[i])) << i;
}

TEST(Skins, IndexOutsideTheListGivesSkinZero) {
    // 4 is the first index past the end. Comparing addresses shows that the very same entry comes
    // back, not just one with equal values.
    for (int index : {-1, 4, 7, 1000})
        EXPECT_EQ(&skinAt(index), &skinAt(0)) << index;
}

TEST(Skins, ColoursAreDistinctAndCaptionsReadable) {
    for (int i = 0; i < skinCount(); ++i) {
        const SkinInfo& s = skinAt(i);
        EXPECT_EQ(s.cbtnshadow & 0xff000000, 0) << i;
        EXPECT_EQ(s.cbtntext & 0xff000000, 0) << i;
        // 4.5 is the least contrast WCAG level AA asks for text of normal size.
        EXPECT_GE(contrast(fromBgr(s.cbtnshadow), fromBgr(s.cbtntext)), 4.5) << s.name.toStdString();
        // Starting at i + 1 compares each pair once, six pairs for four skins.
        for (int j = i + 1; j < skinCount(); ++j) {
            EXPECT_NE(s.cbtnshadow, skinAt(j).cbtnshadow) << i << " " << j;
            EXPECT_NE(s.cbtntext, skinAt(j).cbtntext) << i << " " << j;
        }
    }
    // Red sits in the low byte: the dark skin's background is dark, Windows 7's is white.
    EXPECT_LT(fromBgr(skinAt(2).cbtnshadow).lightness(), 60);
    EXPECT_EQ(skinAt(1).cbtnshadow, 0x00ffffff);
    EXPECT_GT(fromBgr(skinAt(0).cbtnshadow).blue(), fromBgr(skinAt(0).cbtnshadow).red());
}

TEST(Skins, SheetsAreDifferentAndReferOnlyToExistingImages) {
    // Captures what stands between the parentheses, so url(:/a.png) yields :/a.png. Quotes inside
    // them would become part of the path.
    const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    for (int i = 0; i < skinCount(); ++i) {
        const QString& sheet = skinAt(i).styleSheet;
        ASSERT_GT(sheet.size(), 2000) << i;
        EXPECT_TRUE(sheet.contains(QLatin1String("#scbMain"))) << i;
        for (int j = i + 1; j < skinCount(); ++j)
            EXPECT_NE(sheet, skinAt(j).styleSheet);
        auto it = url.globalMatch(sheet);
        int images = 0;
        while (it.hasNext()) {
            const QString path = it.next().captured(1);
            // Loading the picture proves that it exists and also that it can be decoded.
            EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
            ++images;
        }
        // Without this a sheet in which the pattern finds nothing would pass, because the loop
        // would never run.
        EXPECT_GT(images, 0) << i;
    }
}

// The check below relies on Qt reporting a sheet it cannot parse; make sure it does.
TEST(Skins, BrokenSheetIsNoticed) {
    WarningCatcher catcher;
    // The closing brace is left out on purpose. The sheet is parsed when widgets are styled with
    // it, hence the sample windows on the next line.
    qApp->setStyleSheet(QStringLiteral("QPushButton { color: red; "));
    auto windows = sampleWindows();
    // Clears the broken sheet before the check, so that later tests do not inherit it.
    qApp->setStyleSheet(QString());
    EXPECT_TRUE(g_warnings.join('\n').contains(QLatin1String("Could not parse")))
        << g_warnings.join('\n').toStdString();
}

TEST(Skins, EverySheetAppliesWithoutWarnings) {
    for (int i = 0; i < skinCount(); ++i) {
        // A new catcher for each skin empties the list, so a message is reported under the skin
        // that caused it. It must exist before the skin is applied.
        WarningCatcher catcher;
        applySkin(i);
        EXPECT_EQ(qApp->styleSheet(), skinAt(i).styleSheet);
        auto windows = sampleWindows();
        EXPECT_TRUE(g_warnings.isEmpty())
            << skinAt(i).name.toStdString() << ": " << g_warnings.join('\n').toStdString();
    }
}

TEST(Skins, PaletteFollowsTheSkin) {
    // Lightness runs from 0 to 255. Skin 2 is the dark one, so its window must be dark and its
    // text light; the other three are held to the opposite.
    applySkin(2);
    EXPECT_LT(qApp->palette().color(QPalette::Window).lightness(), 100);
    EXPECT_GT(qApp->palette().color(QPalette::WindowText).lightness(), 180);
    for (int i : {0, 1, 3}) {
        applySkin(i);
        EXPECT_GT(qApp->palette().color(QPalette::Window).lightness(), 180) << i;
        EXPECT_LT(qApp->palette().color(QPalette::WindowText).lightness(), 100) << i;
    }
    // Under the sheet lies Fusion.
    qApp->setStyleSheet(QString());
    // While a sheet is set, the application's style is Qt's wrapper that draws the sheet. Only
    // after it is cleared does the underlying style show its own name.
    EXPECT_EQ(QApplication::style()->name().toLower(), QLatin1String("fusion"));
}

TEST(Skins, UnknownIndexAppliesSkinZero) {
    for (int index : {7, -1}) {
        // Starts from another skin, so a call that ignored the unknown index would leave that
        // skin's sheet in place and fail.
        applySkin(2);
        applySkin(index);
        EXPECT_EQ(qApp->styleSheet(), skinAt(0).styleSheet) << index;
        applySkin(0);
        // The expected colour is read after applying skin 0 by its proper index; skin 3 then comes
        // in between, so that the result is not simply left over.
        const QColor expected = qApp->palette().color(QPalette::Window);
        applySkin(3);
        applySkin(index);
        EXPECT_EQ(qApp->palette().color(QPalette::Window), expected) << index;
    }
}

// The real grid, coloured as the main window colours it: inside its frame the tile colour, so the tiles
// blend in; around it the frame its skin's sheet gives it.
TEST(Skins, TheGridShowsTheTileColourInsideTheSkinsFrame) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The grid reads its settings through this global, so it is set before the first grid is made.
    // The INI path lies in the temporary folder, away from a user's own settings.
    Config = new TConfig(dir.filePath("Veldrin.INI"));
    // [^}]* keeps the search inside the one rule, so a border belonging to a later rule is not
    // taken. From "#scbMain { border: 1px solid #a0b0c0" it captures #a0b0c0.
    const QRegularExpression frameRule(
        QStringLiteral(R"(#scbMain\s*\{[^}]*border:\s*1px\s+solid\s+(#[0-9a-fA-F]{6}))"));
    for (int i = 0; i < skinCount(); ++i) {
        SCOPED_TRACE(i);
        const QRegularExpressionMatch rule = frameRule.match(skinAt(i).styleSheet);
        ASSERT_TRUE(rule.hasMatch());
        const QColor frame(rule.captured(1));
        applySkin(i);
        // Both numbers use the same byte order, so the skin's colour is stored unconverted.
        Config->TI_BC = skinAt(i).cbtnshadow;
        // Owns the scroll bar and the grid and lives for one round only, so no grid is left when
        // Config is deleted after the loop.
        QWidget holder;
        auto* bar = new QScrollBar(Qt::Vertical, &holder);
        auto* grid = new ThumbGrid(bar, &holder);
        grid->resize(300, 200);
        holder.show();
        QApplication::processEvents();
        const QImage shot = grid->grab().toImage();
        const QColor tile = fromBgr(skinAt(i).cbtnshadow);
        // If the two colours were equal, the samples below could not tell frame from tiles.
        ASSERT_NE(tile, frame);
        // The picture spans 0 to 299 by 0 to 199. With a frame one pixel wide, (1,1) and (298,198)
        // are the outermost points inside it.
        for (const QPoint p : {QPoint(100, 100), QPoint(20, 180), QPoint(1, 1), QPoint(298, 198)})
            EXPECT_EQ(QColor(shot.pixel(p)), tile) << p.x() << "," << p.y();
        // One point in the middle of each of the four edges.
        for (const QPoint p : {QPoint(0, 100), QPoint(299, 100), QPoint(150, 0), QPoint(150, 199)})
            EXPECT_EQ(QColor(shot.pixel(p)), frame) << p.x() << "," << p.y();
    }
    delete Config;
    Config = nullptr;
}

namespace {

// The largest difference of any channel, alpha included, once both are premultiplied as they are drawn.
int premultipliedDifference(const QImage& a, const QImage& b) {
    // Channels differ by 255 at most, so 256 marks unequal sizes and exceeds whatever tolerance a
    // caller allows.
    if (a.size() != b.size()) return 256;
    // Premultiplying turns every fully transparent pixel into 0, so a clear red and a clear blue
    // count as equal, just as they look when drawn.
    const QImage pa = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage pb = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int worst = 0;
    for (int y = 0; y < pa.height(); ++y) {
        const auto* la = reinterpret_cast<const QRgb*>(pa.constScanLine(y));
        const auto* lb = reinterpret_cast<const QRgb*>(pb.constScanLine(y));
        // The shifts 0, 8, 16 and 24 pick out blue, green, red and alpha. Each is widened to int
        // before subtracting, because unsigned values would wrap below zero.
        for (int x = 0; x < pa.width(); ++x)
            for (int shift = 0; shift < 32; shift += 8)
                worst = std::max(worst, std::abs(int((la[x] >> shift) & 0xff) - int((lb[x] >> shift) & 0xff)));
    }
    return worst;
}

} // namespace

TEST(Skins, ToolIconsAreDistinctReadableImages) {
    QList<QImage> images;
    for (int i = 0; i < 13; ++i) {
        // The number is padded to two digits, so 7 becomes :/icons/tool07.png.
        const QString path = QStringLiteral(":/icons/tool%1.png").arg(i, 2, 10, QLatin1Char('0'));
        const QImage img = QImage(path).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(img.isNull()) << path.toStdString();
        EXPECT_EQ(img.size(), QSize(32, 32)) << i;
        EXPECT_FALSE(isBlank(img)) << i;
        EXPECT_TRUE(hasTransparency(img)) << i;
        // Each icon must stand out on white as well as on dark grey, since light and dark skins
        // share the same pictures.
        EXPECT_GT(visibleShare(img, QColor("#ffffff")), 0.15) << i;
        EXPECT_GT(visibleShare(img, QColor("#2f3033")), 0.15) << i;
        const QIcon icon = toolIcon(i);
        ASSERT_FALSE(icon.isNull()) << i;
        // The pixmap went through premultiplied alpha and back, which is exact on some processors' code paths
        // and not on others: compare what is drawn, premultiplied on both sides, within one level.
        EXPECT_LE(premultipliedDifference(icon.pixmap(QSize(32, 32)).toImage(), img), 1) << i;
        // Compares with the icons gathered so far, which covers each pair once: 78 pairs for 13
        // icons.
        for (int j = 0; j < images.size(); ++j)
            EXPECT_NE(images[j], img) << j << " " << i;
        images << img;
    }
    // Valid numbers run from 0 to 12; on either side of that an empty icon comes back.
    EXPECT_TRUE(toolIcon(13).isNull());
    EXPECT_TRUE(toolIcon(-1).isNull());
}

TEST(Skins, AppIconComesInThreeSizes) {
    const QIcon icon = appIcon();
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 32, 64}) {
        // The list of sizes is checked as well because pixmap can shrink a larger picture, which
        // would hide a missing size.
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
        const QImage img = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(img.size(), QSize(size, size));
        EXPECT_FALSE(isBlank(img)) << size;
    }
}

TEST(Skins, MenuIconsExistForTheViewerCommands) {
    const char* names[] = {"fit",       "fitwidth",  "fitheight",  "actual", "rotleft",   "rotright",
                           "copy",      "wallpaper", "fullscreen", "exit",   "prev",      "next",
                           "slideshow", "save",      "flipx",      "flipy",  "autolevel", "desaturate",
                           "negative",  "softlight", "frame"};
    QList<QImage> images;
    for (const char* name : names) {
        const QIcon icon = menuIcon(QLatin1String(name));
        ASSERT_FALSE(icon.isNull()) << name;
        // All pictures are brought to one format and size, so the comparison with the earlier ones
        // comes down to their pixels.
        const QImage img = icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(img.size(), QSize(16, 16)) << name;
        EXPECT_FALSE(isBlank(img)) << name;
        // Looks through the pictures of the names already handled, so two commands sharing one
        // drawing fail at the later name.
        EXPECT_FALSE(images.contains(img)) << name;
        images << img;
    }
    // An unknown name gives a null icon, not a substitute picture, which is what makes the null
    // check in the loop able to catch a missing one.
    EXPECT_TRUE(menuIcon(QStringLiteral("nothing")).isNull());
    EXPECT_TRUE(menuIcon(QString()).isNull());
}
