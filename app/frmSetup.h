#pragma once

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QPushButton;
class QTabWidget;

// The settings dialog: thumbnail size and the caption line of the tiles; on a second page whether photos are
// turned upright by their EXIF (and what the camera recorded is shown), and whether HEIC, HEIF and WebP files
// are listed too. OK writes the choices into Config (in memory; the file is written at shutdown), Cancel and
// Escape change nothing.
class TfrmSetup : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSetup(QWidget* owner);

    // Chosen item of rdgIndexSize / rdgIndexInfo, -1 for none.
    int sizeItem() const;
    void setSizeItem(int item);
    int infoItem() const;
    void setInfoItem(int item);

    QTabWidget* pgcSetup;
    QWidget* tbsView;
    QGroupBox* rdgIndexSize;
    QGroupBox* rdgIndexInfo;
    QWidget* tbsPhoto;
    QCheckBox* chkExif;        // TSYS_EXIF
    QCheckBox* chkMoreFormats; // TSYS_HEICWEBP
    QPushButton* btnOK;
    QPushButton* btnCancel;

    // Puts Config's EXIF and format choices in force for every picture read from now on.
    static void applyReading();

public slots:
    void btnOKClick();

private:
    QButtonGroup* sizeButtons_;
    QButtonGroup* infoButtons_;
};
