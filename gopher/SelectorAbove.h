#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace Gopher {

// Whether a selector names a server's root menu: empty, or nothing but "/".
bool isRootSelector(QStringView selector);

// The selector of the menu one level above: the last path part taken off,
// the "/" before it kept ("/a/b/c.txt" -> "/a/b/", "/a/b/" -> "/a/",
// "docs/x" -> "docs/"). Where that leaves no path ("/a", "about"), the
// server's root menu, the empty selector. Nothing for a root itself.
std::optional<QString> selectorAbove(QStringView selector);

} // namespace Gopher
