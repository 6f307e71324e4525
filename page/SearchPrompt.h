#pragma once

#include "gopher/GopherAddress.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QDialog;
class QWidget;
class SearchSheetWindow;

// The search prompt of a page: the search item waiting for its query, the
// sheet that asks for it, and what sending or cancelling does. The page's
// owner places the sheet (sheetRequested) and loads the search
// (searchRequested); the prompt itself loads nothing.
class SearchPrompt : public QObject {
    Q_OBJECT

public:
    explicit SearchPrompt(QObject *parent = nullptr);
    ~SearchPrompt() override;

    // Makes the sheet, a child of `window`; before this the prompt shows
    // nothing.
    void createSheet(QWidget *window);
    ::SearchSheetWindow *sheet() const;

    // The search item waiting for its query: the last one asked for, which
    // replaces any before it. Its owner's fields read and write it in place.
    Gopher::Address &pending() { return item; }
    const Gopher::Address &pending() const { return item; }

    // Asks for the query of `search`.
    void ask(const Gopher::Address &search);
    // Shows the sheet for the pending item, the query field taking typing.
    void show();
    // Send: the field's text as it shows it, for the pending item; an empty
    // query sends nothing.
    void send();
    void cancel();
    // The sheet has been closed (sent, cancelled, Escape).
    void sheetEnded(int returnCode);

signals:
    void sheetRequested(QDialog *sheet);
    // `address` is the search item's own (no query in it): what the bar
    // shows and what Reload runs again with the query.
    void searchRequested(const QString &address, const QString &query);

private:
    Gopher::Address item{QString(), 0, QString()};
    QPointer<::SearchSheetWindow> searchSheet;
};
