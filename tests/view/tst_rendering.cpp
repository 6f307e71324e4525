#include "view/PageRendering.h"
#include "view/SearchLink.h"
#include "support/FixedWidth.h"

#include <QApplication>
#include <QPalette>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

namespace {

struct Run {
    QString text;
    QColor color;
    bool underline = false;
    QString href;
};

// One entry per line of the page (lines end at paragraph ends and at line
// separators): its text and the one format it carries.
QList<Run> linesOf(const QTextDocument &document)
{
    QList<Run> lines;
    Run line;
    bool formatted = false;
    const auto take = [&](const QTextCharFormat &format) {
        const Run fragment{{}, format.foreground().color(),
                           format.underlineStyle() == QTextCharFormat::SingleUnderline,
                           format.isAnchor() ? format.anchorHref() : QString()};
        if (!formatted) {
            line.color = fragment.color;
            line.underline = fragment.underline;
            line.href = fragment.href;
            formatted = true;
        } else if (fragment.color != line.color || fragment.underline != line.underline
                   || fragment.href != line.href) {
            line.text += QStringLiteral("<mixed formats>");
        }
    };
    const auto endLine = [&] {
        lines.append(line);
        line = Run();
        formatted = false;
    };
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QString text = it.fragment().text();
            for (const QChar ch : text) {
                if (ch == QChar::LineSeparator) {
                    take(it.fragment().charFormat()); // the line end belongs to the item
                    endLine();
                } else {
                    take(it.fragment().charFormat());
                    line.text += ch;
                }
            }
        }
        endLine();
    }
    return lines;
}

} // namespace

class RenderingTest : public QObject {
    Q_OBJECT
private slots:
    void menu()
    {
        const QString menu = QStringLiteral(
            "iWelcome\tfake\t(NULL)\t0\r\n"
            "iSecond info line\tfake\t(NULL)\t0\r\n"
            "0Readme\t/readme.txt\texample.org\t70\r\n"
            "1Docs\t/docs\texample.org\t7070\r\n"
            "7Search\t/search\texample.org\t70\r\n"
            "3Oops\t\terror.host\t1\r\n"
            "9Binary\t/bin\texample.org\t70\r\n"
            "2Phone book\t/ph\texample.org\t70\r\n"
            "1No tabs\r\n"
            "7Short\t/q\r\n"
            "i\t\r\n"
            ".\r\n"
            "0About\tabout.txt\texample.org\r\n"
            "1Port junk\t/x\th\tabc\tgopher+\r\n"
            "  1Indented\t/ind\th\t70\r\n"
            "7Bars\t/s||x\th\t70\r\n");
        const View::PageStyle style = View::pageStyle(QApplication::palette());
        QTextDocument document;
        QCOMPARE(View::renderMenu(document, menu, style), qint64(10));

        const QColor text = style.textColor;
        const QColor green = QColor::fromRgbF(0, 0.6f, 0);
        const QColor blue(0, 0, 255), orange(255, 128, 0), red(255, 0, 0), grey(128, 128, 128), teal(0, 124, 128);
        const QList<Run> expected = {
            {"  Welcome", text, false, ""},
            {"  Second info line", text, false, ""},
            {"[TXT] Readme", green, true, "gopher://example.org/readme.txt"},
            {"[DIR] Docs", blue, true, "gopher://example.org:7070/docs"},
            {"[SEARCH] Search", orange, true, "gophersearch://example.org||70||/search"},
            {"[ERROR] Oops", red, false, ""},
            {"[BIN] Binary", teal, true, ""},
            {"[UNSUPPORTED] Phone book", grey, false, ""},
            {"[DIR] No tabs", blue, true, ""},
            {"[SEARCH] Short", orange, true, ""},
            {"  ", text, false, ""},
            {"[TXT] About", green, true, "gopher://example.org:70:raw/about.txt"},
            {"[DIR] Port junk", blue, true, "gopher://h:0/x"},
            {"[DIR] Indented", blue, true, "gopher://h/ind"},
            {"[SEARCH] Bars", orange, true, "gophersearch://h||70||/s||x"},
            {"", text, false, ""}, // after the last line end
        };
        const QList<Run> lines = linesOf(document);
        QCOMPARE(lines.size(), expected.size());
        for (qsizetype i = 0; i < expected.size() - 1; ++i) {
            const QByteArray where = QByteArray::number(i) + ": " + expected[i].text.toUtf8();
            QVERIFY2(lines[i].text == expected[i].text, where + " / " + lines[i].text.toUtf8());
            QVERIFY2(lines[i].color == expected[i].color, where);
            QVERIFY2(lines[i].underline == expected[i].underline, where);
            QVERIFY2(lines[i].href == expected[i].href, where + " / " + lines[i].href.toUtf8());
        }

        // Every run takes the page font from the document.
        QCOMPARE(document.defaultFont(), style.font);
        for (auto it = document.begin().begin(); !it.atEnd(); ++it)
            QVERIFY(!it.fragment().charFormat().hasProperty(QTextFormat::FontFamilies));
    }

    // Long menus: every line keeps its own link and ends in a line feed.
    void manyItems()
    {
        QString menu;
        QString expected;
        for (int i = 0; i < 200; ++i) {
            menu += QStringLiteral("1Item %1\t/item/%1\th\t70\n").arg(i);
            expected += QStringLiteral("[DIR] Item %1\n").arg(i);
            if (i % 3 == 0) {
                menu += QStringLiteral("iNote %1\n").arg(i);
                expected += QStringLiteral("  Note %1\n").arg(i);
            }
        }
        QTextDocument document;
        QCOMPARE(View::renderMenu(document, menu, View::pageStyle(QApplication::palette())), qint64(200));
        QCOMPARE(document.toPlainText(), expected);
        const QList<Run> lines = linesOf(document);
        QCOMPARE(lines.size(), 268);
        int item = 0;
        for (const Run &line : lines.first(lines.size() - 1)) {
            if (line.text.startsWith(u'['))
                QCOMPARE(line.href, QStringLiteral("gopher://h/item/%1").arg(item++));
            else
                QVERIFY(line.href.isEmpty());
        }
        QCOMPARE(lines.last().text, QString());
    }

    void pageFontIsFixedWidth()
    {
        const QFont font = View::pageStyle(QApplication::palette()).font;
        QCOMPARE(font.pointSize(), 12);
        QCOMPARE(TestFonts::unequalAdvances(font), QString());
    }

    void plainText()
    {
        const QString text = QStringLiteral("1Not\ta menu\nhttp://example.org/ stays text\n");
        const View::PageStyle style = View::pageStyle(QApplication::palette());
        QTextDocument document;
        View::renderPlainText(document, text, style);
        QCOMPARE(document.toPlainText(), text);
        for (const Run &line : linesOf(document)) {
            QVERIFY(line.href.isEmpty());
            QVERIFY(!line.underline);
            if (!line.text.isEmpty())
                QCOMPARE(line.color, style.textColor);
        }
    }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("ASCII") << QByteArray("1Docs\t/\th\t70\r\n") << QStringLiteral("1Docs\t/\th\t70\r\n");
        QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\xb9")
                               << QString::fromUtf8("caf\u00e9 \u20ac \U0001F439");
        QTest::newRow("NUL bytes are text") << QByteArray("a\0b", 3) << QString::fromUtf16(u"a\0b", 3);
        QTest::newRow("one bad byte: all Latin-1") << QByteArray("caf\xc3\xa9 \xe9")
                                                   << QString::fromUtf16(u"caf\u00c3\u00a9 \u00e9");
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QString::fromUtf16(u"\u00c0\u00af");
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QString::fromUtf16(u"\u00ed\u00a0\u0080");
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80")
                                         << QString::fromUtf16(u"\u00f4\u0090\u0080\u0080");
        QTest::newRow("cut at the end") << QByteArray("ab\xe2\x82") << QString::fromUtf16(u"ab\u00e2\u0082");
    }
    void decoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(View::decodeResponse(bytes), text);
    }

    void searchLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("selector");
        QTest::newRow("built") << View::buildSearchLink(u"h", 70, u"/find") << true << "h" << qint64(70) << "/find";
        QTest::newRow("empty selector") << "gophersearch://h||70||" << true << "h" << qint64(70) << "";
        QTest::newRow("two pieces") << "gophersearch://h||70" << false << "" << qint64(0) << "";
        QTest::newRow("no separator") << "gophersearch://h" << false << "" << qint64(0) << "";
        QTest::newRow("selector cut at ||") << "gophersearch://h||70||/a||b" << true << "h" << qint64(70) << "/a";
        QTest::newRow("three bars") << "gophersearch://h|||70||/x" << true << "h" << qint64(0) << "/x";
        QTest::newRow("four bars: empty piece") << "gophersearch://h||||/x" << true << "h" << qint64(0) << "/x";
        QTest::newRow("port not a number") << "gophersearch://h||abc||/x" << true << "h" << qint64(0) << "/x";
        QTest::newRow("port with spaces") << "gophersearch://h|| 105x||/x" << true << "h" << qint64(105) << "/x";
        QTest::newRow("other letter case") << "GopherSearch://h||70||/x" << false << "" << qint64(0) << "";
        QTest::newRow("address") << "gopher://h/x" << false << "" << qint64(0) << "";
    }
    void searchLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, valid);
        const auto search = View::splitSearchLink(link);
        QCOMPARE(search.has_value(), valid);
        if (valid) {
            QFETCH(QString, host);
            QFETCH(qint64, port);
            QFETCH(QString, selector);
            QCOMPARE(*search, (View::SearchLink{host, port, selector}));
        }
    }
};

QTEST_MAIN(RenderingTest)
#include "tst_rendering.moc"
