// Reads the includes of every program file and checks that they run down the
// floors: app -> components -> window -> page -> view -> gopher -> base.
// Arrows the tree still runs upward stand in an allow-list below that may only
// shrink: an entry whose include has gone fails as well, so the list stays
// exactly what is left to cut.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// readIncludes turns a source tree into a sorted list of pairs, each a file and the include text
// written in it. upwardReason judges one pair from its strings alone, with the help of folderOf,
// resolved and isQtWidgets, so classification can feed it paths that exist nowhere. failures then
// holds the verdicts against the allow-list, using key as the text both sides are compared by. The
// tests share widgetsHeaders, which initTestCase has to fill first. plantedTree runs the whole
// chain on a small temporary tree, and treeRunsDown runs it on the real one.
struct Include {
    QString file;    // relative to the source root, e.g. "gopher/Transfer.cpp"
    QString written; // between the quotes or brackets, e.g. "app/AppDelegate.h"
};

// Folders beside the program's that hold no part of it (the same ones the
// top-level CMakeLists.txt leaves out of the core library).
bool isToolingFolder(const QString &folder)
{
    // These names must match whole, while "build" and the dot are prefixes, so "build-asan" and
    // ".git" are left out too. readIncludes asks this only about folders directly under the root.
    static const QSet<QString> tooling = {"tests", "bench", "fuzz", "scripts", "dist", "docs"};
    return tooling.contains(folder) || folder.startsWith(u"build") || folder.startsWith(u'.');
}

// The part before the first slash: "history/Deep/Nested.h" gives "history". A path with no slash
// gives an empty string, which is no floor.
QString folderOf(const QString &path)
{
    const qsizetype slash = path.indexOf(u'/');
    return slash < 0 ? QString() : path.left(slash);
}

// Every #include of every program file under root, in a stable order.
QList<Include> readIncludes(const QString &root)
{
    // MultilineOption lets ^ match at every line start, not just at the start of the file. Only
    // white space may stand before the #, so an include behind // is not read. The text is matched
    // and not preprocessed, so an include under an #if counts whichever way the condition goes.
    static const QRegularExpression includeLine(QStringLiteral(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])"),
                                                QRegularExpression::MultilineOption);
    QStringList files;
    const QDir rootDir(root);
    // Only folders are walked, so a source file lying directly in the root is not read.
    for (const QString &folder : rootDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (isToolingFolder(folder))
            continue;
        // A filter must match the whole file name, so "*.cpp" does not cover "Settings.cpp.in",
        // which needs its own pattern.
        QDirIterator it(rootDir.filePath(folder), {"*.cpp", "*.h", "*.cpp.in"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << rootDir.relativeFilePath(it.next());
    }
    // The iterator promises no order. plantedTree compares whole lists, so it relies on this sort.
    files.sort();

    QList<Include> includes;
    for (const QString &file : std::as_const(files)) {
        QFile source(rootDir.filePath(file));
        // An unreadable file adds no includes, so an allow-list entry for it would then be
        // reported as no longer there.
        if (!source.open(QIODevice::ReadOnly)) {
            qWarning("cannot read %s", qPrintable(file));
            continue;
        }
        const QString text = QString::fromUtf8(source.readAll());
        // next() in the body moves the loop on, so the header has no step of its own. Includes of
        // one file stay in the order they are written.
        for (auto match = includeLine.globalMatch(text); match.hasNext();)
            includes.append({file, match.next().captured(1)});
    }
    return includes;
}

// Names of the Qt Widgets module's headers, without those that Qt keeps there
// only as forwarders to Qt GUI (qaction.h, qshortcut.h, ...).
QSet<QString> qtWidgetsHeaders()
{
    // If the headers are not installed here, the listings are empty and so is the result.
    // initTestCase checks for that.
    const QDir headers(QLibraryInfo::path(QLibraryInfo::HeadersPath));
    const QStringList widgets = QDir(headers.filePath("QtWidgets")).entryList(QDir::Files);
    const QStringList gui = QDir(headers.filePath("QtGui")).entryList(QDir::Files);
    QSet<QString> names(widgets.cbegin(), widgets.cend());
    for (const QString &name : gui)
        names.remove(name);
    return names;
}

// Takes the include as written, not the path from resolved(), which would turn a bare "QLabel"
// into "gopher/QLabel" and hide it from the lookup below.
bool isQtWidgets(const QString &written, const QSet<QString> &widgetsHeaders)
{
    if (written == u"QtWidgets" || written.startsWith(u"QtWidgets/"))
        return true;
    // The last part of the path, so a form is known by its file name whatever folder is written
    // before it.
    const QString name = written.section(u'/', -1);
    // Forms compiled by uic build widgets.
    if (name.startsWith(u"ui_") && name.endsWith(u".h"))
        return true;
    // Only a bare name is looked up. The set holds file names as they stand in the Qt folder, so
    // both "QLabel" and "qwidget.h" are found, and case matters.
    return !written.contains(u'/') && widgetsHeaders.contains(written);
}

// The path in the tree an include names: the root is the one include folder,
// a bare name is a neighbour, and ./ or ../ run from the including file.
QString resolved(const QString &file, const QString &written)
{
    // path() works on the text alone and gives "." for a file with no folder, which the next step
    // must not put before the name.
    const QString folder = QFileInfo(file).path();
    // A system header such as QString also lands in the including file's folder. That does no harm
    // to the floor check, since no folder is listed as above itself.
    if (!written.contains(u'/'))
        return folder == u"." ? written : folder + u'/' + written;
    // From "find/FindBar.cpp", "../app/AppDelegate.h" becomes "find/../app/AppDelegate.h" and is
    // cleaned to "app/AppDelegate.h", so a relative path cannot slip past the rules.
    if (written.startsWith(u"./") || written.startsWith(u"../"))
        return QDir::cleanPath(folder + u'/' + written);
    return written;
}

// Why an include runs upward, or an empty string when it runs down.
QString upwardReason(const QString &file, const QString &written, const QSet<QString> &widgetsHeaders)
{
    const QString from = folderOf(file);
    const QString target = resolved(file, written);
    const QString to = folderOf(target);

    // Asked before the floors, so a gopher file that includes the delegate gets this message and
    // not "gopher/ sits below app/". It also covers folders with no row in the table below.
    if (target == u"app/AppDelegate.h" && from != u"app")
        return QStringLiteral("only app/ may include app/AppDelegate.h");

    // Each row names all floors above its key, not just the next one, because a lookup does not
    // follow the chain. A new floor therefore has to be added to the row of every floor beneath
    // it.
    static const QHash<QString, QStringList> above = {
        {"base", {"gopher", "view", "page", "window", "app"}},
        {"gopher", {"view", "page", "window", "app"}},
        {"view", {"page", "window", "app"}},
        {"page", {"window", "app"}},
        {"window", {"app"}},
    };
    // A folder without a row, such as app or find, gets an empty list from value() and passes
    // here. Names are compared whole, so "viewer" is not taken for "view".
    if (above.value(from).contains(to))
        return QStringLiteral("%1/ sits below %2/").arg(from, to);
    if ((from == u"gopher" || from == u"base") && isQtWidgets(written, widgetsHeaders))
        return QStringLiteral("%1/ uses no Qt Widgets").arg(from);
    return {};
}

// Allow-list entries must be spelled exactly like this. The include stays as written, so
// "../page/Page.h" and "page/Page.h" are two different entries even when they reach the same
// header.
QString key(const QString &file, const QString &written)
{
    return file + QStringLiteral(" -> ") + written;
}

// Checks the tree's upward includes against the allow-list: each one not on
// it fails, and so does each entry that no longer matches an upward include.
QStringList failures(const QList<Include> &includes, const QStringList &allowed,
                     const QSet<QString> &widgetsHeaders)
{
    QStringList messages;
    // A set, so an include that stands twice in one file still uses up a single entry.
    QSet<QString> stillThere;
    for (const Include &include : includes) {
        const QString reason = upwardReason(include.file, include.written, widgetsHeaders);
        // Downward includes leave the loop here and never reach stillThere, so an entry that names
        // one is reported below as no longer there.
        if (reason.isEmpty())
            continue;
        const QString entry = key(include.file, include.written);
        if (allowed.contains(entry))
            stillThere.insert(entry);
        else
            messages << QStringLiteral("%1 includes \"%2\": %3").arg(include.file, include.written, reason);
    }
    // Stale entries follow the include messages, in the order of the allow-list. plantedTree
    // depends on that order.
    for (const QString &entry : allowed) {
        if (!stillThere.contains(entry))
            messages << QStringLiteral("allow-listed \"%1\" is no longer there: strike it off the list").arg(entry);
    }
    return messages;
}

// Upward includes the tree still has. Strike an entry off when its include goes;
// never add one.
const QStringList allowedUpward = {
};

} // namespace

// Qt Test runs initTestCase before the other slots and skips them if it fails, so no test works
// with an unchecked header set.
class IncludesTest : public QObject {
    Q_OBJECT
private:
    // Filled once and only read afterwards.
    QSet<QString> widgetsHeaders;

private slots:
    void initTestCase()
    {
        widgetsHeaders = qtWidgetsHeaders();
        // Without the list the Widgets rule would pass everything unseen.
        QVERIFY2(widgetsHeaders.contains("QWidget") && widgetsHeaders.contains("QLabel"),
                 qPrintable("no Qt Widgets headers under " + QLibraryInfo::path(QLibraryInfo::HeadersPath)));
        // QAction shows that the names shared with Qt GUI were taken out. Were it still in the
        // set, the "gopher action" row would fail.
        QVERIFY(!widgetsHeaders.contains("QAction"));
    }

    // The column names and types must match the QFETCH calls in classification(). An empty reason
    // means the include is allowed.
    void classification_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("reason");

        const QString delegateReason = "only app/ may include app/AppDelegate.h";
        QTest::newRow("app includes its delegate") << "app/Navigation.cpp" << "app/AppDelegate.h" << "";
        // The bare name resolves to "app/AppDelegate.h", and passes because the including file is
        // in app.
        QTest::newRow("app neighbour") << "app/Navigation.cpp" << "AppDelegate.h" << "";
        QTest::newRow("component includes delegate") << "find/FindBar.cpp" << "app/AppDelegate.h" << delegateReason;
        QTest::newRow("component reaches back") << "find/FindBar.cpp" << "../app/AppDelegate.h" << delegateReason;
        QTest::newRow("window includes delegate") << "window/Menus.cpp" << "app/AppDelegate.h" << delegateReason;
        // Components are barred from the delegate only. "find" has no row among the floors, so
        // other app headers pass.
        QTest::newRow("component includes other app header") << "find/FindBar.cpp" << "app/Components.h" << "";
        QTest::newRow("component includes view") << "find/FindBar.cpp" << "view/PageView.h" << "";

        QTest::newRow("gopher includes view") << "gopher/Transfer.cpp" << "view/PageBuilder.h" << "gopher/ sits below view/";
        QTest::newRow("gopher includes page") << "gopher/Transfer.cpp" << "page/Page.h" << "gopher/ sits below page/";
        QTest::newRow("gopher includes window") << "gopher/Transfer.cpp" << "window/Menus.h" << "gopher/ sits below window/";
        QTest::newRow("gopher includes app") << "gopher/GopherAddress.cpp" << "app/Components.h" << "gopher/ sits below app/";
        QTest::newRow("gopher includes delegate") << "gopher/Transfer.cpp" << "app/AppDelegate.h" << delegateReason;
        QTest::newRow("gopher includes gopher") << "gopher/Transfer.cpp" << "gopher/GopherAddress.h" << "";
        QTest::newRow("gopher includes base") << "gopher/GopherAddress.cpp" << "base/TextRules.h" << "";
        QTest::newRow("gopher includes a widget") << "gopher/Transfer.cpp" << "QLabel" << "gopher/ uses no Qt Widgets";
        QTest::newRow("gopher lower-case widget") << "gopher/Transfer.cpp" << "qwidget.h" << "gopher/ uses no Qt Widgets";
        QTest::newRow("gopher module path") << "gopher/Transfer.cpp" << "QtWidgets/QPushButton" << "gopher/ uses no Qt Widgets";
        QTest::newRow("gopher whole module") << "gopher/Transfer.cpp" << "QtWidgets" << "gopher/ uses no Qt Widgets";
        QTest::newRow("gopher form") << "gopher/Transfer.cpp" << "ui_MainWindow.h" << "gopher/ uses no Qt Widgets";
        QTest::newRow("gopher text document") << "gopher/ShownText.cpp" << "QTextDocument" << "";
        QTest::newRow("gopher action") << "gopher/Transfer.cpp" << "QAction" << "";
        QTest::newRow("gopher network") << "gopher/Transfer.cpp" << "QTcpSocket" << "";
        // A path with a slash is taken as running from the root, and "netinet" is no floor.
        QTest::newRow("gopher system") << "gopher/ConnectionReset.cpp" << "netinet/tcp.h" << "";
        QTest::newRow("base includes gopher") << "base/Settings.cpp" << "gopher/GopherAddress.h" << "base/ sits below gopher/";
        QTest::newRow("base includes a widget") << "base/Fonts.cpp" << "QApplication" << "base/ uses no Qt Widgets";
        QTest::newRow("base includes base") << "base/Settings.cpp" << "base/KeepAside.h" << "";

        QTest::newRow("view includes page") << "view/PageView.cpp" << "page/Page.h" << "view/ sits below page/";
        QTest::newRow("view reaches up") << "view/PageView.cpp" << "../page/Page.h" << "view/ sits below page/";
        QTest::newRow("view includes window") << "view/PageView.cpp" << "window/Menus.h" << "view/ sits below window/";
        QTest::newRow("view includes app") << "view/PageView.cpp" << "app/Components.h" << "view/ sits below app/";
        QTest::newRow("view includes widgets") << "view/PageView.cpp" << "QTextBrowser" << "";
        QTest::newRow("view includes gopher") << "view/PageView.cpp" << "gopher/GopherItem.h" << "";
        QTest::newRow("page includes window") << "page/Page.cpp" << "window/Menus.h" << "page/ sits below window/";
        QTest::newRow("page includes app") << "page/Page.cpp" << "app/Components.h" << "page/ sits below app/";
        QTest::newRow("page includes view") << "page/Page.cpp" << "view/PageView.h" << "";
        QTest::newRow("window includes page") << "window/Menus.cpp" << "page/Page.h" << "";
        QTest::newRow("window includes app") << "window/Menus.cpp" << "app/Components.h" << "window/ sits below app/";
        QTest::newRow("window reaches up") << "window/PageTabs.cpp" << "../app/Session.h" << "window/ sits below app/";
        QTest::newRow("window includes view") << "window/PageTabs.cpp" << "view/PageView.h" << "";
        QTest::newRow("window includes gopher") << "window/PageTabs.cpp" << "gopher/GopherAddress.h" << "";
        QTest::newRow("window includes widgets") << "window/PageTabs.cpp" << "QTabBar" << "";
        QTest::newRow("app includes window") << "app/Session.cpp" << "window/PageTabs.h" << "";
        QTest::newRow("a folder named like a floor") << "viewer/Thing.cpp" << "page/Page.h" << "";
    }
    void classification()
    {
        QFETCH(QString, file);
        QFETCH(QString, written);
        QFETCH(QString, reason);
        // upwardReason returns a null string for an allowed include, which compares equal to the
        // empty one in the row.
        QCOMPARE(upwardReason(file, written, widgetsHeaders), reason);
    }

    // A small tree with planted arrows: what is read, what is skipped, and
    // how the allow-list is held to what is there.
    void plantedTree()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // QVERIFY returns from the lambda only, so after a failed plant the test runs on, already
        // marked as failed. The file is closed when the lambda ends, so its text is on disk before
        // readIncludes opens it.
        const auto plant = [&](const QString &file, const QByteArray &text) {
            QVERIFY(QDir(root.path()).mkpath(QFileInfo(file).path()));
            QFile out(root.filePath(file));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(text);
        };
        // Spaces after the #, a tab before the name and a trailing comment must all be read. The
        // commented-out delegate include must not be.
        plant("gopher/Planted.cpp", "#include \"gopher/Planted.h\"\n"
                                    "#  include <QtWidgets/QLabel>\n"
                                    "// #include \"app/AppDelegate.h\"\n"
                                    "#include\t\"view/PageView.h\" // for the page\n");
        plant("gopher/Planted.h", "#pragma once\n#include <QString>\n");
        plant("history/Deep/Nested.h", "#include \"app/AppDelegate.h\"\n");
        plant("view/Reach.cpp", "#include \"../page/Page.h\"\n#include \"PageView.h\"\n");
        plant("app/Fine.cpp", "#include \"AppDelegate.h\"\n#include \"app/AppDelegate.h\"\n");
        plant("app/Settings.cpp.in", "#include \"view/PageView.h\"\n");
        // This file and the next two lie in tooling folders, and Notes.txt matches no name filter,
        // so none of the four shows up in the list read.
        plant("tests/app/tst_x.cpp", "#include \"app/AppDelegate.h\"\n");
        plant("fuzz/fuzz_x.cpp", "#include \"app/AppDelegate.h\"\n");
        plant("build-asan/moc_x.cpp", "#include \"app/AppDelegate.h\"\n");
        plant("history/Notes.txt", "#include \"app/AppDelegate.h\"\n");

        const QList<Include> includes = readIncludes(root.path());
        QStringList read;
        for (const Include &include : includes)
            read << key(include.file, include.written);
        QCOMPARE(read, QStringList({
                           "app/Fine.cpp -> AppDelegate.h",
                           "app/Fine.cpp -> app/AppDelegate.h",
                           "app/Settings.cpp.in -> view/PageView.h",
                           "gopher/Planted.cpp -> gopher/Planted.h",
                           "gopher/Planted.cpp -> QtWidgets/QLabel",
                           "gopher/Planted.cpp -> view/PageView.h",
                           "gopher/Planted.h -> QString",
                           "history/Deep/Nested.h -> app/AppDelegate.h",
                           "view/Reach.cpp -> ../page/Page.h",
                           "view/Reach.cpp -> PageView.h",
                       }));

        // With nothing allowed, all four upward includes are reported. Those of the app files run
        // down or stay in app, so they give no message.
        QCOMPARE(failures(includes, {}, widgetsHeaders),
                 QStringList({
                     "gopher/Planted.cpp includes \"QtWidgets/QLabel\": gopher/ uses no Qt Widgets",
                     "gopher/Planted.cpp includes \"view/PageView.h\": gopher/ sits below view/",
                     "history/Deep/Nested.h includes \"app/AppDelegate.h\": only app/ may include app/AppDelegate.h",
                     "view/Reach.cpp includes \"../page/Page.h\": view/ sits below page/",
                 }));

        // The first three entries match upward includes. The fourth is spelled "QLabel" where the
        // file has "QtWidgets/QLabel", and the fifth names an allowed include, so both count as
        // stale.
        const QStringList allowed = {"gopher/Planted.cpp -> view/PageView.h",
                                     "history/Deep/Nested.h -> app/AppDelegate.h",
                                     "view/Reach.cpp -> ../page/Page.h",
                                     "gopher/Planted.cpp -> QLabel",
                                     "app/Fine.cpp -> app/AppDelegate.h"};
        // The misspelled entry costs two messages: its include is still unlisted, and the entry
        // itself matches nothing.
        QCOMPARE(failures(includes, allowed, widgetsHeaders),
                 QStringList({
                     "gopher/Planted.cpp includes \"QtWidgets/QLabel\": gopher/ uses no Qt Widgets",
                     "allow-listed \"gopher/Planted.cpp -> QLabel\" is no longer there: strike it off the list",
                     "allow-listed \"app/Fine.cpp -> app/AppDelegate.h\" is no longer there: strike it off the list",
                 }));
    }

    void treeRunsDown()
    {
        // The macro has to expand to a string literal, because QStringLiteral builds its string at
        // compile time.
        const QList<Include> includes = readIncludes(QStringLiteral(QUILLMERE_SOURCE_DIR));
        // A wrong root would read nothing and pass.
        QVERIFY(includes.size() > 100);
        const QStringList messages = failures(includes, allowedUpward, widgetsHeaders);
        // Each finding is printed by itself, since the check below reports only how many there
        // are. noquote() keeps the quotes inside the messages from being escaped.
        for (const QString &message : messages)
            qWarning().noquote() << message;
        QVERIFY2(messages.isEmpty(), qPrintable(QStringLiteral("%1 include(s) against the floors, listed above")
                                                    .arg(messages.size())));
    }
};

// No application object is created. The tests work on files and strings and show no widget.
QTEST_APPLESS_MAIN(IncludesTest)
#include "tst_includes.moc"
