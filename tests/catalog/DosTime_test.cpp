/*
 * Checks the packing of a local date and time into 32 bits, the way back, and the time and
 * attributes read from files on disk. The date fills the upper 16 bits and the time the lower 16,
 * with seconds stored halved, so a round trip gives even seconds. Zero stands for no time at all:
 * dates outside 1980 to 2107, invalid dates and missing files all give it. Tests that read a
 * file's time fix the time zone first, because the packed value depends on it.
 */
#include "catalog/DosTime.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

QDateTime local(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

struct PackCase {
    const char* what;
    QDateTime time;
    qint32 packed;
};

// For 2010-05-01 12:34:57 the date is 30 << 9 | 5 << 5 | 1 = 0x3ca1, counting years from 1980, and
// the time is 12 << 11 | 34 << 5 | 28 = 0x645c. From 2044 the year offset is 64 or more and
// reaches the sign bit, so the result is negative but still valid.
TEST(DosTime, PacksTheBitFieldsAndLimits) {
    const PackCase cases[] = {
        {"before 1980", local(1979, 12, 31, 23, 59, 58), 0},
        {"first day of 1980", local(1980, 1, 1, 0, 0, 0), 0x00210000},
        {"odd second rounds down", local(2010, 5, 1, 12, 34, 57), 0x3ca1645c},
        {"even second", local(2010, 5, 1, 12, 34, 56), 0x3ca1645c},
        {"one second past midnight", local(2010, 5, 4, 0, 0, 1), 0x3ca40000},
        {"last second of 2043", local(2043, 12, 31, 23, 59, 59), 0x7f9fbf7d},
        {"2044 turns negative", local(2044, 1, 1, 0, 0, 0), qint32(-2145320960)},
        {"last second of 2107", local(2107, 12, 31, 23, 59, 59), qint32(-6307971)},
        {"2108", local(2108, 1, 1, 0, 0, 0), 0},
        {"invalid", QDateTime(), 0},
    };
    for (const PackCase& c : cases)
        EXPECT_EQ(packDosDateTime(c.time), c.packed) << c.what;
}

TEST(DosTime, UnpackReturnsTheTwoSecondTime) {
    const QDateTime times[] = {local(1980, 1, 1, 0, 0, 0), local(2010, 5, 1, 12, 34, 57),
                               local(2044, 2, 29, 6, 7, 8), local(2107, 12, 31, 23, 59, 59)};
    for (const QDateTime& t : times) {
        const QDateTime back = unpackDosDateTime(packDosDateTime(t));
        ASSERT_TRUE(back.isValid()) << t.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(back.date(), t.date());
        EXPECT_EQ(back.time(), QTime(t.time().hour(), t.time().minute(), t.time().second() / 2 * 2));
    }
    // Zero would mean month 0 and day 0. In the next check hour 24 fits the five bits of its
    // field, so unpacking has to reject it by value.
    EXPECT_FALSE(unpackDosDateTime(0).isValid());
    EXPECT_FALSE(unpackDosDateTime(0x00210000 | 24 << 11).isValid()) << "hour 24";
}

// The packed time is local wall-clock time; pin the zone so the test means the same everywhere.
class DosFileTime : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        m_hadTz = tz != nullptr;
        // Copied, since the setenv below may invalidate the pointer getenv returned.
        if (tz) m_oldTz = tz;
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
    }
    void TearDown() override {
        // A variable that was not set is removed again, not left empty, as the two can mean
        // different zones.
        if (m_hadTz)
            setenv("TZ", m_oldTz.constData(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    QTemporaryDir dir;

private:
    bool m_hadTz = false;
    QByteArray m_oldTz;
};

TEST_F(DosFileTime, FileTimeIsTheModificationTimeInLocalTime) {
    const QString path = dir.filePath("a.jpg");
    testsupport::writeBytes(path, "x");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Midnight UTC is eight in the morning in Shanghai.
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2015, 6, 7), QTime(0, 9, 11), Qt::UTC),
                                 QFileDevice::FileModificationTime));
    file.close();
    // The 11 seconds are stored as 5, which reads back as 10.
    EXPECT_EQ(fileDosTime(QFileInfo(path)), 0x46c74125); // 2015-06-07 08:09:10
}

TEST_F(DosFileTime, MissingFileHasNoTimeAndNoAttributes) {
    const QFileInfo missing(dir.filePath("gone.jpg"));
    EXPECT_EQ(fileDosTime(missing), 0);
    EXPECT_EQ(fileAttributes(missing), 0);
}

TEST(DosAttributes, MapsHiddenReadOnlyAndFolders) {
    QTemporaryDir dir;
    const QDir root(dir.path());
    testsupport::writeBytes(root.filePath("plain.jpg"), "x");
    testsupport::writeBytes(root.filePath(".hidden.jpg"), "x");
    testsupport::writeBytes(root.filePath("locked.jpg"), "x");
    QFile::setPermissions(root.filePath("locked.jpg"),
                          QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    ASSERT_TRUE(root.mkdir("folder"));
    ASSERT_TRUE(root.mkdir(".config"));
    ASSERT_TRUE(root.mkdir("locked"));
    QFile::setPermissions(root.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner);

    // The values are sums: 0x20 for a file or 0x10 for a folder, plus 0x02 for a name starting
    // with a dot and 0x01 without write permission. A hidden file is thus 0x22, a locked folder
    // 0x11.
    const struct {
        const char* name;
        qint32 attr;
    } cases[] = {
        {"plain.jpg", 0x20}, {".hidden.jpg", 0x22}, {"locked.jpg", 0x21},
        {"folder", 0x10},    {".config", 0x12},     {"locked", 0x11},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fileAttributes(QFileInfo(root.filePath(c.name))), c.attr) << c.name;

    // Has to follow the loop, which needs the write permission still missing.
    QFile::setPermissions(root.filePath("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace
