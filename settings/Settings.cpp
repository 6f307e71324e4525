#include "settings/Settings.h"

#include "app/KeepAside.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <utility>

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

} // namespace

Settings::Check Settings::checkFile(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return {};
    const QString why = whyDamaged(path);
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
    // The native format on Linux is an INI file named ".conf".
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillmere"),
                                       QStringLiteral("Quillmere"));
}

QString Settings::takeProblem()
{
    return std::exchange(pendingProblem(), QString());
}
