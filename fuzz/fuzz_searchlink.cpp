#include "fuzz/FuzzTarget.h"
#include "view/SearchLink.h"

// Link texts come from server menus. Splitting never fails hard, and a link
// rebuilt from its pieces (over TLS or not) splits into the same pieces.
static int fuzzSearchLink(const uint8_t *data, size_t size)
{
    const QString link = QString::fromUtf8(Fuzz::bytes(data, size));
    const auto pieces = View::splitSearchLink(link);
    if (!pieces)
        return 0;
    const QString rebuilt = View::buildSearchLink(pieces->host, pieces->port, pieces->selector, pieces->tls);
    if (View::splitSearchLink(rebuilt) != pieces)
        __builtin_trap();
    return 0;
}

QUILLMERE_FUZZ_TARGET(fuzzSearchLink)
