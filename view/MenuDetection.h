#pragma once

#include <QStringView>

namespace View {

// Whether a response text is to be shown as a Gopher menu. Scores the first 15
// lines that are neither blank nor ".": 2 for an "i" line, 1 for any other
// line whose third tab field (the host) is 1 to 252 characters long; a menu
// scores at least 0.4 per line. Lines after the fifteenth scored one are never
// looked at, so the cost does not grow with the size of the response.
bool looksLikeGopherMenu(QStringView text);

} // namespace View
