// Building the main window's controls.
#include "frmMain.h"

#include "app/FolderTree.h"
#include "app/ThumbGrid.h"
#include "core/Skins.h"
#include "thumbs/TextFit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The label is made without a parent; the status bar adopts it when buildLayout adds it. A width
// of 0 means no fixed width, which leaves the panel free to stretch: spl3 is built that way, while
// the other four are held at 80 pixels.
QLabel* statusPanel(const char* name, int width, Qt::Alignment align) {
    auto* l = new QLabel;
    l->setObjectName(QLatin1String(name));
    l->setAlignment(align | Qt::AlignVCenter);
    if (width > 0) l->setFixedWidth(width);
    l->setFrameShape(QFrame::StyledPanel);
    l->setFrameShadow(QFrame::Sunken);
    l->setFont(textfit::withChinese(l->font()));
    return l;
}

QWidget* divider(const char* name) {
    auto* w = new QWidget;
    w->setObjectName(QLatin1String(name));
    w->setFixedWidth(16);
    return w;
}

} // namespace

// Looks the tool bar up by its object name among the window's children, so buildLayout has to
// create and name it before the first call; otherwise findChild returns null and the call on it
// crashes. Buttons stand in the order of the calls. `image` only picks the icon and says nothing
// about position: btnGetAll is added fourth with image 8.
QToolButton* TfrmMain::addToolButton(const QString& name, const QString& hint, int image) {
    auto* b = new QToolButton;
    b->setObjectName(name);
    b->setToolTip(hint);
    b->setIcon(toolIcon(image));
    b->setIconSize(QSize(32, 32));
    b->setFixedSize(40, 40);
    b->setAutoRaise(true);
    findChild<QToolBar*>(QStringLiteral("tbaTools"))->addWidget(b);
    return b;
}

// Creates the controls and connects no signals. btnView to btnExit and spl1 to spl5 have no
// initialiser in the class, so nothing may read them before this has run. Widgets made without a
// parent get one when a layout, the splitter or a bar takes them.
void TfrmMain::buildLayout() {
    auto* tools = new QToolBar(this);
    tools->setObjectName(QStringLiteral("tbaTools"));
    tools->setMovable(false);
    tools->setFloatable(false);
    // As high as 40-pixel buttons plus the skin's padding around them: a fixed 40 would cut them off.
    tools->setMinimumHeight(40);
    tools->setIconSize(QSize(32, 32));
    // QMainWindow offers a context menu that can hide tool bars; this policy and the window's own
    // below suppress it, so the only tool bar can't be switched off by a right click.
    tools->setContextMenuPolicy(Qt::PreventContextMenu);
    addToolBar(Qt::TopToolBarArea, tools);
    setContextMenuPolicy(Qt::NoContextMenu);

    btnView = addToolButton(QStringLiteral("btnView"), QStringLiteral("查看图像"), 0);
    btnMove = addToolButton(QStringLiteral("btnMove"), QStringLiteral("动画播放"), 1);
    btnRefresh = addToolButton(QStringLiteral("btnRefresh"), QStringLiteral("刷新图象"), 2);
    btnGetAll = addToolButton(QStringLiteral("btnGetAll"), QStringLiteral("查询整个目录"), 8);
    btnSeek = addToolButton(QStringLiteral("btnSeek"), QStringLiteral("在图库中查询"), 11);
    tools->addWidget(divider("bvl1"));
    btnImgZoom = addToolButton(QStringLiteral("btnImgZoom"), QStringLiteral("批量缩放"), 12);
    tools->addWidget(divider("bvl2"));
    btnCloseDir = addToolButton(QStringLiteral("btnCloseDir"), QStringLiteral("关掉目录"), 9);
    btnSkin = addToolButton(QStringLiteral("btnSkin"), QStringLiteral("切换皮肤"), 4);
    btnConfig = addToolButton(QStringLiteral("btnConfig"), QStringLiteral("设置"), 5);
    btnCheck = addToolButton(QStringLiteral("btnCheck"), QStringLiteral("显示器检测"), 3);
    tools->addWidget(divider("bvl3"));
    btnAbout = addToolButton(QStringLiteral("btnAbout"), QStringLiteral("软件介绍"), 6);
    btnExit = addToolButton(QStringLiteral("btnExit"), QStringLiteral("退出"), 7);

    sptLeft = new QSplitter(Qt::Horizontal, this);
    sptLeft->setObjectName(QStringLiteral("sptLeft"));
    sptLeft->setHandleWidth(10);
    sptLeft->setChildrenCollapsible(false);
    sptLeft->setOpaqueResize(false); // dragging shows a line

    palDirTree = new QWidget;
    palDirTree->setObjectName(QStringLiteral("palDirTree"));
    palDirTree->setMinimumWidth(60);
    auto* treeLayout = new QVBoxLayout(palDirTree);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    tvDriTree = new TFolderTree(palDirTree);
    treeLayout->addWidget(tvDriTree);

    palMain = new QWidget;
    palMain->setObjectName(QStringLiteral("palMain"));
    auto* mainLayout = new QHBoxLayout(palMain);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    sbarMainV = new QScrollBar(Qt::Vertical);
    sbarMainV->setObjectName(QStringLiteral("sbarMainV"));
    sbarMainV->setSingleStep(32);
    sbarMainV->setPageStep(256);
    // The grid is handed its scroll bar at construction, so sbarMainV has to exist first.
    scbMain = new ThumbGrid(sbarMainV, palMain);
    mainLayout->addWidget(scbMain, 1);
    mainLayout->addWidget(sbarMainV);

    sptLeft->addWidget(palDirTree);
    sptLeft->addWidget(palMain);
    // When the window is resized the folder tree keeps its width and the grid takes the
    // difference.
    sptLeft->setStretchFactor(0, 0);
    sptLeft->setStretchFactor(1, 1);
    // setBusy disables the central widget, which covers both panes at once because the splitter
    // holds them.
    setCentralWidget(sptLeft);

    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("barStatus"));
    // 21 high, or taller when the panels' font asks for it (fitStatusPanels).
    bar->setSizeGripEnabled(false);
    setStatusBar(bar);
    Gauge1 = new QProgressBar;
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setFixedWidth(300);
    Gauge1->setTextVisible(false);
    // The range must not be 0 to 0, which QProgressBar draws as an endless busy animation.
    Gauge1->setRange(0, 1);
    Gauge1->setValue(0);
    spl1 = statusPanel("spl1", 80, Qt::AlignRight);
    spl2 = statusPanel("spl2", 80, Qt::AlignRight);
    spl4 = statusPanel("spl4", 80, Qt::AlignRight);
    spl5 = statusPanel("spl5", 80, Qt::AlignRight);
    spl3 = statusPanel("spl3", 0, Qt::AlignLeft);
    // The order of these calls is the order on screen, so spl4 and spl5 stand to the left of spl3,
    // which takes the remaining width.
    bar->addWidget(Gauge1);
    bar->addWidget(spl1);
    bar->addWidget(spl2);
    bar->addWidget(spl4);
    bar->addWidget(spl5);
    bar->addWidget(spl3, 1);
    // A folder of more pictures than one view holds: which page is shown, and a way to the others.
    palPages = new QWidget;
    palPages->setObjectName(QStringLiteral("palPages"));
    auto* pages = new QHBoxLayout(palPages);
    pages->setContentsMargins(0, 0, 0, 0);
    pages->setSpacing(2);
    btnPrevPage = new QToolButton;
    btnPrevPage->setObjectName(QStringLiteral("btnPrevPage"));
    btnPrevPage->setArrowType(Qt::LeftArrow);
    btnPrevPage->setToolTip(QStringLiteral("上一页（在第一行按 PageUp）"));
    btnNextPage = new QToolButton;
    btnNextPage->setObjectName(QStringLiteral("btnNextPage"));
    btnNextPage->setArrowType(Qt::RightArrow);
    btnNextPage->setToolTip(QStringLiteral("下一页（在最后一行按 PageDown）"));
    lblPage = new QLabel;
    lblPage->setObjectName(QStringLiteral("lblPage"));
    lblPage->setAlignment(Qt::AlignCenter);
    pages->addWidget(btnPrevPage);
    pages->addWidget(lblPage);
    pages->addWidget(btnNextPage);
    bar->addPermanentWidget(palPages);
    // Without an explicit hide the page bar would appear together with the window.
    palPages->hide();

    setMinimumSize(600, 400);
}

// Needs the panels from buildLayout. The heights hold only for the current font and style, so it
// has to run again when either changes; each run replaces the old heights, so the bar can also
// shrink.
void TfrmMain::fitStatusPanels() {
    // File names mix Chinese and Latin characters; each panel is as tall as such a line needs in the skin's
    // borders and margins, so no descender is cut off, and the bar grows with its panels.
    int panel = 0;
    for (QLabel* l : {spl1, spl2, spl3, spl4, spl5}) {
        // Applies the style now, so that the font and margins read below are the final ones even
        // before the window is first shown.
        l->ensurePolished();
        // The height taken by frame and margins, whatever the label's present size: 30 high with a
        // contents area of 26 gives 4, and a text line of 18 then needs a panel of 22.
        const int chrome = l->rect().height() - l->contentsRect().height();
        l->setMinimumHeight(textfit::mixedLine(l->font()).height() + chrome);
        panel = std::max(panel, l->minimumHeight());
    }
    // QStatusBar keeps 3 pixels above its items and sizes itself only when items come or go.
    constexpr int kBarSpacing = 3;
    QStatusBar* bar = statusBar();
    bar->ensurePolished();
    const int barChrome = bar->rect().height() - bar->contentsRect().height();
    // With a tallest panel of 22 and 2 pixels of bar borders this gives 22 + 3 + 2 = 27; a panel
    // of 16 without borders gives 19, which is raised to 21.
    bar->setFixedHeight(std::max(21, panel + kBarSpacing + barChrome));
}
