#pragma once

#include <QColor>
#include <QPalette>

// The colours a page is drawn in: the item colours of the rendering table on
// a light page, a set of their own on a dark page, and the palettes of View >
// Page Colours.
namespace View {

// The contrast ratio of two colours as WCAG 2 reckons it (1 to 21).
double contrastRatio(const QColor &a, const QColor &b);
// The colour made lighter (on a dark background) or darker (on a light one)
// just as much as it takes to reach `ratio` against `background`; unchanged
// where it does already.
QColor readableOn(const QColor &color, const QColor &background, double ratio);

// Menu items by how they are coloured.
enum class ItemColour { Info, Text, Directory, Search, Error, Unsupported, Other, Count };

struct ItemColours {
    QColor of[int(ItemColour::Count)];
    const QColor &operator[](ItemColour which) const { return of[int(which)]; }
};

// What contrast the colours of a dark page keep against it, and of a page
// in high contrast (white on black).
inline constexpr double DarkContrast = 4.5;
inline constexpr double HighContrast = 7.0;

// A palette whose page background is darker than its text.
bool isDark(const QPalette &palette);
// The item colours of a page shown in this palette: on a light page the
// table's own (green, blue, orange, red, grey and teal), unchanged; on a
// dark page lighter ones, each at least DarkContrast against its background
// (HighContrast on black behind white text). Information lines take the
// palette's text colour.
ItemColours itemColours(const QPalette &palette);

// View > Page Colours.
enum class PageColours { FollowDesktop, Light, Dark, HighContrast };
// The page view's palette for a choice, from the desktop's: the desktop's
// own to follow it; white, a dark grey or black behind black, light or white
// text otherwise, with a selection (the focused link) that keeps its text
// readable.
QPalette pagePalette(PageColours choice, const QPalette &desktop);

// Find's highlights, behind black text: every match, and the current one.
inline const QColor FindMatchColor = QColor(0xff, 0xe0, 0x40);
inline const QColor FindCurrentMatchColor = QColor(0xff, 0x96, 0x32);
inline const QColor FindMatchTextColor = QColor(0x00, 0x00, 0x00);

} // namespace View
