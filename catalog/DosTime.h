#pragma once

#include <QDateTime>
#include <QFileInfo>

// File times and attributes in the packed forms the catalog stores.

// Packs the wall-clock date and time of `localTime` as they stand into a DOS date-time: bits 25-31 the
// year - 1980, 21-24 the month, 16-20 the day, 11-15 the hour, 5-10 the minute, 0-4 the second / 2.
// Signed, so years from 2044 on are negative; an invalid value or a year outside 1980..2107 packs to 0.
qint32 packDosDateTime(const QDateTime& localTime);

// The inverse, as local time; an invalid QDateTime when the fields make no date or time (0 among them).
QDateTime unpackDosDateTime(qint32 packed);

// The file's last modification time in local time, packed; 0 when it cannot be read.
qint32 fileDosTime(const QFileInfo& info);

// Windows attribute bits as far as they map: 0x01 read-only (the owner cannot write), 0x02 hidden (a dot
// file), 0x10 folder, 0x20 archive (every regular file). 0 when the file does not exist.
enum : qint32 { DosReadOnly = 0x01, DosHidden = 0x02, DosDirectory = 0x10, DosArchive = 0x20 };

// The attribute bits of an entry from what is known of it, for callers that have already looked.
qint32 dosAttributes(const QString& name, bool ownerCanWrite, bool isDir, bool isFile);
qint32 fileAttributes(const QFileInfo& info);
