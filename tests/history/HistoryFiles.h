/*
 * Supplies test input from read-only fixtures and from a temporary history file that tests write
 * and read back as raw bytes; tmp must be set, by reset() or by assignment, before any path is
 * asked for.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Fixture files of tests/history/data, and a throw-away history folder.
namespace HistoryFiles {

inline QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(QUILLMERE_TEST_DATA "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

// A temporary data folder with "Quillmere/history.history" in it.
struct Folder {
    std::unique_ptr<QTemporaryDir> tmp;

    void reset() { tmp = std::make_unique<QTemporaryDir>(); }
    QString folder() const { return tmp->path() + QStringLiteral("/Quillmere"); }
    QString path() const { return folder() + QStringLiteral("/history.history"); }
    void setFile(const QByteArray &bytes) const
    {
        QDir().mkpath(folder());
        QFile file(path());
        // A failure here returns from setFile() only; the calling test runs on.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QByteArray file() const
    {
        QFile file(path());
        // The marker tells a deleted file from an emptied one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
};

} // namespace HistoryFiles
