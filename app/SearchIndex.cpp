#include "app/SearchIndex.h"

#include "catalog/CatalogSql.h"
#include "catalog/SqliteDb.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>

namespace searchindex {

bool ensure(SqliteDb& db, int w, int h, QWidget* parent) {
    try {
        if (!catalogsql::hasTable(db, catalogsql::sizeTableName(w, h)) ||
            catalogsql::hasSearchIndex(db, w, h))
            return true;
        if (db.IsReadOnly()) return false;
        catalogsql::commitAll(db);
    } catch (const SqliteError&) {
        return false;
    }
    // SQLite cannot tell how far it has come; the window says how long it has been at it.
    QProgressDialog progress(QStringLiteral("正在为图库建立查询索引（只需这一次）…"),
                             QStringLiteral("以后再说"), 0, 0, parent);
    progress.setWindowTitle(QStringLiteral("VELDRIN 信息"));
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(1000);
    QElapsedTimer clock;
    clock.start();
    qint64 shownSecond = -1;
    db.SetProgress([&] {
        const qint64 second = clock.elapsed() / 1000;
        if (second != shownSecond && second >= 1) {
            shownSecond = second;
            progress.setLabelText(
                QStringLiteral("正在为图库建立查询索引（只需这一次）… 已用 %1 秒").arg(second));
        }
        progress.setValue(0); // shows the window once its minimum duration has passed
        QApplication::processEvents();
        return !progress.wasCanceled();
    });
    bool made = false;
    try {
        db.BeginTransaction();
        catalogsql::createSearchIndex(db, w, h);
        db.Commit();
        made = true;
    } catch (const SqliteError&) {
        // Put off, locked or failed: nothing of it is kept, and the next start tries again.
        db.Rollback();
    }
    db.SetProgress({});
    return made;
}

} // namespace searchindex
