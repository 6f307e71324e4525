#include "page/SearchPrompt.h"

#include "gopher/GopherAddress.h"
#include "gopher/RequestLine.h"
#include "gopher/ShownText.h"
#include "view/SearchSheetWindow.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

SearchPrompt::SearchPrompt(QObject *parent) : QObject(parent) {}

SearchPrompt::~SearchPrompt()
{
    // The sheet is the prompt's, though a child of its window.
    delete searchSheet.data();
}

void SearchPrompt::createSheet(QWidget *window)
{
    searchSheet = new ::SearchSheetWindow(window);
    connect(searchSheet->SendSearchButton, &QPushButton::clicked, this, &SearchPrompt::send);
    connect(searchSheet->CancelSearchButton, &QPushButton::clicked, this, &SearchPrompt::cancel);
    connect(searchSheet, &QDialog::finished, this, &SearchPrompt::sheetEnded);
}

::SearchSheetWindow *SearchPrompt::sheet() const
{
    return searchSheet;
}

void SearchPrompt::ask(const Gopher::Address &search)
{
    item = search;
    show();
}

void SearchPrompt::show()
{
    if (!searchSheet)
        return;
    // A screen reader says which search the field is for.
    searchSheet->SearchTermField->setAccessibleDescription(
        QStringLiteral("Search %1").arg(Gopher::shownText(Gopher::buildURLForHost(item.host, item.port, item.selector))));
    emit sheetRequested(searchSheet);
    // The sheet takes focus as it opens; the field is given it once that is done.
    QTimer::singleShot(0, searchSheet, [sheet = searchSheet] { sheet->SearchTermField->setFocus(Qt::OtherFocusReason); });
}

void SearchPrompt::send()
{
    if (!searchSheet)
        return;
    searchSheet->done(1);
    // The field shows a pasted TAB or line break as a space; so it is sent.
    const QString query = Gopher::asShownOnOneLine(searchSheet->SearchTermField->text());
    if (query.isEmpty())
        return;
    emit searchRequested(Gopher::buildAddress(item), query);
}

void SearchPrompt::cancel()
{
    if (searchSheet)
        searchSheet->done(0);
}

void SearchPrompt::sheetEnded(int)
{
    if (searchSheet)
        searchSheet->hide();
}
