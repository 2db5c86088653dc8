/*
 * Keeps the selectable skins in one constant table and puts a chosen one on the running
 * application. The sheets are read from the resources once, on the first request for a skin, and
 * stay in memory beside the two tile colours; the palette is built afresh from the table on each
 * apply. Resources have to be registered before a ":/" path is opened, so the functions that lead
 * to one call ensureResources first. A skin index out of range falls back to skin 0, while the
 * icon functions answer a bad number or name with an empty icon.
 */
#include "core/Skins.h"

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <array>

// The resources live in a static library; without this the linker may drop them.
static void initVeldrinResources() {
    // Q_INIT_RESOURCE declares an external function and cannot be used inside a namespace, so this
    // wrapper stays outside the anonymous one below.
    Q_INIT_RESOURCE(resources);
}

namespace {

// The colours of the palette under each sheet, so widgets the sheet does not reach still match.
struct SkinTones {
    const char* window;
    const char* windowText;
    const char* base;
    const char* alternateBase;
    const char* text;
    const char* button;
    const char* buttonText;
    const char* highlight;
    const char* highlightedText;
    const char* toolTipBase;
    const char* toolTipText;
    // Also the text colour of disabled widgets, see paletteFor.
    const char* placeholder;
    const char* link;
    // Picks the bevel factors, the shadow strength and the bright text colour in paletteFor; it
    // does not change the colours above.
    bool dark;
};

struct SkinSource {
    const char* name;
    const char* sheet;
    qint32 cbtnshadow;
    qint32 cbtntext;
    SkinTones tones;
};

// Red goes in the low byte, the reverse of a "#rrggbb" string: bgr(0x1d, 0x44, 0x70) gives
// 0x0070441d.
constexpr qint32 bgr(int r, int g, int b) {
    return (b << 16) | (g << 8) | r;
}

// The position in this table is the skin index callers pass, so reordering changes what an index
// means, and the first entry is the fallback. SkinInfo's table in skins() has the same length and
// order.
const std::array<SkinSource, 4> kSkins{{
    {"Animate.skn",
     ":/skins/Animate.qss",
     bgr(0x1d, 0x44, 0x70),
     bgr(0xf0, 0xf6, 0xff),
     {"#e6f0fb", "#14324f", "#ffffff", "#f3f8fe", "#14324f", "#dcebfa", "#14324f", "#2f80ed", "#ffffff",
      "#f4f9ff", "#14324f", "#8aa2bb", "#1f62b5", false}},
    {"Windows7.skn",
     ":/skins/Windows7.qss",
     bgr(0xff, 0xff, 0xff),
     bgr(0x1e, 0x39, 0x5b),
     {"#f0f0f0", "#1e1e1e", "#ffffff", "#f7f9fc", "#000000", "#e5e5e5", "#1e1e1e", "#3399ff", "#ffffff",
      "#f4f4f8", "#4c4c4c", "#8a8a8a", "#0066cc", false}},
    {"Office2007_Dark.skn",
     ":/skins/Office2007_Dark.qss",
     bgr(0x1e, 0x1f, 0x22),
     bgr(0xe3, 0xe3, 0xe3),
     {"#2f3033", "#e6e6e6", "#1e1f22", "#2b2c30", "#eeeeee", "#404246", "#f0f0f0", "#f5a623", "#1b1b1b",
      "#3a3c40", "#f0f0f0", "#7a7c80", "#ffc95c", true}},
    {"LightBusiness3.skn",
     ":/skins/LightBusiness3.qss",
     bgr(0xeb, 0xe4, 0xd8),
     bgr(0x4a, 0x3a, 0x2a),
     {"#f3eee6", "#3b3026", "#fffdf9", "#f8f3ea", "#3b3026", "#ece3d5", "#3b3026", "#9c7440", "#ffffff",
      "#fffbef", "#3b3026", "#a99c8c", "#8a6a3f", false}},
}};

void ensureResources() {
    // A function's static is initialised once, even with several threads, so the registration runs
    // on the first call and later calls cost only a check.
    static const bool done = (initVeldrinResources(), true);
    Q_UNUSED(done);
}

QString readSheet(const char* path) {
    QFile file(QString::fromLatin1(path));
    // A sheet that cannot be opened becomes an empty string; applying it clears the sheet and
    // leaves plain Fusion with the skin's palette.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

QPalette paletteFor(const SkinTones& t) {
    QPalette p;
    const QColor window(t.window), button(t.button), text(t.text), windowText(t.windowText);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, windowText);
    p.setColor(QPalette::Base, QColor(t.base));
    p.setColor(QPalette::AlternateBase, QColor(t.alternateBase));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, QColor(t.buttonText));
    p.setColor(QPalette::BrightText, t.dark ? QColor("#ffffff") : QColor("#c00000"));
    p.setColor(QPalette::Highlight, QColor(t.highlight));
    p.setColor(QPalette::HighlightedText, QColor(t.highlightedText));
    p.setColor(QPalette::ToolTipBase, QColor(t.toolTipBase));
    p.setColor(QPalette::ToolTipText, QColor(t.toolTipText));
    p.setColor(QPalette::PlaceholderText, QColor(t.placeholder));
    p.setColor(QPalette::Link, QColor(t.link));
    p.setColor(QPalette::LinkVisited, QColor(t.link).darker(120));
    // Bevels: lighter and darker shades of the button colour, as Fusion expects.
    p.setColor(QPalette::Light, button.lighter(t.dark ? 140 : 115));
    p.setColor(QPalette::Midlight, button.lighter(t.dark ? 120 : 108));
    p.setColor(QPalette::Mid, button.darker(t.dark ? 120 : 130));
    p.setColor(QPalette::Dark, button.darker(t.dark ? 150 : 170));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0, t.dark ? 200 : 110));
    const QColor dimmed(t.placeholder);
    // The setColor calls above without a group fill the active, inactive and disabled groups
    // alike, so the disabled shades must be set after them or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, dimmed);
    // A factor under 100 makes darker() lighten: dark skins get a selection slightly brighter than
    // the window, light ones a darker one, such as #f0f0f0 to #c8c8c8 at 120.
    p.setColor(QPalette::Disabled, QPalette::Highlight, window.darker(t.dark ? 90 : 120));
    return p;
}

const std::array<SkinInfo, 4>& skins() {
    static const std::array<SkinInfo, 4> table = [] {
        ensureResources();
        std::array<SkinInfo, 4> t;
        for (size_t i = 0; i < kSkins.size(); ++i)
            t[i] = SkinInfo{QString::fromLatin1(kSkins[i].name), readSheet(kSkins[i].sheet),
                            kSkins[i].cbtnshadow, kSkins[i].cbtntext};
        return t;
    }();
    return table;
}

int validIndex(int index) {
    // With four skins, -1 and 4 both give 0, and 3 stays 3.
    return index >= 0 && index < skinCount() ? index : 0;
}

} // namespace

int skinCount() {
    return int(kSkins.size());
}

// The reference points into a static table that is not changed after it is built, so it stays
// valid between skin changes.
const SkinInfo& skinAt(int index) {
    return skins()[size_t(validIndex(index))];
}

void applySkin(int index) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Without a QApplication (none yet, or only a core or GUI one) there is nothing to style.
    if (!app) return;
    // Clamped here as well as in skinAt, because the same index goes straight into kSkins below.
    index = validIndex(index);
    const SkinInfo& skin = skinAt(index);
    // Style sheets sit best on Fusion: it draws everything the sheets leave alone from the palette. Once a
    // sheet is set, style() answers with the sheet's wrapper, so remember that Fusion is in place.
    static bool onFusion = false;
    if (!onFusion) {
        // QApplication takes ownership of the style, so it is not deleted here.
        if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
        onFusion = true;
    }
    QApplication::setPalette(paletteFor(kSkins[size_t(index)].tones));
    app->setStyleSheet(skin.styleSheet);
}

QIcon toolIcon(int index) {
    if (index < 0 || index > 12) return {};
    ensureResources();
    // The number is padded to two digits: 3 gives tool03.png, 12 gives tool12.png.
    return QIcon(QStringLiteral(":/icons/tool%1.png").arg(index, 2, 10, QLatin1Char('0')));
}

QIcon appIcon() {
    ensureResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/veldrin16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/icons/veldrin32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/icons/veldrin.png"), QSize(64, 64));
    return icon;
}

QIcon menuIcon(const QString& name) {
    ensureResources();
    const QString path = QStringLiteral(":/icons/menu_%1.png").arg(name);
    // A QIcon made from a missing file is not null, so the file is checked first to let callers
    // test for an empty icon.
    if (name.isEmpty() || !QFile::exists(path)) return {};
    return QIcon(path);
}
