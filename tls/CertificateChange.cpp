#include "tls/CertificateChange.h"

#include "gopher/GopherAddress.h"
#include "gopher/TrustStore.h"
#include "page/Page.h"

#include <QMessageBox>
#include <QPushButton>

#include <cerrno>
#include <utility>

CertificateChange::CertificateChange(QWidget *window, std::shared_ptr<Gopher::TrustStore> store, QObject *parent)
    : QObject(parent), window(window), store(std::move(store))
{
}

void CertificateChange::follow(Page *page)
{
    for (const QMetaObject::Connection &change : followedChanges)
        disconnect(change);
    followedChanges.clear();
    // A question left unanswered is asked again when its page comes back.
    if (box && followed && followed != page)
        waiting.insert(followed, searchQuery);
    followed = page;
    dismiss();
    if (!page)
        return;
    followedChanges.append(
        connect(page, &Page::loadStarted, this, [this](const QString &, const std::optional<QString> &query) {
            searchQuery = query;
            // Another load: the question was about the one before.
            dismiss();
        }));
    followedChanges.append(connect(page, &Page::loadFailed, this, [this](long code) {
        if (code == EKEYREJECTED && followed && !followed->refusedFingerprint().isEmpty())
            ask();
    }));
    if (const auto refused = waiting.constFind(page); refused != waiting.cend()) {
        searchQuery = *refused;
        waiting.erase(refused);
        if (!page->refusedFingerprint().isEmpty())
            ask();
    }
}

void CertificateChange::watch(Page *page)
{
    connect(page, &Page::loadStarted, this, [this, page](const QString &, const std::optional<QString> &query) {
        waiting.remove(page);
        // Kept for a refusal to come: what Trust loads again.
        loadQueries.insert(page, query);
    });
    connect(page, &Page::loadFailed, this, [this, page](long code) {
        if (page != followed && code == EKEYREJECTED && !page->refusedFingerprint().isEmpty())
            waiting.insert(page, loadQueries.value(page));
    });
    connect(page, &QObject::destroyed, this, [this, page] {
        waiting.remove(page);
        loadQueries.remove(page);
    });
}

void CertificateChange::ask()
{
    address = followed->loadAddress();
    const Gopher::Address item = Gopher::parseAddress(address);
    host = item.host;
    port = quint16(item.port);
    fingerprint = followed->refusedFingerprint();
    const std::optional<QByteArray> before = store->kept(host, port);

    dismiss();
    box = new QMessageBox(window);
    box->setObjectName(QStringLiteral("certificateChange"));
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(tr("Certificate Changed"));
    box->setTextFormat(Qt::PlainText);
    box->setText(tr("The certificate of %1:%2 has changed since it was first trusted.").arg(host).arg(port));
    box->setInformativeText(
        tr("It was %1.\nIt is now %2.\n\nNothing was sent to the server. If its owner has replaced the certificate, "
           "trust the new one; otherwise someone may be listening in.")
            .arg(before ? Gopher::TrustStore::shownFingerprint(*before) : tr("(none kept)"),
                 Gopher::TrustStore::shownFingerprint(fingerprint)));
    QPushButton *trust = box->addButton(tr("Trust the New Certificate"), QMessageBox::AcceptRole);
    trust->setObjectName(QStringLiteral("trustNewCertificate"));
    QPushButton *keep = box->addButton(QMessageBox::Cancel);
    // Trusting is never the default: Enter and Escape keep the old one.
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    // Escape and the window's close button click Cancel too. (Not finished:
    // a dialog destroyed with its window may report it half gone.)
    connect(box, &QMessageBox::buttonClicked, this, [this, trust](QAbstractButton *clicked) {
        const bool trusted = clicked == trust;
        dismiss();
        answered(trusted);
    });
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void CertificateChange::dismiss()
{
    // Deleted once, whether answered, closed or left for another load.
    QMessageBox *old = std::exchange(box, nullptr);
    if (!old)
        return;
    old->disconnect(this);
    old->hide();
    old->deleteLater();
}

void CertificateChange::answered(bool trust)
{
    if (!trust || !followed || fingerprint.isEmpty())
        return;
    const QByteArray chosen = std::exchange(fingerprint, QByteArray());
    // Only what the user saw is trusted: a server that changes again is
    // refused again.
    if (!store->trust(host, port, chosen)) {
        QMessageBox::warning(window.data(), tr("Certificate Changed"),
                             tr("The new certificate could not be kept in %1.").arg(store->path()));
        return;
    }
    followed->loadAgain(address, searchQuery);
}
