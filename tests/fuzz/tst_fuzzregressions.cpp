// Runs every fuzz target on its seed corpus (fuzz/corpus/<target>) and on the
// inputs that once crashed or hung it (tests/fuzz/data/<target>), so what the
// fuzzers found stays fixed.
#include "fuzz/fuzz_address.cpp"
#include "fuzz/fuzz_history.cpp"
#include "fuzz/fuzz_items.cpp"
#include "fuzz/fuzz_manifest.cpp"
#include "fuzz/fuzz_menu.cpp"
#include "fuzz/fuzz_searchlink.cpp"
#include "fuzz/fuzz_session.cpp"
#include "fuzz/fuzz_version.cpp"

#include <QDir>
#include <QTest>

using FuzzFunction = int (*)(const uint8_t *, size_t);

class FuzzRegressionsTest : public QObject {
    Q_OBJECT
private slots:
    void inputs_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<void *>("function");
        const QList<std::pair<QString, FuzzFunction>> targets{
            {QStringLiteral("fuzz_address"), fuzzAddress},   {QStringLiteral("fuzz_history"), fuzzHistory},
            {QStringLiteral("fuzz_manifest"), fuzzManifest}, {QStringLiteral("fuzz_menu"), fuzzMenu},
            {QStringLiteral("fuzz_searchlink"), fuzzSearchLink}, {QStringLiteral("fuzz_version"), fuzzVersion},
            {QStringLiteral("fuzz_items"), fuzzItems},       {QStringLiteral("fuzz_session"), fuzzSession},
        };
        const QStringList roots{QStringLiteral(QUILLMERE_SOURCE_DIR "/fuzz/corpus"), QStringLiteral(QUILLMERE_TEST_DATA)};
        for (const auto &[name, function] : targets) {
            for (const QString &root : roots) {
                const QDir dir(root + u'/' + name);
                for (const QString &file : dir.entryList(QDir::Files, QDir::Name)) {
                    QTest::addRow("%s/%s", qPrintable(name), qPrintable(file))
                        << dir.filePath(file) << reinterpret_cast<void *>(function);
                }
            }
        }
    }
    void inputs()
    {
        QFETCH(QString, path);
        QFETCH(void *, function);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray input = file.readAll();
        QCOMPARE(reinterpret_cast<FuzzFunction>(function)(reinterpret_cast<const uint8_t *>(input.constData()),
                                                          size_t(input.size())),
                 0);
    }
};

QTEST_MAIN(FuzzRegressionsTest)
#include "tst_fuzzregressions.moc"
