/*
 * Turns an errno value into a short Chinese reason through one switch, where codes that need the
 * same words share a case.
 */
#include "core/SystemText.h"

#include <cerrno>
#include <cstring>

QString systemText(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("没有权限");
    case ENOENT:
        return QStringLiteral("不存在");
    case ENOTDIR:
        return QStringLiteral("路径中有一级不是文件夹");
    case EISDIR:
        return QStringLiteral("是一个文件夹");
    case EROFS:
        return QStringLiteral("所在的文件系统是只读的");
    case ENOSPC:
        return QStringLiteral("磁盘已满");
    case EDQUOT:
        return QStringLiteral("超出了磁盘配额");
    case EFBIG:
        return QStringLiteral("文件太大");
    case EEXIST:
        return QStringLiteral("已经存在");
    case ELOOP:
        return QStringLiteral("链接层数太多（可能指向自身）");
    case ENAMETOOLONG:
        return QStringLiteral("名称太长");
    case EIO:
        return QStringLiteral("读写出错");
    // EMFILE is the limit of this process, ENFILE that of the whole system; the reader gets one
    // text for both.
    case EMFILE:
    case ENFILE:
        return QStringLiteral("打开的文件太多");
    case EBUSY:
        return QStringLiteral("正被占用");
    case ENOTEMPTY:
        return QStringLiteral("文件夹不是空的");
    case EXDEV:
        return QStringLiteral("不在同一个文件系统上");
    default:
        // strerror answers in the locale's encoding, hence fromLocal8Bit. The number is kept so
        // that an unlisted error can still be looked up.
        return QStringLiteral("系统错误 %1（%2）")
            .arg(error)
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}
