#include "settings/HomeSetting.h"
#include "support/TestFiles.h"
#include "support/ToolsSession.h"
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

using namespace TestFiles;
using namespace ToolsSession;

namespace {

constexpr char StartUpVariable[] = "QUILLMERE_SETTINGS_START_UP";

const QByteArray SoundSettings = "[home]\naddress=gopher://mine.example/start\n\n[view]\nzoomPercent=125\n";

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
        QCOMPARE(d.contentView->toPlainText(), QStringLiteral("  My home\n"));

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
        d.textViewClickedOnLink(d.contentView, QStringLiteral("gophersearch://127.0.0.1||%1||/find").arg(server.port()), 0);
        d.SearchTermField->setText(QStringLiteral("words"));
        d.SendSearchButton->click();
        QVERIFY(waitIdle(d));
        QVERIFY(d.statusLabel->text().startsWith(QStringLiteral("Connected!")));
        QVERIFY(!d.homeSetting->setHomeAction->isEnabled());
    }

    // A settings file that cannot serve is kept aside, never overwritten by
    // the next change; a sound one is left as it is.
    void unusableFileKeptAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("sound") << SoundSettings << false;
        static constexpr char Junk[] = "\x00\x01[home]\naddress=x\n\xff";
        QTest::newRow("binary junk") << QByteArray(Junk, sizeof Junk - 1) << true;
        QByteArray huge = SoundSettings;
        while (huge.size() <= Settings::MaxFileSize)
            huge += "[padding]\nkey=" + QByteArray(1000, 'x') + "\n";
        QTest::newRow("far too large") << huge << true;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void unusableFileKeptAside()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, damaged);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Quillmere/Quillmere.conf"));
        QVERIFY(writeFile(path, bytes));
        QVERIFY(writeFile(path + QStringLiteral(".damaged"), "earlier"));

        const Settings::Check check = Settings::checkFile(path);
        QCOMPARE(check.damaged, damaged);
        if (!damaged) {
            QVERIFY(check.message.isEmpty());
            QCOMPARE(readFile(path), bytes);
            return;
        }
        // The earlier one kept aside stays too.
        QVERIFY(check.message.contains(path + QStringLiteral(".damaged-2")));
        QCOMPARE(readFile(path + QStringLiteral(".damaged-2")), bytes);
        QCOMPARE(readFile(path + QStringLiteral(".damaged")), QByteArray("earlier"));
        QVERIFY(!QFile::exists(path));
    }

    // The program starting on a damaged file says so, and what it writes
    // next (a zoom change) goes into a new file.
    void startUpOnADamagedFile()
    {
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("config/Quillmere/Quillmere.conf"));
        static constexpr char Junk[] = "\x00garbage\x00home=gopher://lost.example/\n";
        const QByteArray junk(Junk, sizeof Junk - 1);
        QVERIFY(writeFile(conf, junk));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(StartUpVariable), QStringLiteral("1"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        const QString said = QString::fromUtf8(child.readAllStandardOutput());
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(said.contains(conf + QStringLiteral(".damaged")), qPrintable(said));
        QCOMPARE(readFile(conf + QStringLiteral(".damaged")), junk);
        QCOMPARE(QSettings(conf, QSettings::IniFormat).value(QStringLiteral("view/zoomPercent")).toInt(), 110);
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

// The program's start-up for startUpOnADamagedFile: prints the settings
// message it shows, then zooms in once.
int startUpChild(int argc, char *argv[])
{
    QApplication app(argc, argv);
    AppDelegate d;
    d.window->show();
    auto *box = d.window->findChild<QMessageBox *>(QStringLiteral("settingsProblem"));
    if (!box || !box->isVisible())
        return 1;
    std::fputs(box->text().toUtf8().constData(), stdout);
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
