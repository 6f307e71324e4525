#pragma once

class QTextEdit;

namespace View {

// Where the reader is on a page: the line at the top of the view, how far it
// is scrolled, and the text cursor (the focused link or the selection). Lines
// are held by their document position, not in pixels, so that a page shown
// again at another zoom or width still opens at the same line.
struct PagePlace {
    int top = 0;      // document position of the first line in sight
    int intoTop = 0;  // pixels of the view's top below that line's top
    int left = 0;     // horizontal scroll bar value
    int anchor = 0;   // text cursor
    int position = 0;
    friend bool operator==(const PagePlace &, const PagePlace &) = default;
};

// The reader's place on the page the view shows.
PagePlace placeIn(const QTextEdit *view);

// Shows the view's page from the place: the same line at the top, the same
// cursor. On a page that has changed, positions past its end go to its end.
void returnTo(QTextEdit *view, const PagePlace &place);

} // namespace View
