/*
 * Checks how bytes become text under a chosen or automatic encoding, first through
 * View::decodeText and later through whole pages. For pages, build runs View::buildPage with the
 * encoding set in the style and returns a Built that keeps the document alive while a test reads
 * it. The page tests compare the document's plain text, and the menu test also its link targets
 * through hrefsOf. Two further tests cover the keys that encodings are saved under and the choice
 * stored per host.
 */
#include "gopher/RequestLine.h"
#include "view/PageBuilder.h"
#include "view/PageRendering.h"
#include "view/TextDecoding.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <atomic>
#include <memory>

using View::TextEncoding;

// Lets test columns and QFETCH carry the enum in a QVariant; the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(View::TextEncoding)

namespace {

// A DOS box around a greeting, with shading.
const QByteArray Cp437Box = "\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xbb\r\n"
                            "\xba Hi!  \xba\r\n"
                            "\xc8\xcd\xcd\xcd\xcd\xcd\xcd\xbc \xb0\xb1\xb2\xdb\r\n";
// Line ends stay CR LF because decodeText changes characters only; the page tests expect plain
// line feeds.
const QString Cp437BoxText = u"╔══════╗\r\n║ Hi!  ║\r\n╚══════╝ ░▒▓█\r\n"_qs;

// The unique_ptr owns what page.document points to, so that raw pointer is good only while this
// object lives.
struct Built {
    std::unique_ptr<QTextDocument> document;
    View::BuiltPage page;
};

Built build(const QByteArray &bytes, TextEncoding encoding)
{
    View::PageStyle style = View::pageStyle(QApplication::palette());
    style.encoding = encoding;
    // Stays false, so the build is not stopped halfway.
    const std::atomic<bool> cancelled{false};
    Built built;
    built.page = View::buildPage(bytes, style, View::pageMetrics(style), cancelled, nullptr);
    built.document.reset(built.page.document);
    return built;
}

// The anchor targets of a document, in order.
QStringList hrefsOf(const QTextDocument &document)
{
    QStringList hrefs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            // One link can be split over several fragments, so a repeat of the last target is not
            // listed again.
            if (format.isAnchor() && (hrefs.isEmpty() || hrefs.last() != format.anchorHref()))
                hrefs.append(format.anchorHref());
        }
    }
    return hrefs;
}

} // namespace

class TextDecodingTest : public QObject {
    Q_OBJECT

private slots:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<TextEncoding>("encoding");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTF-8, automatic") << QByteArray("caf\xc3\xa9 \xe2\x94\x80") << TextEncoding::Automatic << u"café ─"_qs;
        QTest::newRow("CP437 art, automatic") << Cp437Box << TextEncoding::Automatic << Cp437BoxText;
        QTest::newRow("CP437 art, chosen") << Cp437Box << TextEncoding::Cp437 << Cp437BoxText;
        // Accented letters between ASCII ones are not a box drawing.
        QTest::newRow("Latin-1 prose, automatic")
            << QByteArray("Caf\xe9 cr\xe8me br\xfbl\xe9\x65, \xc0 bient\xf4t. Gr\xfc\xdf\x65, \xc9T\xc9 \xc0 PARIS, "
                          "\xc7\x41 VA? \xd6L, \xdc\x42\x45R, \xc5SA, \xd8RE, \xb0\x43, \xbd kg\r\n")
            << TextEncoding::Automatic
            << u"Café crème brûlée, À bientôt. Grüße, ÉTÉ À PARIS, ÇA VA? ÖL, ÜBER, ÅSA, ØRE, °C, ½ kg\r\n"_qs;
        // In CP437 these would be └╔ and ░░, but such short runs are not enough for Automatic to
        // see a drawing.
        QTest::newRow("Latin-1, automatic, one pair") << QByteArray("\xc0\xc9 a\xb0\xb0") << TextEncoding::Automatic
                                                      << u"ÀÉ a°°"_qs;
        // Bytes 80 to 9F hold quotes, dashes and the euro sign here; in ISO 8859-1 they are
        // controls, as the next row shows with 93.
        QTest::newRow("Windows-1252 quotes")
            << QByteArray("\x93quoted\x94 \x96 it\x92s \x80\x35") << TextEncoding::Windows1252 << u"“quoted” – it’s €5"_qs;
        QTest::newRow("ISO 8859-1 chosen") << QByteArray("\x93\xe9") << TextEncoding::Latin1 << u"\u0093é"_qs;
        QTest::newRow("KOI8-R") << QByteArray("\xf0\xd2\xc9\xd7\xc5\xd4, \xcd\xc9\xd2!") << TextEncoding::Koi8R
                                << u"Привет, мир!"_qs;
        // The last character, 96 7B, has an ASCII brace as its second byte, so bytes must be taken
        // in pairs.
        QTest::newRow("Shift_JIS") << QByteArray("\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd \x93\xfa\x96\x7b")
                                   << TextEncoding::ShiftJis << u"こんにちは 日本"_qs;
        QTest::newRow("EUC-JP") << QByteArray("\xa4\xb3\xa4\xf3\xa4\xcb\xa4\xc1\xa4\xcf") << TextEncoding::EucJp
                                << u"こんにちは"_qs;
        // 81 30 81 30 is the first four-byte code and stands for U+0080.
        QTest::newRow("GB18030") << QByteArray("\xd6\xd0\xce\xc4 \x81\x30\x81\x30") << TextEncoding::Gb18030
                                 << u"中文 \u0080"_qs;
        QTest::newRow("MacRoman") << QByteArray("caf\x8e \xd2ok\xd3") << TextEncoding::MacRoman << u"café “ok”"_qs;
        // A chosen UTF-8 does not fall back to Latin-1: the bad byte alone becomes U+FFFD and the
        // z after it survives.
        QTest::newRow("UTF-8 chosen, broken byte") << QByteArray("a\xffz") << TextEncoding::Utf8 << u"a\ufffdz"_qs;
        QTest::newRow("Shift_JIS, cut character") << QByteArray("a\x82") << TextEncoding::ShiftJis << u"a\ufffd"_qs;
    }
    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(TextEncoding, encoding);
        QFETCH(QString, text);
        QCOMPARE(View::decodeText(bytes, encoding), text);
    }

    // The settings name of each encoding reads back; unknown ones do not.
    void keys()
    {
        // Adding an encoding to the list means raising this count.
        QCOMPARE(View::textEncodings().size(), 10);
        for (const TextEncoding encoding : View::textEncodings()) {
            QCOMPARE(View::encodingFromKey(View::encodingKey(encoding)), std::optional(encoding));
            QVERIFY(!View::encodingName(encoding).isEmpty());
        }
        // Keys are read without regard to letter case.
        QCOMPARE(View::encodingFromKey(u"SHIFT_JIS"), std::optional(TextEncoding::ShiftJis));
        QVERIFY(!View::encodingFromKey(u"ebcdic"));
    }

    // The choice per host survives in the settings; odd host names too.
    void storedPerHost()
    {
        QTemporaryDir config;
        // On Unix this points the settings at an empty directory, so the first lookup finds
        // nothing and the user's own choices stay untouched. It has to come before any call that
        // reads them.
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        QCOMPARE(View::storedEncoding(u"hole.example"), TextEncoding::Automatic);
        View::storeEncoding(u"Hole.Example", TextEncoding::Koi8R);
        // Slash and backslash have a meaning of their own in QSettings keys. The lookup of plain
        // "a" below checks that this host does not leak into a shorter name.
        View::storeEncoding(u"a/b\\c d", TextEncoding::ShiftJis);
        QCOMPARE(View::storedEncoding(u"hole.example"), TextEncoding::Koi8R);
        QCOMPARE(View::storedEncoding(u"a/b\\c d"), TextEncoding::ShiftJis);
        QCOMPARE(View::storedEncoding(u"a"), TextEncoding::Automatic);
        View::storeEncoding(u"hole.example", TextEncoding::Automatic);
        QCOMPARE(View::storedEncoding(u"hole.example"), TextEncoding::Automatic);
        QCOMPARE(View::storedEncoding(u"a/b\\c d"), TextEncoding::ShiftJis);
    }

    // A menu's names are read in the encoding; its selectors stay the bytes
    // the server sent.
    void menuText()
    {
        const QByteArray menu = "0\x82\xb1\x82\xf1\t/caf\xe9\th\t70\r\ni\x93\xfa\x96\x7b\r\n";
        // The name's byte pairs become kana, while E9 in the selector maps one to one to U+00E9,
        // so the byte sent can be recovered.
        QCOMPARE(View::decodeMenuText(menu, TextEncoding::ShiftJis),
                 u"0こん\t/caf\u00e9\th\t70\r\ni日本\r\n"_qs);
        const Built built = build(menu, TextEncoding::ShiftJis);
        QVERIFY(built.page.menu);
        QVERIFY(built.page.latin1);
        QVERIFY2(built.document->toPlainText().startsWith(u"[TXT] こん\n  日本"),
                 qPrintable(built.document->toPlainText()));
        // The selector keeps its single byte as %E9; written as UTF-8 it would be %C3%A9 and name
        // something else.
        QCOMPARE(hrefsOf(*built.document), QStringList{u"gopher://h:70:bytes/caf%E9"_qs});
        // The item index reads the same selector.
        QCOMPARE(built.page.menuText, View::decodeMenuText(menu, TextEncoding::ShiftJis));
    }

    // The page builder reads texts in the encoding; Automatic draws DOS
    // boxes and leaves Latin-1 and UTF-8 as they were.
    void pages_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<TextEncoding>("encoding");
        QTest::addColumn<QString>("text");
        QTest::newRow("CP437 art") << Cp437Box << TextEncoding::Automatic << u"╔══════╗\n║ Hi!  ║\n╚══════╝ ░▒▓█\n"_qs;
        QTest::newRow("Latin-1") << QByteArray("Gr\xfc\xdf\x65\n") << TextEncoding::Automatic << u"Grüße\n"_qs;
        QTest::newRow("KOI8-R") << QByteArray("\xf0\xd2\xc9\xd7\xc5\xd4\n") << TextEncoding::Koi8R << u"Привет\n"_qs;
        // Pieces of a long text are cut between characters.
        QTest::newRow("long Shift_JIS")
            << "a" + QByteArray("\x82\xb1\x82\xf1").repeated(400 * 1024) + "\n" << TextEncoding::ShiftJis
            << u"a"_qs + u"こん"_qs.repeated(400 * 1024) + u"\n"_qs;
    }
    // In the long row the leading a puts each two-byte character at an odd offset, so a cut at an
    // even offset would split one and spoil the text.
    void pages()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(TextEncoding, encoding);
        QFETCH(QString, text);
        const Built built = build(bytes, encoding);
        QVERIFY(built.document);
        QVERIFY(!built.page.menu);
        QString shown = built.document->toPlainText();
        shown.replace(QChar::LineSeparator, u'\n');
        // The last line feed may be shown or not. For "Grüße\n", 6 characters, a shown length of 5
        // fits 6 - 1 + 0 and one of 6 fits 6 - 1 + 1.
        QCOMPARE(shown.size(), text.size() - 1 + (shown.endsWith(u'\n') ? 1 : 0));
        QVERIFY(text.startsWith(shown));
    }
};

QTEST_MAIN(TextDecodingTest)
#include "tst_textdecoding.moc"
