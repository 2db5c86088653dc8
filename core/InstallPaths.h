#pragma once

#include <QString>

// Where the program's own files are: beside the executable in a build tree, under share/veldrin when
// installed.
namespace installpaths {

// The photo-frame folder with a trailing '/', looked for beside the executable (exeDir/Box/) and then in
// the installed data folder (exeDir/../share/veldrin/Box/): the first that holds the catalogue "Box.INI"
// (in any letter case), else the first that exists, else the one beside the executable.
QString frameFolder(const QString& exeDir);
QString frameFolder(); // for the running program

} // namespace installpaths
