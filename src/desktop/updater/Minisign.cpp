/*
 * Checks a detached Ed25519 signature over a whole message held in memory, using libsodium. Both
 * the signature and the key arrive as text and pass through the same decode step, which yields a
 * blob of one exact length or nothing. verify then compares the headers of the two blobs before
 * any curve arithmetic, so each refusal gets its own reason.
 */
#include "desktop/updater/Minisign.h"

#include <sodium.h>

#include <QList>

namespace glimmora::Minisign {

namespace {

// Two algorithm bytes and eight key id bytes come first in both blobs; the payload is then 64
// signature bytes (10 + 64 = 74) or 32 key bytes (10 + 32 = 42).
constexpr qsizetype signatureLength = 74;
constexpr qsizetype publicKeyLength = 42;
constexpr qsizetype keyIdOffset = 2, keyIdLength = 8, payloadOffset = 10;

bool isLineBreak(QChar c) {
  switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case 0x0085:
    case 0x2028:
    case 0x2029: return true;
    default: return false;
  }
}

// The non-empty lines, each trimmed of blanks at both ends.
QList<QString> lines(const QString& text) {
  QList<QString> result;
  qsizetype start = 0;
  // Runs one step past the end so that a last line without a break is still taken; "\r\n" only
  // yields an extra empty line, which is dropped.
  for (qsizetype i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !isLineBreak(text[i])) continue;
    const QString line = text.mid(start, i - start).trimmed();
    if (!line.isEmpty()) result.append(line);
    start = i + 1;
  }
  return result;
}

}  // namespace

std::optional<QByteArray> decode(const QString& text, qsizetype length) {
  const QList<QString> found = lines(text);
  if (found.size() < 2 || !found[0].startsWith(QLatin1String("untrusted comment:"))) return std::nullopt;
  const QString& line = found[1];
  for (const QChar c : line)
    if (c.unicode() > 0x7F) return std::nullopt;
  const QByteArray ascii = line.toLatin1();
  // Room for one byte more than expected, so that a longer blob is seen as such.
  QByteArray blob(length + 1, '\0');
  size_t written = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(blob.data()), static_cast<size_t>(blob.size()),
                        ascii.constData(), static_cast<size_t>(ascii.size()), nullptr, &written, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // The decoder can succeed yet stop early at a foreign character, so the whole line must have
  // been consumed.
  if (end != ascii.constData() + ascii.size() || written != static_cast<size_t>(length)) return std::nullopt;
  blob.truncate(length);
  return blob;
}

std::optional<VerifyError> verify(QByteArrayView message, const QString& signature,
                                  const QString& publicKey) {
  // A repeated call returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) return VerifyError::malformed;
  const auto sig = decode(signature, signatureLength);
  if (!sig) return VerifyError::malformed;
  const auto key = decode(publicKey, publicKeyLength);
  if (!key) return VerifyError::malformed;
  if (sig->at(0) != 'E' || key->at(0) != 'E' || key->at(1) != 'd') return VerifyError::malformed;
  if (sig->at(1) == 'D') return VerifyError::unsupportedAlgorithm;
  if (sig->at(1) != 'd') return VerifyError::malformed;
  if (sig->mid(keyIdOffset, keyIdLength) != key->mid(keyIdOffset, keyIdLength))
    return VerifyError::keyMismatch;
  const auto* rawKey = reinterpret_cast<const unsigned char*>(key->constData() + payloadOffset);
  // Reports an unusable key as malformed rather than as a bad signature.
  if (crypto_core_ed25519_is_valid_point(rawKey) != 1) return VerifyError::malformed;
  const auto* rawSig = reinterpret_cast<const unsigned char*>(sig->constData() + payloadOffset);
  if (crypto_sign_verify_detached(rawSig, reinterpret_cast<const unsigned char*>(message.data()),
                                  static_cast<unsigned long long>(message.size()), rawKey) != 0)
    return VerifyError::badSignature;
  return std::nullopt;
}

}  // namespace glimmora::Minisign
