#pragma once

#include <QString>
#include <QStringView>

// Version texts: components separated by "."; each component is read by the
// shared integer rule, missing trailing components count 0.
namespace UpdateVersion {

// True exactly when a is newer than b.
bool isGreaterThan(QStringView a, QStringView b);

// The running build's version ("1.1" when the build sets none).
QString local();

} // namespace UpdateVersion
