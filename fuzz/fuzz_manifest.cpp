#include "fuzz/FuzzTarget.h"
#include "update/Manifest.h"
#include "update/Minisign.h"

// A downloaded bundle's manifest and signature are outside input until the
// signature holds: neither check may crash on them.
static int fuzzManifest(const uint8_t *data, size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    Manifest::isSound(input);

    // The input as a signature file over a fixed manifest, and as a key.
    const auto [signature, key] = Fuzz::split(input);
    static const QByteArray manifest("quillmere-manifest 1\nd 0755 0 - .\n");
    static const QByteArray realKey("RWRoU1LQ29+6K12zBdkDsuCbaTynYezuceoQ1bu+X905Ados5DK5d0f1");
    Minisign::verify(manifest, signature, realKey);
    Minisign::verify(manifest, signature, key);
    return 0;
}

QUILLMERE_FUZZ_TARGET(fuzzManifest)
