/*
 * Gives a test a temporary data folder and, once open() is called, a live main window with its
 * viewer. SetUp redirects XDG_DATA_HOME, makes the picture folder and starts the image services;
 * INI text is then written before open() runs Startup. The windows are held in the global Form2
 * and in `window` until closeWindow() or TearDown.
 */
#pragma once

// The real main window (and the viewer) in a data folder of the test's own, with a folder for pictures.

#include "support/TestSupport.h"

#include "app/Workers.h"
#include "app/frmMain.h"
#include "catalog/SqliteDb.h"
#include "imaging/ImageServices.h"
#include "viewer/Form2.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class MainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(data.isValid());
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        pics = data.filePath("pictures") + '/';
        QDir().mkpath(pics);
        imgsvc::startup();
    }
    void TearDown() override { closeWindow(); }

    TfrmMain* open() {
        window = new TfrmMain;
        QString error;
        EXPECT_TRUE(window->Startup(&error)) << error.toStdString();
        Form2 = new TForm2;
        window->show();
        return window;
    }
    // Returns at once without a window, so a test may close early and TearDown can still call
    // this. Both pointers are nulled, leaving no stale Form2 for the next test.
    void closeWindow() {
        if (!window) return;
        window->close();
        delete Form2;
        Form2 = nullptr;
        delete window;
        window = nullptr;
    }
    // Every tile drawn and both workers parked.
    bool thumbnailsDone() const {
        // An empty list counts as not done, so waiting on a folder without pictures runs into the
        // timeout.
        return MyList && MyList->Count > 0 && MyList->Index >= MyList->Count && window->MyThread->IsParked() &&
               window->GetFileThread->IsParked();
    }
    bool waitForThumbnails() {
        return testsupport::waitUntil([&] { return thumbnailsDone(); });
    }
    void writeIni(const QByteArray& text) {
        QDir().mkpath(dataFolder());
        QFile f(dataFolder() + "Veldrin.INI");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    void presetFolder(const QString& folder, const QByteArray& more = {}) {
        // `more` continues the [PICLIST] section unless it opens one of its own.
        writeIni("[PICLIST]\nTI_PATH=" + folder.toUtf8() + "\n" + more);
    }
    qint64 catalogCount(const QString& sql) {
        SqliteDb db(dataFolder() + "VurErev01.db");
        return db.GetTable(sql).FieldAsInteger(0);
    }
    QString dataFolder() const { return data.path() + "/Veldrin/"; }

    QTemporaryDir data;
    QString pics;
    TfrmMain* window = nullptr;
};
