#include "gopher/Connector.h"
#include "gopher/TrustStore.h"
#include "page/Page.h"
#include "support/TestCertificates.h"
#include "support/TlsGopherServer.h"
#include "support/ToolsSession.h"
#include "window/BrowserWindow.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <cerrno>

using namespace ToolsSession;

namespace {

QLabel *padlock(const AppDelegate &d)
{
    return d.window->findChild<QLabel *>(QStringLiteral("secureImage"));
}

QMessageBox *question(const AppDelegate &d)
{
    for (QMessageBox *box : d.window->findChildren<QMessageBox *>(QStringLiteral("certificateChange"))) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

// What the window shows of pages over TLS: the padlock, and the question
// asked when a server's certificate has changed.
class TlsPageTest : public QObject {
    Q_OBJECT

    TestCertificates certificates;
    TestCertificates::Pair identity;
    TestCertificates::Pair replacement;
    std::shared_ptr<Gopher::TrustStore> store;

private slots:
    void initTestCase()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        identity = certificates.selfSigned(QStringLiteral("hole"));
        replacement = certificates.selfSigned(QStringLiteral("replacement"));
        QVERIFY(identity.valid() && replacement.valid());
        store = Gopher::Connector::userTrustStore();
    }
    void init()
    {
        resetSettings();
        // Certificates are new each run: nothing kept from an earlier one.
        QFile::remove(store->path());
    }

    // The padlock, named for screen readers, shows while a page that came
    // over TLS is on show, with its certificate's fingerprint; a plain page,
    // a load under way and a failed load have none.
    void padlockFollowsThePage()
    {
        TestGopherServer plain;
        plain.setReply("/never", "", TestGopherServer::Ending::KeepOpen);
        TlsGopherServer hole(identity);
        Session s(plain);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        QLabel *lock = padlock(d);
        QVERIFY(lock);
        QCOMPARE(lock->accessibleName(), QStringLiteral("Secure connection"));
        QVERIFY(!lock->isVisible());

        go(d, hole.address(QStringLiteral("/")));
        QVERIFY(waitIdle(d));
        QVERIFY2(d.statusLabel->text().startsWith(u"Connected!"), qPrintable(d.statusLabel->text()));
        QVERIFY(lock->isVisible());
        const QString shown = Gopher::TrustStore::shownFingerprint(Gopher::TrustStore::fingerprint(identity.certificate));
        QVERIFY2(lock->toolTip().contains(shown), qPrintable(lock->toolTip()));

        goStored(d, plain.address(QStringLiteral("/")));
        QVERIFY(waitIdle(d));
        QVERIFY(!lock->isVisible());
        QVERIFY(lock->toolTip().isEmpty());

        d.backClicked();
        QVERIFY(waitIdle(d));
        QVERIFY(lock->isVisible());
        // A load started leaves no padlock over the page it clears.
        d.transferTimeoutMs = 300;
        goStored(d, plain.address(QStringLiteral("/never")));
        QTRY_VERIFY(!lock->isVisible());
        QVERIFY(waitIdle(d));
        QVERIFY(!lock->isVisible());

        // A refused certificate shows none either.
        QVERIFY(store->trust(QStringLiteral("127.0.0.1"), hole.port(), QByteArray(64, 'a')));
        go(d, hole.address(QStringLiteral("/")));
        QVERIFY(waitIdle(d));
        QVERIFY(!lock->isVisible());
    }

    // A changed certificate: the load is refused before anything is sent and
    // both fingerprints are shown; nothing is trusted until the user says so,
    // and then the page loads.
    void changedCertificateTrustedDeliberately()
    {
        TestGopherServer plain;
        TlsGopherServer hole(identity);
        const QString host = QStringLiteral("127.0.0.1");
        Session s(plain);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        go(d, hole.address(QStringLiteral("/")));
        QVERIFY(waitIdle(d));
        QCOMPARE(hole.requests, QList<QByteArray>{"/\r\n"});
        const QByteArray first = Gopher::TrustStore::fingerprint(identity.certificate);
        QCOMPARE(store->kept(host, hole.port()), std::optional(first));
        QVERIFY(!question(d));

        // The server shows another certificate.
        hole.setIdentity(replacement);
        const QByteArray second = Gopher::TrustStore::fingerprint(replacement.certificate);
        goStored(d, hole.address(QStringLiteral("/again")));
        QVERIFY(waitIdle(d));
        QCOMPARE(d.statusLabel->text(), QStringLiteral("Failed... (error %1)").arg(EKEYREJECTED));
        QCOMPARE(hole.requests, QList<QByteArray>{"/\r\n"});
        QTRY_VERIFY(question(d));
        QMessageBox *box = question(d);
        const QString words = box->text() + u'\n' + box->informativeText();
        QVERIFY2(words.contains(Gopher::TrustStore::shownFingerprint(first)), qPrintable(words));
        QVERIFY2(words.contains(Gopher::TrustStore::shownFingerprint(second)), qPrintable(words));
        QCOMPARE(store->kept(host, hole.port()), std::optional(first));
        // Enter does not trust it.
        QVERIFY(box->defaultButton() != box->findChild<QPushButton *>(QStringLiteral("trustNewCertificate")));

        // Declined: still the old one, still refused.
        box->button(QMessageBox::Cancel)->click();
        QTRY_VERIFY(!question(d));
        QCOMPARE(store->kept(host, hole.port()), std::optional(first));
        goStored(d, hole.address(QStringLiteral("/again")));
        QVERIFY(waitIdle(d));
        QCOMPARE(hole.requests, QList<QByteArray>{"/\r\n"});

        // Trusted: kept, and the page loads.
        QTRY_VERIFY(question(d));
        QPushButton *trust = question(d)->findChild<QPushButton *>(QStringLiteral("trustNewCertificate"));
        QVERIFY(trust);
        QCOMPARE(trust->text(), QStringLiteral("Trust the New Certificate"));
        trust->click();
        QCOMPARE(store->kept(host, hole.port()), std::optional(second));
        QTRY_COMPARE(hole.requests.size(), 2);
        QCOMPARE(hole.requests.last(), QByteArray("/again\r\n"));
        QVERIFY(waitIdle(d));
        QVERIFY2(d.statusLabel->text().startsWith(u"Connected!"), qPrintable(d.statusLabel->text()));
        QCOMPARE(d.addressBar->text(), hole.address(QStringLiteral("/again")));
        QVERIFY(padlock(d)->isVisible());
        // Pushed as the Go it was.
        QCOMPARE(d.history().last(), hole.address(QStringLiteral("/again")));
    }

    // A question left open goes when another load starts.
    void questionGoesWithAnotherLoad()
    {
        TestGopherServer plain;
        TlsGopherServer hole(identity);
        QVERIFY(store->trust(QStringLiteral("127.0.0.1"), hole.port(), QByteArray(64, 'a')));
        Session s(plain);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        go(d, hole.address(QStringLiteral("/")));
        QVERIFY(waitIdle(d));
        QTRY_VERIFY(question(d));
        goStored(d, plain.address(QStringLiteral("/")));
        QTRY_VERIFY(!question(d));
        QVERIFY(waitIdle(d));
        QCOMPARE(store->kept(QStringLiteral("127.0.0.1"), hole.port()), std::optional(QByteArray(64, 'a')));
        QVERIFY(hole.requests.isEmpty());
    }

    // The padlock and the question are the current page's: a page in the
    // background that loads over TLS, or is refused, changes nothing shown;
    // a switch shows its padlock, or asks its question then.
    void followTheCurrentPage()
    {
        TestGopherServer plain;
        plain.setDefaultReply("iPlain\tfake\t(NULL)\t0\r\n");
        TlsGopherServer hole(identity);
        TlsGopherServer changed(replacement);
        QVERIFY(store->trust(QStringLiteral("127.0.0.1"), changed.port(), QByteArray(64, 'a')));
        Session s(plain);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        Page *first = d.page();
        const Page::Opening link(Page::Reading::Stored, Page::Record::Push);
        Page *secure = d.mainWindow->newPage();
        QVERIFY(secure->open(hole.address(QStringLiteral("/")), std::nullopt, link));
        Page *refused = d.mainWindow->newPage();
        QVERIFY(refused->open(changed.address(QStringLiteral("/q")), std::nullopt, link));
        QVERIFY(QTest::qWaitFor([&] { return !secure->status().busy && !refused->status().busy; }, TransferWaitMs));
        QVERIFY(secure->secure());
        QVERIFY(!refused->refusedFingerprint().isEmpty());
        QTest::qWait(100);
        QVERIFY(!padlock(d)->isVisible());
        QVERIFY(!question(d));

        d.mainWindow->showPage(secure);
        QVERIFY(padlock(d)->isVisible());
        QVERIFY(!question(d));
        d.mainWindow->showPage(refused);
        QVERIFY(!padlock(d)->isVisible());
        QTRY_VERIFY(question(d));
        // Left unanswered for another page, it is asked again on the way back.
        d.mainWindow->showPage(first);
        QTRY_VERIFY(!question(d));
        d.mainWindow->showPage(refused);
        QTRY_VERIFY(question(d));
        question(d)->findChild<QPushButton *>(QStringLiteral("trustNewCertificate"))->click();
        QTRY_COMPARE(changed.requests.size(), 1);
        QVERIFY(QTest::qWaitFor([&] { return !refused->status().busy; }, TransferWaitMs));
        QVERIFY(padlock(d)->isVisible());
        QCOMPARE(first->loadAddress(), plain.address());
    }
};

QTEST_MAIN(TlsPageTest)
#include "tst_tlspage.moc"
