#pragma once

class QWidget;
class SqliteDb;

namespace searchindex {

// Makes the search index of the size table w x h when the table has none (a catalog of an older version),
// with a window that says what is going on while it takes long; the user may put it off to the next start.
// Returns false when it was put off or failed (the search then reads the table, as before).
bool ensure(SqliteDb& db, int w, int h, QWidget* parent = nullptr);

} // namespace searchindex
