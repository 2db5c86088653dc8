#pragma once

class QFileDialog;

namespace filedialogs {

// Qt's own file dialog in Chinese throughout: the file system model names a folder's type and gives sizes in
// English ("Folder", "KiB"), and the columns keep widths that cut dates and types. Call before exec().
void localize(QFileDialog& dialog);

} // namespace filedialogs
