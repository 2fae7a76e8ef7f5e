#pragma once

#include <QString>

namespace run {

// The folder that holds the program, ending with exactly one separator ('/', on Windows '\\').
// Every file the program reads or writes lives there, apart from the user's input file. It is
// services().appFolder.
const QString& AppFolder();

// `folder` with one final separator added when it ends in none (a root folder keeps its one): the
// '/' it is written with, or else the system's.
QString withFinalSeparator(const QString& folder);

// Sets AppFolder() to the folder of the running executable, with its final separator.
void ComputeAppFolder();

}  // namespace run
