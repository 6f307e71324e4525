#pragma once

#include <QString>
#include <QStringView>

// Version texts: components separated by "."; each component is read by the
// shared integer rule, missing trailing components count 0.
namespace UpdateVersion {

// True exactly when a is newer than b.
bool isGreaterThan(QStringView a, QStringView b);

// Whether a version file's text is a version: decimal numbers, each within
// 64 bits, separated by single full stops ("1.2", "10.0.3"). Anything else
// (letters, signs, exponents, empty parts, huge numbers) is a damaged file.
bool isWellFormed(QStringView text);

// The running build's version ("1.1" when the build sets none).
QString local();

} // namespace UpdateVersion
