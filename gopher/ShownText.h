#pragma once

#include <QString>
#include <QStringView>

// Text from a server (names, selectors, addresses, links) as it may be shown
// to the user: always as plain text, with nothing that hides or reorders
// what stands around it.
namespace Gopher {

// True for a character that hides or reorders text when it is shown or
// pasted: C0 and C1 controls (line feed and tab apart), DEL, the bidi
// controls, and the line and paragraph separators.
bool isHiddenControl(QChar c);

// The text with every hidden control written as "<U+202E>", and each byte
// that is not UTF-8 (see selectorFromBytes) as the Latin-1 character the
// page shows for it.
QString shownText(QStringView text);

// How shownText writes one hidden control: "<U+202E>".
void appendControlName(QString &out, QChar c);

// The same for a tooltip: a tooltip takes text that looks like markup for
// rich text, so such text is handed over as escaped rich text.
QString shownToolTip(QStringView text);

} // namespace Gopher
