/*
 * Checks how a bundle is proved genuine: a manifest lists its contents, a minisign signature
 * vouches for the manifest, and both are held against what lies on disk. Minisign::verify,
 * Manifest::compute and Manifest::isSound are tried on their own first, then
 * BundleVerification::verify on whole bundles. The keys are made once, before the tests; cases
 * that need files build them in a temporary folder. Order matters within a bundle case: build,
 * sign, then change one thing, so that a refusal can be laid to that change.
 */
#include "update/BundleVerification.h"
#include "update/Manifest.h"
#include "update/Minisign.h"
#include "UpdateTestSupport.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace UpdateTest;

// The private base TestKeys supplies key and otherKey. The tests share them, and change copies of
// a key, never the key itself.
class TestSignature : public QObject, private TestKeys {
    Q_OBJECT


private slots:
    // Qt Test runs this slot first and skips the tests if it fails, so they can rely on the keys
    // being there.
    void initTestCase()
    {
        QVERIFY(make());
    }

    void minisign_data()
    {
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("valid");
        for (const bool legacy : {false, true}) {
            const char *form = legacy ? "legacy: " : "prehashed: ";
            QTest::addRow("%sintact", form) << legacy << "" << true;
            QTest::addRow("%skey given as the whole .pub file", form) << legacy << "pub file" << true;
            QTest::addRow("%sother key", form) << legacy << "other key" << false;
            QTest::addRow("%sdata changed", form) << legacy << "data" << false;
            // The trusted comment is covered by the global signature and not by the one over the
            // data, so here the data alone would still check out.
            QTest::addRow("%strusted comment changed", form) << legacy << "trusted comment" << false;
            QTest::addRow("%sglobal signature missing", form) << legacy << "no global" << false;
        }
        QTest::newRow("no key built in") << false << "no key" << false;
        QTest::newRow("key id differs") << false << "key id" << false;
    }
    void minisign()
    {
        QFETCH(bool, legacy);
        QFETCH(QString, change);
        QFETCH(bool, valid);
        QTemporaryDir dir;
        QByteArray data("quillmere-manifest 1\nd 0755 0 - .\n");
        QVERIFY(writeFile(dir.filePath(QStringLiteral("data")), data));
        // The tool runs inside the temporary folder, so the bare names data and data.minisig refer
        // to files there. The text after -t becomes the trusted comment.
        QStringList arguments{QStringLiteral("-S"), QStringLiteral("-s"), key.secretKeyFile, QStringLiteral("-m"),
                              QStringLiteral("data"), QStringLiteral("-x"), QStringLiteral("data.minisig"),
                              QStringLiteral("-t"), QStringLiteral("Quillmere 9")};
        if (legacy)
            arguments += QStringLiteral("-l");
        QVERIFY(runTool(QStringLiteral("minisign"), arguments, dir.path()));
        QByteArray signature = readFile(dir.filePath(QStringLiteral("data.minisig")));
        // Makes sure that the tool wrote the form this row is about. In Base64 the bytes 0x45 0x64
        // begin with the six-bit values 17 and 22, which are R and W; with 0x44 as second byte the
        // 22 becomes 20, which is U.
        QVERIFY(signature.contains(legacy ? "\nRW" : "\nRU")); // "Ed" / "ED"
        QByteArray publicKey = key.publicKey;

        // Each branch spoils or swaps one input; an intact row matches none. To drop the global
        // signature, the last line is cut off: the search starts at size - 2 to step over the
        // final newline. For two lines of one letter each, 4 bytes, it finds the newline at index
        // 1 and keeps 2 bytes, the first line.
        if (change == QLatin1String("pub file"))
            publicKey = readFile(key.publicKeyFile);
        else if (change == QLatin1String("other key"))
            publicKey = otherKey.publicKey;
        else if (change == QLatin1String("data"))
            data.replace("0755", "0777");
        else if (change == QLatin1String("trusted comment"))
            signature.replace("Quillmere 9", "Quillmere 1");
        else if (change == QLatin1String("no global"))
            signature = signature.left(signature.lastIndexOf('\n', signature.size() - 2) + 1);
        else if (change == QLatin1String("no key"))
            publicKey.clear();
        else if (change == QLatin1String("key id")) {
            // A minisign public key is two bytes of algorithm, eight of key id, then the key
            // proper. Flipping a bit in byte 2 alters the id alone, so the signature still fits
            // the key and must be refused for the id.
            QByteArray raw = QByteArray::fromBase64(publicKey);
            raw[2] = char(raw[2] ^ 1);
            publicKey = raw.toBase64();
        }
        QByteArray comment;
        QCOMPARE(Minisign::verify(data, signature, publicKey, &comment), valid);
        if (valid) // what the maker wrote, and what the version check of an update reads
            QCOMPARE(comment, QByteArray("Quillmere 9"));
    }

    // The exact text of a manifest: the format both this program and the
    // release script write.
    void manifestFormat()
    {
        QTemporaryDir dir;
        const QString b = dir.filePath(QStringLiteral("B.app"));
        QVERIFY(writeFile(b + QStringLiteral("/run"), "", 0755));
        // The blank and the percent sign in this name must be escaped, as %20 and %25, because a
        // blank separates the fields of a line and a percent sign starts an escape.
        QVERIFY(writeFile(b + QStringLiteral("/a b%.txt"), "x", 0640));
        QVERIFY(writeFile(b + QStringLiteral("/d/e"), "abc", 0600));
        QVERIFY(QFile::link(QStringLiteral("../a b%.txt"), b + QStringLiteral("/d/l")));
        // The manifest leaves out itself and its signature, since it cannot hold its own hash or
        // that of a signature made from it later. Other files in the folder are listed, as extra
        // shows; the folder itself gets no line.
        QVERIFY(writeFile(b + QStringLiteral("/.signature/manifest"), "anything"));
        QVERIFY(writeFile(b + QStringLiteral("/.signature/manifest.minisig"), "anything"));
        QVERIFY(writeFile(b + QStringLiteral("/.signature/extra"), ""));
        ::chmod(QFile::encodeName(b + QStringLiteral("/d")).constData(), 0750);
        ::chmod(QFile::encodeName(b).constData(), 0755);
        ::chmod(QFile::encodeName(b + QStringLiteral("/.signature")).constData(), 0700);

        const QByteArray empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        // The fields are kind, octal mode, size, SHA-256 or a dash, path and, for a link, its
        // target. A link's size is the length of the unescaped target: ../a b%.txt has 11 bytes,
        // its escaped form 15.
        const QByteArray expected = "quillmere-manifest 1\n"
                                    "d 0755 0 - .\n"
                                    "f 0600 0 " + empty + " .signature/extra\n"
                                    "f 0640 1 2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881 a%20b%25.txt\n"
                                    "d 0750 0 - d\n"
                                    "f 0600 3 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad d/e\n"
                                    "l 0777 11 - d/l ../a%20b%25.txt\n"
                                    "f 0755 0 " + empty + " run\n";
        // Written again to give it the mode 0600 that the expected text lists.
        QVERIFY(writeFile(b + QStringLiteral("/.signature/extra"), "", 0600));
        // If compute() gives no value, the word failed stands in and the comparison shows it.
        QCOMPARE(Manifest::compute(b).value_or("failed"), expected);
        QVERIFY(Manifest::isSound(expected));
    }

    // The release script writes the same manifest, also for awkward names.
    void releaseScriptWritesTheSameManifest()
    {
        QTemporaryDir dir;
        const QString b = dir.filePath(QStringLiteral("Quillmere.app"));
        QVERIFY(makeBundle(b, QStringLiteral("/nowhere")));
        QVERIFY(writeFile(b + QStringLiteral("/odd/new\nline"), "1"));
        QVERIFY(writeFile(b + QStringLiteral("/odd/\xc3\xa9t\xc3\xa9 100%"), "2", 0604));
        QVERIFY(writeFile(b + QStringLiteral("/odd/-dash"), "3"));
        QVERIFY(writeFile(b + QStringLiteral("/odd/A"), QByteArray(3 << 20, 'z')));
        QVERIFY(QFile::link(QStringLiteral("dangling target"), b + QStringLiteral("/odd/link")));
        // A name that is not UTF-8.
        QVERIFY(writeFile(b + QStringLiteral("/odd/x"), "4"));
        // The name is put together from bytes, because a QString cannot carry these two through
        // the usual UTF-8 encoding.
        const QByteArray notUtf8 = QFile::encodeName(b) + "/odd/\xff\xfe";
        QVERIFY(::rename(QFile::encodeName(b + QStringLiteral("/odd/x")).constData(), notUtf8.constData()) == 0);
        // QTemporaryDir cannot name it to remove it.
        const auto removeNotUtf8 = qScopeGuard([&] { ::unlink(notUtf8.constData()); });
        // Signed after the odd files are in place, so that verify() at the end can accept them as
        // part of the bundle.
        QVERIFY(signBundle(b, key));

        QProcess script;
        script.start(QStringLiteral("python3"), {QStringLiteral(QUILLMERE_SOURCE_DIR "/scripts/release"),
                                                 QStringLiteral("--print-manifest"), b});
        QVERIFY(script.waitForFinished(60000));
        QCOMPARE(script.exitCode(), 0);
        const QByteArray fromScript = script.readAllStandardOutput();
        QCOMPARE(fromScript, Manifest::compute(b).value_or("failed"));
        // A raw newline in a name would break its entry into two lines.
        QVERIFY(fromScript.contains(" odd/new%0Aline\n"));
        QVERIFY(fromScript.contains(" odd/%FF%FE\n"));
        QVERIFY(BundleVerification::verify(b, key.publicKey));
    }

    void soundness_data()
    {
        QTest::addColumn<QByteArray>("entries");
        QTest::addColumn<bool>("sound");
        // Start of an entry for an empty file; each row adds the path.
        const QByteArray f = "f 0644 0 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 ";
        // Links may climb as long as they stay within the bundle: top leads through lib/.. to the
        // top folder itself, which is still allowed.
        QTest::newRow("links inside") << QByteArray("d 0755 0 - lib\n" + f + "lib/a\nl 0777 1 - lib/b a\n"
                                                    "l 0777 5 - lib/c ../lib/./a\nl 0777 6 - top lib/..\n"
                                                    "l 0777 1 - x .\n")
                                      << true;
        QTest::newRow("path with ..") << QByteArray(f + "../outside\n") << false;
        QTest::newRow("path with . component") << QByteArray(f + "./a\n") << false;
        // Unescaped, this reads /etc/passwd, while the raw text has no slash at all.
        QTest::newRow("absolute path") << QByteArray(f + "%2Fetc%2Fpasswd\n") << false;
        QTest::newRow("empty component") << QByteArray(f + "a//b\n") << false;
        QTest::newRow("absolute link") << QByteArray("l 0777 11 - a /etc/passwd\n") << false;
        QTest::newRow("link above the top") << QByteArray("l 0777 2 - a ..\n") << false;
        // From d, the first .. reaches the top and the second leaves it.
        QTest::newRow("deeper link above the top") << QByteArray("d 0755 0 - d\nl 0777 8 - d/a ../../x\n") << false;
        // Read as plain text, a/.. comes back to the top. Followed for real, a is the top already
        // and the .. after it leads out, so links on the way have to be resolved.
        QTest::newRow("link out through another link")
            << QByteArray("l 0777 1 - a .\nl 0777 5 - b a/..\n") << false;
        // Following these links never ends, so the check has to notice the loop and give up.
        QTest::newRow("link loop") << QByteArray("l 0777 1 - a b\nl 0777 1 - b a\n") << false;
        QTest::newRow("empty link target") << QByteArray("l 0777 0 - a \n") << false;
        QTest::newRow("out of order") << QByteArray(f + "b\n" + f + "a\n") << false;
        QTest::newRow("listed twice") << QByteArray(f + "a\n" + f + "a\n") << false;
        QTest::newRow("unknown kind") << QByteArray("p 0644 0 - fifo\n") << false;
        QTest::newRow("bad escape") << QByteArray(f + "a%2\n") << false;
    }
    void soundness()
    {
        QFETCH(QByteArray, entries);
        QFETCH(bool, sound);
        // The header and the entry for the top folder are the same for all rows, so the verdict
        // hangs on the entries of the row.
        QCOMPARE(Manifest::isSound("quillmere-manifest 1\nd 0755 0 - .\n" + entries), sound);
    }

    // What a signed bundle may not become.
    void verification_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("intact") << "";
        QTest::newRow("content changed") << "content";
        QTest::newRow("mode changed") << "mode";
        QTest::newRow("file added") << "add";
        QTest::newRow("file removed") << "remove";
        QTest::newRow("link retargeted") << "link";
        QTest::newRow("file replaced by a link") << "file to link";
        QTest::newRow("manifest rewritten without signing") << "manifest";
        QTest::newRow("signature removed") << "unsigned";
        QTest::newRow("signature folder is a link") << "signature link";
        QTest::newRow("signed with another key") << "other key";
        QTest::newRow("a pipe in the bundle") << "fifo";
    }
    void verification()
    {
        QFETCH(QString, change);
        QTemporaryDir dir;
        const QString b = dir.filePath(QStringLiteral("Quillmere.app"));
        QVERIFY(makeBundle(b, QStringLiteral("/nowhere")));
        // In the row with the other key the bundle is signed in full, but verification below still
        // uses key.
        QVERIFY(signBundle(b, change == QLatin1String("other key") ? otherKey : key));
        const QByteArray path = QFile::encodeName(b);
        if (change == QLatin1String("content"))
            QVERIFY(writeFile(b + QStringLiteral("/usr/share/doc/read me.txt"), "Read m3.\n"));
        else if (change == QLatin1String("mode"))
            QVERIFY(::chmod((path + "/usr/lib/libquill.so.1").constData(), 0755) == 0);
        else if (change == QLatin1String("add"))
            QVERIFY(writeFile(b + QStringLiteral("/usr/bin/helper"), "#!/bin/sh\n", 0755));
        else if (change == QLatin1String("remove"))
            QVERIFY(QFile::remove(b + QStringLiteral("/usr/share/doc/read me.txt")));
        else if (change == QLatin1String("link")) {
            QVERIFY(QFile::remove(b + QStringLiteral("/usr/lib/libquill.so")));
            QVERIFY(QFile::link(QStringLiteral("/usr/lib/libquill.so.1"), b + QStringLiteral("/usr/lib/libquill.so")));
        } else if (change == QLatin1String("file to link")) {
            // The name stays and the kind changes: a regular file becomes a link that leads out of
            // the bundle.
            QVERIFY(QFile::remove(b + QStringLiteral("/usr/lib/libquill.so.1")));
            QVERIFY(QFile::link(QStringLiteral("/etc/hostname"), b + QStringLiteral("/usr/lib/libquill.so.1")));
        } else if (change == QLatin1String("manifest")) {
            // The manifest is computed anew with the added file in it, so it agrees with the disk
            // and the old signature is what no longer fits.
            QVERIFY(writeFile(b + QStringLiteral("/usr/bin/helper"), "#!/bin/sh\n", 0755));
            QVERIFY(writeFile(b + QStringLiteral("/.signature/manifest"), Manifest::compute(b).value_or("")));
        } else if (change == QLatin1String("unsigned")) {
            QVERIFY(QDir(b + QStringLiteral("/.signature")).removeRecursively());
        } else if (change == QLatin1String("signature link")) {
            // The signature files keep their content and can be reached under the old path, yet a
            // link in place of the folder must be refused.
            QVERIFY(QDir().rename(b + QStringLiteral("/.signature"), dir.filePath(QStringLiteral("sig"))));
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("sig")), b + QStringLiteral("/.signature")));
        } else if (change == QLatin1String("fifo")) {
            // Opening a pipe to read it normally waits for a writer, and none comes here, so the
            // kind has to be looked at before the content.
            QVERIFY(::mkfifo((path + "/usr/pipe").constData(), 0644) == 0);
        }
        QString why;
        const bool valid = BundleVerification::verify(b, key.publicKey, &why);
        // An empty change is the intact bundle, the one row that must pass. The reason given by
        // verify() is printed if the verdict is not the expected one.
        QVERIFY2(valid == change.isEmpty(), qPrintable(why));
    }
};

// No widgets are used here, so a QCoreApplication will do and no display is needed.
QTEST_GUILESS_MAIN(TestSignature)
#include "tst_signature.moc"
