#include "page/Page.h"
#include "settings/HomeSetting.h"
#include "support/TestFiles.h"
#include "support/ToolsSession.h"
#include "window/BrowserWindow.h"
#include "zoom/PageZoom.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>

#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestFiles;
using namespace ToolsSession;

namespace {

constexpr char StartUpVariable[] = "QUILLMERE_SETTINGS_START_UP";

const QByteArray SoundSettings = "[home]\naddress=gopher://mine.example/start\n\n[view]\nzoomPercent=125\n";

// Puts a file with the bytes, a named pipe or a folder at the path.
bool makeAt(const QString &path, const QString &what, const QByteArray &bytes)
{
    if (what == u"file")
        return writeFile(path, bytes);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    if (what == u"pipe")
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    return QDir().mkpath(path) && writeFile(path + QStringLiteral("/inside"), "kept");
}

// "file", "pipe", "folder" or "missing", without opening anything.
QString kindOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("missing");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("pipe");
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("folder");
    return S_ISREG(st.st_mode) ? QStringLiteral("file") : QStringLiteral("other");
}

// While it lives, nothing in the folder can be renamed: the folder is
// immutable (as root) or read-only (as anyone else).
struct Unmovable {
    QByteArray folder;
    bool immutable = false;
    bool holds = false;

    explicit Unmovable(const QString &path) : folder(QFile::encodeName(path))
    {
        if (::geteuid() != 0) {
            holds = ::chmod(folder.constData(), 0555) == 0;
            return;
        }
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            immutable = holds = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0)
            ::close(fd);
    }
    ~Unmovable()
    {
        if (!immutable) {
            ::chmod(folder.constData(), 0755);
            return;
        }
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    }
    Unmovable(const Unmovable &) = delete;
    Unmovable &operator=(const Unmovable &) = delete;
};

} // namespace

// The home address the user sets holds for Home and for the next start,
// until it is reset to the built-in one.
class HomeSettingTest : public QObject {
    Q_OBJECT
private slots:
    void init() { resetSettings(); }

    void survivesARestart()
    {
        TestGopherServer server;
        server.setReply("", "iRoot\tfake\t(NULL)\t0\r\n");
        server.setReply("/mine", "iMy home\tfake\t(NULL)\t0\r\n");
        const QString mine = server.address(QStringLiteral("/mine"));
        {
            Session s(server);
            AppDelegate &d = s.d;
            QVERIFY(!d.homeSetting->setHomeAction->isEnabled()); // nothing shown yet
            QVERIFY(!d.homeSetting->resetHomeAction->isEnabled());
            QVERIFY(waitIdle(d));
            go(d, mine);
            QVERIFY(waitIdle(d));
            d.homeSetting->setHomeAction->trigger();
            QCOMPARE(d.homeAddress, mine);
            QVERIFY(d.homeSetting->resetHomeAction->isEnabled());

            // Home goes there now, in this run.
            go(d, server.address());
            QVERIFY(waitIdle(d));
            d.homeClicked();
            QCOMPARE(d.addressBar->text(), mine);
            QVERIFY(waitIdle(d));
            QCOMPARE(server.requests.last(), QByteArray("/mine\r\n"));
        }

        // The next run starts there, before anything else is said to it.
        AppDelegate d;
        QCOMPARE(d.homeAddress, mine);
        d.window->show();
        d.applicationDidFinishLaunching();
        QCOMPARE(d.addressBar->text(), mine);
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), QByteArray("/mine\r\n"));
        QCOMPARE(d.contentView()->toPlainText(), QStringLiteral("  My home\n"));

        // Reset: the built-in home again, now and at the next start.
        d.homeSetting->resetHomeAction->trigger();
        QCOMPARE(d.homeAddress, QStringLiteral(QUILLMERE_HOME_ADDRESS));
        QVERIFY(!d.homeSetting->resetHomeAction->isEnabled());
        QVERIFY(HomeSetting::storedHome().isEmpty());
        AppDelegate next;
        QCOMPARE(next.homeAddress, QStringLiteral(QUILLMERE_HOME_ADDRESS));
    }

    void onlyAShownPageBecomesHome()
    {
        TestGopherServer server;
        server.setReply("", "iRoot\tfake\t(NULL)\t0\r\n");
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        QVERIFY(d.homeSetting->setHomeAction->isEnabled());
        // A failed load is not a page: the last shown one stays current.
        go(d, QStringLiteral("gopher://127.0.0.1:0/x"));
        QVERIFY(waitIdle(d));
        d.homeSetting->setCurrentPageAsHome();
        QCOMPARE(HomeSetting::storedHome(), server.address());

        // Nor is a search result: its address alone would not run the search.
        d.textViewClickedOnLink(d.contentView(), QStringLiteral("gophersearch://127.0.0.1||%1||/find").arg(server.port()), 0);
        d.SearchTermField->setText(QStringLiteral("words"));
        d.SendSearchButton->click();
        QVERIFY(waitIdle(d));
        QVERIFY(d.statusLabel->text().startsWith(QStringLiteral("Connected!")));
        QVERIFY(!d.homeSetting->setHomeAction->isEnabled());
    }

    // Set Current Page as Home keeps the window's current page, whatever
    // pages in the background show; every window has the actions for the
    // one home, and Reset Home in any goes back to the built-in address.
    void currentPageOfEveryWindow()
    {
        TestGopherServer server;
        server.setDefaultReply("iPage\tfake\t(NULL)\t0\r\n");
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        Page *first = d.page();
        Page *second = d.mainWindow->newPage();
        QVERIFY(second->open(server.address(QStringLiteral("/b")), std::nullopt,
                             {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(QTest::qWaitFor([&] { return second->pageOnShow(); }, TransferWaitMs));
        d.homeSetting->setHomeAction->trigger();
        QCOMPARE(HomeSetting::storedHome(), server.address());
        d.mainWindow->showPage(second);
        d.homeSetting->setHomeAction->trigger();
        QCOMPARE(HomeSetting::storedHome(), server.address(QStringLiteral("/b")));
        d.mainWindow->showPage(d.mainWindow->newPage());
        QVERIFY(!d.homeSetting->setHomeAction->isEnabled());
        d.mainWindow->showPage(first);
        QVERIFY(d.homeSetting->setHomeAction->isEnabled());

        BrowserWindow *other = d.browser->newWindow();
        QAction *otherReset = other->findChild<QAction *>(QStringLiteral("actionResetHome"));
        QVERIFY(otherReset && otherReset != d.homeSetting->resetHomeAction);
        QVERIFY(otherReset->isEnabled());
        QVERIFY(!other->findChild<QAction *>(QStringLiteral("actionSetHome"))->isEnabled());
        otherReset->trigger();
        QCOMPARE(d.homeAddress, QStringLiteral(QUILLMERE_HOME_ADDRESS));
        QVERIFY(HomeSetting::storedHome().isEmpty());
        QVERIFY(!otherReset->isEnabled());
        QVERIFY(!d.homeSetting->resetHomeAction->isEnabled());
        // A home set in the first window is the other's to reset.
        d.homeSetting->setHomeAction->trigger();
        QCOMPARE(d.homeAddress, server.address());
        QVERIFY(otherReset->isEnabled());
    }

    // A settings file that cannot serve is kept aside, never overwritten by
    // the next change; a sound one is left as it is. What is not a file at
    // all is moved aside without being opened.
    void unusableFileKeptAside_data()
    {
        QTest::addColumn<QString>("what"); // "file" holding the bytes, "pipe" or "folder"
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("sound") << "file" << SoundSettings << false;
        static constexpr char Junk[] = "\x00\x01[home]\naddress=x\n\xff";
        QTest::newRow("binary junk") << "file" << QByteArray(Junk, sizeof Junk - 1) << true;
        QByteArray huge = SoundSettings;
        while (huge.size() <= Settings::MaxFileSize)
            huge += "[padding]\nkey=" + QByteArray(1000, 'x') + "\n";
        QTest::newRow("far too large") << "file" << huge << true;
        QTest::newRow("empty") << "file" << QByteArray() << false;
        QTest::newRow("a pipe") << "pipe" << QByteArray() << true;
        QTest::newRow("a folder") << "folder" << QByteArray() << true;
    }
    void unusableFileKeptAside()
    {
        QFETCH(QString, what);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, damaged);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Quillmere/Quillmere.conf"));
        QVERIFY(writeFile(path + QStringLiteral(".damaged"), "earlier"));
        QVERIFY(makeAt(path, what, bytes));

        const Settings::Check check = Settings::checkFile(path);
        QCOMPARE(check.damaged, damaged);
        if (!damaged) {
            QVERIFY(check.message.isEmpty());
            QCOMPARE(readFile(path), bytes);
            return;
        }
        // The earlier one kept aside stays too.
        QVERIFY2(check.message.contains(path + QStringLiteral(".damaged-2")), qPrintable(check.message));
        QCOMPARE(kindOf(path + QStringLiteral(".damaged-2")), what);
        if (what == u"file")
            QCOMPARE(readFile(path + QStringLiteral(".damaged-2")), bytes);
        QCOMPARE(readFile(path + QStringLiteral(".damaged")), QByteArray("earlier"));
        QVERIFY(!QFileInfo::exists(path));
    }

    // The program starting on a damaged file, or on a pipe where it keeps a
    // file, says so (where the file has a message) and starts; what it
    // writes next (a zoom change, a visit) goes into a new file. A pipe that
    // cannot be moved aside is left alone, never opened.
    void startUpOnADamagedFile_data()
    {
        QTest::addColumn<QString>("file"); // below the test's folder
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("movable");
        QTest::addColumn<QString>("said"); // %1: the file's path
        const QString conf = QStringLiteral("config/Quillmere/Quillmere.conf");
        const QString bookmarks = QStringLiteral("data/Quillmere/bookmarks.xbel");
        const QString history = QStringLiteral("data/Quillmere/history.history");
        const QString settingsAside = QStringLiteral("The settings file could not be used (%2). It has been kept as "
                                                     "%1.damaged, and the settings start afresh.");
        QTest::newRow("settings: binary junk") << conf << "file" << true
                                               << settingsAside.arg(QStringLiteral("%1"), QStringLiteral("it is not a text file"));
        QTest::newRow("settings: a pipe") << conf << "pipe" << true
                                          << settingsAside.arg(QStringLiteral("%1"), QStringLiteral("it is not a regular file"));
        QTest::newRow("settings: a pipe that cannot be moved")
            << conf << "pipe" << false
            << "The settings file %1 cannot be used (it is not a regular file) and cannot be moved aside; "
               "settings may not be kept.";
        QTest::newRow("bookmarks: a pipe") << bookmarks << "pipe" << true
                                           << "The bookmarks file was damaged (it is not a regular file). It has been "
                                              "kept as %1.damaged, and a new bookmarks file has been started.";
        QTest::newRow("history: a pipe") << history << "pipe" << true << "";
        QTest::newRow("history: a pipe that cannot be moved") << history << "pipe" << false << "";
    }
    void startUpOnADamagedFile()
    {
        QFETCH(QString, file);
        QFETCH(QString, what);
        QFETCH(bool, movable);
        QFETCH(QString, said);
        QTemporaryDir dir;
        const QString path = dir.filePath(file);
        static constexpr char Junk[] = "\x00garbage\x00home=gopher://lost.example/\n";
        const QByteArray junk(Junk, sizeof Junk - 1);
        QVERIFY(makeAt(path, what, junk));
        std::optional<Unmovable> fixed;
        if (!movable) {
            fixed.emplace(QFileInfo(path).absolutePath());
            if (!fixed->holds)
                QSKIP("cannot make a folder whose entries stay put");
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(StartUpVariable), QStringLiteral("1"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY2(child.waitForFinished(60000), "start-up did not end");
        const QString shown = QString::fromUtf8(child.readAllStandardOutput());
        QCOMPARE(child.exitCode(), 0);
        if (said.isEmpty())
            QCOMPARE(shown, QString());
        else
            QVERIFY2(shown.contains(said.arg(path)), qPrintable(shown));
        if (!movable) {
            QCOMPARE(kindOf(path), what);
            return;
        }
        QCOMPARE(kindOf(path + QStringLiteral(".damaged")), what);
        if (what == u"file")
            QCOMPARE(readFile(path + QStringLiteral(".damaged")), junk);
        if (file.endsWith(QLatin1String(".conf")))
            QCOMPARE(QSettings(path, QSettings::IniFormat).value(QStringLiteral("view/zoomPercent")).toInt(), 110);
        if (file.endsWith(QLatin1String(".history")))
            QVERIFY2(readFile(path).contains("/visited"), readFile(path).constData());
    }

    // The home address kept in the settings is one the program wrote: it is
    // read as written, at start-up and by Home, even where it looks like a
    // standard URL.
    void storedHomeReadAsWritten_data()
    {
        // What follows "gopher://127.0.0.1:PORT".
        QTest::addColumn<QString>("home");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("bar");
        QTest::newRow("directory URL look-alike") << "/1/phlog" << QByteArray("/1/phlog\r\n") << "/1/phlog";
        QTest::newRow("search URL look-alike") << "/7/find%09cats" << QByteArray("/7/find%09cats\r\n")
                                               << "/7/find%09cats";
        QTest::newRow("type only look-alike") << "/0/0" << QByteArray("/0/0\r\n") << "/0/0";
        QTest::newRow("older raw form") << ":raw//0" << QByteArray("/0\r\n") << "/0";
        QTest::newRow("Quillmere's form") << "/phlog" << QByteArray("/phlog\r\n") << "/phlog";
    }
    void storedHomeReadAsWritten()
    {
        QFETCH(QString, home);
        QFETCH(QByteArray, request);
        QFETCH(QString, bar);
        TestGopherServer server;
        server.setDefaultReply("iHome\tfake\t(NULL)\t0\r\n");
        server.setReply("/elsewhere", "iElsewhere\tfake\t(NULL)\t0\r\n");
        Settings::open()->setValue(QStringLiteral("home/address"), server.address(home));
        AppDelegate d;
        d.window->show();
        d.applicationDidFinishLaunching();
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), request);
        QCOMPARE(d.addressBar->text(), server.address(bar));
        go(d, server.address(QStringLiteral("/elsewhere")));
        QVERIFY(waitIdle(d));
        d.homeClicked();
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), request);
        QCOMPARE(d.addressBar->text(), server.address(bar));
    }
};

// The program's start-up for startUpOnADamagedFile: visits a page, prints
// the messages it shows, then zooms in once.
int startUpChild(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TestGopherServer server;
    server.setDefaultReply("iA page\tfake\t(NULL)\t0\r\n");
    AppDelegate d;
    d.homeAddress = server.address();
    d.window->show();
    d.applicationDidFinishLaunching();
    if (!waitIdle(d))
        return 1;
    // The first page is not recorded; this one is.
    go(d, server.address(QStringLiteral("/visited")));
    if (!waitIdle(d))
        return 1;
    for (const QMessageBox *box : d.window->findChildren<QMessageBox *>()) {
        if (box->isVisible())
            std::fputs((box->text() + u'\n').toUtf8().constData(), stdout);
    }
    d.pageZoom->zoomInAction->trigger();
    return 0;
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet(StartUpVariable))
        return startUpChild(argc, argv);
    QApplication app(argc, argv);
    HomeSettingTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_homesetting.moc"
