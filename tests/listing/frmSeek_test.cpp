/*
 * Drives the search dialog the way a user does, with clicks, typed keys and calendar signals, then
 * reads its result code and the statement it leaves behind. Dates go from the two fields through
 * startValue() and endValue() into parameters 0 and 1 as packed DOS numbers, the end moved on by
 * one day. The name search instead yields a single text parameter. An untouched field holds the
 * moment the dialog was made, while a field that was typed in or picked from the calendar means
 * midnight of its day.
 */
#include "listing/frmSeek.h"

#include "core/Config.h"
#include "catalog/DosTime.h"
#include "support/DialogFixture.h"
#include "support/TestSupport.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using SeekDialogTest = DialogFixture;

// std::get throws if the parameter holds text, so this reads the statement of a date search only.
qint64 param(const catalogseek::SeekStatement& st, int i) {
    return std::get<qint64>(st.params.at(i));
}

} // namespace

TEST_F(SeekDialogTest, ControlsCaptionsAndInitialValues) {
    // The two clock readings bracket the construction, so the checks below also hold when midnight
    // passes in between: the date may be that of either reading.
    const QDateTime before = QDateTime::currentDateTime();
    TfrmSeek dlg(&owner);
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_EQ(dlg.windowTitle(), "从图库中查询");
    EXPECT_EQ(dlg.size(), QSize(364, 194));
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(dlg.rdgFromDate->title(), "查询时间类型");
    // Position in this list matches searchKind(): 0 is the search by file date, 1 the search by
    // name alone.
    const auto radios = dlg.rdgFromDate->findChildren<QRadioButton*>();
    ASSERT_EQ(radios.size(), 2);
    EXPECT_EQ(radios[0]->text(), "按文件日期查询");
    EXPECT_EQ(radios[1]->text(), "只按文件名查询");
    EXPECT_EQ(dlg.searchKind(), 0);
    EXPECT_EQ(dlg.btnOK->text(), "确认");
    EXPECT_EQ(dlg.btnCancel->text(), "取消");
    QStringList labels;
    for (QLabel* l : dlg.findChildren<QLabel*>())
        labels << l->text();
    EXPECT_TRUE(labels.contains("起始日期"));
    EXPECT_TRUE(labels.contains("结束日期"));
    EXPECT_TRUE(labels.contains("文件名模糊查询"));
    for (QDateEdit* e : {dlg.bsSkinDateEdit1, dlg.bsSkinDateEdit2}) {
        EXPECT_TRUE(e->calendarPopup());
        EXPECT_EQ(e->displayFormat(), "yyyy/MM/dd");
        EXPECT_TRUE(e->date() == before.date() || e->date() == after.date());
    }
    EXPECT_TRUE(dlg.edtFileName->text().isEmpty());
    // Both dates are now, with the time of day.
    EXPECT_GE(dlg.startValue(), before.addMSecs(-before.time().msec()));
    // The lower bound above drops the milliseconds of `before`, so a start value cut to whole
    // seconds still passes: 10:00:00.000 is accepted when `before` was 10:00:00.700.
    EXPECT_LE(dlg.startValue(), after);
    EXPECT_EQ(dlg.startValue(), dlg.endValue());
}

TEST_F(SeekDialogTest, OkBuildsTheDateStatementFromNowOrFromTheDaysChosen) {
    {
        TfrmSeek dlg(&owner);
        // Read before the click, because both expected parameters are worked out from it. The end
        // value equals the start here, so an untouched dialog made at 15:30 searches up to 15:30
        // tomorrow.
        const QDateTime start = dlg.startValue();
        QTest::mouseClick(dlg.btnOK, Qt::LeftButton);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.Statement.table, "QOR200x150");
        EXPECT_EQ(param(dlg.Statement, 0), packDosDateTime(start));
        EXPECT_EQ(param(dlg.Statement, 1), packDosDateTime(start.addDays(1)));
    }
    {
        TfrmSeek dlg(&owner);
        dlg.show();
        // Typed: year, month and day of the start field.
        dlg.bsSkinDateEdit1->setFocus();
        dlg.bsSkinDateEdit1->setSelectedSection(QDateTimeEdit::YearSection);
        QTest::keyClicks(dlg.bsSkinDateEdit1, "2010");
        dlg.bsSkinDateEdit1->setSelectedSection(QDateTimeEdit::MonthSection);
        QTest::keyClicks(dlg.bsSkinDateEdit1, "05");
        dlg.bsSkinDateEdit1->setSelectedSection(QDateTimeEdit::DaySection);
        QTest::keyClicks(dlg.bsSkinDateEdit1, "01");
        EXPECT_EQ(dlg.bsSkinDateEdit1->date(), QDate(2010, 5, 1));
        // Picked in the calendar.
        emit dlg.bsSkinDateEdit2->calendarWidget()->clicked(QDate(2010, 5, 3));
        // Emitting clicked() by hand does not move the calendar's own selection, so the day is
        // also set directly.
        dlg.bsSkinDateEdit2->setDate(QDate(2010, 5, 3));
        EXPECT_EQ(dlg.startValue(), QDateTime(QDate(2010, 5, 1), QTime(0, 0)));
        EXPECT_EQ(dlg.endValue(), QDateTime(QDate(2010, 5, 3), QTime(0, 0)));
        dlg.edtFileName->setText("ignored by the date search");
        // Return goes to the dialog itself rather than to a field and must accept just as the OK
        // button does.
        QTest::keyClick(&dlg, Qt::Key_Return);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(param(dlg.Statement, 0), packDosDateTime(QDateTime(QDate(2010, 5, 1), QTime(0, 0))));
        // The end value is 3 May at 00:00; adding a day makes the bound 4 May at 00:00, so that
        // files dated during 3 May are covered.
        EXPECT_EQ(param(dlg.Statement, 1), packDosDateTime(QDateTime(QDate(2010, 5, 4), QTime(0, 0))));
    }
}

TEST_F(SeekDialogTest, PickingTodayInTheCalendarMeansMidnight) {
    TfrmSeek dlg(&owner);
    const QDate today = dlg.bsSkinDateEdit1->date();
    const QDateTime end = dlg.endValue();
    // The day picked is the one already shown, so the field's date does not change and no date
    // change is signalled. The click alone has to reset the time to midnight.
    emit dlg.bsSkinDateEdit1->calendarWidget()->clicked(today);
    EXPECT_EQ(dlg.startValue(), QDateTime(today, QTime(0, 0)));
    EXPECT_EQ(dlg.endValue(), end); // the other field keeps its time of day
}

TEST_F(SeekDialogTest, TypingTheDayAlreadyShownMeansMidnightToo) {
    TfrmSeek dlg(&owner);
    dlg.show();
    const QDate today = dlg.bsSkinDateEdit1->date();
    // "Today to today", typed into both fields as they stand.
    for (QDateEdit* edit : {dlg.bsSkinDateEdit1, dlg.bsSkinDateEdit2}) {
        edit->setFocus();
        edit->setSelectedSection(QDateTimeEdit::DaySection);
        // "dd" gives two digits, such as 05, which fill the day section completely. The date stays
        // the same, so the typing itself must count as a choice.
        QTest::keyClicks(edit, today.toString("dd"));
        QApplication::processEvents();
        EXPECT_EQ(edit->date(), today);
    }
    EXPECT_EQ(dlg.startValue(), QDateTime(today, QTime(0, 0)));
    EXPECT_EQ(dlg.endValue(), QDateTime(today, QTime(0, 0)));
    QTest::keyClick(&dlg, Qt::Key_Return);
    EXPECT_EQ(param(dlg.Statement, 0), packDosDateTime(QDateTime(today, QTime(0, 0))));
    // One day chosen for both ends spans midnight today to midnight tomorrow, not an empty range.
    EXPECT_EQ(param(dlg.Statement, 1), packDosDateTime(QDateTime(today.addDays(1), QTime(0, 0))));
}

TEST_F(SeekDialogTest, NameSearchUsesTheFieldAndTheCurrentSize) {
    // Set before the dialog is used: the table name is built from these two numbers, here
    // QOR160x120.
    Config->TI_W = 160;
    Config->TI_H = 120;
    TfrmSeek dlg(&owner);
    dlg.show();
    QTest::mouseClick(dlg.rdgFromDate->findChildren<QRadioButton*>().at(1), Qt::LeftButton);
    EXPECT_EQ(dlg.searchKind(), 1);
    QTest::keyClicks(dlg.edtFileName, "  it's_50% ");
    QTest::mouseClick(dlg.btnOK, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Statement.table, "QOR160x120");
    EXPECT_TRUE(dlg.Statement.sql.contains("from QOR160x120 r"));
    EXPECT_TRUE(dlg.Statement.sql.contains("name like ?"));
    ASSERT_EQ(dlg.Statement.params.size(), 1u);
    // The outer blanks are gone and a % stands in front, while the typed % at the end remains the
    // only one there. The quote needs no doubling because the text is bound as a parameter, and
    // the underscore reaches LIKE unchanged.
    EXPECT_EQ(std::get<QString>(dlg.Statement.params[0]), "%it's_50%");
}

TEST_F(SeekDialogTest, CancelAndEscapeBuildNothing) {
    for (bool escape : {false, true}) {
        // A new dialog for each way out, so neither the result nor the statement of the first pass
        // can hide a failure in the second.
        TfrmSeek dlg(&owner);
        dlg.show();
        if (escape)
            QTest::keyClick(&dlg, Qt::Key_Escape);
        else
            QTest::mouseClick(dlg.btnCancel, Qt::LeftButton);
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_TRUE(dlg.Statement.sql.isEmpty());
    }
}
