#include "base/Settings.h"

#include "base/KeepAside.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <utility>

#include <sys/stat.h>

namespace {

QSet<QString> &checkedPaths()
{
    static QSet<QString> paths;
    return paths;
}

QString &pendingProblem()
{
    static QString problem;
    return problem;
}

// Why the file cannot serve as settings; empty when it can.
QString whyDamaged(const QString &path)
{
    QFile file(path);
    if (file.size() > Settings::MaxFileSize)
        return QStringLiteral("it is %L1 bytes, far more than settings take").arg(file.size());
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("it cannot be read: %1").arg(file.errorString());
    const QByteArray bytes = file.readAll();
    // Settings are text; a NUL byte means something else was written here.
    if (bytes.contains('\0'))
        return QStringLiteral("it is not a text file");
    file.close();
    QSettings probe(path, QSettings::IniFormat);
    probe.allKeys();
    if (probe.status() != QSettings::NoError)
        return QStringLiteral("it is not a settings file");
    return QString();
}

enum class Kind { Missing, File, Other };

// What is at the path, through a link; a link that leads nowhere counts as
// missing (a write puts a file there).
Kind kindAt(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return Kind::Missing;
    return S_ISREG(st.st_mode) ? Kind::File : Kind::Other;
}

// Where the settings go for the rest of the run when something that is not
// a file is at their path and cannot be moved: never opened (a pipe there
// would hold the program up in open()), so nothing is kept.
QString standIn()
{
    static QTemporaryDir folder;
    return folder.isValid() ? folder.filePath(QStringLiteral("Quillmere.conf")) : QString();
}

} // namespace

Settings::Check Settings::checkFile(const QString &path)
{
    const Kind kind = kindAt(path);
    if (kind == Kind::Missing)
        return {};
    // A pipe, a device or a folder is never opened: reading one can wait
    // for good or never end.
    const QString why = kind == Kind::File ? whyDamaged(path) : QStringLiteral("it is not a regular file");
    if (why.isEmpty())
        return {};
    const QString aside = Files::keepAside(path);
    if (aside.isEmpty())
        return {true, QStringLiteral("The settings file %1 cannot be used (%2) and cannot be moved aside; "
                                     "settings may not be kept.")
                          .arg(path, why)};
    return {true, QStringLiteral("The settings file could not be used (%1). It has been kept as %2, "
                                 "and the settings start afresh.")
                      .arg(why, aside)};
}

std::unique_ptr<QSettings> Settings::open()
{
    // Where QSettings keeps it; named here, since a settings object reads
    // the file as it is made.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Quillmere/Quillmere.conf");
    if (!checkedPaths().contains(path)) {
        checkedPaths().insert(path);
        if (const Check check = checkFile(path); !check.message.isEmpty())
            pendingProblem() = check.message;
    }
    if (kindAt(path) == Kind::Other) {
        if (const QString other = standIn(); !other.isEmpty())
            return std::make_unique<QSettings>(other, QSettings::IniFormat);
    }
    // The native format on Linux is an INI file named ".conf".
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillmere"),
                                       QStringLiteral("Quillmere"));
}

QString Settings::takeProblem()
{
    return std::exchange(pendingProblem(), QString());
}
