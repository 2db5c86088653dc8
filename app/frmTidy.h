#pragma once

#include "catalog/CatalogUpkeep.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// "整理图库": what the catalog holds for folders that are gone, and, once the user agrees, deleting those
// rows and giving the space back. Folders on volumes that are not mounted now are listed apart and not
// chosen. Works on the main window's catalog; Esc stops what runs, keeping what was done.
class TfrmTidy : public QDialog {
    Q_OBJECT
public:
    explicit TfrmTidy(QWidget* owner);

    // Looks at the catalog (called when shown; tests call it directly).
    void look();
    // Deletes the chosen folders' rows and compacts the catalog; asks first unless `ask` is false.
    void clean(bool ask = true);

    QLabel* lblSize;
    QLabel* lblState;
    QTreeWidget* tvwFolders;
    QProgressBar* barProgress;
    QPushButton* btnClean;
    QPushButton* btnClose;

    // The tableIDs of the folders chosen now.
    std::vector<qint64> chosen() const;

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    void fillTree();
    QTreeWidgetItem* addGroup(const QString& title, const std::vector<catalogupkeep::FolderRows>& folders,
                              bool chosen);
    bool tick(qint64 done, qint64 total, const QString& what);
    void setRunning(bool running);
    QString sizeText() const;

    catalogupkeep::Survey survey_;
    bool looked_ = false;
    bool running_ = false;
    bool closeWhenStopped_ = false; // closed while working
    bool stop_ = false;
};

// The settings dialog's page "图库": the catalog file and its size, and the button that opens the clean-up.
QWidget* catalogPage(QWidget* parent);
