#include "resize/frmZoom.h"
#include "core/FileDialogs.h"
#include "core/MessageBoxes.h"

#include "core/Config.h"
#include "resize/BatchRunner.h"
#include "resize/ResizeGeometry.h"
#include "thumbs/MyBox.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>
#include <vector>

namespace {

constexpr int kMaxSide = 65535;
constexpr int kListedFailures = 15;

QGroupBox* radioGroup(const QString& name, const QString& caption, const QStringList& items,
                      QButtonGroup** buttons, QWidget* parent) {
    auto* box = new QGroupBox(caption, parent);
    box->setObjectName(name);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(0);
    layout->setContentsMargins(6, 2, 6, 2);
    *buttons = new QButtonGroup(box);
    for (int i = 0; i < items.size(); ++i) {
        auto* radio = new QRadioButton(items[i], box);
        radio->setObjectName(name + QLatin1Char('_') + QString::number(i));
        (*buttons)->addButton(radio, i);
        layout->addWidget(radio);
    }
    layout->addStretch();
    return box;
}

QSpinBox* spinBox(const QString& name, int lo, int hi, QWidget* parent) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(lo, hi);
    spin->setAccelerated(true);
    return spin;
}

// The main window's boxes, over the window the dialog belongs to.
QWidget* boxParent(QWidget* dialog) {
    return dialog->parentWidget() ? dialog->parentWidget()->window() : dialog;
}

void inform(QWidget* dialog, const QString& text) {
    msgbox::inform(text, boxParent(dialog));
}

bool confirm(QWidget* dialog, const QString& text) {
    return msgbox::confirm(text, boxParent(dialog));
}

} // namespace

TfrmZoom::TfrmZoom(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmZoom"));
    setWindowTitle(QStringLiteral("批量缩放"));
    // A fixed dialog frame without border icons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(447, 225);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("bsSkinPanel1"));
    rdgFileType = radioGroup(QStringLiteral("rdgFileType"), QStringLiteral("目标文件类型"),
                             {QStringLiteral("JPG"), QStringLiteral("BMP"), QStringLiteral("TIF"),
                              QStringLiteral("PNG"), QStringLiteral("GIF")},
                             &fileTypes_, panel);
    rdgZoomType =
        radioGroup(QStringLiteral("rdgZoomType"), QStringLiteral("缩放模式"),
                   {QStringLiteral("最佳缩放"), QStringLiteral("最佳填充"), QStringLiteral("变形填充")},
                   &zoomTypes_, panel);

    bsSkinNumericEdit1 = spinBox(QStringLiteral("bsSkinNumericEdit1"), 1, kMaxSide, panel);
    bsSkinNumericEdit2 = spinBox(QStringLiteral("bsSkinNumericEdit2"), 1, kMaxSide, panel);
    bsSkinTrackEdit1 = spinBox(QStringLiteral("bsSkinTrackEdit1"), 0, 100, panel);
    quality_ = new QSlider(Qt::Horizontal, panel);
    quality_->setObjectName(QStringLiteral("bsSkinTrackEdit1Slider"));
    quality_->setRange(0, 100);
    connect(quality_, &QSlider::valueChanged, bsSkinTrackEdit1, &QSpinBox::setValue);
    connect(bsSkinTrackEdit1, &QSpinBox::valueChanged, quality_, &QSlider::setValue);
    // Shown for its place in the layout; no scaling mode leaves uncovered area to paint.
    bsSkinColorButton1 = new QPushButton(panel);
    bsSkinColorButton1->setObjectName(QStringLiteral("bsSkinColorButton1"));
    bsSkinColorButton1->setFixedSize(48, 20);
    bsSkinColorButton1->setStyleSheet(QStringLiteral("background-color: black; border: 1px solid gray;"));
    bsSkinColorButton1->setFocusPolicy(Qt::NoFocus);

    auto* edits = new QGridLayout;
    edits->setVerticalSpacing(4);
    edits->addWidget(new QLabel(QStringLiteral("图象宽度"), panel), 0, 0);
    edits->addWidget(bsSkinNumericEdit1, 0, 1);
    edits->addWidget(new QLabel(QStringLiteral("图像高度"), panel), 1, 0);
    edits->addWidget(bsSkinNumericEdit2, 1, 1);
    edits->addWidget(new QLabel(QStringLiteral("JPG压缩比"), panel), 2, 0);
    auto* qualityRow = new QHBoxLayout;
    qualityRow->addWidget(bsSkinTrackEdit1);
    qualityRow->addWidget(quality_, 1);
    edits->addLayout(qualityRow, 2, 1);
    edits->addWidget(new QLabel(QStringLiteral("背景颜色"), panel), 3, 0);
    edits->addWidget(bsSkinColorButton1, 3, 1, Qt::AlignLeft);

    auto* top = new QHBoxLayout;
    top->addWidget(rdgFileType);
    top->addWidget(rdgZoomType);
    top->addLayout(edits, 1);

    edtOutDir = new QLineEdit(panel);
    edtOutDir->setObjectName(QStringLiteral("edtOutDir"));
    browse_ = new QToolButton(panel);
    browse_->setObjectName(QStringLiteral("edtOutDirButton"));
    browse_->setText(QStringLiteral("..."));
    connect(browse_, &QToolButton::clicked, this, &TfrmZoom::browseFolder);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(new QLabel(QStringLiteral("图像存盘目录："), panel));
    folderRow->addWidget(edtOutDir, 1);
    folderRow->addWidget(browse_);

    btnOK = new QPushButton(QStringLiteral("确认"), panel);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("取消"), panel);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnOK, &QPushButton::clicked, this, &TfrmZoom::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);

    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(8, 6, 8, 4);
    panelLayout->setSpacing(4);
    panelLayout->addLayout(top, 1);
    panelLayout->addLayout(folderRow);
    panelLayout->addLayout(buttons);

    bsSkinGauge1 = new QProgressBar(this);
    bsSkinGauge1->setObjectName(QStringLiteral("bsSkinGauge1"));
    bsSkinGauge1->setRange(0, 100);
    bsSkinGauge1->setValue(0);
    bsSkinGauge1->setTextVisible(false);
    bsSkinGauge1->setFixedHeight(16);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(panel, 1);
    layout->addWidget(bsSkinGauge1);

    FormCreate();
    if (owner) move(owner->geometry().center() - rect().center());
}

void TfrmZoom::FormCreate() {
    // Values from a hand-edited configuration that mean nothing fall back to the defaults.
    fileTypes_->button(resizegeom::sanitizedType(Config->TZ_TP))->setChecked(true);
    zoomTypes_->button(resizegeom::sanitizedMode(Config->TZ_TF))->setChecked(true);
    // Tab lands on the chosen entry of each group, so that the arrow keys move the choice and not only the
    // focus (Qt gives the first entry the focus until one has had it).
    for (QButtonGroup* group : {fileTypes_, zoomTypes_})
        for (QAbstractButton* b : group->buttons())
            b->setFocusPolicy(b->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    bsSkinNumericEdit1->setValue(Config->TZ_W);
    bsSkinNumericEdit2->setValue(Config->TZ_H);
    bsSkinTrackEdit1->setValue(Config->TZ_C); // clamped into 0..100: the default 255 shows as 100
    edtOutDir->setText(Config->TZ_PATH);
}

void TfrmZoom::browseFolder() {
    QFileDialog dialog(this, QStringLiteral("图像存盘目录"), edtOutDir->text());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    filedialogs::localize(dialog);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        edtOutDir->setText(dialog.selectedFiles().constFirst());
}

void TfrmZoom::btnOKClick() {
    if (ZoomAll()) accept();
}

void TfrmZoom::storeChoices() {
    Config->TZ_TP = fileTypes_->checkedId();
    Config->TZ_TF = zoomTypes_->checkedId();
    Config->TZ_W = bsSkinNumericEdit1->value();
    Config->TZ_H = bsSkinNumericEdit2->value();
    Config->TZ_C = bsSkinTrackEdit1->value();
    Config->TZ_PATH = edtOutDir->text();
}

bool TfrmZoom::outputFolderReady(const QString& folder) {
    if (folder.trimmed().isEmpty()) {
        inform(this, QStringLiteral("请先选择图像存盘目录!"));
        return false;
    }
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir()) {
        inform(this, QStringLiteral("图像存盘目录:") + folder + QStringLiteral(" 不是一个目录!"));
        return false;
    }
    if (info.exists()) return true;
    if (!confirm(this, QStringLiteral("图像存盘目录:") + folder +
                           QStringLiteral(" 不存在!\n按下 Yes 将创建该目录，按下 No 返回！")))
        return false;
    if (QDir().mkpath(folder)) return true;
    inform(this, QStringLiteral("无法创建图像存盘目录:") + folder);
    return false;
}

bool TfrmZoom::ZoomAll() {
    // The list as it is now: questions and waits below let events run, and a session that ends meanwhile
    // closes the main window, which frees the tiles and the configuration.
    std::vector<std::pair<int, QString>> picked;
    for (int i = 0; i < MyList->Count; ++i)
        if (MyList->ImageList[i]->SelectFlag > 0) picked.emplace_back(i, MyList->ImageList[i]->FileName);
    if (picked.empty()) {
        storeChoices(); // the dialog closes as after a run
        inform(this, QStringLiteral("请先选择要修改尺寸的图像!"));
        return true;
    }
    // The choices are kept only once the dialog closes with them: an OK refused for its folder leaves Cancel
    // able to undo them.
    if (!outputFolderReady(edtOutDir->text())) return false;
    if (closing()) return true;
    storeChoices();

    outDir_ = Config->TZ_PATH;
    settings_ = resizejob::Settings{resizegeom::sanitizedType(Config->TZ_TP),
                                    resizegeom::sanitizedMode(Config->TZ_TF),
                                    Config->TZ_W,
                                    Config->TZ_H,
                                    qBound(0, int(Config->TZ_C), 100),
                                    true};
    setEnabled(false);
    bsSkinGauge1->setMaximum(int(picked.size()));
    bsSkinGauge1->setValue(0);
    done_ = 0;
    outputsOfRun_.clear();

    // Two workers on a two-core machine: each holds one picture, so memory stays bounded.
    BatchRunner runner(QThread::idealThreadCount());
    runner_ = &runner;
    connect(&runner, &BatchRunner::pictureFinished, this, [this] { bsSkinGauge1->setValue(++done_); });
    for (const auto& [index, file] : picked) {
        if (closing()) break; // nobody is left to answer the next question
        ZoomType00(index, file);
    }
    runner.waitAll();
    runner_ = nullptr;
    if (!closing()) reportFailures(runner.failures());
    return true;
}

bool TfrmZoom::closing() {
    return !MyList || !Config;
}

void TfrmZoom::ZoomType00(int index, const QString& PicFile) {
    const QString path = resizegeom::outputPath(
        outDir_, resizegeom::outputName(PicFile, resizegeom::targetType(settings_.type).extension));
    // An earlier picture of this run may still be writing the same name, or one that differs only in letter
    // case, which is the same file in a folder that ignores case (a FAT stick, a Windows share): ask once it
    // is there.
    const QString earlier = outputsOfRun_.value(path.toCaseFolded());
    runner_->waitFor(earlier.isEmpty() ? path : earlier);
    // A symbolic link counts as a file there even when it leads nowhere: it would be replaced.
    const QFileInfo existing(path);
    const bool taken = existing.exists() || existing.isSymLink() || !earlier.isEmpty();
    outputsOfRun_.insert(path.toCaseFolded(), path);
    // Two outputs that differ only in letter case: the one that exists is the other name.
    const QString question =
        !earlier.isEmpty() && earlier != path
            ? QStringLiteral(
                  "目标文件:%1 与本次已写出的 %2 只有字母大小写不同，在不区分大小写的文件夹中是同一个文件!"
                  "\n按下 Yes 将覆盖，按下 No 跳过！")
                  .arg(path, earlier)
            : QStringLiteral("目标文件:") + path +
                  QStringLiteral(" 已经存在!\n按下 Yes 将覆盖，按下 No 跳过！");
    if (taken && !confirm(this, question)) {
        bsSkinGauge1->setValue(++done_); // skipped pictures count as done
        return;
    }
    if (closing()) return;
    runner_->submit(index, PicFile, path, settings_);
}

void TfrmZoom::reportFailures(const std::vector<BatchRunner::Failure>& failures) {
    if (failures.empty()) return;
    QString text = QStringLiteral("以下 %1 个图像没有写出:\n").arg(failures.size());
    for (size_t i = 0; i < failures.size() && i < size_t(kListedFailures); ++i) {
        const BatchRunner::Failure& f = failures[i];
        text += QStringLiteral("\n") + f.picture + QStringLiteral(" → ") + QFileInfo(f.output).fileName() +
                QStringLiteral(": ") + f.result.reason;
    }
    if (failures.size() > size_t(kListedFailures))
        text += QStringLiteral("\n……另有 %1 个").arg(failures.size() - kListedFailures);
    inform(this, text);
}
