/*
 * Builds the settings dialog and moves its choices between the widgets and Config. The constructor
 * lays out three tabs and, at its end, loads the current values from Config; from then on the
 * widgets alone hold what the user picks. Only btnOKClick copies them back, after which
 * applyReading hands the two photo switches to imgsvc. The radio choices travel as item indexes,
 * which setupmap translates to and from the stored width, size and name.
 */
#include "app/frmSetup.h"

#include "app/SetupMapping.h"
#include "app/frmTidy.h"
#include "core/Config.h"
#include "imaging/ImageServices.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Each radio button gets its position in `items` as its id in the group, so checkedId() later
// gives back the item index directly. The group is a child of the box and is deleted with it; the
// caller receives it through `buttons` as a plain pointer it must not delete.
QGroupBox* makeRadioGroup(const QString& name, const QString& caption, const QStringList& items,
                          QButtonGroup** buttons, QWidget* parent) {
    auto* box = new QGroupBox(caption, parent);
    box->setObjectName(name);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(2);
    *buttons = new QButtonGroup(box);
    for (int i = 0; i < items.size(); ++i) {
        auto* radio = new QRadioButton(items[i], box);
        // The object names carry the index too: the first size choice is rdgIndexSize_0.
        radio->setObjectName(name + QLatin1Char('_') + QString::number(i));
        (*buttons)->addButton(radio, i);
        layout->addWidget(radio);
    }
    layout->addStretch();
    return box;
}

// An exclusive group cannot be emptied by unchecking its button; lift exclusivity for that moment.
void selectItem(QButtonGroup* group, int item) {
    // An id that no button has, such as -1, gives null here. That is how a caller clears the
    // choice.
    QAbstractButton* wanted = group->button(item);
    if (wanted) {
        wanted->setChecked(true);
        return;
    }
    if (QAbstractButton* checked = group->checkedButton()) {
        group->setExclusive(false);
        checked->setChecked(false);
        group->setExclusive(true);
    }
}

} // namespace

TfrmSetup::TfrmSetup(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmSetup"));
    setWindowTitle(QStringLiteral("设置"));
    // A fixed dialog frame without caption buttons, like the about box: OK, Cancel and Escape close it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(383, 262);

    pgcSetup = new QTabWidget(this);
    pgcSetup->setObjectName(QStringLiteral("pgcSetup"));
    tbsView = new QWidget(pgcSetup);
    tbsView->setObjectName(QStringLiteral("tbsView"));
    pgcSetup->addTab(tbsView, QStringLiteral("缩略图"));

    // The captions come from setupmap in index order, so item i on screen is the same i that
    // thumbSizeForItem receives when OK is pressed.
    QStringList sizeItems;
    for (int i = 0; i < setupmap::SizeItemCount; ++i)
        sizeItems << setupmap::sizeItemText(i);
    rdgIndexSize = makeRadioGroup(QStringLiteral("rdgIndexSize"), QStringLiteral("选择缩略图尺寸"), sizeItems,
                                  &sizeButtons_, tbsView);
    // The order of these three captions is part of the mapping: their indexes 0, 1 and 2 go to
    // setupmap::nameForInfoItem and come from infoItemForName. Reordering them here alone would
    // store the wrong choice.
    rdgIndexInfo = makeRadioGroup(
        QStringLiteral("rdgIndexInfo"), QStringLiteral("选择缩略图信息"),
        {QStringLiteral("不显示"), QStringLiteral("显示文件名称"), QStringLiteral("显示图像大小")},
        &infoButtons_, tbsView);
    auto* page = new QHBoxLayout(tbsView);
    page->setContentsMargins(6, 6, 6, 6);
    page->addWidget(rdgIndexSize);
    page->addWidget(rdgIndexInfo);
    pgcSetup->addTab(catalogPage(pgcSetup), QStringLiteral("图库"));

    tbsPhoto = new QWidget(pgcSetup);
    tbsPhoto->setObjectName(QStringLiteral("tbsPhoto"));
    pgcSetup->addTab(tbsPhoto, QStringLiteral("照片"));
    chkExif = new QCheckBox(QStringLiteral("按 EXIF 方向摆正照片，并显示拍摄信息"), tbsPhoto);
    chkExif->setObjectName(QStringLiteral("chkExif"));
    chkMoreFormats = new QCheckBox(QStringLiteral("也显示 HEIC、HEIF、WebP 图片"), tbsPhoto);
    chkMoreFormats->setObjectName(QStringLiteral("chkMoreFormats"));
    auto* note =
        new QLabel(QStringLiteral("拍摄信息：拍摄时间、相机、快门、光圈、ISO、焦距，显示在缩略图的提示"
                                  "和看图窗口的标题中。更改后，受影响的缩略图在下次显示时重新生成。"),
                   tbsPhoto);
    note->setWordWrap(true);
    auto* photo = new QVBoxLayout(tbsPhoto);
    photo->setContentsMargins(10, 10, 10, 10);
    photo->addWidget(chkExif);
    photo->addWidget(chkMoreFormats);
    photo->addSpacing(6);
    photo->addWidget(note);
    photo->addStretch();

    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnOK, &QPushButton::clicked, this, &TfrmSetup::btnOKClick);
    // Cancel has nothing to undo, because no widget writes to Config before OK.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(pgcSetup);
    layout->addLayout(buttons);

    // Loading comes last, since the setters need the button groups made above. Without a Config
    // the radio groups start with nothing chosen and both boxes unchecked.
    if (Config) {
        setSizeItem(setupmap::sizeItemForWidth(Config->TI_W));
        setInfoItem(setupmap::infoItemForName(Config->TI_NAME));
        chkExif->setChecked(Config->TSYS_EXIF);
        chkMoreFormats->setChecked(Config->TSYS_HEICWEBP);
    }
}

// Reads from Config and not from the widgets, so it needs no dialog and can be called as a static.
// Without a Config the reading options stay as they are.
void TfrmSetup::applyReading() {
    if (Config) imgsvc::setReading({Config->TSYS_EXIF, Config->TSYS_HEICWEBP});
}

// Returns -1 when no button is checked, which is what QButtonGroup reports for an empty choice.
int TfrmSetup::sizeItem() const {
    return sizeButtons_->checkedId();
}
void TfrmSetup::setSizeItem(int item) {
    selectItem(sizeButtons_, item);
}
int TfrmSetup::infoItem() const {
    return infoButtons_->checkedId();
}
void TfrmSetup::setInfoItem(int item) {
    selectItem(infoButtons_, item);
}

void TfrmSetup::btnOKClick() {
    if (Config) {
        // Width and height are stored as a pair from one item; the constructor later finds the
        // item again by the width alone.
        const QSize size = setupmap::thumbSizeForItem(sizeItem());
        Config->TI_W = size.width();
        Config->TI_H = size.height();
        Config->TI_NAME = setupmap::nameForInfoItem(infoItem());
        Config->TSYS_EXIF = chkExif->isChecked();
        Config->TSYS_HEICWEBP = chkMoreFormats->isChecked();
        // Must follow the two assignments above, because applyReading takes its values from
        // Config.
        applyReading();
    }
    accept();
}
