/*
 * Checks how TConfig reads and writes the INI file that holds the settings, and how stored
 * integers turn into colours and back. Most tests put bytes into a file in a temporary folder,
 * build a TConfig from it, compare fields, then save and compare the bytes on disk. The
 * constructor does the reading, so a test has to write the file first and build another object to
 * see what a save left behind. Two sample files carry the larger comparisons: the one a first save
 * produces, and one with a changed value for each key.
 */
#include "core/Config.h"
#include "core/FsName.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Reads without text translation, so CR LF stays visible in comparisons. A file that cannot be
// opened gives the same empty result as an empty one.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What a first save writes on a 1024 x 768 screen, with the skin colours put in by the main window.
QByteArray firstSave() {
    // Line ends are plain LF here. The window position follows from the screen: (1024 - 800) / 2 =
    // 112 and (768 - 600) / 2 = 84. TI_FONTH is absent because a save does not add it.
    return QByteArray(R"([SYSTEM]
TSYS_EXIF=0
TSYS_JPGLEVEL=75
TSYS_PATH=
TSYS_LEFT=112
TSYS_TOP=84
TSYS_W=800
TSYS_H=600
TSYS_DIRW=200
TSYS_SKIN=0
TSYS_HEICWEBP=0
[PICZOOM]
TZ_W=1600
TZ_H=1600
TZ_TF=0
TZ_C=255
TZ_TP=0
TZ_JPG=90
TZ_PATH=)") +
           QDir::tempPath().toUtf8() +
           R"(
[PICLIST]
TI_W=200
TI_H=150
TI_X=4
TI_Y=8
TI_Z=0
TI_BW=4
TI_NAME=0
TI_SC=255
TI_UC=16777215
TI_BC=8421504
TI_DC=1
TI_FT=1
TI_INDEX=1
TI_PATH=
[PICSHOW]
TS_FULLSCREEN=1
TS_ZOOM=0
TS_TIMER=3
TS_BC=16777215
TS_SP=2
TS_SS=1
[SUMPIC]
T7_W=400
T7_H=300
T7_NW=4
T7_NH=4
T7_X=8
T7_Y=6
T7_LX=16
T7_LY=12
T7_LC=16711680
T7_BC=16777215
T7_DC=65535
T7_LW=2
[YL]
CL_X0=1
CL_Y0=1
CL_X1=99
CL_Y1=99
CL_TM=100
CL_YEAR=2005
CL_MONTH=3
)";
}

// A file that holds every key with a value that is no default, in the order a save writes them, among
// lines the program does not know. Saving it must give back the very same bytes.
QByteArray everyKeyChanged() {
    // Besides the changed values it has a byte order mark, CR LF line ends, a foreign key inside
    // [SYSTEM], a whole foreign section and a comment containing an equals sign, all of which must
    // come through a save. Pairs such as T7_W=401 and T7_H=302 differ, so swapped fields show up.
    return "\xEF\xBB\xBF; written by hand\r\n"
           "[SYSTEM]\r\nTSYS_EXIF=1\r\nTSYS_JPGLEVEL=51\r\nTSYS_PATH=/srv/"
           "系统\r\nTSYS_LEFT=-7\r\nTSYS_TOP=13\r\n"
           "TSYS_W=1001\r\nTSYS_H=702\r\nTSYS_DIRW=1\r\nTSYS_SKIN=3\r\nTSYS_HEICWEBP=1\r\nMYTOOL_FLAG=yes\r\n"
           "\r\n"
           "[Unknown Section]\r\nanything = goes ; here\r\n"
           "[PICZOOM]\r\nTZ_W=640\r\nTZ_H=480\r\nTZ_TF=2\r\nTZ_C=85\r\nTZ_TP=4\r\nTZ_JPG=77\r\nTZ_PATH=/home/"
           "u/out\r\n"
           "[PICLIST]\r\nTI_W=320\r\nTI_H=240\r\nTI_X=5\r\nTI_Y=9\r\nTI_Z=11\r\nTI_BW=6\r\nTI_NAME=2\r\n"
           "TI_SC=-2147483643\r\nTI_UC=123456\r\nTI_BC=654321\r\nTI_DC=42\r\nTI_FT=0\r\nTI_INDEX=0\r\n"
           "TI_PATH=/home/u/图片/\r\nTI_FONTH=20\r\n"
           "# a comment with = sign\r\n"
           "[PICSHOW]\r\nTS_FULLSCREEN=0\r\nTS_ZOOM=3\r\nTS_TIMER=12\r\nTS_BC=255\r\nTS_SP=7\r\nTS_SS=0\r\n"
           "[SUMPIC]\r\nT7_W=401\r\nT7_H=302\r\nT7_NW=3\r\nT7_NH=5\r\nT7_X=9\r\nT7_Y=7\r\nT7_LX=17\r\nT7_LY="
           "13\r\n"
           "T7_LC=1\r\nT7_BC=2\r\nT7_DC=3\r\nT7_LW=10\r\n"
           "[YL]\r\nCL_X0=2\r\nCL_Y0=3\r\nCL_X1=98\r\nCL_Y1=97\r\nCL_TM=250\r\nCL_YEAR=2024\r\nCL_MONTH="
           "12\r\n";
}

// Each test gets its own empty folder, so the INI file does not exist until the test writes or
// saves it. The fixed screen size keeps the default window position independent of the display the
// tests run on.
class ConfigTest : public testing::Test {
protected:
    QString file() const { return dir.filePath(QStringLiteral("Veldrin.INI")); }
    void write(const QByteArray& bytes) const { testsupport::writeBytes(file(), bytes); }

    QTemporaryDir dir;
    const QSize screen1024{1024, 768};
};

TEST_F(ConfigTest, NoFileGivesDefaultsAndFirstSaveWritesEveryKeyInOrder) {
    TConfig cfg(file(), screen1024);
    EXPECT_TRUE(cfg.loadError().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(file())) << "reading creates no file";
    // The default height exists in memory only; firstSave() has no line for it.
    EXPECT_EQ(cfg.TI_FONTH, 16);
    EXPECT_EQ(cfg.TZ_PATH, QDir::tempPath());

    cfg.TI_BC = 8421504; // the skin's colours replace the defaults at start-up
    cfg.TI_DC = 1;
    QString error;
    ASSERT_TRUE(cfg.SaveToFile(&error)) << error.toStdString();
    EXPECT_EQ(readAll(file()), firstSave());
}

TEST_F(ConfigTest, EveryKeyIsReadIntoItsOwnField) {
    write(everyKeyChanged());
    TConfig c(file(), screen1024);
    // Fields are copied next to the values in everyKeyChanged(); a new integer key needs an entry
    // in both places.
    const std::pair<int, int> ints[] = {
        {c.TSYS_JPGLEVEL, 51}, {c.TSYS_LEFT, -7}, {c.TSYS_TOP, 13},
        {c.TSYS_W, 1001},      {c.TSYS_H, 702},   {c.TSYS_DIRW, 1},
        {c.TSYS_SKIN, 3},      {c.TZ_W, 640},     {c.TZ_H, 480},
        {c.TZ_TF, 2},          {c.TZ_C, 85},      {c.TZ_TP, 4},
        {c.TZ_JPG, 77},        {c.TI_W, 320},     {c.TI_H, 240},
        {c.TI_X, 5},           {c.TI_Y, 9},       {c.TI_Z, 11},
        {c.TI_BW, 6},          {c.TI_NAME, 2},    {c.TI_SC, -2147483643},
        {c.TI_UC, 123456},     {c.TI_BC, 654321}, {c.TI_DC, 42},
        {c.TI_FONTH, 20},      {c.TS_Zoom, 3},    {c.TS_Timer, 12},
        {c.TS_BC, 255},        {c.TS_SP, 7},      {c.T7_W, 401},
        {c.T7_H, 302},         {c.T7_NW, 3},      {c.T7_NH, 5},
        {c.T7_X, 9},           {c.T7_Y, 7},       {c.T7_LX, 17},
        {c.T7_LY, 13},         {c.T7_LC, 1},      {c.T7_BC, 2},
        {c.T7_DC, 3},          {c.T7_LW, 10},     {c.CL_X0, 2},
        {c.CL_Y0, 3},          {c.CL_X1, 98},     {c.CL_Y1, 97},
        {c.CL_TM, 250},        {c.CL_YEAR, 2024}, {c.CL_MONTH, 12},
    };
    // The message gives the position in the table, counted from 0: #4 is TSYS_H.
    for (size_t i = 0; i < std::size(ints); ++i)
        EXPECT_EQ(ints[i].first, ints[i].second) << "integer #" << i;
    // Each boolean is the opposite of its default, so a key that was not read would fail here.
    EXPECT_TRUE(c.TSYS_EXIF);
    EXPECT_TRUE(c.TSYS_HEICWEBP);
    EXPECT_FALSE(c.TI_FT);
    EXPECT_FALSE(c.TI_INDEX);
    EXPECT_FALSE(c.TS_FullScreen);
    EXPECT_FALSE(c.TS_SS);
    EXPECT_EQ(c.TSYS_PATH, QStringLiteral("/srv/系统"));
    EXPECT_EQ(c.TZ_PATH, QStringLiteral("/home/u/out"));
    EXPECT_EQ(c.TI_PATH, QStringLiteral("/home/u/图片/"));
}

TEST_F(ConfigTest, SavingUnchangedSettingsKeepsTheFileByteForByte) {
    write(everyKeyChanged());
    TConfig cfg(file(), screen1024);
    // The file says TI_FONTH=20, and the 30 set in memory must not reach it.
    cfg.TI_FONTH = 30; // never written
    QString error;
    ASSERT_TRUE(cfg.SaveToFile(&error)) << error.toStdString();
    EXPECT_EQ(readAll(file()), everyKeyChanged());
}

TEST_F(ConfigTest, ChangedKeysReplacedInPlaceMissingOnesAddedUnknownLinesKept) {
    // Section and key names are matched without regard to case, so [picList] and ti_x serve as
    // PICLIST and TI_X. The blank line before [Other] shows where added keys go: after the last
    // line of their section, ahead of the blank.
    write("; my settings\r\n"
          "[picList]\r\n"
          "  ti_x = 0x10\r\n"
          "TI_FONTH=20\r\n"
          "Custom=keep me\r\n"
          "\r\n"
          "[Other]\r\nfoo=bar\r\n"
          "[SYSTEM]\r\nTSYS_SKIN=2\r\n");
    TConfig cfg(file(), screen1024);
    EXPECT_EQ(cfg.TI_X, 16);
    EXPECT_EQ(cfg.TI_FONTH, 20);
    EXPECT_EQ(cfg.TSYS_SKIN, 2);
    // The same two colours as in firstSave(), whose lines are reused below to build the expected
    // file.
    cfg.TI_BC = 8421504;
    cfg.TI_DC = 1;
    ASSERT_TRUE(cfg.SaveToFile());

    // Blocks of the first save, by section, in CRLF.
    QMap<QByteArray, QByteArray> block;
    // Holds the section header last seen, brackets included; it is the key into `block` for the
    // lines that follow.
    QByteArray current;
    for (const QByteArray& line : firstSave().split('\n')) {
        if (line.startsWith('['))
            current = line;
        else if (!line.isEmpty())
            block[current] += line + "\r\n";
    }
    // The input already has TI_X and TSYS_SKIN, so their lines are taken out of the added blocks;
    // left in, they would be expected twice.
    QByteArray picList = block["[PICLIST]"];
    picList.replace("TI_X=4\r\n", "");
    QByteArray system = block["[SYSTEM]"];
    system.replace("TSYS_SKIN=0\r\n", "");

    // The changed line becomes ti_x=16: the key keeps its spelling, while the indent, the spaces
    // around the equals sign and the hex form go. The four sections the input lacks follow at the
    // end, in the order of a first save.
    const QByteArray expected = "; my settings\r\n"
                                "[picList]\r\n"
                                "ti_x=16\r\n"
                                "TI_FONTH=20\r\n"
                                "Custom=keep me\r\n" +
                                picList + "\r\n[Other]\r\nfoo=bar\r\n[SYSTEM]\r\nTSYS_SKIN=2\r\n" + system +
                                "[PICZOOM]\r\n" + block["[PICZOOM]"] + "[PICSHOW]\r\n" + block["[PICSHOW]"] +
                                "[SUMPIC]\r\n" + block["[SUMPIC]"] + "[YL]\r\n" + block["[YL]"];
    EXPECT_EQ(readAll(file()), expected);
}

TEST_F(ConfigTest, HandAddedFontHeightIsReadAndSurvivesSaves) {
    write("[PICLIST]\nTI_FONTH=20\n");
    TConfig cfg(file(), screen1024);
    EXPECT_EQ(cfg.TI_FONTH, 20);
    ASSERT_TRUE(cfg.SaveToFile());
    // The first save ran with 20 in memory, this one runs with 12; the file must keep its single
    // line with 20 both times.
    cfg.TI_FONTH = 12;
    ASSERT_TRUE(cfg.SaveToFile());
    const QByteArray saved = readAll(file());
    EXPECT_EQ(saved.count("TI_FONTH"), 1);
    // Added keys follow the line already there and end in LF, as this file does; a file with CR LF
    // gets CR LF.
    EXPECT_TRUE(saved.startsWith("[PICLIST]\nTI_FONTH=20\nTI_W=200\n"));
    EXPECT_EQ(TConfig(file(), screen1024).TI_FONTH, 20);
}

struct IntCase {
    const char* text;
    qint32 value; // 4 is TI_X's default
};

// Hex is marked by 0x or $ and may fill 32 bits, read as a signed number: $FFFFFFFF is -1. A ninth
// significant digit is refused, though leading zeros do not count. Decimal numbers outside the
// signed 32-bit range fall back to the default instead of being clamped. Blanks around the number
// and a leading sign are accepted; a sign after 0x, trailing characters and full-width digits are
// not.
TEST_F(ConfigTest, IntegerValueForms) {
    const IntCase cases[] = {
        {"0x10", 16},
        {"0X1f", 31},
        {"$10", 16},
        {"$ff", 255},
        {"$FFFFFFFF", -1},
        {"0xFFFFFFFF", -1},
        {"0x80000000", -2147483647 - 1},
        {"$100000000", 4},
        {"$0000000010", 16},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", 4},
        {"-2147483649", 4},
        {"99999999999999999999", 4},
        {"abc", 4},
        {"0x", 4},
        {"0x1G", 4},
        {"0x-5", 4},
        {"", 4},
        {"  12  ", 12},
        {"+7", 7},
        {"1.5", 4},
        {"1 2", 4},
        {"１２", 4},
        {"$", 4},
        {"-", 4},
        {"007", 7},
        {"0", 0},
        {"-0", 0},
        {"16752543", 16752543},
        {"x10", 4},
        {"true", 4},
    };
    for (const auto& c : cases) {
        write(QByteArray("[PICLIST]\nTI_X=") + c.text + "\n");
        // A new object for each case, since the file is read on construction.
        EXPECT_EQ(TConfig(file(), screen1024).TI_X, c.value) << "\"" << c.text << "\"";
    }
}

// An unchanged value is still rewritten when its text was hex: 0x10 was read as 16 and goes back
// as 16.
TEST_F(ConfigTest, HexValueIsWrittenBackInDecimal) {
    write("[PICLIST]\nTI_X=0x10\n");
    TConfig cfg(file(), screen1024);
    ASSERT_EQ(cfg.TI_X, 16);
    ASSERT_TRUE(cfg.SaveToFile());
    EXPECT_TRUE(readAll(file()).startsWith("[PICLIST]\nTI_X=16\n"));
}

struct BoolCase {
    const char* key;
    const char* text;
    bool value;
};

// Text is read as an integer first, and any value but 0 means true. Words are not numbers, so they
// give the key's own default: TI_INDEX=false reads as true because TI_INDEX defaults to true, and
// TSYS_EXIF=true reads as false.
TEST_F(ConfigTest, BooleansAreIntegersWithTheirOwnDefault) {
    const BoolCase cases[] = {
        {"TI_FT", "0", false},        {"TI_FT", "2", true},        {"TI_FT", "-1", true},
        {"TI_FT", "true", true},      {"TI_FT", "abc", true},      {"TI_FT", "0x0", false},
        {"TI_FT", "", true},          {"TI_INDEX", "false", true}, {"TI_INDEX", "0", false},
        {"TSYS_EXIF", "true", false}, {"TSYS_EXIF", "1", true},    {"TSYS_EXIF", "", false},
        {"TSYS_EXIF", "$A", true},
    };
    for (const auto& c : cases) {
        // The key's prefix decides the section, since a key counts only in its own.
        const bool system = QByteArray(c.key).startsWith("TSYS");
        write(QByteArray(system ? "[SYSTEM]\n" : "[PICLIST]\n") + c.key + "=" + c.text + "\n");
        const TConfig cfg(file(), screen1024);
        // Knows just the three keys in the table; a case for another key needs a branch here, or
        // it would be compared with TI_INDEX.
        const bool value = system ? cfg.TSYS_EXIF : (QByteArray(c.key) == "TI_FT" ? cfg.TI_FT : cfg.TI_INDEX);
        EXPECT_EQ(value, c.value) << c.key << "=" << c.text;
    }
}

struct ScreenCase {
    QSize screen;
    int left, top;
};

// The default is (screen - 800) / 2 and (screen - 600) / 2, truncated toward zero: both 799 and
// 801 give 0. Smaller screens are not clamped, so a width of 300 gives -250.
TEST_F(ConfigTest, DefaultWindowIsCentredOnTheScreen) {
    const ScreenCase cases[] = {
        {{1024, 768}, 112, 84}, {{640, 480}, -80, -60}, {{1920, 1080}, 560, 240},
        {{799, 599}, 0, 0},     {{801, 601}, 0, 0},     {{300, 200}, -250, -200},
    };
    for (const auto& c : cases) {
        const TConfig cfg(file(), c.screen);
        EXPECT_EQ(cfg.TSYS_LEFT, c.left) << c.screen.width();
        EXPECT_EQ(cfg.TSYS_TOP, c.top) << c.screen.height();
    }
    // A stored position wins over the computed one, which would be -80 on this screen.
    write("[SYSTEM]\nTSYS_LEFT=5\n");
    EXPECT_EQ(TConfig(file(), QSize(640, 480)).TSYS_LEFT, 5);
}

TEST_F(ConfigTest, WithoutAGivenScreenThePrimaryScreenCounts) {
    const QScreen* primary = QGuiApplication::primaryScreen();
    ASSERT_NE(primary, nullptr);
    // With no size passed in, the expected position has to be worked out from the display in use.
    const TConfig cfg(file());
    EXPECT_EQ(cfg.TSYS_LEFT, (primary->size().width() - 800) / 2);
    EXPECT_EQ(cfg.TSYS_TOP, (primary->size().height() - 600) / 2);
}

TEST_F(ConfigTest, LongStringsAreCutTo2047Characters) {
    // 2100 characters in all, 53 more than are kept.
    const QString path = QLatin1Char('/') + QString(2099, QLatin1Char('p'));
    write("[PICLIST]\nTI_PATH=" + path.toUtf8() + "\n");
    EXPECT_EQ(TConfig(file(), screen1024).TI_PATH, path.left(2047));

    // A cut through a character outside the BMP keeps no half of it.
    const QString wide = QString(2046, QLatin1Char('a')) + QString::fromUtf8("😀") + QStringLiteral("tail");
    // The emoji takes two UTF-16 units, at positions 2046 and 2047. A cut after 2047 units would
    // keep its first half, so that half is dropped too and 2046 characters remain.
    write("[SYSTEM]\nTSYS_PATH=" + wide.toUtf8() + "\n");
    EXPECT_EQ(TConfig(file(), screen1024).TSYS_PATH, QString(2046, QLatin1Char('a')));
}

TEST_F(ConfigTest, AFolderNameThatIsNotUtf8ComesBackAsItsBytes) {
    // The single byte E9 is not valid UTF-8, so this name survives only if fsname::decode and the
    // file reader carry such bytes in a form that fsname::encode turns back.
    const QByteArray latin1 = "/home/u/caf\xe9/";
    TConfig cfg(file(), screen1024);
    cfg.TI_PATH = fsname::decode(latin1);
    cfg.TZ_PATH = fsname::decode("/tmp/\xff\xfeout");
    ASSERT_TRUE(cfg.SaveToFile());
    EXPECT_TRUE(readAll(file()).contains("TI_PATH=" + latin1 + "\n")) << readAll(file()).toStdString();
    const TConfig again(file(), screen1024);
    EXPECT_EQ(fsname::encode(again.TI_PATH), latin1);
    EXPECT_EQ(fsname::encode(again.TZ_PATH), QByteArray("/tmp/\xff\xfeout"));
    // Valid UTF-8 reads as before.
    write("[PICLIST]\nTI_PATH=/home/u/图片/\n");
    EXPECT_EQ(TConfig(file(), screen1024).TI_PATH, QString::fromUtf8("/home/u/图片/"));
}

// Written as they are, these paths would add a second [SYSTEM] section and a second TZ_W line.
// Both values come back empty instead, and TZ_PATH is not the temporary folder it would be if its
// key were missing.
TEST_F(ConfigTest, PathWithLineBreakCannotInjectKeys) {
    TConfig cfg(file(), screen1024);
    cfg.TI_PATH = QStringLiteral("/tmp/evil\n[SYSTEM]\nTSYS_SKIN=3");
    cfg.TZ_PATH = QStringLiteral("/tmp/out\r\nTZ_W=1");
    ASSERT_TRUE(cfg.SaveToFile());
    const TConfig again(file(), screen1024);
    EXPECT_EQ(again.TI_PATH, QString());
    EXPECT_EQ(again.TZ_PATH, QString());
    EXPECT_EQ(again.TSYS_SKIN, 0);
    EXPECT_EQ(again.TZ_W, 1600);
    // One bracket for each of the six sections, so no part of the path became a header.
    EXPECT_EQ(readAll(file()).count('['), 6);
}

TEST_F(ConfigTest, GarbageFileGivesDefaultsAndIsKeptAsItWas) {
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end.
    QByteArray garbage("\x00\x01\x02\xff\xfe[[[==]]\n\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\n", 30);
    write(garbage);
    TConfig cfg(file(), screen1024);
    // Content that makes no sense is no load error; loadError() is for a file that cannot be read.
    EXPECT_TRUE(cfg.loadError().isEmpty());
    EXPECT_EQ(cfg.TI_W, 200);
    EXPECT_EQ(cfg.TSYS_SKIN, 0);
    cfg.TSYS_SKIN = 2;
    ASSERT_TRUE(cfg.SaveToFile());
    // The unknown bytes stay in front and the settings are added behind them, where the next load
    // finds them.
    EXPECT_TRUE(readAll(file()).startsWith(garbage));
    EXPECT_EQ(TConfig(file(), screen1024).TSYS_SKIN, 2);
}

TEST_F(ConfigTest, MissingSectionsTakeDefaultsOthersAreRead) {
    // The sections stand in another order than a save uses, and each lacks keys. A default is
    // taken key by key: CL_YEAR is read while CL_MONTH from the same section stays at 3.
    write("[YL]\nCL_YEAR=1999\n[PICSHOW]\nTS_ZOOM=2\n");
    const TConfig cfg(file(), screen1024);
    EXPECT_EQ(cfg.CL_YEAR, 1999);
    EXPECT_EQ(cfg.CL_MONTH, 3);
    EXPECT_EQ(cfg.TS_Zoom, 2);
    EXPECT_EQ(cfg.TS_SP, 2);
    EXPECT_EQ(cfg.TI_W, 200);
    EXPECT_EQ(cfg.TZ_PATH, QDir::tempPath());
}

TEST_F(ConfigTest, UnreadableFileGivesDefaultsAndIsNotReplaced) {
    // A folder in the file's place exists but cannot be read as a file, and this holds for root as
    // well, whom permission bits would not stop.
    ASSERT_TRUE(QDir().mkdir(file()));
    TConfig cfg(file(), screen1024);
    EXPECT_TRUE(cfg.loadError().startsWith(file() + "：")) << cfg.loadError().toStdString();
    EXPECT_EQ(cfg.TI_W, 200);
    QString error;
    EXPECT_FALSE(cfg.SaveToFile(&error));
    EXPECT_TRUE(error.startsWith(file() + "：")) << error.toStdString();
    EXPECT_TRUE(QFileInfo(file()).isDir());
}

TEST_F(ConfigTest, SaveIntoReadOnlyFolderFailsAndKeepsOldFile) {
    write("[SYSTEM]\nTSYS_SKIN=1\n");
    // The steps report through the returned text, where empty means success, and the checks follow
    // outside.
    const QString failure = testsupport::asUnprivileged(dir.path(), [&]() -> QString {
        TConfig cfg(file(), screen1024);
        cfg.TSYS_SKIN = 3;
        // The folder loses its write permission only after the settings were loaded, so it is the
        // save that meets it.
        if (!QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner)) return "chmod failed";
        QString error;
        const bool saved = cfg.SaveToFile(&error);
        // Given back before the result is judged, so that no return below leaves the folder locked
        // for clean-up.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (saved) return "saved into a read-only folder";
        if (!error.startsWith(file() + "：")) return "the error does not name the file: " + error;
        return {};
    });
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_EQ(readAll(file()), QByteArray("[SYSTEM]\nTSYS_SKIN=1\n"));
}

// Red sits in the lowest byte: 0x00332211 is red 11, green 22, blue 33 in hex, so 255 is pure red
// and 16711680 pure blue.
TEST(ConfigColor, StoredColoursAreBlueGreenRed) {
    EXPECT_EQ(configColor(0x00332211), QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(configColor(255), QColor(Qt::red));
    EXPECT_EQ(configColor(16777215), QColor(Qt::white));
    EXPECT_EQ(toConfigColor(QColor(0x11, 0x22, 0x33)), 0x00332211);
    EXPECT_EQ(toConfigColor(QColor(Qt::blue)), 16711680);
    // A colour held as HSV must give the same number as its RGB form, so the colour model of the
    // QColor passed in does not matter.
    EXPECT_EQ(toConfigColor(QColor::fromHsv(200, 255, 255)),
              toConfigColor(QColor::fromHsv(200, 255, 255).toRgb()));
    for (qint32 c : {0, 1, 16752543, 65535, 8421504})
        EXPECT_EQ(toConfigColor(configColor(c)), c);
}

// With FF in the top byte, the low byte is a system colour index and not a red value. Index FF
// gives black instead of a palette colour.
TEST(ConfigColor, SystemColoursComeFromThePalette) {
    const QPalette pal = QGuiApplication::palette();
    EXPECT_EQ(configColor(qint32(0xFF000010u)), pal.color(QPalette::Dark));       // button shadow
    EXPECT_EQ(configColor(qint32(0xFF000012u)), pal.color(QPalette::ButtonText)); // button text
    EXPECT_EQ(configColor(qint32(0xFF000005u)), pal.color(QPalette::Base));       // window
    EXPECT_EQ(configColor(qint32(0xFF0000FFu)), QColor(Qt::black));
    EXPECT_EQ(configColor(0x1FFFFFFF), QColor(Qt::black)); // "no colour"
    EXPECT_EQ(configColor(0x20000000), QColor(Qt::black)); // "default colour"
}

// The tests here build their own TConfig objects and leave the global pointer alone.
TEST(ConfigGlobal, StartsEmpty) {
    EXPECT_EQ(Config, nullptr);
}

} // namespace
