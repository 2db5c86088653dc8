#pragma once

// File names are bytes on Linux. Names that are not valid UTF-8 (left from Latin-1 or GBK file systems)
// would turn into U+FFFD and could never be opened again; here every byte that is not part of valid UTF-8
// becomes the lone surrogate U+DC80 + (byte - 0x80), which no valid UTF-8 name can produce, and turns back
// into the same byte. The catalog stores its text the same way, so such names keep their rows.

#include <QByteArray>
#include <QString>

namespace fsname {

QString decode(const QByteArray& bytes);
QByteArray encode(const QString& name);

// open(2) on the encoded name; -1 with errno set on failure.
int openReadOnly(const QString& path);

} // namespace fsname
