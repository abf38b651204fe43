#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace glimmora {

// Verifies a Minisign signature (legacy form: Ed25519 over the whole message) with a Minisign
// public-key file. The trusted comment and global signature are not read.
namespace Minisign {

enum class VerifyError {
  malformed,             // a text not in the expected form, a wrong blob length or algorithm, an unusable key
  unsupportedAlgorithm,  // a pre-hashed signature
  keyMismatch,           // signed by another key id
  badSignature,          // the signature does not match the message
};

// Empty when the signature is good, else why it was refused.
[[nodiscard]] std::optional<VerifyError> verify(QByteArrayView message, const QString& signature,
                                                const QString& publicKey);

// The blob of a text in the shared form (untrusted comment line, then a Base64 line), when it decodes
// to exactly length bytes.
std::optional<QByteArray> decode(const QString& text, qsizetype length);

}  // namespace Minisign

}  // namespace glimmora
