#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class Page;
class QWidget;

namespace Gopher {
class TrustStore;
}

// When a load is refused because its server shows another certificate than
// the one trusted for it, asks whether to trust the new one: both
// fingerprints are shown, and only the user's "Trust the New Certificate"
// keeps it, after which the page is loaded again. Nothing is trusted
// otherwise.
class CertificateChange : public QObject {
    Q_OBJECT

public:
    // Asks in a window-modal dialog on `window`; keeps the choice in `store`.
    CertificateChange(QWidget *window, std::shared_ptr<Gopher::TrustStore> store, QObject *parent = nullptr);

    // The question on show, if any.
    QMessageBox *question() const { return box; }

    // The page whose refusals it asks about (the window's current one).
    // A refusal of a page it watched in the background is asked about now.
    void follow(Page *page);
    // A page of the window, whose refusals in the background wait for it to
    // be followed: once for every page.
    void watch(Page *page);

private:
    void ask();
    void answered(bool trust);
    void dismiss();

    QPointer<QWidget> window;
    std::shared_ptr<Gopher::TrustStore> store;
    QPointer<Page> followed;
    QList<QMetaObject::Connection> followedChanges;
    QPointer<QMessageBox> box;
    // Pages in the background refused since their last load started, with
    // the query of that load.
    QHash<const Page *, std::optional<QString>> waiting;
    QHash<const Page *, std::optional<QString>> loadQueries;
    // What the refused load was started for, and what the user is asked about.
    std::optional<QString> searchQuery;
    QString address;
    QString host;
    quint16 port = 0;
    QByteArray fingerprint;
};
