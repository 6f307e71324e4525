#pragma once

#include "find/PageSearch.h"

#include <QWidget>

class Page;
class PageView;
class QCheckBox;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;

// Find in page (Ctrl+F): a bar under the page that searches as you type,
// highlights the matches on screen, says "3 of 41" and steps through them
// (Return or F3 forward, Shift+Return or Shift+F3 back). Escape closes it and
// clears the highlights. One bar for each page, under its view; the Edit
// menu's actions are the window's (FindActions).
class FindBar : public QWidget {
    Q_OBJECT

public:
    explicit FindBar(Page *page);

    QLineEdit *field = nullptr;
    QLabel *countLabel = nullptr;
    QToolButton *previousButton = nullptr;
    QToolButton *nextButton = nullptr;
    QCheckBox *caseBox = nullptr;
    QToolButton *closeButton = nullptr;

    // Matches on the page (all of them once the search has finished).
    qsizetype matchCount() const { return search.count(); }
    // Page-order number of the current match from 0; -1 without one.
    qsizetype currentIndex() const;
    bool isSearching() const { return !search.isDone(); }
    // Where the current match begins; -1 without one.
    int currentPosition() const { return current; }

    // How long a slice of searching may hold up the event loop.
    static constexpr int SliceMs = 8;
    // At most this many matches are highlighted at once (those on screen).
    static constexpr std::size_t MaxHighlights = 1000;
    // A screen spanning more text than this holds long lines.
    static constexpr int WideScreen = 64 * 1024;

signals:
    // The count says something new ("3 of 41", "No matches"): a screen
    // reader is told.
    void countChanged(const QString &text);

public slots:
    void openBar();
    void closeBar();
    void findNext();
    void findPrevious();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *pageViewport = nullptr; // the page view's viewport, whose resizes we watch
    // Starts the search afresh from anchor (the query or the page changed).
    void restart(int anchor);
    // One slice of the running search, then the view catches up.
    void continueSearch();
    // Makes the match at position current and scrolls it into view.
    void select(int position);
    void step(bool forward);
    // Takes the steps asked for, as far as the scan so far tells where they lead.
    void takeSteps();
    void updateHighlights();
    // The matches on screen, at most MaxHighlights, in page order.
    std::vector<int> matchesOnScreen(int from, int to) const;
    // Lets go of the page on show: search, match and highlights.
    void forgetPage();
    void updateLabel();
    int firstVisiblePosition() const;
    // The first (or last) position of the line at height y of the page.
    int positionAtY(qreal y, bool endOfLine) const;

    PageView *view() const;

    Page *page;
    QString saidCount; // the count a screen reader was told last
    PageSearch search;
    QTimer *sliceTimer = nullptr;
    int current = -1;
    bool selectPending = false; // the first match from anchor is still to come
    int anchor = 0;
    int pendingSteps = 0; // Return (+1) and Shift+Return (-1) still to take
    int carried = -1; // the match on a first screen, for the whole page
};
