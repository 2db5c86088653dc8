/*
 * Builds a modal-ready dialog of three read-only tabs above one OK button. The constructor asks a
 * page builder for each tab and hands the result to the tab widget, with all wording coming from
 * abouttexts. Both ways of answering, the button and a rejection, end in accept(), so exec()
 * returns Accepted either way.
 */
#include "app/frmAbout.h"

#include "app/AboutTexts.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// The parent given here is only a first owner: the page's layout later moves the memo under its
// page.
QPlainTextEdit* makeMemo(const char* name, const QString& text, QWidget* parent) {
    auto* memo = new QPlainTextEdit(text, parent);
    memo->setObjectName(QString::fromLatin1(name));
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return memo;
}

// The page is made without a parent; addTab() takes ownership of it, so each page must go into the
// tab widget.
QWidget* makePage(const char* name, QWidget* content) {
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(content);
    return page;
}

} // namespace

TfrmAbout::TfrmAbout(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("关于VELDRIN"));
    // A fixed dialog frame without caption buttons; OK and Escape close it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(552, 320);

    pgcAbout = new QTabWidget(this);
    pgcAbout->setObjectName(QStringLiteral("pgcAbout"));
    pgcAbout->addTab(makeFeaturesPage(), QStringLiteral("软件特点"));
    pgcAbout->addTab(makeContactPage(), QStringLiteral("联系作者"));
    pgcAbout->addTab(makeLicencePage(), QStringLiteral("版权声明"));

    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnOK->setFixedSize(75, 25);
    connect(btnOK, &QPushButton::clicked, this, &TfrmAbout::btnOKClick);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(pgcAbout, 1);
    layout->addLayout(buttons);
    // Without this the focus would start on the tab widget, which was created first.
    btnOK->setFocus();
}

QWidget* TfrmAbout::makeFeaturesPage() {
    mmo1 = makeMemo("mmo1", abouttexts::features(), this);
    return makePage("tbs1", mmo1);
}

QWidget* TfrmAbout::makeContactPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tbs2"));
    auto* form = new QFormLayout(page);
    form->setContentsMargins(24, 20, 24, 12);
    form->setVerticalSpacing(10);
    static const char* const names[] = {"edtAuthor", "edtVersion", "edtLicence", "edtSource"};
    int i = 0;
    // Object names follow the order of contacts(). The modulo keeps the index inside the array: a
    // fifth entry (i = 4) would be named edtAuthor again.
    for (const abouttexts::Contact& contact : abouttexts::contacts()) {
        auto* field = new QLineEdit(contact.value, page);
        field->setObjectName(QString::fromLatin1(names[i++ % 4]));
        field->setReadOnly(true);
        form->addRow(contact.label, field);
    }
    auto* link = new QLabel(abouttexts::sourceNote(), page);
    link->setObjectName(QStringLiteral("lblLink"));
    // Plain text keeps Qt from reading markup in the note; it can still be selected for copying.
    link->setTextFormat(Qt::PlainText);
    link->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QString(), link);
    return page;
}

QWidget* TfrmAbout::makeLicencePage() {
    mmo2 = makeMemo("mmo2", abouttexts::licence(), this);
    return makePage("tbs3", mmo2);
}

void TfrmAbout::btnOKClick() {
    accept();
}

// QDialog also calls this when the window is closed, so that counts as OK too. accept() does not
// call back here, so there is no recursion.
void TfrmAbout::reject() {
    btnOKClick();
}
