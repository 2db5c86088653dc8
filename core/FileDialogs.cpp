#include "core/FileDialogs.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QTreeView>

#include <algorithm>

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
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!details) return;
    // The name takes what the other columns leave, so the date is never pushed out of sight behind a
    // horizontal scroll bar; the dialog is wide enough for a name beside them.
    QHeaderView* header = details->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(Name, QHeaderView::Stretch);
    for (int c : {Size, Type, Modified})
        header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    const QFontMetrics fm(details->font());
    const int columns = fm.horizontalAdvance(QStringLiteral("999.9 KB")) +
                        fm.horizontalAdvance(QStringLiteral("JPEG image 文件")) +
                        fm.horizontalAdvance(QStringLiteral("2026/12/18 10:00")) +
                        fm.horizontalAdvance(QStringLiteral("IMG_20261218_100000.jpg")) +
                        8 * fm.averageCharWidth();
    // The folder panel beside the list and the dialog's frame.
    const int wanted = columns + 20 * fm.averageCharWidth() + 60;
    if (dialog.width() < wanted) dialog.resize(wanted, std::max(dialog.height(), wanted * 3 / 5));
}

} // namespace filedialogs
