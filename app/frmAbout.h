#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

// "关于VELDRIN": features and operating notes, contact details and the licence, on three pages.
class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* owner = nullptr);

    // Escape answers like the OK button.
    void reject() override;

public slots:
    void btnOKClick();

private:
    QWidget* makeFeaturesPage();
    QWidget* makeContactPage();
    QWidget* makeLicencePage();

    QTabWidget* pgcAbout = nullptr;
    QPlainTextEdit* mmo1 = nullptr;
    QPlainTextEdit* mmo2 = nullptr;
    QPushButton* btnOK = nullptr;
};
