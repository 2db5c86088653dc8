#pragma once

#include <QDialog>

class QButtonGroup;
class QGroupBox;
class QPushButton;
class QTabWidget;

// The settings dialog: thumbnail size and the caption line of the tiles. OK writes the choices into Config
// (in memory; the file is written at shutdown), Cancel and Escape change nothing.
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
    QPushButton* btnOK;
    QPushButton* btnCancel;

public slots:
    void btnOKClick();

private:
    QButtonGroup* sizeButtons_;
    QButtonGroup* infoButtons_;
};
