#include "fuzz/FuzzTarget.h"
#include "gopher/GopherAddress.h"

// Whatever is typed or stored parses; and a built address (gopher, gophers
// or finger) loads exactly the item it was built from, for every host without ":" or "/", and survives
// the UTF-8 files it is stored in.
static int fuzzAddress(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(Fuzz::bytes(data, size));
    (void)Gopher::readAddress(text);
    const Gopher::Address parsed = Gopher::parseAddress(text);
    if (parsed.host.contains(u':') || parsed.host.contains(u'/'))
        return 0;
    const QString built = Gopher::buildAddress(parsed);
    if (Gopher::parseAddress(built) != parsed || QString::fromUtf8(built.toUtf8()) != built)
        __builtin_trap();
    return 0;
}

QUILLMERE_FUZZ_TARGET(fuzzAddress)
