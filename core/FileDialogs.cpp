#include "core/FileDialogs.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QTreeView>

namespace filedialogs {

namespace {

enum Column { Name, Size, Type, Modified };

QString sizeText(qint64 bytes) {
    if (bytes < 1024) return QStringLiteral("%1 字节").arg(bytes);
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', value < 10 ? 1 : 0).arg(QLatin1String(units[unit]));
}

class ChineseColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (!files || role != Qt::DisplayRole || (index.column() != Size && index.column() != Type))
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        if (files->isDir(source)) return index.column() == Type ? QStringLiteral("文件夹") : QString();
        if (index.column() == Size) return sizeText(files->size(source));
        // The types come from the system's file type names, Chinese where it has them; a plain file has none.
        const QString type = QIdentityProxyModel::data(index, role).toString();
        if (type == QLatin1String("File")) return QStringLiteral("文件");
        if (type.endsWith(QLatin1String(" File")))
            return QStringLiteral("%1 文件").arg(type.left(type.size() - 5));
        return type;
    }
};

} // namespace

void localize(QFileDialog& dialog) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setProxyModel(new ChineseColumns(&dialog));
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView")))
        for (int c : {Size, Type, Modified})
            details->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
}

} // namespace filedialogs
