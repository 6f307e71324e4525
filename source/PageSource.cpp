#include "source/PageSource.h"

#include "gopher/ResponseStore.h"
#include "view/PageBuilder.h"
#include "view/PageView.h"
#include "window/Menus.h"

#include <QAction>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QTextDocument>
#include <QVBoxLayout>

PageSource::PageSource(QMainWindow *window, QObject *parent) : QObject(parent), mainWindow(window)
{
    QMenu *menu = Menus::menu(window, "menuView", tr("&View"));
    menu->addSeparator();
    action = menu->addAction(tr("Page &Source"), this, &PageSource::show);
    action->setObjectName(QStringLiteral("actionPageSource"));
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    action->setEnabled(false);
}

PageSource::~PageSource()
{
    delete sourceWindow.data();
}

bool PageSource::building() const
{
    return builder && builder->building();
}

void PageSource::setPage(const QString &name)
{
    pageName = name;
    action->setEnabled(true);
}

void PageSource::clear()
{
    pageName.clear();
    action->setEnabled(false);
}

void PageSource::replaceDocument(QTextDocument *document)
{
    // The view deletes the document it made itself; the ones given to it are ours.
    QTextDocument *last = sourceView->document();
    const bool ours = last && last->parent() == sourceView;
    document->setParent(sourceView);
    sourceView->setDocument(document);
    if (ours)
        last->deleteLater();
}

void PageSource::show()
{
    if (!action->isEnabled())
        return;
    if (!sourceWindow) {
        delete builder;
        sourceWindow = new QDialog(mainWindow, Qt::Window);
        sourceWindow->setObjectName(QStringLiteral("pageSourceWindow"));
        sourceWindow->resize(760, 560);
        auto *layout = new QVBoxLayout(sourceWindow);
        layout->setContentsMargins(0, 0, 0, 0);
        sourceView = new PageView(sourceWindow);
        sourceView->setObjectName(QStringLiteral("pageSourceView"));
        sourceView->setReadOnly(true);
        sourceView->setOpenLinks(false);
        sourceView->setUndoRedoEnabled(false);
        // Source lines keep their length: a menu line's fields stay on one row.
        sourceView->setLineWrapMode(QTextEdit::NoWrap);
        sourceView->setWordWrapMode(QTextOption::NoWrap);
        layout->addWidget(sourceView);
        builder = new PageBuilder(this);
    }
    sourceWindow->setWindowTitle(tr("Page Source \u2014 %1").arg(pageName));
    sourceView->setPageTitle(tr("Source of %1").arg(pageName), pageName);
    // The last page's source goes at once; the new one is built as a text
    // page is, off the main thread.
    replaceDocument(new QTextDocument);
    View::PageStyle style = View::pageStyle(sourceView->palette());
    style.asText = true;
    // Mapped for the build only, which holds the mapping until it ends.
    const auto bytes = std::make_shared<const Gopher::ResponseStore::Mapped>(
        response ? response().map() : Gopher::ResponseStore::Mapped());
    builder->start(bytes->rawData(), style, [this](View::BuiltPage page) {
        if (!page.document)
            return;
        if (!sourceWindow) {
            delete page.document;
            return;
        }
        replaceDocument(page.document);
    }, {}, bytes);
    sourceWindow->show();
    sourceWindow->raise();
    sourceWindow->activateWindow();
}
