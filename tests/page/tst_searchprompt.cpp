/*
 * Drives a SearchPrompt through its public calls and the widgets of its sheet, and checks what it
 * emits. A call to ask() names the item to search, sheetRequested hands the dialog to whoever
 * shows it, and a click, a key or a direct call then ends the prompt. The fixture plays the owner
 * that opens the sheet, while a spy records each searchRequested. Every test and data row builds
 * its own prompt, so no pending item carries over.
 */
#include "page/SearchPrompt.h"

#include "gopher/GopherAddress.h"
#include "gopher/RequestLine.h"
#include "view/SearchSheetWindow.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

// Gives the address a metatype, which addColumn and QFETCH need to keep it in a test table. The
// macro specialises a Qt template, so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Gopher::Address)

namespace {
// A prompt on a window of its own; the sheet opens where it is asked to.
struct Fixture {
    // Members go in reverse order of declaration, so the window given to createSheet() outlives
    // the prompt, and the prompt outlives the spy watching it.
    QWidget window;
    SearchPrompt prompt;
    QSignalSpy sent{&prompt, &SearchPrompt::searchRequested};
    int sheetsAsked = 0;

    Fixture()
    {
        window.resize(400, 300);
        window.show();
        prompt.createSheet(&window);
        QObject::connect(&prompt, &SearchPrompt::sheetRequested, &prompt, [this](QDialog *sheet) {
            ++sheetsAsked;
            // open() returns at once; exec() would block inside ask() and the test could never
            // type or click.
            sheet->open();
        });
    }
    SearchSheetWindow &sheet() { return *prompt.sheet(); }
    QLineEdit &field() { return *sheet().SearchTermField; }
};
} // namespace

class SearchPromptTest : public QObject {
    Q_OBJECT

private slots:
    void sendsTheItemWithTheQuery_data()
    {
        QTest::addColumn<Gopher::Address>("item");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("request");
        // Selector and query are joined by one tab and ended by CR LF: "/find" and "cats" give
        // "/find\tcats\r\n". With an empty selector the tab still comes, as the first byte.
        QTest::newRow("plain") << Gopher::Address{"127.0.0.1", 70, "/find"} << "cats" << "cats"
                               << QByteArray("/find\tcats\r\n");
        QTest::newRow("other port, spaces") << Gopher::Address{"example.org", 7070, "/v2/vs search"}
                                            << "black cats" << "black cats"
                                            << QByteArray("/v2/vs search\tblack cats\r\n");
        QTest::newRow("empty selector") << Gopher::Address{"h", 70, ""} << "x" << "x" << QByteArray("\tx\r\n");
        QTest::newRow("non-ASCII") << Gopher::Address{"h", 70, "/suche"} << "Käse" << "Käse"
                                   << QByteArray("/suche\tK\xc3\xa4se\r\n");
        // What the field shows is what goes out: the line stays one line.
        QTest::newRow("pasted tab and line breaks") << Gopher::Address{"h", 70, "/find"} << "a\tb\r\nc"
                                                    << "a b  c" << QByteArray("/find\ta b  c\r\n");
    }
    void sendsTheItemWithTheQuery()
    {
        QFETCH(Gopher::Address, item);
        QFETCH(QString, typed);
        QFETCH(QString, query);
        QFETCH(QByteArray, request);
        Fixture f;
        f.prompt.ask(item);
        QCOMPARE(f.sheetsAsked, 1);
        QVERIFY(f.sheet().isVisible());
        QCOMPARE(f.prompt.pending(), item);
        // A screen reader hears which search the field belongs to.
        QCOMPARE(f.field().accessibleDescription(),
                 QStringLiteral("Search ") + Gopher::buildURLForHost(item.host, item.port, item.selector));
        // Set directly, not typed, so that a row can hold tabs and line breaks and the result does
        // not hang on keyboard focus.
        f.field().setText(typed);
        QTest::mouseClick(f.sheet().SendSearchButton, Qt::LeftButton);
        QCOMPARE(f.sent.count(), 1);
        const QString address = f.sent.at(0).at(0).toString();
        QCOMPARE(address, Gopher::buildURLForHost(item.host, item.port, item.selector));
        QCOMPARE(Gopher::parseAddress(address), item);
        QCOMPARE(f.sent.at(0).at(1).toString(), query);
        // The signal carries no request line, so the bytes are checked by building one from the
        // query just shown to be the one sent. In the pasted row, tab, CR and LF each become one
        // space, hence two before the "c".
        QCOMPARE(Gopher::requestLine(item.selector, query), std::optional(request));
        QVERIFY(!f.sheet().isVisible());
    }

    // Cancel, Escape and an empty query close the prompt and send nothing.
    void closesWithoutSending_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("empty query") << "empty";
    }
    void closesWithoutSending()
    {
        QFETCH(QString, how);
        Fixture f;
        f.prompt.ask({"127.0.0.1", 70, "/find"});
        // Cancel and Escape leave a query that could be sent, so silence there comes from closing
        // and not from an empty field.
        f.field().setText(how == u"empty" ? QString() : QStringLiteral("cats"));
        if (how == u"cancel")
            QTest::mouseClick(f.sheet().CancelSearchButton, Qt::LeftButton);
        else if (how == u"escape")
            QTest::keyClick(&f.field(), Qt::Key_Escape);
        else
            f.prompt.send();
        QVERIFY(!f.sheet().isVisible());
        QCOMPARE(f.sent.count(), 0);
    }

    void laterItemReplacesPendingOne()
    {
        Fixture f;
        f.prompt.ask({"first.example", 70, "/one"});
        f.prompt.cancel();
        f.prompt.ask({"second.example", 7071, "/two"});
        // Cancelling does not use up the sheet: the second ask() requests it again.
        QCOMPARE(f.sheetsAsked, 2);
        f.field().setText(QStringLiteral("q"));
        f.prompt.send();
        QCOMPARE(f.sent.count(), 1);
        QCOMPARE(Gopher::parseAddress(f.sent.at(0).at(0).toString()),
                 (Gopher::Address{"second.example", 7071, "/two"}));

        // Asked again while still open: the sheet stays, the new item is sent.
        f.prompt.ask({"third.example", 70, "/three"});
        f.prompt.ask({"fourth.example", 70, "/four"});
        f.field().setText(QStringLiteral("q"));
        f.prompt.send();
        // Two, not three: the third item was replaced before send() and must never go out.
        QCOMPARE(f.sent.count(), 2);
        QCOMPARE(Gopher::parseAddress(f.sent.at(1).at(0).toString()),
                 (Gopher::Address{"fourth.example", 70, "/four"}));
    }

    // The query field takes typing once the sheet is open.
    void fieldTakesFocus()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        f.prompt.ask({"h", 70, "/find"});
        // Focus arrives through window system events after ask() returns, so the check is retried.
        QTRY_VERIFY(f.field().hasFocus());
    }

    // Without its sheet the prompt neither shows nor sends anything.
    void nothingBeforeTheSheet()
    {
        // A bare prompt, since the fixture's constructor would already create the sheet.
        SearchPrompt prompt;
        QSignalSpy asked(&prompt, &SearchPrompt::sheetRequested);
        QSignalSpy sent(&prompt, &SearchPrompt::searchRequested);
        prompt.ask({"h", 70, "/find"});
        prompt.send();
        prompt.cancel();
        QCOMPARE(asked.count(), 0);
        QCOMPARE(sent.count(), 0);
    }
};

QTEST_MAIN(SearchPromptTest)
#include "tst_searchprompt.moc"
