#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <QVector>

#include <functional>
#include <optional>

class PageView;
class QTextDocument;

namespace View {

// The kind of an item in words, from the marker the page shows in front of
// it ("[TXT] " is a "text file", "[DIR] " a "menu"); empty for a marker of
// no kind that acts (information, errors, unsupported items).
QString kindInWords(QStringView marker);
// Whether an item shown with this marker acts without a link of the view's
// (files, pictures, web and telnet items), when it is underlined.
bool actsWithout(QStringView marker);

// One line of a page: its first character and its length without its end.
struct PageLine {
    int start = 0;
    int length = 0;
};

// The line of the page that holds `position` (menu lines are separated by
// line separators within a paragraph).
PageLine pageLineAt(const QTextDocument *document, int position);

// An item of a menu that acts on a click or Return: a link of the view, or a
// file, picture, web or telnet item (underlined without a target of the
// view's).
struct PageItem {
    PageLine line;
    QString marker; // "[TXT] "
    QString name;   // the item's text as shown, without its marker
    QString href;   // the view's link target, empty for the other kinds
};

// The item that acts on the line holding `position`, if that line is one.
std::optional<PageItem> pageItemAt(const QTextDocument *document, int position);

} // namespace View

// What a screen reader sees of the page view: a read-only document named
// after the page, whose text it reads by lines, words and characters, and
// whose items that act are links of their own. Qt's own interface of a text
// browser is an unnamed editable text without links, and Qt's bridge does not
// carry hyperlink interfaces, so the items are children of the document.
// Link objects are made only for what is asked about: a page may hold a
// million items.
class PageAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit PageAccessible(PageView *view);

    // Makes Qt ask this class for every page view. Once per process.
    static void install();

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType t) override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;

    // Text.
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                             int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                            int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

private:
    PageView *view() const;
};

// The page view's side of its accessible object: the link objects made so
// far (each lives until the page changes) and the events a screen reader
// follows: a focus event on the link that Tab (or Shift+Tab) moved to, caret
// moves, the page's name.
class PageAccessibility : public QObject {
    Q_OBJECT

public:
    explicit PageAccessibility(PageView *view);
    ~PageAccessibility() override;

    // The link object of the item on the line at `start` (made if needed).
    QAccessibleInterface *linkAt(int start);
    // Whether a link's address was visited (told by the page's owner);
    // without it no link is.
    std::function<bool(const QString &address)> visited;
    // How many link objects there are (for measuring that few are made).
    int linksMade() const { return int(links.size()); }
    // The start of the line of a link object made here, -1 for another.
    int startOf(QAccessible::Id id) const;
    // The items that act, by the start of their lines (found on first use,
    // once per page).
    const QVector<int> &linkStarts();
    // The item the selection covers, as Tab or Shift+Tab selects it, while
    // the view has focus; -1 without one.
    int focusedLink() const;
    // Lets go of every link object: the page they belong to changes.
    void forgetLinks();
    // The caret or selection has moved: tells a reader of the link now
    // focused, or else of the caret. The view's own move between its links
    // says nothing of itself.
    void selectionMoved();

private:
    bool current();

    PageView *view;
    QHash<int, QAccessible::Id> links;
    QVector<int> starts;
    bool startsKnown = false;
    QPointer<QTextDocument> document;
    int revision = -1;
    int lastFocused = -1;
};
