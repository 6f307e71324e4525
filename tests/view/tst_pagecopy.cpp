/*
 * Checks the HTML that copying from a page puts on the clipboard. The first test goes the whole
 * way: a local server answers with a page, the application's window loads it, and the copied HTML
 * is searched as text and then read back into a document. The other two feed strings straight to
 * PageView::withTargets() and PageView::withFont(), with no window or server, to pin down exactly
 * what each may change.
 */
#include "app/AppDelegate.h"
#include "gopher/GopherAddress.h"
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
#include <QTextBlock>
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
        // Three items in a row lead to the same place. Every link in the copy must come out with
        // the plain target, without the mark that withTargets() takes off.
        QTest::newRow("neighbours of one target")
            << QByteArray("1Cats\t/cats\th\t70\r\n1More cats\t/cats\th\t70\r\n1Even more\t/cats\th\t70\r\n");
    }
    void copiedHtmlCarriesThePageFont()
    {
        QFETCH(QByteArray, page);
        TestGopherServer server;
        server.setDefaultReply(page);
        // Declared after the server and so destroyed before it: the server outlives whatever the
        // application still has open.
        AppDelegate d;
        d.window->show();
        d.applicationDidFinishLaunching();
        d.addressBar->setText(server.address(QStringLiteral("/art")));
        d.goClicked();
        // Waiting runs the event loop, which the loading depends on. Both conditions are needed,
        // since an enabled button does not by itself mean that text has arrived.
        QVERIFY(QTest::qWaitFor([&] { return d.goButton->isEnabled() && !d.contentView()->toPlainText().isEmpty(); }, 15000));
        d.contentView()->selectAll();
        d.contentView()->copy();
        const QMimeData *mime = QApplication::clipboard()->mimeData();
        QVERIFY(mime && mime->hasHtml());
        const QFont font = d.contentView()->document()->defaultFont();
        // Taken as a string of its own because the mime data belongs to the clipboard and lasts
        // only until its contents change.
        const QString html = mime->html();
        QVERIFY2(html.contains(QStringLiteral("font-family:'%1', monospace;").arg(font.family())), qPrintable(html));
        // arg() writes a double in its short form, so 12.0 gives "12pt" and 10.5 gives "10.5pt".
        QVERIFY2(html.contains(QStringLiteral("font-size:%1pt;").arg(font.pointSizeF())), qPrintable(html));
        // Read back as a document, the copy is in that font.
        QTextDocument pasted;
        pasted.setHtml(html);
        QTextCursor cursor(&pasted);
        // Steps over the first character, since charFormat() reads the one before the cursor.
        cursor.movePosition(QTextCursor::NextCharacter);
        QCOMPARE(cursor.charFormat().font().family(), font.family());
        QCOMPARE(cursor.charFormat().font().pointSizeF(), font.pointSizeF());
        QCOMPARE(pasted.toPlainText(), d.contentView()->toPlainText());
        // Its links are the items' own targets.
        int links = 0;
        for (QTextBlock block = pasted.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                // Fragments of nothing but white space are passed over, so a link counts only
                // where it has visible text.
                if (format.isAnchor() && !it.fragment().text().trimmed().isEmpty()) {
                    QCOMPARE(format.anchorHref(), Gopher::buildURLForHost(u"h", 70, u"/cats"));
                    ++links;
                }
            }
        }
        // The text row must give no link at all, the menu rows at least one.
        QCOMPARE(links > 0, page.contains("/cats"));
    }

    void copiedLinksHaveTheirTargets_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        const QString mark(View::SameTargetMark);
        QTest::newRow("no links") << "<p>a\tb</p>" << "<p>a\tb</p>";
        QTest::newRow("a link") << "<a href=\"gopher://h/x\">a</a>" << "<a href=\"gopher://h/x\">a</a>";
        // Only the second and fourth links carry the mark, and only they change. The &quot; inside
        // the last target is part of it and must not be taken for its end.
        QTest::newRow("marked links")
            << "<a href=\"gopher://h/x\">a</a>\n<a href=\"gopher://h/x" + mark + "\">b</a><a href=\"gopher://h/x\">c</a><a href=\"g&quot;" + mark + "\">d</a>"
            << "<a href=\"gopher://h/x\">a</a>\n<a href=\"gopher://h/x\">b</a><a href=\"gopher://h/x\">c</a><a href=\"g&quot;\">d</a>";
        // The mark in another attribute or in the text stays, so removing it throughout the HTML
        // would fail here.
        QTest::newRow("a tab elsewhere") << "<span style=\"x" + mark + "\">a" + mark + "</span>"
                                         << "<span style=\"x" + mark + "\">a" + mark + "</span>";
    }
    void copiedLinksHaveTheirTargets()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(PageView::withTargets(html), expected);
    }

    void fontGoesOnTheBody_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain body") << "<html><body>\n<p>x</p></body></html>"
                                    << "<html><body style=\"font-family:'Mono &#39;A&#39;', monospace; font-size:12pt;\">\n<p>x</p></body></html>";
        // The font goes in front of the declarations already there, so one of those that sets the
        // same property still wins.
        QTest::newRow("styled body") << "<html><body style=\"color:red;\"><p>x</p></body></html>"
                                     << "<html><body style=\"font-family:'Mono &#39;A&#39;', monospace; font-size:12pt; color:red;\"><p>x</p></body></html>";
        // Each span gets the font as well as the body, while the paragraph and the link are left
        // alone. What stood in a style follows unchanged, with its leading space if it had one.
        QTest::newRow("runs") << "<body><p><span style=\" color:#000000;\">a</span><a href=\"x\"><span style=\"color:#0000ff;\">b</span></a></p></body>"
                              << "<body style=\"font-family:'Mono &#39;A&#39;', monospace; font-size:12pt;\"><p><span style=\"font-family:'Mono &#39;A&#39;', monospace; font-size:12pt; color:#000000;\">a</span><a href=\"x\"><span style=\"font-family:'Mono &#39;A&#39;', monospace; font-size:12pt;color:#0000ff;\">b</span></a></p></body>";
        QTest::newRow("no body") << "<p>x</p>" << "<p>x</p>";
    }
    void fontGoesOnTheBody()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        // The quotes in the family name have to come out as &#39;, or they would end the quoted
        // CSS name early. The expected strings above spell out this family and size, so they
        // change together.
        QFont font(QStringLiteral("Mono 'A'"));
        font.setPointSizeF(12);
        QCOMPARE(PageView::withFont(html, font), expected);
    }
};

QTEST_MAIN(PageCopyTest)
#include "tst_pagecopy.moc"
