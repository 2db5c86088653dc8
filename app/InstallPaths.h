#pragma once

#include <QString>

// Where the program's own files are: beside the executable in a build tree, under share/veldrin when
// installed.
namespace installpaths {

// The photo-frame folder with a trailing '/': exeDir/Box/ when it exists, otherwise
// exeDir/../share/veldrin/Box/ when that exists, otherwise exeDir/Box/.
QString frameFolder(const QString& exeDir);
QString frameFolder(); // for the running program

} // namespace installpaths
