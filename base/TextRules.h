#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>

// Text rules shared by addresses, menus, history lines and version numbers.
namespace TextRules {

// Removes leading and trailing white space and line ends: tab, U+000A..U+000D,
// U+0085 and the separator categories (Zs, Zl, Zp) — exactly QChar::isSpace.
inline QStringView trimmed(QStringView text) { return text.trimmed(); }

// Integer value of a text: skips leading white space, reads an optional sign
// and the decimal digits that follow; 0 without digits; clamps to the signed
// 64-bit range.
std::int64_t integerValue(QStringView text);

} // namespace TextRules
