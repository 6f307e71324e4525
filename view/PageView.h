#pragma once

#include <QFont>
#include <QString>
#include <QTextBrowser>

class PageAccessibility;
class QMimeData;
class QTextDocument;

// The page view: it shows, replaces and clears built pages, and frees the
// old ones off the main thread. What it copies carries the page's
// fixed-width font in its HTML: the runs of a page take the document's
// default font and name none, so pasted ASCII art would lose its alignment
// in a proportional font.
class PageView : public QTextBrowser {
    Q_OBJECT

public:
    explicit PageView(QWidget *parent = nullptr);

    // The page's name and address as a screen reader hears them: the view
    // is the document "Page: <title>", described by its address.
    void setPageTitle(const QString &title, const QString &address);
    QString pageTitle() const { return title; }
    QString pageAddress() const { return address; }
    // Whether the keyboard caret is drawn and moves by itself (see
    // PageViewInput); each page starts without it.
    void setCaretShown(bool shown);
    // The link objects and events of the view's accessible object.
    PageAccessibility *accessibility() const { return accessible; }

    // Shows `page` (the view takes it) in place of the document shown; the
    // old page is freed off the main thread. The view's own document (the
    // one it made itself) is left to it.
    void showPage(QTextDocument *page);
    // Puts the whole page in place of its first screen: the reader keeps
    // their place, selection and zoom.
    void replaceFirstScreen(QTextDocument *page);
    // Empties the view at once; the old page is freed off the main thread.
    void clearPage();
    // Frees a page that is not shown (any more) off the main thread, with
    // nothing still posted to it.
    static void disposeOfPage(QTextDocument *page);

    // The HTML of a copied fragment with the font on its body.
    static QString withFont(const QString &html, const QFont &font);
    // The HTML with each link's real target (see View::SameTargetMark).
    static QString withTargets(const QString &html);

signals:
    // Another document is about to be shown (a new page, an empty one, or a
    // whole page in place of its first screen); the old one is freed right
    // after. Whatever refers to it (highlights, cursors, searches) lets go of
    // it here. Showing the same document again emits nothing.
    void pageAboutToBeReplaced();

protected:
    QMimeData *createMimeDataFromSelection() const override;

private:
    PageAccessibility *accessible;
    QString title;
    QString address;
};
