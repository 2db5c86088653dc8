#pragma once

#include "listing/CatalogSeek.h"

#include <QDateTime>
#include <QDialog>

class QButtonGroup;
class QDateEdit;
class QGroupBox;
class QLineEdit;
class QPushButton;

// "从图库中查询": by file date or by a part of the file name. Made anew for every search, so it always
// opens with both dates set to now and an empty name.
class TfrmSeek : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSeek(QWidget* owner);

    // 0: by file date, 1: by file name only.
    int searchKind() const;
    void setSearchKind(int item);
    // The dates the search uses: now as the dialog opened, or a day the user typed or picked, at 00:00.
    QDateTime startValue() const { return start_; }
    QDateTime endValue() const { return end_; }

    QGroupBox* rdgFromDate;
    QDateEdit* bsSkinDateEdit1;
    QDateEdit* bsSkinDateEdit2;
    QLineEdit* edtFileName;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    // Built by OK.
    catalogseek::SeekStatement Statement;

public slots:
    void btnOKClick();

private:
    void FormCreate();
    QDateEdit* makeDateEdit(const char* name, QDateTime* value);

    QButtonGroup* kindButtons_;
    QDateTime start_, end_;
};
