/*
 * Checks how menus, plain texts and search links turn into what a page shows. The rendering tests
 * feed a string to View::renderMenu or View::renderPlainText and then read the QTextDocument back,
 * usually through linesOf, which flattens paragraphs and line separators into one Run per line.
 * Texts, colours, underlines and link targets can then be compared line by line. Input that ends
 * in a line end yields one more, empty Run, so expected sizes are one above the number of lines
 * shown. Byte decoding and search link splitting are checked on their return values, without a
 * document.
 */
#include "gopher/GopherAddress.h"
#include "view/PageRendering.h"
#include "view/SearchLink.h"
#include "support/FixedWidth.h"

#include <QApplication>
#include <QPalette>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

namespace {

// The default colour is an invalid QColor, so a line without any fragment matches no real colour,
// and callers leave the colour of such lines out.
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
    // The first character of a line sets its format and the later ones must agree. A differing one
    // adds "<mixed formats>" to the text, so the text comparison fails without each test having to
    // look for it.
    const auto take = [&](const QTextCharFormat &format) {
        // Carries only the format; the text stays empty. Text that is no anchor counts as an empty
        // href, the same as an anchor without a target.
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
    // Clearing formatted matters as much as clearing the line: otherwise the next line would be
    // compared with an empty Run and marked as mixed.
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
        // A paragraph end closes a line too, even for an empty block. Two paragraphs with three
        // separators in all give five lines.
        endLine();
    }
    return lines;
}

} // namespace

class RenderingTest : public QObject {
    Q_OBJECT
private slots:
    // One menu with many kinds and many ways of leaving fields out. Its sixteen lines give fifteen
    // shown ones because the lone dot is dropped; the lines after the dot are still rendered.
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
        // The result counts lines drawn as links, with or without an href: the ten underlined
        // entries below, so no info, error or unsupported lines.
        QCOMPARE(View::renderMenu(document, menu, style), qint64(10));

        const QColor text = style.textColor;
        const QColor green = QColor::fromRgbF(0, 0.6f, 0);
        const QColor blue(0, 0, 255), orange(255, 128, 0), red(255, 0, 0), grey(128, 128, 128), teal(0, 124, 128);
        // Port 70 is left out of a plain address and 7070 is written. A missing port counts as 70,
        // while the unreadable "abc" becomes 0. The selector without a leading slash takes the
        // ":70:raw" form. Binary, No tabs and Short look like links but have no href.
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
        // The last entry counts only towards the size check, since an empty last line may have no
        // format to compare.
        for (qsizetype i = 0; i < expected.size() - 1; ++i) {
            // Names the line in a failure message, as a bare check inside a loop would not tell
            // which item broke.
            const QByteArray where = QByteArray::number(i) + ": " + expected[i].text.toUtf8();
            QVERIFY2(lines[i].text == expected[i].text, where + " / " + lines[i].text.toUtf8());
            QVERIFY2(lines[i].color == expected[i].color, where);
            QVERIFY2(lines[i].underline == expected[i].underline, where);
            QVERIFY2(lines[i].href == expected[i].href, where + " / " + lines[i].href.toUtf8());
        }

        // Every run takes the page font from the document.
        QCOMPARE(document.defaultFont(), style.font);
        // A family set on a fragment would override the document's default font. The loop walks
        // the fragments of the first paragraph.
        for (auto it = document.begin().begin(); !it.atEnd(); ++it)
            QVERIFY(!it.fragment().charFormat().hasProperty(QTextFormat::FontFamilies));
    }

    // Long menus: every line keeps its own link and ends in a line feed.
    void manyItems()
    {
        QString menu;
        QString expected;
        for (int i = 0; i < 200; ++i) {
            // arg fills both %1 marks, so name and selector share one number and a link can be
            // checked against its position.
            menu += QStringLiteral("1Item %1\t/item/%1\th\t70\n").arg(i);
            expected += QStringLiteral("[DIR] Item %1\n").arg(i);
            if (i % 3 == 0) {
                menu += QStringLiteral("iNote %1\n").arg(i);
                expected += QStringLiteral("  Note %1\n").arg(i);
            }
        }
        QTextDocument document;
        QCOMPARE(View::renderMenu(document, menu, View::pageStyle(QApplication::palette())), qint64(200));
        // toPlainText writes paragraph ends and line separators alike as line feeds, so this holds
        // wherever a new paragraph starts.
        QCOMPARE(document.toPlainText(), expected);
        const QList<Run> lines = linesOf(document);
        // 200 items, 67 notes (i = 0, 3, up to 198) and the empty line after the last line feed.
        QCOMPARE(lines.size(), 268);
        // Advances on item lines only, which start with a bracket, so the notes between them do
        // not shift the numbers.
        int item = 0;
        for (const Run &line : lines.first(lines.size() - 1)) {
            if (line.text.startsWith(u'['))
                QCOMPARE(line.href, QStringLiteral("gopher://h/item/%1").arg(item++));
            else
                QVERIFY(line.href.isEmpty());
        }
        QCOMPARE(lines.last().text, QString());
    }

    // A line without a target of a kind a click acts on elsewhere (files,
    // pictures, web, telnet) is prose, or names nothing to act on: it is
    // shown as the kinds nothing handles, and no link is counted for it.
    void kindsWithoutTarget_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("handled");
        // Three rows per kind: without a host the line falls back to [UNSUPPORTED], with one it
        // keeps its own marker. The first character is taken as the kind, so "srose line" shows
        // "rose line".
        for (const char type : {'s', 'd', 'h', 'I', 'P', 'M', '4', '5', '6', '8', '9', ';', 'g', 'p', 'T', 'c', 'e', 'x'}) {
            const QString t(QLatin1Char{type});
            QTest::addRow("%c, no tab", type) << t + "rose line without tabs" << "[UNSUPPORTED] rose line without tabs" << false;
            QTest::addRow("%c, one tab", type) << t + "name\t/selector" << "[UNSUPPORTED] name" << false;
            // A host is enough, the port is absent here. The marker brings its own trailing space,
            // as in "[BIN] ", so the name follows directly.
            QTest::addRow("%c, with a host", type) << t + "name\t/selector\th" << View::markerOf(QLatin1Char{type}).toString() + "name" << true;
        }
        // The same line as the first row for 'P', spelled out: ordinary prose loses its first
        // letter to the kind.
        QTest::newRow("prose starting with P") << "Prose line without tabs" << "[UNSUPPORTED] rose line without tabs" << false;
    }
    void kindsWithoutTarget()
    {
        QFETCH(QString, line);
        QFETCH(QString, shown);
        QFETCH(bool, handled);
        QTextDocument document;
        // The line under test stands between an info line and a working link, so it has index 1
        // and anything spilling out of it would show in After. After accounts for one link, a
        // handled line for the second.
        const std::int64_t links = View::renderMenu(document, "iBefore\n" + line + "\n0After\t/a\th\t70\n",
                                                    View::pageStyle(QApplication::palette()));
        QCOMPARE(links, handled ? 2 : 1);
        const QList<Run> lines = linesOf(document);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[1].text, shown);
        QCOMPARE(lines[1].color, handled ? View::OtherItemColor : View::UnsupportedItemColor);
        QCOMPARE(lines[1].underline, handled);
        QCOMPARE(lines[1].href, QString()); // a click on it is the items component's
        QCOMPARE(lines[2].text, QStringLiteral("[TXT] After"));
    }

    // Names show controls that would hide, reorder or break text written out,
    // as tooltips and titles do; each item stays on its one line and nothing
    // of it reaches the next.
    void namesWithControls_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QStringList>("shown");
        // Controls are written in place as their code point. Left in, the override would display
        // "gnp.exe" as "exe.png" and hide the real ending.
        QTest::newRow("right-to-left override") << QString::fromUtf16(u"9file \u202egnp.exe\t/f\th\t70\n9ctrl\t/c\th\t70\n")
                                                << QStringList{"[BIN] file <U+202E>gnp.exe", "[BIN] ctrl"};
        QTest::newRow("isolates and marks") << QString::fromUtf16(u"1a\u2067b\u200fc\u061c\u2069\t/d\th\ni\u202bx\u202c\n")
                                            << QStringList{"[DIR] a<U+2067>b<U+200F>c<U+061C><U+2069>", "  <U+202B>x<U+202C>"};
        // A CR is part of the line end only right before the LF; inside a name it is shown like
        // other controls and does not split the item.
        QTest::newRow("carriage return") << QString::fromUtf16(u"0one\rtwo\t/t\th\n0three\t/3\th\n")
                                         << QStringList{"[TXT] one<U+000D>two", "[TXT] three"};
        // A raw U+2028 would end the line inside the item, and linesOf would find one line more.
        QTest::newRow("line and paragraph separators")
            << QString::fromUtf16(u"iup\u2028down\u2029end\nimore\n")
            << QStringList{"  up<U+2028>down<U+2029>end", "  more"};
        // The literal contains a NUL, where fromUtf16 would stop without the explicit length: 15
        // units for the first line and 11 for the second. U+FDD0 and U+FDD1 are the characters
        // QTextDocument uses for the start and end of frames.
        QTest::newRow("frame marks, C0 and C1 controls, DEL")
            << QString::fromUtf16(u"ia\ufdd0b\ufdd1c\u0000d\u001be\u0085f\u007fg\n3err\u000b\t\th\t1\n", 26)
            << QStringList{"  a<U+FDD0>b<U+FDD1>c<U+0000>d<U+001B>e<U+0085>f<U+007F>g", "[ERROR] err<U+000B>"};
        QTest::newRow("unsupported kind, prose") << QString::fromUtf16(u"+x\u202ey\n?a\u2028b\n")
                                                 << QStringList{"[UNSUPPORTED] x<U+202E>y", "[UNSUPPORTED] a<U+2028>b"};
        // Letters that run right to left by themselves stay, and so does the emoji, although it
        // takes two UTF-16 units.
        QTest::newRow("letters of other scripts stay") << QString::fromUtf16(u"i\u05e9\u05dc\u05d5\u05dd caf\u00e9 \U0001F439\n")
                                                       << QStringList{QString::fromUtf16(u"  \u05e9\u05dc\u05d5\u05dd caf\u00e9 \U0001F439")};
    }
    void namesWithControls()
    {
        QFETCH(QString, menu);
        QFETCH(QStringList, shown);
        QTextDocument document;
        View::renderMenu(document, menu, View::pageStyle(QApplication::palette()));
        QStringList lines;
        for (const Run &line : linesOf(document))
            lines.append(line.text);
        // Comparing whole lists also checks the number of lines, so a name that broke its line
        // fails here. An escape drawn in another format fails too, through the mark linesOf adds.
        QCOMPARE(lines, shown + QStringList{QString()});
    }

    // Neighbouring items with one target are links of their own: no two
    // neighbouring runs carry one href (the view takes such runs as one
    // link), and each run's target is its item's.
    void neighboursWithOneTarget_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QStringList>("targets"); // per line, empty: no link
        const QString same = QStringLiteral("1Same\t/s\th\t70\n");
        const QString s = Gopher::buildURLForHost(u"h", 70, u"/s");
        const QString o = Gopher::buildURLForHost(u"h", 70, u"/o");
        QTest::newRow("three in a row") << same.repeated(3) << QStringList{s, s, s};
        QTest::newRow("searches") << QString("7Find\t/f\th\t70\n").repeated(2)
                                  << QStringList{"gophersearch://h||70||/f", "gophersearch://h||70||/f"};
        // Two kinds, one of them without a port: the missing port reads as 70, so both lead to one
        // address.
        QTest::newRow("text and directory of one address")
            << QStringLiteral("0Text\t/s\th\t70\n1Menu\t/s\th\n")
            << QStringList{s, s};
        QTest::newRow("apart") << same + "iBetween\n" + same << QStringList{s, "", s};
        QTest::newRow("other targets between")
            << same + "1Other\t/o\th\t70\n" + same << QStringList{s, o, s};
        QStringList many;
        for (int i = 0; i < View::LinesPerParagraph + 3; ++i)
            many.append(s);
        // Goes three items past LinesPerParagraph, so that two equal targets also meet where one
        // paragraph ends and the next begins.
        QTest::newRow("across a paragraph end") << same.repeated(View::LinesPerParagraph + 3) << many;
    }
    void neighboursWithOneTarget()
    {
        QFETCH(QString, menu);
        QFETCH(QStringList, targets);
        QTextDocument document;
        View::renderMenu(document, menu, View::pageStyle(QApplication::palette()));
        const QList<Run> lines = linesOf(document);
        QCOMPARE(lines.size(), targets.size() + 1);
        for (qsizetype i = 0; i < targets.size(); ++i) {
            // The stored href may differ from the target so that equal neighbours stay apart;
            // linkTarget gives the target back.
            QCOMPARE(View::linkTarget(lines[i].href), targets[i]);
            if (i > 0 && !targets[i].isEmpty())
                QVERIFY2(lines[i].href != lines[i - 1].href, qPrintable(QString::number(i)));
        }
    }

    void pageFontIsFixedWidth()
    {
        const QFont font = View::pageStyle(QApplication::palette()).font;
        QCOMPARE(font.pointSize(), 12);
        // An empty result is the pass; any text returned would appear in the failure output.
        QCOMPARE(TestFonts::unequalAdvances(font), QString());
    }

    void plainText()
    {
        // Starts like a menu line and holds a web address, yet all of it must stay plain
        // characters: no marker, no link, the tab kept.
        const QString text = QStringLiteral("1Not\ta menu\nhttp://example.org/ stays text\n");
        const View::PageStyle style = View::pageStyle(QApplication::palette());
        QTextDocument document;
        View::renderPlainText(document, text, style);
        QCOMPARE(document.toPlainText(), text);
        for (const Run &line : linesOf(document)) {
            QVERIFY(line.href.isEmpty());
            QVERIFY(!line.underline);
            // The empty line after the last line feed may have no fragment, and linesOf then
            // leaves its colour invalid.
            if (!line.text.isEmpty())
                QCOMPARE(line.color, style.textColor);
        }
    }

    // Long runs of lines go into paragraphs of their own; the text reads
    // the same across every paragraph end, and no paragraph holds more lines
    // with text than one is quick to lay out.
    void plainTextParagraphs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Five filled lines beyond three full paragraphs, so at least four paragraphs are needed.
        const QString letters = QStringLiteral("a\n").repeated(3 * View::FilledLinesPerParagraph + 5);
        QTest::newRow("one letter a line") << letters << letters;
        QTest::newRow("CR LF") << QStringLiteral("b\r\n").repeated(2 * View::FilledLinesPerParagraph + 1)
                               << QStringLiteral("b\n").repeated(2 * View::FilledLinesPerParagraph + 1);
        // Each round is one filled and two empty lines, and the d adds a filled line without a
        // line feed. With a limit of 10 that makes 21 filled lines among 61.
        const QString mixed = QStringLiteral("c\n\n\n").repeated(2 * View::FilledLinesPerParagraph) + u'd';
        QTest::newRow("empty lines between") << mixed << mixed;
        // No line has text, so only the limit on all lines can force a new paragraph. With n + 7
        // line feeds there are n + 8 empty lines.
        const QString empty = QString(View::TextLinesPerParagraph + 7, u'\n');
        QTest::newRow("empty lines only") << empty << empty;
    }

    void plainTextParagraphs()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QTextDocument document;
        View::renderPlainText(document, text, View::pageStyle(QApplication::palette()));
        QCOMPARE(document.toPlainText(), expected);
        // Walks the paragraphs directly, because linesOf hides where they end. Lines within a
        // block are joined by U+2028, so two separators make three lines.
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const QStringList lines = block.text().split(QChar::LineSeparator);
            const auto filled = std::count_if(lines.begin(), lines.end(), [](const QString &l) { return !l.isEmpty(); });
            QVERIFY2(filled <= View::FilledLinesPerParagraph, qPrintable(QString::number(filled)));
            QVERIFY(lines.size() <= View::TextLinesPerParagraph);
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
        // Both sides give the length, as the NUL would otherwise end the string after the a.
        QTest::newRow("NUL bytes are text") << QByteArray("a\0b", 3) << QString::fromUtf16(u"a\0b", 3);
        // C3 A9 alone is a valid é, but the lone E9 at the end turns the whole response to
        // Latin-1, so the pair reads as two characters.
        QTest::newRow("one bad byte: all Latin-1") << QByteArray("caf\xc3\xa9 \xe9")
                                                   << QString::fromUtf16(u"caf\u00c3\u00a9 \u00e9");
        // C0 AF would be a two-byte spelling of the slash (2F), which UTF-8 forbids.
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QString::fromUtf16(u"\u00c0\u00af");
        // These bytes would spell U+D800, one half of a surrogate pair.
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QString::fromUtf16(u"\u00ed\u00a0\u0080");
        // Would be U+110000, one past the last code point.
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80")
                                         << QString::fromUtf16(u"\u00f4\u0090\u0080\u0080");
        // The first two of the euro sign's three bytes: a cut character also sends the whole text
        // to Latin-1, without a replacement character.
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
        // A link is split at "||" and needs at least three pieces; the selector may be empty.
        QTest::newRow("built") << View::buildSearchLink(u"h", 70, u"/find") << true << "h" << qint64(70) << "/find";
        QTest::newRow("empty selector") << "gophersearch://h||70||" << true << "h" << qint64(70) << "";
        QTest::newRow("two pieces") << "gophersearch://h||70" << false << "" << qint64(0) << "";
        QTest::newRow("no separator") << "gophersearch://h" << false << "" << qint64(0) << "";
        // Splits into h, 70, /a and b, and the fourth piece is dropped.
        QTest::newRow("selector cut at ||") << "gophersearch://h||70||/a||b" << true << "h" << qint64(70) << "/a";
        // The first two bars make the split, so the port piece is "|70", which reads as 0.
        QTest::newRow("three bars") << "gophersearch://h|||70||/x" << true << "h" << qint64(0) << "/x";
        QTest::newRow("four bars: empty piece") << "gophersearch://h||||/x" << true << "h" << qint64(0) << "/x";
        QTest::newRow("port not a number") << "gophersearch://h||abc||/x" << true << "h" << qint64(0) << "/x";
        // Leading spaces are passed over and reading stops at the first character that is no
        // digit, so " 105x" gives 105.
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
        // Without a value there is nothing to dereference, so the other columns go unread in rows
        // that are not valid.
        if (valid) {
            QFETCH(QString, host);
            QFETCH(qint64, port);
            QFETCH(QString, selector);
            QCOMPARE(*search, (View::SearchLink{host, port, selector}));
        }
    }
};

// Creates the QApplication that palettes and fonts need before any slot runs. The moc include
// below it is required because the Q_OBJECT class sits in a .cpp file.
QTEST_MAIN(RenderingTest)
#include "tst_rendering.moc"
