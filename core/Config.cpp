/*
 * Moves the program's settings between an ini file and the public fields of TConfig, and converts
 * stored colour numbers to and from QColor. Loading goes through Reader, which puts a default in
 * place of an absent or malformed value; saving goes through Writer, which changes a freshly
 * loaded copy of the file in memory before it is written back. The section and key names are the
 * only link between the two directions, so a key renamed in one must be renamed in the other.
 */
#include "core/Config.h"

#include "core/IniFile.h"

#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

// Starts null, and constructing a TConfig does not set it; it has to be assigned before anything
// reads settings through it.
TConfig* Config = nullptr;

namespace {

// Both LoadFrFile and SaveToFile use these names. Changing one makes the values in existing files
// unreachable, and their settings go back to the defaults.
const QString SecSystem = QStringLiteral("SYSTEM");
const QString SecZoom = QStringLiteral("PICZOOM");
const QString SecList = QStringLiteral("PICLIST");
const QString SecShow = QStringLiteral("PICSHOW");
const QString SecSum = QStringLiteral("SUMPIC");
const QString SecYl = QStringLiteral("YL");

// The profile functions hand back at most this many characters.
constexpr qsizetype MaxStringLength = 2047;

// Gives 0 to 15, or -1 for a character that is not an ASCII hexadecimal digit; digits of other
// scripts are refused too.
int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// Typed read access to a loaded IniFile. It keeps a reference only, so the IniFile must outlive
// it.
class Reader {
public:
    explicit Reader(const IniFile& ini) : ini_(ini) {}

    // Text that parseConfigInt rejects, empty text included, gives def. No range is applied: a
    // stored -5 is returned as -5. The local value is read only after a successful parse, which
    // has set it.
    qint32 integer(const QString& section, const char* key, qint32 def) const {
        qint32 value;
        return parseConfigInt(ini_.readString(section, QLatin1String(key)), &value) ? value : def;
    }
    // Booleans are read as integers, so any nonzero number such as 2 or -1 is true, while a word
    // such as "yes" is no number and gives the default.
    bool boolean(const QString& section, const char* key, bool def) const {
        return integer(section, key, def ? 1 : 0) != 0;
    }
    QString string(const QString& section, const char* key, const QString& def) const {
        bool found = false;
        // found tells a key that is present but empty from one that is absent: the first yields an
        // empty string, only the second the default.
        QString value = ini_.readString(section, QLatin1String(key), &found);
        if (!found) return def;
        if (value.size() > MaxStringLength) {
            value.truncate(MaxStringLength);
            // The limit counts UTF-16 units, so the cut can fall inside a surrogate pair; in that
            // case 2046 units remain.
            if (value.back().isHighSurrogate()) value.chop(1); // no half characters
        }
        return value;
    }

private:
    const IniFile& ini_;
};

// The counterpart of Reader. It changes the IniFile in memory only; the disk is not touched until
// SaveToFile calls save.
class Writer {
public:
    explicit Writer(IniFile& ini) : ini_(ini) {}

    // Written as signed decimal, which parseConfigInt reads back to the same 32 bits: 0xFF00000F
    // is stored as -16777201.
    void integer(const QString& section, const char* key, qint32 value) {
        ini_.writeString(section, QLatin1String(key), QString::number(value));
    }
    void boolean(const QString& section, const char* key, bool value) {
        ini_.writeString(section, QLatin1String(key), value ? QStringLiteral("1") : QStringLiteral("0"));
    }
    void string(const QString& section, const char* key, const QString& value) {
        // A value with a line break (a folder name can hold one) would split into lines of its own;
        // it is stored empty instead.
        if (!ini_.writeString(section, QLatin1String(key), value))
            ini_.writeString(section, QLatin1String(key), QString());
    }

private:
    IniFile& ini_;
};

} // namespace

// Accepts the whole text or nothing: blanks, trailing characters and a lone sign all fail. *value
// is set only when the result is true, so on failure the caller's variable keeps what it had.
bool parseConfigInt(const QString& text, qint32* value) {
    QString t = text;
    // "0x1F" becomes "$1F" and gives 31. A bare "0x" is too short to be rewritten and fails later
    // at the x. The test looks at the first character, so "-0x10" fails as well, while "-$10"
    // gives -16.
    if (t.size() > 2 && t.at(0) == QLatin1Char('0') &&
        (t.at(1) == QLatin1Char('x') || t.at(1) == QLatin1Char('X')))
        t = QLatin1Char('$') + t.mid(2);

    qsizetype i = 0;
    const qsizetype n = t.size();
    bool negative = false;
    if (i < n && (t.at(i) == QLatin1Char('+') || t.at(i) == QLatin1Char('-'))) {
        negative = t.at(i) == QLatin1Char('-');
        ++i;
    }
    if (i < n && t.at(i) == QLatin1Char('$')) {
        ++i;
        if (i == n) return false;
        // Held in 64 bits so that a ninth significant digit shows up as a value above 32 bits
        // instead of wrapping. Leading zeros do not count against the limit. A minus sign negates
        // modulo 2^32, so "-$FFFFFFFF" gives 1.
        quint64 pattern = 0;
        for (; i < n; ++i) {
            const int d = hexDigit(t.at(i));
            if (d < 0) return false;
            pattern = pattern * 16 + quint64(d);
            // Checking after each digit also keeps the next multiplication far from the 64-bit
            // limit, however long the text is.
            if (pattern > 0xFFFFFFFFull) return false;
        }
        // Hexadecimal is a bit pattern: $FFFFFFFF is -1.
        const quint32 bits = negative ? 0u - quint32(pattern) : quint32(pattern);
        *value = qint32(bits);
        return true;
    }
    if (i == n) return false;
    qint64 magnitude = 0;
    for (; i < n; ++i) {
        const char16_t u = t.at(i).unicode();
        if (u < '0' || u > '9') return false;
        magnitude = magnitude * 10 + (u - '0');
        // One more than the largest positive value is let through here because -2147483648 is
        // valid; the check after the loop refuses the same magnitude without a minus sign.
        if (magnitude > 2147483648LL) return false;
    }
    const qint64 v = negative ? -magnitude : magnitude;
    if (v > 2147483647LL) return false;
    *value = qint32(v);
    return true;
}

// The load runs in the constructor body, after FileName and Screen are set, because it reads both.
// It also gives the setting fields their first values, as they have no initialisers of their own.
TConfig::TConfig(const QString& fn, QSize screen) : FileName(fn), Screen(screen) {
    LoadFrFile();
}

// Can be called again to reread the file; that overwrites every setting, including changes not yet
// saved.
void TConfig::LoadFrFile() {
    IniFile ini;
    // Cleared first so that the reason for an earlier failure does not outlast a later good load.
    LoadError.clear();
    // An unreadable file leaves ini empty: every key takes its default.
    ini.load(FileName, &LoadError);

    // A local copy leaves Screen empty when no size was given, so each load asks for the primary
    // screen again.
    QSize screen = Screen;
    if (screen.isEmpty()) {
        const QScreen* primary = QGuiApplication::primaryScreen();
        // With no screen at all, 800 x 600 makes the default window position 0, 0.
        screen = primary ? primary->size() : QSize(800, 600);
    }

    const Reader r(ini);
    TSYS_EXIF = r.boolean(SecSystem, "TSYS_EXIF", false);
    TSYS_JPGLEVEL = r.integer(SecSystem, "TSYS_JPGLEVEL", 75);
    TSYS_PATH = r.string(SecSystem, "TSYS_PATH", QString());
    TSYS_SKIN = r.integer(SecSystem, "TSYS_SKIN", 0);
    TSYS_DIRW = r.integer(SecSystem, "TSYS_DIRW", 200);
    // Centres the default 800 x 600 window, whatever TSYS_W and TSYS_H hold: a 1920 x 1080 screen
    // gives 560 and 240. A smaller screen gives negative positions.
    TSYS_LEFT = r.integer(SecSystem, "TSYS_LEFT", (screen.width() - 800) / 2);
    TSYS_TOP = r.integer(SecSystem, "TSYS_TOP", (screen.height() - 600) / 2);
    TSYS_W = r.integer(SecSystem, "TSYS_W", 800);
    TSYS_H = r.integer(SecSystem, "TSYS_H", 600);
    TSYS_HEICWEBP = r.boolean(SecSystem, "TSYS_HEICWEBP", false);

    TZ_W = r.integer(SecZoom, "TZ_W", 1600);
    TZ_H = r.integer(SecZoom, "TZ_H", 1600);
    TZ_TF = r.integer(SecZoom, "TZ_TF", 0);
    TZ_C = r.integer(SecZoom, "TZ_C", 255);
    TZ_TP = r.integer(SecZoom, "TZ_TP", 0);
    TZ_JPG = r.integer(SecZoom, "TZ_JPG", 90);
    // The temporary folder is only the default for an absent key. SaveToFile writes the current
    // value, so after the first save this path is fixed in the file.
    TZ_PATH = r.string(SecZoom, "TZ_PATH", QDir::tempPath());

    TI_W = r.integer(SecList, "TI_W", 200);
    TI_H = r.integer(SecList, "TI_H", 150);
    TI_X = r.integer(SecList, "TI_X", 4);
    TI_Y = r.integer(SecList, "TI_Y", 8);
    TI_Z = r.integer(SecList, "TI_Z", 0);
    TI_BW = r.integer(SecList, "TI_BW", 4);
    TI_FONTH = r.integer(SecList, "TI_FONTH", 16);
    TI_FT = r.boolean(SecList, "TI_FT", true);
    TI_NAME = r.integer(SecList, "TI_NAME", 0);
    TI_INDEX = r.boolean(SecList, "TI_INDEX", true);
    TI_SC = r.integer(SecList, "TI_SC", 255);
    TI_UC = r.integer(SecList, "TI_UC", 16777215);
    TI_BC = r.integer(SecList, "TI_BC", 16777215);
    TI_DC = r.integer(SecList, "TI_DC", 16752543);
    TI_PATH = r.string(SecList, "TI_PATH", QString());

    // The keys of this section are all capitals, unlike some of the field names; SaveToFile must
    // spell them the same way.
    TS_FullScreen = r.boolean(SecShow, "TS_FULLSCREEN", true);
    TS_Zoom = r.integer(SecShow, "TS_ZOOM", 0);
    TS_Timer = r.integer(SecShow, "TS_TIMER", 3);
    TS_BC = r.integer(SecShow, "TS_BC", 16777215);
    TS_SS = r.boolean(SecShow, "TS_SS", true);
    TS_SP = r.integer(SecShow, "TS_SP", 2);

    T7_W = r.integer(SecSum, "T7_W", 400);
    T7_H = r.integer(SecSum, "T7_H", 300);
    T7_NW = r.integer(SecSum, "T7_NW", 4);
    T7_NH = r.integer(SecSum, "T7_NH", 4);
    T7_X = r.integer(SecSum, "T7_X", 8);
    T7_Y = r.integer(SecSum, "T7_Y", 6);
    T7_LX = r.integer(SecSum, "T7_LX", 16);
    T7_LY = r.integer(SecSum, "T7_LY", 12);
    T7_LC = r.integer(SecSum, "T7_LC", 16711680);
    T7_LW = r.integer(SecSum, "T7_LW", 2);
    T7_BC = r.integer(SecSum, "T7_BC", 16777215);
    T7_DC = r.integer(SecSum, "T7_DC", 65535);

    CL_X0 = r.integer(SecYl, "CL_X0", 1);
    CL_Y0 = r.integer(SecYl, "CL_Y0", 1);
    CL_X1 = r.integer(SecYl, "CL_X1", 99);
    CL_Y1 = r.integer(SecYl, "CL_Y1", 99);
    CL_TM = r.integer(SecYl, "CL_TM", 100);
    CL_YEAR = r.integer(SecYl, "CL_YEAR", 2005);
    CL_MONTH = r.integer(SecYl, "CL_MONTH", 3);
}

bool TConfig::SaveToFile(QString* error) {
    // Start from the file as it is now, so that lines added by hand survive.
    IniFile ini;
    // Stopping here keeps a file that could not be loaded from being replaced by one holding only
    // the keys below.
    if (!ini.load(FileName, error)) return false;

    // Every value is written, defaults included, so a later change of a default in LoadFrFile does
    // not reach files already saved, except for TI_FONTH.
    Writer w(ini);
    w.boolean(SecSystem, "TSYS_EXIF", TSYS_EXIF);
    w.integer(SecSystem, "TSYS_JPGLEVEL", TSYS_JPGLEVEL);
    w.string(SecSystem, "TSYS_PATH", TSYS_PATH);
    w.integer(SecSystem, "TSYS_LEFT", TSYS_LEFT);
    w.integer(SecSystem, "TSYS_TOP", TSYS_TOP);
    w.integer(SecSystem, "TSYS_W", TSYS_W);
    w.integer(SecSystem, "TSYS_H", TSYS_H);
    w.integer(SecSystem, "TSYS_DIRW", TSYS_DIRW);
    w.integer(SecSystem, "TSYS_SKIN", TSYS_SKIN);
    w.boolean(SecSystem, "TSYS_HEICWEBP", TSYS_HEICWEBP);

    w.integer(SecZoom, "TZ_W", TZ_W);
    w.integer(SecZoom, "TZ_H", TZ_H);
    w.integer(SecZoom, "TZ_TF", TZ_TF);
    w.integer(SecZoom, "TZ_C", TZ_C);
    w.integer(SecZoom, "TZ_TP", TZ_TP);
    w.integer(SecZoom, "TZ_JPG", TZ_JPG);
    w.string(SecZoom, "TZ_PATH", TZ_PATH);

    // TI_FONTH is never written: only a hand-added entry sets it.
    w.integer(SecList, "TI_W", TI_W);
    w.integer(SecList, "TI_H", TI_H);
    w.integer(SecList, "TI_X", TI_X);
    w.integer(SecList, "TI_Y", TI_Y);
    w.integer(SecList, "TI_Z", TI_Z);
    w.integer(SecList, "TI_BW", TI_BW);
    w.integer(SecList, "TI_NAME", TI_NAME);
    w.integer(SecList, "TI_SC", TI_SC);
    w.integer(SecList, "TI_UC", TI_UC);
    w.integer(SecList, "TI_BC", TI_BC);
    w.integer(SecList, "TI_DC", TI_DC);
    w.boolean(SecList, "TI_FT", TI_FT);
    w.boolean(SecList, "TI_INDEX", TI_INDEX);
    w.string(SecList, "TI_PATH", TI_PATH);

    w.boolean(SecShow, "TS_FULLSCREEN", TS_FullScreen);
    w.integer(SecShow, "TS_ZOOM", TS_Zoom);
    w.integer(SecShow, "TS_TIMER", TS_Timer);
    w.integer(SecShow, "TS_BC", TS_BC);
    w.integer(SecShow, "TS_SP", TS_SP);
    w.boolean(SecShow, "TS_SS", TS_SS);

    w.integer(SecSum, "T7_W", T7_W);
    w.integer(SecSum, "T7_H", T7_H);
    w.integer(SecSum, "T7_NW", T7_NW);
    w.integer(SecSum, "T7_NH", T7_NH);
    w.integer(SecSum, "T7_X", T7_X);
    w.integer(SecSum, "T7_Y", T7_Y);
    w.integer(SecSum, "T7_LX", T7_LX);
    w.integer(SecSum, "T7_LY", T7_LY);
    w.integer(SecSum, "T7_LC", T7_LC);
    w.integer(SecSum, "T7_BC", T7_BC);
    w.integer(SecSum, "T7_DC", T7_DC);
    w.integer(SecSum, "T7_LW", T7_LW);

    w.integer(SecYl, "CL_X0", CL_X0);
    w.integer(SecYl, "CL_Y0", CL_Y0);
    w.integer(SecYl, "CL_X1", CL_X1);
    w.integer(SecYl, "CL_Y1", CL_Y1);
    w.integer(SecYl, "CL_TM", CL_TM);
    w.integer(SecYl, "CL_YEAR", CL_YEAR);
    w.integer(SecYl, "CL_MONTH", CL_MONTH);

    // The first point at which the disk is written; a failure is passed on to the caller, and the
    // fields keep their values either way.
    return ini.save(error);
}

QColor configColor(qint32 c) {
    const quint32 v = quint32(c);
    // Red is the lowest byte, the reverse of QRgb: 16752543 is 0x00FF9F9F, which gives red 159,
    // green 159 and blue 255.
    if ((v & 0xFF000000u) == 0) return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
    // A system colour needs exactly FF 00 00 above its index byte. Other values with the top byte
    // set, such as -1, which is 0xFFFFFFFF, end as black.
    if ((v & 0xFFFFFF00u) != 0xFF000000u) return QColor(Qt::black);

    // System colour indexes of the Windows colour table, mapped to the palette role that plays the part here.
    const QPalette pal = QGuiApplication::palette();
    // The low byte is the index: 0xFF00000F is 15, the button face. The palette is fetched on each
    // call, so a result stored elsewhere does not follow a later palette change.
    switch (v & 0xFF) {
    case 0:
        return pal.color(QPalette::Button); // scroll bar
    case 1:
        return pal.color(QPalette::Dark); // desktop
    case 2:
        // The caption colours have no palette role of their own; the active and inactive groups of
        // Highlight keep the two states apart where the palette does.
        return pal.color(QPalette::Active, QPalette::Highlight); // active caption
    case 3:
        return pal.color(QPalette::Inactive, QPalette::Highlight); // inactive caption
    case 4:
        return pal.color(QPalette::Window); // menu
    case 5:
        return pal.color(QPalette::Base); // window
    case 6:
        return pal.color(QPalette::Shadow); // window frame
    case 7:
        return pal.color(QPalette::WindowText); // menu text
    case 8:
        return pal.color(QPalette::Text); // window text
    case 9:
        return pal.color(QPalette::HighlightedText); // caption text
    case 10:
        return pal.color(QPalette::Button); // active border
    case 11:
        return pal.color(QPalette::Window); // inactive border
    case 12:
        return pal.color(QPalette::Mid); // application workspace
    case 13:
        return pal.color(QPalette::Highlight); // highlight
    case 14:
        return pal.color(QPalette::HighlightedText); // highlighted text
    case 15:
        return pal.color(QPalette::Button); // button face
    case 16:
        return pal.color(QPalette::Dark); // button shadow
    case 17:
        return pal.color(QPalette::Disabled, QPalette::Text); // grey text
    case 18:
        return pal.color(QPalette::ButtonText); // button text
    case 19:
        return pal.color(QPalette::Inactive, QPalette::WindowText); // inactive caption text
    case 20:
        return pal.color(QPalette::Light); // button highlight
    case 21:
        return pal.color(QPalette::Shadow); // 3D dark shadow
    case 22:
        return pal.color(QPalette::Midlight); // 3D light
    case 23:
        return pal.color(QPalette::ToolTipText); // info text
    case 24:
        return pal.color(QPalette::ToolTipBase); // info background
    // Index 25 has no entry and falls to the default, as does everything above 30.
    case 26:
        return pal.color(QPalette::Link); // hot-tracked item
    case 27:
        return pal.color(QPalette::Active, QPalette::Highlight); // active caption gradient
    case 28:
        return pal.color(QPalette::Inactive, QPalette::Highlight); // inactive caption gradient
    case 29:
        return pal.color(QPalette::Highlight); // menu highlight
    case 30:
        return pal.color(QPalette::Window); // menu bar
    default:
        return QColor(Qt::black);
    }
}

// The top byte of the result is zero, so this never yields a system colour: one that went through
// configColor comes back as a fixed colour. Alpha is dropped. Red 16, green 32, blue 48 gives
// 0x00302010.
qint32 toConfigColor(const QColor& c) {
    // Converted first so that a colour specified as HSV or CMYK is also read through its RGB
    // components.
    const QColor rgb = c.toRgb();
    return qint32(quint32(rgb.red()) | (quint32(rgb.green()) << 8) | (quint32(rgb.blue()) << 16));
}
