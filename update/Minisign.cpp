/*
 * Checks a detached Ed25519 signature in minisign's text format. verify() splits both texts with
 * lines(), turns their base64 into byte strings of fixed size with decodeBase64(), compares the
 * key ids and then makes two signature checks with the same key: one over the message or its hash,
 * one over the first signature joined with the trusted comment. A failed step returns false at
 * once, and the caller's trustedComment is written only after both checks hold.
 */
#include "update/Minisign.h"

#include <QList>

#include <sodium.h>

namespace {

constexpr qsizetype keyIdBytes = 8;

// Sets `out` only when the text decodes without error to exactly expectedSize bytes, so verify()
// can slice the result at fixed offsets.
bool decodeBase64(const QByteArray &text, QByteArray &out, qsizetype expectedSize)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != expectedSize)
        return false;
    out = decoded.decoded;
    return true;
}

// Lines without their line ends; a final line end gives no extra line.
QList<QByteArray> lines(const QByteArray &text)
{
    QList<QByteArray> result = text.split('\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    for (QByteArray &line : result) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return result;
}

} // namespace

bool Minisign::verify(const QByteArray &message, const QByteArray &signatureFile, const QByteArray &publicKey,
                      QByteArray *trustedComment)
{
    if (sodium_init() < 0)
        return false;

    // Public key: "Ed" + key id + 32-byte Ed25519 key.
    QByteArray keyLine;
    for (const QByteArray &line : lines(publicKey)) {
        // The last line that is neither blank nor a comment wins. With none, keyLine stays empty
        // and fails the 42-byte size check (2 + 8 + 32) below.
        if (!line.trimmed().isEmpty() && !line.startsWith("untrusted comment:"))
            keyLine = line;
    }
    QByteArray key;
    if (!decodeBase64(keyLine, key, 2 + keyIdBytes + crypto_sign_PUBLICKEYBYTES) || !key.startsWith("Ed"))
        return false;
    const QByteArray keyId = key.mid(2, keyIdBytes);
    // Points into key's buffer, so key must stay alive and unchanged until the second signature
    // check is done.
    const auto *pk = reinterpret_cast<const unsigned char *>(key.constData() + 2 + keyIdBytes);

    // Signature file: untrusted comment, signature, trusted comment, global signature.
    const QList<QByteArray> sigLines = lines(signatureFile);
    static const QByteArray trustedPrefix = "trusted comment: ";
    if (sigLines.size() != 4 || !sigLines.at(0).startsWith("untrusted comment:")
        || !sigLines.at(2).startsWith(trustedPrefix))
        return false;
    QByteArray signature;
    QByteArray globalSignature;
    if (!decodeBase64(sigLines.at(1), signature, 2 + keyIdBytes + crypto_sign_BYTES)
        || !decodeBase64(sigLines.at(3), globalSignature, crypto_sign_BYTES))
        return false;
    const QByteArray algorithm = signature.left(2);
    if (signature.mid(2, keyIdBytes) != keyId)
        return false;
    const QByteArray sig = signature.mid(2 + keyIdBytes);

    QByteArray signedData;
    if (algorithm == "Ed") {
        signedData = message;
    } else if (algorithm == "ED") {
        // In this form the signature covers the 64-byte unkeyed hash, not the message itself.
        signedData.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(reinterpret_cast<unsigned char *>(signedData.data()), signedData.size(),
                           reinterpret_cast<const unsigned char *>(message.constData()), message.size(),
                           nullptr, 0);
    } else {
        return false;
    }
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(sig.constData()),
                                    reinterpret_cast<const unsigned char *>(signedData.constData()),
                                    signedData.size(), pk) != 0)
        return false;

    const QByteArray comment = sigLines.at(2).mid(trustedPrefix.size());
    // The raw 64 signature bytes, without algorithm and key id, come first; the comment follows
    // without its prefix or line end.
    const QByteArray globalData = sig + comment;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(globalSignature.constData()),
                                    reinterpret_cast<const unsigned char *>(globalData.constData()),
                                    globalData.size(), pk) != 0)
        return false;
    if (trustedComment)
        *trustedComment = comment;
    return true;
}
