#pragma once

#include <QSettings>
#include <QString>

#include <memory>

namespace Settings {

// The program's settings: Quillmere/Quillmere.conf in the user's
// configuration folder ($XDG_CONFIG_HOME, else ~/.config), whatever the
// running program's name, so that tests pointing XDG_CONFIG_HOME elsewhere
// never touch the user's own settings.
//
// The first time a run opens the file, a file that cannot be read as
// settings is moved aside first: otherwise the next change would write a
// fresh file over it and lose what the user had (the home address). What
// is not a regular file and cannot be moved is left alone, and the run
// keeps its settings elsewhere.
std::unique_ptr<QSettings> open();

// Larger than any settings file the program writes; reading a larger one
// would hold up start-up for seconds.
constexpr qint64 MaxFileSize = 1024 * 1024;

// What checking a settings file came to.
struct Check {
    bool damaged = false;
    QString message; // for the user; empty when there is nothing to say
};

// Moves the file at path aside (as path.damaged, .damaged-2, ...) when it
// cannot be read, is larger than MaxFileSize or is not a settings file, and
// so anything there that is not a regular file (a pipe, a folder), without
// opening it.
Check checkFile(const QString &path);

// The message of the check made by open() in this run, once; empty when
// the file was sound or the message was taken already.
QString takeProblem();

} // namespace Settings
