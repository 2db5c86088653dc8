/*
 * Builds the search dialog in code and turns its choices into a catalog statement. The constructor
 * creates the widgets and then sets the start values; from there on each date edit writes the
 * user's day into start_ or end_, so these members, not the widgets, hold the dates searched for.
 * OK builds Statement and accepts, while Cancel rejects without touching it.
 */
#include "listing/frmSeek.h"

#include "core/Config.h"

#include <QButtonGroup>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TfrmSeek::TfrmSeek(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmSeek"));
    setWindowTitle(QStringLiteral("从图库中查询"));
    // A fixed frame without caption buttons: the dialog is answered with its own buttons or Escape.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(364, 194);

    rdgFromDate = new QGroupBox(QStringLiteral("查询时间类型"), this);
    rdgFromDate->setObjectName(QStringLiteral("rdgFromDate"));
    kindButtons_ = new QButtonGroup(rdgFromDate);
    auto* kinds = new QHBoxLayout(rdgFromDate);
    const QString items[] = {QStringLiteral("按文件日期查询"), QStringLiteral("只按文件名查询")};
    for (int i = 0; i < 2; ++i) {
        auto* radio = new QRadioButton(items[i], rdgFromDate);
        radio->setObjectName(QStringLiteral("rdgFromDate_%1").arg(i));
        // The button's id is the search kind itself, so searchKind() can return checkedId() as it
        // is.
        kindButtons_->addButton(radio, i);
        kinds->addWidget(radio);
    }

    bsSkinDateEdit1 = makeDateEdit("bsSkinDateEdit1", &start_);
    bsSkinDateEdit2 = makeDateEdit("bsSkinDateEdit2", &end_);
    edtFileName = new QLineEdit(this);
    edtFileName->setObjectName(QStringLiteral("edtFileName"));

    btnOK = new QPushButton(QStringLiteral("确认"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnOK, &QPushButton::clicked, this, &TfrmSeek::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(8);
    fields->addWidget(new QLabel(QStringLiteral("起始日期"), this), 0, 0);
    fields->addWidget(bsSkinDateEdit1, 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("结束日期"), this), 1, 0);
    fields->addWidget(bsSkinDateEdit2, 1, 1);
    fields->addWidget(new QLabel(QStringLiteral("文件名模糊查询"), this), 2, 0);
    // The name field spans into column 2, which takes all the spare width, so the date edits above
    // stay narrow.
    fields->addWidget(edtFileName, 2, 1, 1, 2);
    fields->setColumnStretch(2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 8);
    layout->setSpacing(6);
    layout->addWidget(rdgFromDate);
    layout->addLayout(fields);
    layout->addStretch();
    layout->addLayout(buttons);

    // Must come last: it sets both date edits and checks a radio button.
    FormCreate();
}

// The handlers write through `value` long after this returns, so it has to live as long as the
// dialog, as start_ and end_ do.
QDateEdit* TfrmSeek::makeDateEdit(const char* name, QDateTime* value) {
    auto* edit = new QDateEdit(this);
    edit->setObjectName(QLatin1String(name));
    edit->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    edit->setCalendarPopup(true);
    edit->setMinimumWidth(110);
    // A day the user types or picks stands for that day at 00:00; picking the day already shown counts too.
    auto chosen = [value](QDate day) { *value = QDateTime(day, QTime(0, 0)); };
    connect(edit, &QDateEdit::userDateChanged, this, chosen);
    connect(edit->calendarWidget(), &QCalendarWidget::clicked, this, chosen);
    // Typing the day already shown changes no date, so no userDateChanged: the typing itself counts. Read
    // once the edit has taken the text.
    if (auto* line = edit->findChild<QLineEdit*>())
        connect(
            line, &QLineEdit::textEdited, this, [edit, chosen] { chosen(edit->date()); }, Qt::QueuedConnection);
    return edit;
}

void TfrmSeek::FormCreate() {
    const QDateTime now = QDateTime::currentDateTime();
    // These keep the time of day, which the edits do not show: opened at 14:30, both stand for
    // today at 14:30 until a day is chosen, and choosing today makes that one 00:00.
    start_ = end_ = now;
    // Set before anything listens as the user's choice would.
    for (QDateEdit* edit : {bsSkinDateEdit1, bsSkinDateEdit2}) {
        const QSignalBlocker quiet(edit);
        edit->setDate(now.date());
    }
    setSearchKind(0);
}

// Gives -1 when no button is checked; btnOKClick takes every value but 1 as a search by date.
int TfrmSeek::searchKind() const {
    return kindButtons_->checkedId();
}

void TfrmSeek::setSearchKind(int item) {
    // An id without a button leaves the present choice as it is.
    if (QAbstractButton* b = kindButtons_->button(item)) b->setChecked(true);
}

void TfrmSeek::btnOKClick() {
    const int w = Config ? Config->TI_W : 200, h = Config ? Config->TI_H : 150;
    // Filled before accept(), so it is ready once the dialog reports its result. A search by name
    // is given no dates.
    Statement = searchKind() == 1 ? catalogseek::byName(w, h, edtFileName->text())
                                  : catalogseek::byDate(w, h, start_, end_);
    accept();
}
