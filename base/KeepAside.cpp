#include "base/KeepAside.h"

#include <QFile>
#include <QFileInfo>

QString Files::keepAside(const QString &path)
{
    QString aside = path + QStringLiteral(".damaged");
    // A dangling link counts as taken: a rename would replace it.
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".damaged-%1").arg(n);
    return QFile::rename(path, aside) ? aside : QString();
}
