#include "fuzz/FuzzTarget.h"
#include "update/Version.h"

#include <QString>

// Version comparison must be a strict order on whatever a server sends.
static int fuzzVersion(const uint8_t *data, size_t size)
{
    const auto [left, right] = Fuzz::split(Fuzz::bytes(data, size));
    const QString a = QString::fromUtf8(left);
    const QString b = QString::fromUtf8(right);
    const bool greater = UpdateVersion::isGreaterThan(a, b);
    if (greater && UpdateVersion::isGreaterThan(b, a))
        __builtin_trap(); // both newer than each other
    if (UpdateVersion::isGreaterThan(a, a))
        __builtin_trap(); // newer than itself
    return 0;
}

QUILLMERE_FUZZ_TARGET(fuzzVersion)
