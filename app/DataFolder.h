#pragma once

#include <QString>

namespace datafolder {

// The per-user data folder with a trailing '/', or empty when the system names none.
QString location();

// Creates `path` and any missing parent folders. Returns the empty string on success (also when the folder
// already exists), otherwise the operating system's text for why the first failing level failed.
QString makeFolder(const QString& path);

// Why no file can be made in `folder` (with a trailing '/'); empty when one can.
QString writeProblem(const QString& folder);

} // namespace datafolder
