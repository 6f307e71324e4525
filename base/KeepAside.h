#pragma once

#include <QString>

namespace Files {

// Renames a file that cannot be used to path.damaged (or .damaged-2, -3,
// ... where one is kept already), so that the user can look at it and
// nothing writes over it. Returns the new name, empty when it could not be
// moved.
QString keepAside(const QString &path);

} // namespace Files
