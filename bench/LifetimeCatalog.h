#pragma once

// A catalog as twenty years of photographs leave it, made straight into SQLite in the tables' original
// layout (no search index): `rows` pictures in `folders` folders of 200 or so, named as cameras and phones
// name them, written over twenty years, each with a real JPEG thumbnail of about 6 KB. The folders' paths lie
// under `root`; two thirds of them are made there, the other third is gone, and a few lie on a removable
// volume that is not plugged in.

#include "PhotoLike.h"
#include "catalog/DosTime.h"
#include "imaging/ImageServices.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>

#include <sqlite3.h>

#include <cstdio>
#include <random>
#include <vector>

inline QString lifetimeFolder(const QString& root, int f, int folders) {
    const int year = 2006 + f * 20 / folders;
    if (f % 97 == 13) // an old card reader's volume, not mounted now
        return QStringLiteral("/media/veldrin-bench-card/DCIM/%1_%2/").arg(100 + f % 900).arg(year);
    return QStringLiteral("%1/%2/%3 event %4/").arg(root).arg(year).arg(f % 12 + 1, 2, 10, QChar('0')).arg(f);
}

inline bool makeLifetimeCatalog(const QString& file, const QString& root, int rows, int folders) {
    QFile::remove(file);
    sqlite3* db = nullptr;
    if (sqlite3_open(file.toUtf8().constData(), &db) != SQLITE_OK) return false;
    auto exec = [&](const char* sql) {
        return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    // The statements the first version ran, and nothing more.
    exec("Create table IF NOT EXISTS PathSum (Path, Ver integer)");
    exec("Create Index IF NOT EXISTS IdxPath ON PathSum (Path)");
    exec("Create Table IF NOT EXISTS QOR200x150 (time integer,size integer,attr integer,name, idx integer,"
         "width integer,height integer,image blob,tableID integer, NameIdx integer, exif)");
    exec("Create Index IF NOT EXISTS IDX200x150 on QOR200x150 (tableID, NameIdx)");
    std::vector<QByteArray> thumbs;
    qint64 thumbBytes = 0;
    for (int i = 0; i < 32; ++i) {
        quint32 seed = 4242u + quint32(i) * 7919u;
        // Reduced from a larger picture, as thumbnails are: about 6 KB each.
        thumbs.push_back(imgsvc::jpegToMemory(
            photoLike(800, 600, i, seed).scaled(200, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
        thumbBytes += thumbs.back().size();
    }
    std::fprintf(stderr, "thumbnails of %lld bytes on average\n", static_cast<long long>(thumbBytes / 32));
    sqlite3_stmt* folderInsert = nullptr;
    sqlite3_stmt* rowInsert = nullptr;
    sqlite3_prepare_v2(db, "insert into PathSum values (?, 10)", -1, &folderInsert, nullptr);
    sqlite3_prepare_v2(db, "insert into QOR200x150 values (?, ?, 32, ?, 1, ?, ?, ?, ?, ?, '')", -1,
                       &rowInsert, nullptr);
    std::mt19937 random(20061226);
    const char* styles[] = {"IMG_%1.JPG", "DSC%1.JPG", "P%1.JPG", "IMG_%1.HEIC.jpg", "%1.jpg", "照片 %1.jpg"};
    exec("BEGIN");
    int written = 0;
    for (int f = 0; f < folders; ++f) {
        const QString folder = lifetimeFolder(root, f, folders);
        if (f % 3 != 2 && folder.startsWith(root)) QDir().mkpath(folder); // a third of them are gone
        const QByteArray path = folder.toUtf8();
        sqlite3_bind_text(folderInsert, 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
        sqlite3_step(folderInsert);
        sqlite3_reset(folderInsert);
        const qint64 id = sqlite3_last_insert_rowid(db);
        const int count = rows / folders + (f < rows % folders ? 1 : 0);
        QDateTime when(QDate(2006 + f * 20 / folders, 1, 1).addDays(qint64(random() % 365)), QTime(8, 0));
        const QString style = QString::fromUtf8(styles[f % 6]);
        const int first = int(random() % 9000);
        for (int i = 0; i < count; ++i, ++written) {
            when = when.addSecs(qint64(random() % 600) + 1);
            const QByteArray name = style.arg(first + i, 4, 10, QChar('0')).toUtf8();
            const QByteArray& jpeg = thumbs[size_t(written) % thumbs.size()];
            sqlite3_bind_int64(rowInsert, 1, packDosDateTime(when));
            sqlite3_bind_int64(rowInsert, 2, 2000000 + qint64(random() % 4000000));
            sqlite3_bind_text(rowInsert, 3, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(rowInsert, 4, 4000);
            sqlite3_bind_int64(rowInsert, 5, 3000);
            sqlite3_bind_blob(rowInsert, 6, jpeg.constData(), int(jpeg.size()), SQLITE_STATIC);
            sqlite3_bind_int64(rowInsert, 7, id);
            sqlite3_bind_int64(rowInsert, 8, i);
            if (sqlite3_step(rowInsert) != SQLITE_DONE) return false;
            sqlite3_reset(rowInsert);
        }
        if (f % 100 == 99) {
            exec("COMMIT");
            exec("BEGIN");
            std::fprintf(stderr, "\r%d of %d rows", written, rows);
        }
    }
    exec("COMMIT");
    std::fprintf(stderr, "\n");
    sqlite3_finalize(folderInsert);
    sqlite3_finalize(rowInsert);
    return sqlite3_close(db) == SQLITE_OK;
}
