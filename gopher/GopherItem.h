#pragma once

#include "gopher/GopherAddress.h"

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <cstdint>
#include <optional>

// What a menu line names and what a click on it does; the pure rules behind
// the items component (no widgets, no sockets).
namespace Items {

// One menu line, read by the same rules as the page rendering: type, display
// text, and (with at least three fields) selector, host and port.
struct MenuItem {
    QChar type;
    QString display;
    QString selector;
    QString host;
    std::int64_t port = 70;
    bool hasTarget = false; // at least three fields
    // Gophers for a link of a menu that came over TLS from the item's host
    // and port (see Gopher::linkScheme).
    Gopher::Scheme scheme = Gopher::Scheme::Gopher;

    friend bool operator==(const MenuItem &, const MenuItem &) = default;
};

// The Gopher address of the item (host, port, selector, scheme).
inline Gopher::Address addressOf(const MenuItem &item)
{
    return Gopher::Address{item.host, item.port, item.selector, item.scheme};
}

// Reads one trimmed, non-empty menu line.
MenuItem parseMenuLine(QStringView trimmedLine);

enum class Action {
    None,     // information, errors and kinds without a sensible action
    Navigate, // text and directories: shown in the page view
    Search,   // search prompt
    Save,     // a file: saved to disk
    Picture,  // shown in a picture window
    Web,      // "URL:" link handed to the desktop (or opened here when gopher)
    Telnet,   // handed to the desktop's telnet handler
};

// What a click on the item does (None for items without a target).
Action actionFor(const MenuItem &item);

// The address a click acts on, as shown to the user: the Quillmere address
// for Gopher items, the web address of a "URL:" link, the telnet address.
QString targetOf(const MenuItem &item);

// The tooltip of a line: what a click does and to what. Empty without action.
QString describeAction(const MenuItem &item);

// The web address of an "h" item whose selector is "URL:<address>" (also the
// old "/URL:" form); empty otherwise.
QString webAddressOf(QStringView selector);

// Schemes the desktop may be asked to open; anything else (file, javascript,
// data, ...) could run or reveal local things.
bool isAllowedWebScheme(const QUrl &url);

// "telnet://[user@]host[:port]" of a type 8 or T item; the selector, when
// not empty, is the user name to log in as.
QUrl telnetUrlOf(const MenuItem &item);

// Why a telnet item is not handed over (a host that is no host name, such
// as "-oProxyCommand=...", a port outside 1..65535, a user name that reads
// as an option); empty when it may be.
QString telnetRefusal(const MenuItem &item);

// The address handed to the desktop for a web link: a mailto address keeps
// only its to, cc, subject and body fields (an "attach" field would make a
// mail program attach a local file).
QUrl handOverUrl(const QUrl &url);

// Addresses longer than this are not handed to other programs (the desktop
// passes them on as one command-line argument).
inline constexpr qsizetype MaxHandOverBytes = 64 * 1024;

// What Copy Address puts on the clipboard: the address as the address bar
// shows it, or, when that holds control or bidi characters or bytes that are
// not UTF-8 (pasted into a terminal, a CR runs a command), the same item in
// escaped form: a standard URL for Gopher items (it loads the same item), the
// percent form of those characters for other addresses. `escaped` tells
// which.
QString copiedAddress(const MenuItem &item, bool *escaped = nullptr);

// Standard gopher URLs (RFC 4266) are addresses: gopher/GopherAddress.h.
using Gopher::parseStandardUrl;
using Gopher::standardUrl;
using Gopher::StandardUrl;

// A file name for saving an item: the selector's last segment made safe (no
// path separators, no "." or "..", no leading dot, no control characters,
// at most 200 bytes of UTF-8), or `fallback` when nothing is left.
QString safeFileName(QStringView selector, const QString &fallback = QStringLiteral("download"));

// What the start of a response says about it.
enum class FileKind {
    Text,    // shown as a page
    Picture, // image signature
    Archive, // archive or document signature
    Binary,  // NUL bytes
};
FileKind sniffFile(const QByteArray &bytes);

} // namespace Items
