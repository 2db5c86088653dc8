/*
 * Makes a folder refuse new files while an object lives, then restores it. The constructor sets
 * the immutable flag for root or mode 0555 for others, then tries to create a file; ok() tells
 * whether that was refused.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// A folder nothing can be written into, not even by root (who ignores the permission bits): immutable.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& path) : path_(QFile::encodeName(path)) {
        if (geteuid() == 0) {
            immutable_ = setImmutable(true);
        } else {
            ::chmod(path_.constData(), 0555);
        }
        const QByteArray probe = path_ + "/probe";
        const int fd = ::open(probe.constData(), O_CREAT | O_WRONLY, 0600);
        ok_ = fd < 0;
        if (fd >= 0) ::close(fd), ::unlink(probe.constData());
    }
    ~ReadOnlyFolder() { release(); }
    void release() {
        // The flag goes first: an immutable folder refuses the chmod that follows.
        if (immutable_) setImmutable(false), immutable_ = false;
        ::chmod(path_.constData(), 0755);
    }
    bool ok() const { return ok_; }

private:
    bool setImmutable(bool on) {
        const int fd = ::open(path_.constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        // Changes one bit of the flags just read, since FS_IOC_SETFLAGS replaces the whole set.
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
    QByteArray path_;
    bool immutable_ = false;
    bool ok_ = false;
};
