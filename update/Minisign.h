#pragma once

#include <QByteArray>

// Checks of minisign signatures (Ed25519; the legacy "Ed" form signs the
// data itself, the default "ED" form signs its BLAKE2b-512 hash).
namespace Minisign {

// `publicKey` is the base64 key line, or the whole text of a .pub file.
// `signatureFile` is the whole text of a .minisig file. True only when the
// key id matches, the signature over `message` holds and the global
// signature over the signature and the trusted comment holds; then
// `trustedComment`, when given, receives that comment.
bool verify(const QByteArray &message, const QByteArray &signatureFile, const QByteArray &publicKey,
            QByteArray *trustedComment = nullptr);

} // namespace Minisign
