/*
 * Loads a page from a local test server through the real window, copies it, and checks that the
 * clipboard HTML names the page's font, both as written and when read back into a fresh document.
 * A second test gives fixed strings to PageView::withFont, without window or server, and compares
 * the exact output. Each test takes its rows from the function of the same name ending in _data,
 * and QFETCH finds a value by its column name.
 */
#include "app/AppDelegate.h"
#include "support/TestGopherServer.h"
#include "view/PageRendering.h"
#include "view/PageView.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>

// What the page view copies: the HTML carries the page's fixed-width font, so
// ASCII art pasted into a rich-text editor keeps its columns.
class PageCopyTest : public QObject {
    Q_OBJECT
private slots:
    void copiedHtmlCarriesThePageFont_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::newRow("text") << QByteArray(" /\\\\_/\\\\\n( o.o )\n > ^ <\n");
        QTest::newRow("menu") << QByteArray("i /\\\\_/\\\\\tfake\t(NULL)\t0\r\n1Cats\t/cats\th\t70\r\n");
    }
    void copiedHtmlCarriesThePageFont()
    {
        QFETCH(QByteArray, page);
        TestGopherServer server;
        server.setDefaultReply(page);
        AppDelegate d;
        d.window->show();
        d.applicationDidFinishLaunching();
        d.addressBar->setText(server.address(QStringLiteral("/art")));
        d.goClicked();
        // Waits up to 15 seconds for both signs: an enabled button alone does not show that text
        // has arrived, and selecting an empty page would leave nothing to copy.
        QVERIFY(QTest::qWaitFor([&] { return d.goButton->isEnabled() && !d.contentView->toPlainText().isEmpty(); }, 15000));
        d.contentView->selectAll();
        d.contentView->copy();
        const QMimeData *mime = QApplication::clipboard()->mimeData();
        QVERIFY(mime && mime->hasHtml());
        const QFont font = d.contentView->document()->defaultFont();
        const QString html = mime->html();
        QVERIFY2(html.contains(QStringLiteral("font-family:'%1', monospace;").arg(font.family())), qPrintable(html));
        // A whole size prints without decimals, so 12 points is looked for as font-size:12pt.
        QVERIFY2(html.contains(QStringLiteral("font-size:%1pt;").arg(font.pointSizeF())), qPrintable(html));
        // Read back as a document, the copy is in that font.
        QTextDocument pasted;
        pasted.setHtml(html);
        QTextCursor cursor(&pasted);
        // charFormat() describes the character before the cursor, so the cursor first steps past
        // one character.
        cursor.movePosition(QTextCursor::NextCharacter);
        QCOMPARE(cursor.charFormat().font().family(), font.family());
        QCOMPARE(cursor.charFormat().font().pointSizeF(), font.pointSizeF());
        QCOMPARE(pasted.toPlainText(), d.contentView->toPlainText());
    }

    void fontGoesOnTheBody_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain body") << "<html><body>\n<p>x</p></body></html>"
                                    << "<html><body style=\"font-family:'Mono &#39;A&#39;', monospace; font-size:12pt;\">\n<p>x</p></body></html>";
        QTest::newRow("styled body") << "<html><body style=\"color:red;\"><p>x</p></body></html>"
                                     << "<html><body style=\"font-family:'Mono &#39;A&#39;', monospace; font-size:12pt; color:red;\"><p>x</p></body></html>";
        // Spans get the font as well as the body, ahead of their own declarations; the link
        // element itself stays as it was.
        QTest::newRow("runs") << "<body><p><span style=\" color:#000000;\">a</span><a href=\"x\"><span style=\"color:#0000ff;\">b</span></a></p></body>"
                              << "<body style=\"font-family:'Mono &#39;A&#39;', monospace; font-size:12pt;\"><p><span style=\"font-family:'Mono &#39;A&#39;', monospace; font-size:12pt; color:#000000;\">a</span><a href=\"x\"><span style=\"font-family:'Mono &#39;A&#39;', monospace; font-size:12pt;color:#0000ff;\">b</span></a></p></body>";
        // With no body or span to carry a style, the text comes back unchanged.
        QTest::newRow("no body") << "<p>x</p>" << "<p>x</p>";
    }
    void fontGoesOnTheBody()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        // The apostrophes check that a quote inside the family name comes out as a character
        // reference, not as a bare quote.
        QFont font(QStringLiteral("Mono 'A'"));
        font.setPointSizeF(12);
        QCOMPARE(PageView::withFont(html, font), expected);
    }
};

QTEST_MAIN(PageCopyTest)
#include "tst_pagecopy.moc"
