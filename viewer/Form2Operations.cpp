// The viewer's picture operations: adjustments, rotation and mirroring, saving, the clipboard, the
// wallpaper and the photo frames. The arithmetic lives in window-free units; here they meet the window.

#include "Form2.h"
#include "core/FileDialogs.h"
#include "core/MessageBoxes.h"

#include "Adjustments.h"
#include "BoxMenu.h"
#include "MyView.h"
#include "PhotoFrames.h"
#include "PictureSave.h"
#include "Wallpaper.h"
#include "core/Config.h"
#include "core/InstallPaths.h"
#include "imaging/ImageServices.h"
#include "thumbs/MyBox.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>

using viewernav::ViewerCommand;

namespace {

// The hourglass while an operation runs; the slower adjustments also shut the window off from input.
class Busy {
public:
    Busy(QWidget* window, bool disable) : window_(disable ? window : nullptr) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (window_) window_->setEnabled(false);
    }
    ~Busy() { end(); }
    void end() {
        if (done_) return;
        done_ = true;
        if (window_) {
            window_->setEnabled(true);
            window_->setFocus(); // disabling took the keyboard focus away
        }
        QApplication::restoreOverrideCursor();
    }

private:
    QWidget* window_;
    bool done_ = false;
};

// The data folder, where the configuration and the catalog lie.
QString dataFolder() {
    if (Config && !Config->fileName().isEmpty())
        return QFileInfo(Config->fileName()).absolutePath() + QLatin1Char('/');
    const QString dir =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Veldrin/");
    QDir().mkpath(dir);
    return dir;
}

} // namespace

void TForm2::tell(const QString& text) {
    // The main window's box, parented here so that it shows above a full-screen viewer.
    msgbox::show(QMessageBox::Information, QStringLiteral("VELDRIN 信息"), text, QMessageBox::Ok, this);
}

void TForm2::runPictureOperation(ViewerCommand command) {
    stopSlideshow();
    if (pictureLoading()) {
        // Nothing is done to what stands in for the picture: the operation runs once the picture is there.
        afterLoad_.push_back([this, command] { runPictureOperation(command); });
        return;
    }
    switch (command) {
    case ViewerCommand::RotateL:
        RotateL();
        break;
    case ViewerCommand::RotateR:
        RotateR();
        break;
    case ViewerCommand::FlipX:
        FlipX();
        break;
    case ViewerCommand::FlipY:
        FlipY();
        break;
    case ViewerCommand::AutoLevel:
        AutoLevel();
        break;
    case ViewerCommand::MoveColor:
        MoveColor();
        break;
    case ViewerCommand::FanXiang:
        FanXiang();
        break;
    case ViewerCommand::PLMM:
        PLMM();
        break;
    case ViewerCommand::SaveToFile:
        SaveToFile();
        break;
    case ViewerCommand::CopyToClipboard:
        CopytoClipBrd();
        break;
    case ViewerCommand::SetWallpaper:
        N32Click();
        break;
    default:
        break;
    }
}

// --- adjustments ----------------------------------------------------------------------------------------

void TForm2::AutoLevel() {
    if (Image.isNull()) return; // no pixels, no median: nothing to level
    const QImage* full = fullPicture([this] { AutoLevel(); });
    if (!full) return;
    Busy busy(this, false);
    QImage out = adjust::autoLevel(*full);
    if (!out.isNull()) replaceImage(std::move(out));
}

void TForm2::MoveColor() {
    if (Image.isNull()) return;
    const QImage* full = fullPicture([this] { MoveColor(); });
    if (!full) return;
    Busy busy(this, true);
    QImage out = adjust::desaturate(*full);
    if (!out.isNull()) replaceImage(std::move(out));
}

void TForm2::FanXiang() {
    if (Image.isNull()) return;
    const QImage* full = fullPicture([this] { FanXiang(); });
    if (!full) return;
    Busy busy(this, true);
    QImage out = adjust::negative(*full);
    if (!out.isNull()) replaceImage(std::move(out));
}

void TForm2::PLMM() {
    if (Image.isNull()) return;
    // A picture too small for the reduced copy stays as it is.
    const QImage* full = fullPicture([this] { PLMM(); });
    if (!full) return;
    Busy busy(this, true);
    QImage out = adjust::softLight(*full);
    if (!out.isNull()) replaceImage(std::move(out));
}

// --- rotation and mirroring -----------------------------------------------------------------------------

void TForm2::transform(int rotateFlipCode) {
    if (Image.isNull()) return;
    const QImage* full = fullPicture([this, rotateFlipCode] { transform(rotateFlipCode); });
    if (!full) return;
    QImage turned = *full;
    if (imgsvc::rotateFlip(turned, rotateFlipCode) && !turned.isNull()) replaceImage(std::move(turned));
}

void TForm2::RotateL() {
    transform(3);
}
void TForm2::RotateR() {
    transform(1);
}
void TForm2::FlipX() {
    transform(4);
}
void TForm2::FlipY() {
    transform(6);
}

// --- output ---------------------------------------------------------------------------------------------

void TForm2::SaveToFile() {
    const auto report = [this](const QString& text) {
        msgbox::show(QMessageBox::NoIcon, QStringLiteral("VELDRIN"), text, QMessageBox::Ok, this);
    };
    if (Image.isNull()) {
        // A picture that did not load has nothing to write; say so rather than ask for a name.
        report(picsave::failureMessage(imgsvc::InvalidParameter));
        return;
    }
    QFileDialog dialog(this, QStringLiteral("另存为"));
    filedialogs::localize(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilters(picsave::dialogFilter().split(QStringLiteral(";;")));
    dialog.setDefaultSuffix(picsave::defaultSuffix());
    if (MyImage) dialog.setDirectory(QFileInfo(MyImage->FileName).absolutePath());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    saveAs(dialog.selectedFiles().constFirst());
}

void TForm2::saveAs(const QString& path) {
    const QImage* full = fullPicture([this, path] { saveAs(path); });
    if (!full) return;
    Busy busy(this, false);
    const int status = picsave::savePicture(*full, path, Config ? Config->TSYS_JPGLEVEL : 90);
    busy.end();
    msgbox::show(QMessageBox::NoIcon, QStringLiteral("VELDRIN"),
                 status == imgsvc::Ok ? picsave::successMessage(path) : picsave::failureMessage(status),
                 QMessageBox::Ok, this);
}

void TForm2::CopytoClipBrd() {
    if (pictureLoading()) {
        // What is shown now only stands in for the picture.
        afterLoad_.push_back([this] { CopytoClipBrd(); });
        return;
    }
    const QImage& shown = Image1->bitmap();
    if (shown.isNull()) return;
    QClipboard* clip = QGuiApplication::clipboard();
    clip->clear();
    clip->setImage(shown);
    tell(QStringLiteral("当前图象已经复制到剪贴板!"));
}

void TForm2::N32Click() {
    if (pictureLoading()) {
        afterLoad_.push_back([this] { N32Click(); });
        return;
    }
    if (!Config || !Config->TS_FullScreen) {
        tell(QStringLiteral("请在全屏显示下设置墙纸！"));
        return;
    }
    const QString path = dataFolder() + QStringLiteral("DESKTOP.BMP");
    // Exactly what is on the screen: the surface's size in device pixels, from the pan offset (also in
    // device pixels); on a scaled screen the logical size would cut out a corner.
    const QImage screen = Image1->bitmap().copy(QRect(Image1->offset(), Image1->deviceSize()));
    Busy busy(this, false);
    const int status = imgsvc::saveToFile(screen, path, QStringLiteral("bmp"));
    if (status != imgsvc::Ok) {
        busy.end();
        tell(wallpaper::saveFailedMessage(path, imgsvc::statusName(status)));
        return;
    }
    const wallpaper::Outcome outcome = wallpaper::apply(path, qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    busy.end();
    tell(outcome.message);
}

// --- photo frames ---------------------------------------------------------------------------------------

void TForm2::InstallBox(const QString& appDir) {
    for (TBoxMenu* old : N18->findChildren<TBoxMenu*>(QString(), Qt::FindDirectChildrenOnly))
        delete old;
    BoxPath = appDir.isEmpty() ? installpaths::frameFolder() : installpaths::frameFolder(appDir);
    const std::vector<frames::BoxEntry> entries = frames::readCatalogue(BoxPath);
    for (const frames::BoxEntry& e : entries) {
        auto* item = new TBoxMenu(e, N18);
        connect(item, &QAction::triggered, this, [this, item] { BoxClick(item); });
        N18->addAction(item);
    }
    N18->menuAction()->setEnabled(!entries.empty());
}

void TForm2::BoxClick(TBoxMenu* Sender) {
    stopSlideshow();
    if (!Sender) return;
    const frames::BoxEntry entry = Sender->entry();
    if (pictureLoading()) {
        afterLoad_.push_back([this, entry] { applyFrame(entry); });
        return;
    }
    applyFrame(entry);
}

void TForm2::applyFrame(const frames::BoxEntry& entry) {
    if (Image.isNull()) return;
    const QImage* full = fullPicture([this, entry] { applyFrame(entry); });
    if (!full) return;
    Busy busy(this, false);
    frames::Framed framed =
        frames::applyFrame(*full, entry, configColor(Config ? Config->TS_BC : 0xffffff).rgb());
    busy.end();
    if (framed.image.isNull()) {
        // The picture stays as it was; the user learns which frame file is at fault.
        tell(framed.error);
        return;
    }
    replaceImage(std::move(framed.image));
}
