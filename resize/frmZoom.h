#pragma once

#include "resize/BatchRunner.h"
#include "resize/ResizeJob.h"

#include <QDialog>
#include <QHash>

class QButtonGroup;
class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QToolButton;

// "批量缩放": resizes and converts the selected tiles of the grid into one output folder.
class TfrmZoom : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZoom(QWidget* owner = nullptr);

    // Converts the selected tiles; false when the run did not start and the dialog should stay open.
    bool ZoomAll();

public slots:
    void btnOKClick();

private:
    void FormCreate();
    // Decides the output of one picture (asking about an existing file) and hands it to a worker.
    void ZoomType00(int index, const QString& PicFile);
    bool outputFolderReady(const QString& folder);
    void storeChoices();
    void reportFailures(const std::vector<BatchRunner::Failure>& failures);
    void browseFolder();
    // The main window has shut down under a running batch (the session ended it).
    static bool closing();

    QGroupBox* rdgFileType = nullptr;
    QGroupBox* rdgZoomType = nullptr;
    QButtonGroup* fileTypes_ = nullptr;
    QButtonGroup* zoomTypes_ = nullptr;
    QSpinBox* bsSkinNumericEdit1 = nullptr;
    QSpinBox* bsSkinNumericEdit2 = nullptr;
    QSpinBox* bsSkinTrackEdit1 = nullptr;
    QSlider* quality_ = nullptr;
    QPushButton* bsSkinColorButton1 = nullptr;
    QLineEdit* edtOutDir = nullptr;
    QToolButton* browse_ = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QProgressBar* bsSkinGauge1 = nullptr;

    BatchRunner* runner_ = nullptr;
    resizejob::Settings settings_;
    QString outDir_;
    QHash<QString, QString> outputsOfRun_; // case-folded output path -> the path as written, this run
    int done_ = 0;
};
