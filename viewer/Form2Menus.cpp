// The viewer's context menu and the legend menu, which the context menu offers as a submenu.

#include "Form2.h"

#include "MyView.h"
#include "core/Config.h"
#include "core/Skins.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

using viewernav::ViewerCommand;

namespace {

// The menu becomes the action's parent and frees it, so callers only keep a plain pointer. A null
// icon leaves the entry without one. Nothing is connected here: an entry made this way does
// nothing until the caller connects it.
QAction* item(QMenu* menu, const char* name, const QString& caption, const char* icon = nullptr) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(QLatin1String(name));
    if (icon) a->setIcon(menuIcon(QLatin1String(icon)));
    return a;
}

QAction* separator(QMenu* menu, const char* name) {
    QAction* a = menu->addSeparator();
    a->setObjectName(QLatin1String(name));
    return a;
}

QMenu* submenu(QMenu* menu, const char* name, const QString& caption, const char* icon = nullptr) {
    QMenu* sub = menu->addMenu(caption);
    sub->setObjectName(QLatin1String(name));
    // The menu and the action that opens it are two objects; both get the name, so a lookup by
    // name finds either one, depending on the type asked for.
    sub->menuAction()->setObjectName(QLatin1String(name));
    if (icon) sub->setIcon(menuIcon(QLatin1String(icon)));
    return sub;
}

// Entries of the legend menu that only name a key and do nothing themselves are not offered.
QAction* legendOnly(QAction* a) {
    // Hidden rather than left out, so the member pointer still refers to a real action. Applied to
    // a submenu's menuAction, it hides the whole branch below it.
    a->setVisible(false);
    return a;
}

} // namespace

// Besides connecting the entry to runCommand, this records the pair in commandActions_, which
// menuPicShowPopup walks to refresh the enabled state each time the menu opens. An entry made with
// item() alone gets no such refresh.
QAction* TForm2::commandItem(QMenu* menu, const char* name, const QString& caption, const char* icon,
                             ViewerCommand command) {
    QAction* a = item(menu, name, caption, icon);
    connect(a, &QAction::triggered, this, [this, command] { runCommand(command); });
    commandActions_.emplace_back(a, command);
    // For CopyToClipboard this reads Image1's bitmap, so Image1 must exist before the menus are
    // built.
    a->setEnabled(commandAvailable(command));
    return a;
}

// Entries appear in the order they are created here. The action and submenu pointers have no
// initial value in the class, so nothing may read them, syncMenuChecks included, until this has
// run.
void TForm2::buildMenus() {
    menuPicShow = new QMenu(this);
    menuPicShow->setObjectName(QStringLiteral("menuPicShow"));
    zoomGroup = new QActionGroup(this);
    zoomGroup->setExclusive(true);
    const struct {
        QAction** slot;
        const char* name;
        const char* caption;
        const char* icon;
        int zoom;
    } zooms[] = {{&N20, "N20", "自动适应", "fit", 0},
                 {&N22, "N22", "适应宽度", "fitwidth", 1},
                 {&N23, "N23", "适应高度", "fitheight", 2},
                 {&N24, "N24", "原始大小", "actual", 3}};
    // Each row creates one entry and stores it through slot in its member: the third row makes
    // N23, whose click calls setZoom(2).
    for (const auto& z : zooms) {
        QAction* a = item(menuPicShow, z.name, QString::fromUtf8(z.caption), z.icon);
        a->setCheckable(true);
        a->setActionGroup(zoomGroup);
        // The group has checked the item already when this runs.
        connect(a, &QAction::triggered, this, [this, zoom = z.zoom] { setZoom(zoom); });
        *z.slot = a;
    }
    // setChecked does not emit triggered, so this marks the default without calling setZoom and
    // rendering.
    N20->setChecked(true);
    N25 = separator(menuPicShow, "N25");
    N26 = commandItem(menuPicShow, "N26", QStringLiteral("向左旋转"), "rotleft", ViewerCommand::RotateL);
    N27 = commandItem(menuPicShow, "N27", QStringLiteral("向右旋转"), "rotright", ViewerCommand::RotateR);
    N28 = separator(menuPicShow, "N28");
    N30 = commandItem(menuPicShow, "N30", QStringLiteral("拷贝图像"), "copy", ViewerCommand::CopyToClipboard);
    N32 =
        commandItem(menuPicShow, "N32", QStringLiteral("设为桌面"), "wallpaper", ViewerCommand::SetWallpaper);

    // The legend menu lists the commands with their keys; it hangs here so that its entries can be reached.
    PopupMenu1 = submenu(menuPicShow, "PopupMenu1", QStringLiteral("更多操作"));
    N1 = submenu(PopupMenu1, "N1", QStringLiteral("自动浏览(P)"), "slideshow");
    legendOnly(N1->menuAction());
    N11 = item(N1, "N11", QStringLiteral("间隔1秒"));
    N21 = item(N1, "N21", QStringLiteral("间隔2秒"));
    N31 = item(N1, "N31", QStringLiteral("间隔3秒"));
    N41 = item(N1, "N41", QStringLiteral("间隔5秒"));
    N51 = item(N1, "N51", QStringLiteral("间隔10秒"));
    N101 = item(N1, "N101", QStringLiteral("间隔30秒"));
    N201 = item(N1, "N201", QStringLiteral("间隔60秒"));
    N2 = submenu(PopupMenu1, "N2", QStringLiteral("缩放设定"));
    legendOnly(N2->menuAction());
    N3 = item(N2, "N3", QStringLiteral("自动适应(A)"), "fit");
    N4 = item(N2, "N4", QStringLiteral("适应宽度(W)"), "fitwidth");
    N7 = item(N2, "N7", QStringLiteral("适应高度(H)"), "fitheight");
    N8 = item(N2, "N8", QStringLiteral("原始大小(O)"), "actual");
    N10 = submenu(PopupMenu1, "N10", QStringLiteral("图象调整"));
    N12 = legendOnly(item(N10, "N12", QStringLiteral("向左旋转(L)"), "rotleft"));
    N901 = legendOnly(item(N10, "N901", QStringLiteral("向右旋转(R)"), "rotright"));
    // The letter in the caption is not the axis in the command's name: the entry marked X mirrors
    // top to bottom through FlipY, and the next one, marked Y, mirrors left to right through
    // FlipX.
    N14 = commandItem(N10, "N14", QStringLiteral("上下镜像(X)"), "flipy", ViewerCommand::FlipY);
    Y1 = commandItem(N10, "Y1", QStringLiteral("左右镜像(Y)"), "flipx", ViewerCommand::FlipX);
    N10->addSeparator();
    N16 = commandItem(N10, "N16", QStringLiteral("自动色阶(V)"), "autolevel", ViewerCommand::AutoLevel);
    N17 = commandItem(N10, "N17", QStringLiteral("去色(B)"), "desaturate", ViewerCommand::MoveColor);
    M1 = commandItem(N10, "M1", QStringLiteral("负片效果(M)"), "negative", ViewerCommand::FanXiang);
    G1 = commandItem(N10, "G1", QStringLiteral("柔光效果(G)"), "softlight", ViewerCommand::PLMM);
    // The photo frames are added under N18 when they are read; without any it stays disabled.
    N18 = submenu(PopupMenu1, "N18", QStringLiteral("自动图框"), "frame");
    // N18 is not in commandActions_, so opening the menu leaves this state as it was last set.
    N18->menuAction()->setEnabled(false);
    N19 = legendOnly(item(PopupMenu1, "N19", QStringLiteral("制作照片月历")));
    PopupMenu1->addSeparator();
    PgUp1 = item(PopupMenu1, "PgUp1", QStringLiteral("上一张图(PgUp)"), "prev");
    // Connected straight to PrevPic, which deals with the ends of the list itself; the entry is
    // not greyed out there.
    connect(PgUp1, &QAction::triggered, this, &TForm2::PrevPic);
    PgDn1 = item(PopupMenu1, "PgDn1", QStringLiteral("下一张图(PgDn)"), "next");
    connect(PgDn1, &QAction::triggered, this, &TForm2::NextPic);
    N6 = legendOnly(item(PopupMenu1, "N6", QStringLiteral("全屏(F)"), "fullscreen"));
    C1 = legendOnly(item(PopupMenu1, "C1", QStringLiteral("拷贝到剪贴板(C)"), "copy"));
    N9 = commandItem(PopupMenu1, "N9", QStringLiteral("另存为(S)"), "save", ViewerCommand::SaveToFile);
    N5 = item(PopupMenu1, "N5", QStringLiteral("退出(ESC)"), "exit");
    connect(N5, &QAction::triggered, this, &QWidget::close);

    N33 = separator(menuPicShow, "N33");
    N29 = item(menuPicShow, "N29", QStringLiteral("全屏显示"), "fullscreen");
    N29->setCheckable(true);
    QFont bold = N29->font();
    bold.setBold(true);
    N29->setFont(bold);
    menuPicShow->setDefaultAction(N29);
    // A click has already toggled the check mark when this runs, and the new state is not passed
    // on; syncMenuChecks sets the mark from Config.
    connect(N29, &QAction::triggered, this, &TForm2::ClickFullScreen);
    N34 = item(menuPicShow, "N34", QStringLiteral("退出"), "exit");
    connect(N34, &QAction::triggered, this, &QWidget::close);

    // aboutToShow comes before the menu is drawn, so the slideshow is stopped and the entries are
    // up to date when it appears.
    connect(menuPicShow, &QMenu::aboutToShow, this, &TForm2::menuPicShowPopup);
    // popup takes global screen coordinates and returns at once, without waiting for a choice.
    connect(Image1, &TMyView::contextMenuRequested, this, [this](QPoint at) { menuPicShow->popup(at); });
}

void TForm2::syncMenuChecks() {
    N29->setChecked(Config && Config->TS_FullScreen);
    // The position in this array is the zoom mode, so its order must match the numbers given to
    // setZoom in buildMenus: mode 2 picks N23. Without Config the mode is taken from 0. The group
    // is exclusive, so checking one entry clears the others.
    QAction* const byMode[] = {N20, N22, N23, N24};
    byMode[zoomgeom::zoomModeFrom(Config ? Config->TS_Zoom : 0)]->setChecked(true);
}
