/*
 * Starts a Gophernicus server on the fixture folder and lets the application's own AppDelegate
 * browse it, from the root menu to a text item. Loading goes on while the event loop runs, so the
 * test waits for the status label to report an outcome before it reads the page, the links and the
 * history. The addresses it expects are built from the running server.
 */
#include "app/AppDelegate.h"
#include "support/GophernicusServer.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

namespace {

// Collects link addresses in page order. One link may be split into several fragments with
// different formats, so repeats are dropped, keeping the first.
QStringList linkTargets(const QTextDocument *document)
{
    QStringList links;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor() && !format.anchorHref().isEmpty())
                links.append(format.anchorHref());
        }
    }
    links.removeDuplicates();
    return links;
}

// True means that loading ended, in success or failure, so callers still check the text. A status
// left by an earlier page would match at once; starting a load must therefore have replaced it
// before this is called.
bool waitForOutcome(AppDelegate &d)
{
    return QTest::qWaitFor([&] {
        const QString status = d.statusLabel->text();
        return status.startsWith(QLatin1String("Connected!")) || status.startsWith(QLatin1String("Failed..."));
    }, 15000);
}

} // namespace

// Browsing a real Gopher server from Debian over a small fixture folder.
class GophernicusTest : public QObject {
    Q_OBJECT
private slots:
    void rootMenuAndTextItem()
    {
        GophernicusServer server(QStringLiteral(QUILLMERE_TEST_DATA "/hole"));
        QVERIFY2(server.isRunning(), qPrintable(server.error()));

        AppDelegate d;
        // Must be set before launching, which loads this address as the first page.
        d.homeAddress = server.address();
        d.applicationDidFinishLaunching();
        QVERIFY(waitForOutcome(d));
        QVERIFY2(d.statusLabel->text().endsWith(QLatin1String(", Links: 3")), qPrintable(d.statusLabel->text()));
        QCOMPARE(d.linkCount(), 3);

        const QString page = d.contentView()->toPlainText();
        QVERIFY2(page.contains(QLatin1String("  Quillmere integration hole")), qPrintable(page));
        QVERIFY(page.contains(QLatin1String("[TXT] Read me")));
        QVERIFY(page.contains(QLatin1String("[DIR] Documents")));
        QVERIFY(page.contains(QLatin1String("[SEARCH] Search the hole")));
        const QStringList links = linkTargets(d.contentView()->document());
        // The search item has its own link form, with host, port and selector separated by "||".
        QCOMPARE(links, (QStringList{server.address(QStringLiteral("/readme.txt")),
                                     server.address(QStringLiteral("/docs")),
                                     QStringLiteral("gophersearch://127.0.0.1||%1||/search").arg(server.port())}));

        // Following the text link shows the file as plain text.
        d.textViewClickedOnLink(d.contentView(), links.first(), 0);
        QCOMPARE(d.addressBar->text(), links.first());
        QVERIFY(waitForOutcome(d));
        // The file is so small that its size in megabytes rounds to 0.00.
        QVERIFY2(d.statusLabel->text().startsWith(QLatin1String("Connected! Size: 0.00 MB")), qPrintable(d.statusLabel->text()));
        QVERIFY(!d.statusLabel->text().contains(QLatin1String("Links")));
        QCOMPARE(d.linkCount(), 0);
        QVERIFY(d.contentView()->toPlainText().contains(QLatin1String("plain text item served by a real Gopher server")));
        QVERIFY(linkTargets(d.contentView()->document()).isEmpty());
        // Back leads to the root menu.
        QCOMPARE(d.history(), (QStringList{server.address(), links.first()}));
        QVERIFY(d.BackButton->isEnabled());
    }
};

QTEST_MAIN(GophernicusTest)
#include "tst_gophernicus.moc"
