#pragma once

#include <QString>

#include <functional>

namespace run {

using namespace Qt::StringLiterals;

// The folder where the program keeps its files, ending with exactly one separator ('/', on
// Windows '\\'). Every file the program reads or writes lives there, apart from the user's input
// file. It is
// services().appFolder.
const QString& AppFolder();

// `folder` with one final separator added when it ends in none (a root folder keeps its one): the
// '/' it is written with, or else the system's.
QString withFinalSeparator(const QString& folder);

// The name of the program's own folder in the user's documents folder.
inline const QString UserFolderName = u"ラピコットメルヴァーン"_s;

// Whether the user may write into a folder (the platform's answer, or a test's).
using FolderWritable = std::function<bool(const QString& folder)>;

// True when a program in `programFolder` (absolute) runs from a system install: the folder is
// under /usr, or the user may not write it. Root may write anywhere, so being writable alone does
// not decide.
bool isSystemInstall(const QString& programFolder, const FolderWritable& userMayWrite);

// The folder the program keeps its files in, with its final separator: the program's own folder
// for a portable install; for a system install UserFolderName in `documentsFolder`, created when
// it is missing. A folder that cannot be created is chosen all the same: every save into it then
// fails as any save into a folder that cannot be written.
QString chooseAppFolder(const QString& programFolder, const QString& documentsFolder,
                        const FolderWritable& userMayWrite);

// Sets AppFolder() for the running executable, its folder and the user's documents folder.
void ComputeAppFolder();

}  // namespace run
