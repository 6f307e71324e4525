/*
 * Measures how well the colours a page is drawn in stand out from its background, and checks which
 * colour each kind of menu item gets. Each slot with a _data twin runs once per row of the table
 * that the twin fills. The contrast rows pair a page palette with the ratio its items must reach,
 * and itemColours() turns that palette into the colours measured. The last slot renders a real
 * menu and reads the colours back from the document, so the renderer is held to the same set.
 */
#include "view/PageColours.h"
#include "view/PageRendering.h"

#include <QApplication>
#include <QPalette>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using namespace View;

namespace {

// setColor() without a group sets the role for the active, inactive and disabled groups alike.
// Roles not named here keep the values of a default QPalette.
QPalette palette(const QColor &base, const QColor &text)
{
    QPalette p;
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Highlight, QColor(0x30, 0x8c, 0xc6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// Indexed by the ItemColour value, so the order must follow that enum. The loops below run up to
// ItemColour::Count: a new kind needs a name here, or they read past the end.
const char *const ItemNames[] = {"information", "[TXT]", "[DIR]", "[SEARCH]", "[ERROR]", "[UNSUPPORTED]", "other kinds"};

} // namespace

// Every colour of a page reads against what it is drawn on: item colours,
// the focused link and find's highlights, in each palette a page may have.
class PageColoursTest : public QObject {
    Q_OBJECT
private slots:
    void contrast_data()
    {
        QTest::addColumn<QPalette>("page");
        QTest::addColumn<double>("items"); // what each item colour keeps against the page
        QTest::addColumn<bool>("ours");    // the selection is ours, not the desktop's
        const QPalette light = palette(Qt::white, Qt::black);
        QTest::newRow("Dark") << pagePalette(PageColours::Dark, light) << DarkContrast << true;
        QTest::newRow("High contrast") << pagePalette(PageColours::HighContrast, light) << HighContrast << true;
        // Dark desktops: a blue-grey, a near-black and a mid grey.
        QTest::newRow("dark desktop") << palette(QColor(0x23, 0x26, 0x29), QColor(0xef, 0xf0, 0xf1)) << DarkContrast
                                      << false;
        QTest::newRow("black desktop") << palette(QColor(0x0a, 0x0a, 0x0a), QColor(0xc0, 0xc0, 0xc0)) << DarkContrast
                                       << false;
        QTest::newRow("grey desktop") << palette(QColor(0x50, 0x50, 0x50), QColor(0xff, 0xff, 0xff)) << DarkContrast
                                      << false;
        QTest::newRow("Dark over a dark desktop")
            << pagePalette(PageColours::Dark, palette(QColor(0x23, 0x26, 0x29), QColor(0xef, 0xf0, 0xf1)))
            << DarkContrast << true;
        QTest::newRow("High contrast over a dark desktop")
            << pagePalette(PageColours::HighContrast, palette(QColor(0x23, 0x26, 0x29), QColor(0xef, 0xf0, 0xf1)))
            << HighContrast << true;
    }

    void contrast()
    {
        QFETCH(QPalette, page);
        QFETCH(double, items);
        QFETCH(bool, ours);
        const QColor base = page.color(QPalette::Base);
        const ItemColours colours = itemColours(page);
        for (int i = 0; i < int(ItemColour::Count); ++i) {
            const double ratio = contrastRatio(colours.of[i], base);
            // Index 0, the information colour, has to reach only DarkContrast, even in the rows
            // where the other items must reach HighContrast.
            const double wanted = i == 0 ? DarkContrast : items;
            // The first arg() fills %1 to %3 in one pass; the second takes the lowest marker left,
            // %4, and writes the ratio with two decimals.
            QVERIFY2(ratio >= wanted, qPrintable(QStringLiteral("%1 %2 on %3: %4:1")
                                                     .arg(QLatin1String(ItemNames[i]), colours.of[i].name(),
                                                          base.name())
                                                     .arg(ratio, 0, 'f', 2)));
        }
        // The focused link is the selection: its text on it, and the
        // selection against the page (3:1, as for any mark that is not text).
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            // A desktop's own selection is not held to these limits. The one palette() sets, white
            // on #308cc6, comes to about 3.7:1 and would miss the 4.5 below.
            if (!ours)
                break;
            const QColor ring = page.color(group, QPalette::Highlight);
            QVERIFY2(contrastRatio(page.color(group, QPalette::HighlightedText), ring) >= 4.5, qPrintable(ring.name()));
            QVERIFY2(contrastRatio(ring, base) >= 3.0, qPrintable(ring.name() + QLatin1Char(' ') + base.name()));
        }
        QVERIFY(contrastRatio(FindMatchTextColor, FindMatchColor) >= 4.5);
        QVERIFY(contrastRatio(FindMatchTextColor, FindCurrentMatchColor) >= 4.5);
    }

    // On a light page the colours stay those of the rendering table; the
    // ones below 4.5:1 on white are the README's list.
    void lightPageKeepsTheTable()
    {
        const QPalette light = palette(Qt::white, Qt::black);
        // The third page is Light chosen over a dark desktop: it must get the same table as a page
        // on a light one.
        for (const QPalette &page : {light, pagePalette(PageColours::Light, light),
                                     pagePalette(PageColours::Light, palette(QColor(0x23, 0x26, 0x29), Qt::white))}) {
            const ItemColours colours = itemColours(page);
            // Information has no constant of its own: it follows the text colour of the page.
            QCOMPARE(colours[ItemColour::Info], page.color(QPalette::Text));
            QCOMPARE(colours[ItemColour::Text], TextItemColor);
            QCOMPARE(colours[ItemColour::Directory], DirectoryItemColor);
            QCOMPARE(colours[ItemColour::Search], SearchItemColor);
            QCOMPARE(colours[ItemColour::Error], ErrorItemColor);
            QCOMPARE(colours[ItemColour::Unsupported], UnsupportedItemColor);
            QCOMPARE(colours[ItemColour::Other], OtherItemColor);
        }
        QStringList below;
        const ItemColours colours = itemColours(light);
        // Starts at 1 because information takes the palette's text colour, not one from the table.
        for (int i = 1; i < int(ItemColour::Count); ++i) {
            if (contrastRatio(colours.of[i], Qt::white) < 4.5)
                below.append(QLatin1String(ItemNames[i]));
        }
        // The lists must match exactly and in ItemNames order. A colour that rises to 4.5:1 fails
        // this just as one that drops below it does.
        QCOMPARE(below, QStringList({"[TXT]", "[SEARCH]", "[ERROR]", "[UNSUPPORTED]"}));
    }

    void ratioOfTwoColours_data()
    {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        // The largest ratio there is: relative luminance 1 for white and 0 for black, each with
        // 0.05 added, gives 1.05 / 0.05 = 21.
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("same") << QColor(0x12, 0x34, 0x56) << QColor(0x12, 0x34, 0x56) << 1.0;
        // Orange has a luminance of about 0.367, so 1.05 / 0.417 = 2.518, given here as 2.52.
        QTest::newRow("orange on white") << QColor(0xff, 0x80, 0x00) << QColor(Qt::white) << 2.52;
        QTest::newRow("blue on dark grey") << QColor(0x00, 0x00, 0xff) << QColor(0x23, 0x26, 0x29) << 1.77;
    }

    void ratioOfTwoColours()
    {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        // The rows hold ratios rounded to two decimals, which the tolerance of 0.01 allows for.
        QVERIFY2(qAbs(View::contrastRatio(a, b) - ratio) < 0.01, qPrintable(QString::number(View::contrastRatio(a, b))));
        // The lighter colour has to be divided by the darker whichever comes first; otherwise the
        // swapped call would give the inverse, 1/21 for black and white.
        QVERIFY2(qAbs(View::contrastRatio(b, a) - ratio) < 0.01, "not symmetric");
    }

    // A menu built for a dark page is drawn in the dark set.
    void menuOnDarkPageTakesDarkColours()
    {
        const QPalette dark = palette(QColor(0x23, 0x26, 0x29), QColor(0xef, 0xf0, 0xf1));
        QTextDocument document;
        // Each line is a type character and the label, then selector, host and port parted by
        // tabs: a directory (1), a search (7) and an information line (i) with an empty selector.
        renderMenu(document, u"1Docs\t/d\th\t70\r\n7Find\t/f\th\t70\r\niHello\t\th\t1\r\n", pageStyle(dark));
        const ItemColours colours = itemColours(dark);
        QTextCursor cursor(&document);
        // charFormat() describes the character before the cursor, so the cursor goes one past the
        // position asked about.
        const auto colourAt = [&](int position) {
            cursor.setPosition(position + 1);
            return cursor.charFormat().foreground().color();
        };
        QCOMPARE(colourAt(0), colours[ItemColour::Directory]);
        QCOMPARE(colourAt(int(document.find(QStringLiteral("[SEARCH]")).selectionStart())), colours[ItemColour::Search]);
        QCOMPARE(colourAt(int(document.find(QStringLiteral("Hello")).selectionStart())), dark.color(QPalette::Text));
        // The comparisons above would also hold if itemColours() and the renderer both ignored the
        // dark palette; this one measures the drawn colour against the page itself.
        QVERIFY(contrastRatio(colourAt(0), dark.color(QPalette::Base)) >= DarkContrast);
    }
};

QTEST_MAIN(PageColoursTest)
#include "tst_pagecolours.moc"
