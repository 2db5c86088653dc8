/*
 * Converts file times and attributes to packed integers and times back again; the two functions
 * taking a QFileInfo only gather its values and leave the packing to the others.
 */
#include "catalog/DosTime.h"

qint32 packDosDateTime(const QDateTime& localTime) {
    if (!localTime.isValid()) return 0;
    const QDate d = localTime.date();
    const QTime t = localTime.time();
    if (d.year() < 1980 || d.year() > 2107) return 0;
    // An odd second rounds down: 13:45:37 stores 18 and unpacks as 13:45:36, so a fresh time
    // matches a stored one only once packed too.
    const quint32 packed = quint32(d.year() - 1980) << 25 | quint32(d.month()) << 21 |
                           quint32(d.day()) << 16 | quint32(t.hour()) << 11 | quint32(t.minute()) << 5 |
                           quint32(t.second() / 2);
    return static_cast<qint32>(packed);
}

QDateTime unpackDosDateTime(qint32 packed) {
    const quint32 v = static_cast<quint32>(packed);
    const QDate date(int(v >> 25) + 1980, int(v >> 21 & 0x0F), int(v >> 16 & 0x1F));
    const QTime time(int(v >> 11 & 0x1F), int(v >> 5 & 0x3F), int(v & 0x1F) * 2);
    // Catches fields the bits allow but no calendar or clock has: month 0 or 13, day 0, a seconds
    // field of 30.
    if (!date.isValid() || !time.isValid()) return {};
    return QDateTime(date, time);
}

qint32 fileDosTime(const QFileInfo& info) {
    return packDosDateTime(info.lastModified().toLocalTime());
}

qint32 dosAttributes(const QString& name, bool ownerCanWrite, bool isDir, bool isFile) {
    qint32 attr = 0;
    if (!ownerCanWrite) attr |= DosReadOnly;
    if (name.startsWith(QLatin1Char('.'))) attr |= DosHidden;
    if (isDir)
        attr |= DosDirectory;
    else if (isFile)
        attr |= DosArchive;
    return attr;
}

qint32 fileAttributes(const QFileInfo& info) {
    if (!info.exists()) return 0;
    return dosAttributes(info.fileName(), info.permission(QFileDevice::WriteOwner), info.isDir(),
                         info.isFile());
}
