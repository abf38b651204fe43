/*
 * Runs Minisign::verify over a table of good and damaged texts, then compares two results with the
 * real minisign program and with a fixed key pair. Each table row starts from fixture files and
 * changes one thing in the signature, the key or the message, so the expected error can be traced
 * to that change. verify returns an empty optional for success and an error otherwise. The line
 * helpers do the damage: they split a text, change one line or its decoded bytes, and join it
 * again. The last tests check the layout of the decoded key and that its id bytes decide which key
 * a signature belongs to.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <vector>

#include "TestSupport.h"
#include "desktop/updater/Minisign.h"

namespace glimmora {
namespace {

using Error = Minisign::VerifyError;

// Keys and signatures made by Debian's minisign at build time (tests/helpers/make-update-fixtures.sh).
QString fixture(const char* name) {
  // GLIMMORA_UPDATE_FIXTURES must expand to a string literal, because the slash is joined to it at
  // compile time.
  return QString::fromUtf8(
      test::readFile(QStringLiteral(GLIMMORA_UPDATE_FIXTURES "/") + QLatin1String(name)));
}

QByteArray message() { return test::readFile(QStringLiteral(GLIMMORA_UPDATE_FIXTURES "/message.bin")); }

// Empty lines are dropped, so an index counts only lines with text: 0 is the untrusted comment and
// 1 the Base64 blob; a signature goes on with 2, the trusted comment, and 3, the global signature.
// A line holding only blanks still counts.
QStringList linesOf(const QString& text) { return text.split(u'\n', Qt::SkipEmptyParts); }

// The second line of a Minisign text, with its blob passed through edit and encoded again.
QString editBlob(const QString& text, const std::function<void(QByteArray&)>& edit) {
  // The blob is encoded again after the edit, so the Base64 is well formed and a refusal must come
  // from the bytes, not from the text. The text needs at least two non-empty lines.
  QStringList lines = linesOf(text);
  QByteArray blob = QByteArray::fromBase64(lines[1].toLatin1());
  edit(blob);
  lines[1] = QString::fromLatin1(blob.toBase64());
  return lines.join(u'\n') + u'\n';
}

QString replaceLine(const QString& text, int index, const QString& line) {
  QStringList lines = linesOf(text);
  lines[index] = line;
  return lines.join(u'\n') + u'\n';
}

// The inputs are functions, not values, so no fixture is read or cut into lines until the test
// loop reaches the row.
struct VerifyCase {
  const char* name;
  std::function<QByteArray()> message;
  std::function<QString()> signature;
  std::function<QString()> publicKey;
  // Empty means that the signature must verify.
  std::optional<Error> expected;
};

QString trustedSignature() { return fixture("trusted-legacy.minisig"); }
QString trustedKey() { return fixture("trusted.pub"); }

// Some rows also pin the order of the checks. A pre-hashed signature by a foreign key gives
// unsupportedAlgorithm, not keyMismatch, so the algorithm is judged before the key id. A bad key
// algorithm together with a pre-hashed signature gives malformed, so a broken key is reported
// ahead of an unsupported signature.
std::vector<VerifyCase> verifyCases() {
  return {
      {"legacy signature by the key", message, trustedSignature, trustedKey, std::nullopt},
      {"CRLF line ends", message,
       [] {
         // Each line now ends in a carriage return, the Base64 line too, and it must not count as
         // a character outside the alphabet.
         QString text = trustedSignature();
         return text.replace(u'\n', QStringLiteral("\r\n"));
       },
       [] {
         QString text = trustedKey();
         return text.replace(u'\n', QStringLiteral("\r\n"));
       },
       std::nullopt},
      {"blank lines before and between, indented lines", message,
       [] {
         // Blanks around a line are allowed, also after the Base64, and the last line may lack its
         // line end. A blank inside the Base64 is refused by a later row.
         const QStringList lines = linesOf(trustedSignature());
         return QStringLiteral("\n\n  \t\n  ") + lines[0] + QStringLiteral("\n\n\t") + lines[1] +
                QStringLiteral("  \n") + lines[2] + u'\n' + lines[3];
       },
       [] { return QStringLiteral("\n \n") + trustedKey(); }, std::nullopt},
      {"edited trusted comment", message,
       [] { return replaceLine(trustedSignature(), 2, QStringLiteral("trusted comment: release 9.9")); },
       trustedKey, std::nullopt},
      {"edited global signature", message,
       [] { return replaceLine(trustedSignature(), 3, QStringLiteral("AAAA")); }, trustedKey, std::nullopt},
      {"pre-hashed by the key", message, [] { return fixture("trusted-prehashed.minisig"); }, trustedKey,
       Error::unsupportedAlgorithm},
      {"pre-hashed by a foreign key", message, [] { return fixture("foreign-prehashed.minisig"); },
       trustedKey, Error::unsupportedAlgorithm},
      {"legacy by a foreign key", message, [] { return fixture("foreign-legacy.minisig"); }, trustedKey,
       Error::keyMismatch},
      {"one byte of the message changed",
       [] {
         QByteArray bytes = message();
         // XOR with 1 changes the byte whatever its value, and the length stays the same. The
         // message must not be empty, which the test asserts before it runs the table.
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
         return bytes;
       },
       trustedSignature, trustedKey, Error::badSignature},
      {"empty message", [] { return QByteArray(); }, trustedSignature, trustedKey, Error::badSignature},
      {"signature bytes changed, key id kept", message,
       [] {
         // Byte 40 lies behind the two algorithm bytes and the eight id bytes, so the id still
         // matches and the error is badSignature instead of keyMismatch.
         return editBlob(trustedSignature(),
                         [](QByteArray& blob) { blob[40] = static_cast<char>(blob[40] ^ 0x80); });
       },
       trustedKey, Error::badSignature},
      {"one line only", message, [] { return linesOf(trustedSignature())[0]; }, trustedKey, Error::malformed},
      {"comment prefix in another case", message,
       [] { return replaceLine(trustedSignature(), 0, QStringLiteral("Untrusted comment: signature")); },
       trustedKey, Error::malformed},
      {"no comment line", message, [] { return linesOf(trustedSignature()).mid(1).join(u'\n'); }, trustedKey,
       Error::malformed},
      {"character outside the alphabet", message,
       [] { return replaceLine(trustedSignature(), 1, linesOf(trustedSignature())[1].replace(5, 1, u'-')); },
       trustedKey, Error::malformed},
      {"blank inside the Base64 line", message,
       [] { return replaceLine(trustedSignature(), 1, linesOf(trustedSignature())[1].insert(20, u' ')); },
       trustedKey, Error::malformed},
      {"character after the signature's Base64", message,
       [] { return replaceLine(trustedSignature(), 1, linesOf(trustedSignature())[1] + u'!'); }, trustedKey,
       Error::malformed},
      {"characters after the key's Base64", message, trustedSignature,
       [] { return replaceLine(trustedKey(), 1, linesOf(trustedKey())[1] + QStringLiteral(" #1")); },
       Error::malformed},
      {"padding missing", message,
       [] { return replaceLine(trustedSignature(), 1, linesOf(trustedSignature())[1].chopped(1)); },
       trustedKey, Error::malformed},
      {"non-ASCII letter in the Base64 line", message,
       [] {
         // U+00E9 exists in Latin-1, so converting the line to Latin-1 keeps it as a byte of its
         // own; the alphabet check has to refuse it.
         return replaceLine(trustedSignature(), 1, linesOf(trustedSignature())[1].replace(5, 1, u'\u00E9'));
       },
       trustedKey, Error::malformed},
      {"public key where the signature belongs", message, trustedKey, trustedKey, Error::malformed},
      {"signature where the public key belongs", message, trustedSignature, trustedSignature,
       Error::malformed},
      {"signature blob one byte longer", message,
       [] { return editBlob(trustedSignature(), [](QByteArray& blob) { blob.append('\0'); }); }, trustedKey,
       Error::malformed},
      {"key algorithm not Ed", message, trustedSignature,
       [] { return editBlob(trustedKey(), [](QByteArray& blob) { blob[1] = 'D'; }); }, Error::malformed},
      {"key algorithm not Ed, pre-hashed signature", message,
       [] { return fixture("trusted-prehashed.minisig"); },
       [] { return editBlob(trustedKey(), [](QByteArray& blob) { blob[0] = 'X'; }); }, Error::malformed},
      {"signature algorithm neither Ed nor ED", message,
       [] { return editBlob(trustedSignature(), [](QByteArray& blob) { blob[1] = 'x'; }); }, trustedKey,
       Error::malformed},
      {"signature algorithm not starting with E", message,
       [] { return editBlob(trustedSignature(), [](QByteArray& blob) { blob[0] = 'e'; }); }, trustedKey,
       Error::malformed},
      {"key bytes not a usable point", message, trustedSignature,
       [] {
         // Offset 10 skips the algorithm and the id. The blob keeps its length of 2 + 8 + 32 = 42
         // bytes, so neither length nor header can cause the refusal.
         return editBlob(trustedKey(), [](QByteArray& blob) { blob.replace(10, 32, QByteArray(32, '\0')); });
       },
       Error::malformed},
  };
}

TEST(MinisignTest, VerifiesOnlyLegacySignaturesOfTheKeyOverTheWholeMessage) {
  ASSERT_FALSE(message().isEmpty()) << "fixtures missing";
  for (const VerifyCase& row : verifyCases()) {
    SCOPED_TRACE(row.name);
    const auto result = Minisign::verify(row.message(), row.signature(), row.publicKey());
    EXPECT_EQ(result, row.expected);
  }
}

// Our verifier ignores the trusted comment by design; minisign itself refuses the edited file, which
// shows that the edit above really broke the global signature.
TEST(MinisignTest, MinisignItselfRefusesTheEditedTrustedComment) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // This must stay the same edit as in the table row "edited trusted comment", or the refusal
  // below proves nothing about that row.
  const QString edited = replaceLine(trustedSignature(), 2, QStringLiteral("trusted comment: release 9.9"));
  ASSERT_TRUE(test::writeFile(dir.filePath(QStringLiteral("edited.minisig")), edited.toUtf8()));
  // Returns minisign's exit code, or -1 after a crash, which cannot pass for the 0 of success. A
  // program that does not start or needs more than 10 seconds fails the expectation on
  // waitForFinished.
  const auto runMinisign = [&](const QString& signatureFile) {
    QProcess minisign;
    minisign.start(
        QStringLiteral("minisign"),
        {QStringLiteral("-V"), QStringLiteral("-q"), QStringLiteral("-p"),
         QStringLiteral(GLIMMORA_UPDATE_FIXTURES "/trusted.pub"), QStringLiteral("-m"),
         QStringLiteral(GLIMMORA_UPDATE_FIXTURES "/message.bin"), QStringLiteral("-x"), signatureFile});
    // Gives the program an end of input at once, so it cannot sit waiting for something to be
    // typed.
    minisign.closeWriteChannel();
    EXPECT_TRUE(minisign.waitForFinished(10000));
    return minisign.exitStatus() == QProcess::NormalExit ? minisign.exitCode() : -1;
  };
  // The control run: the untouched signature passes with the same arguments, so the next refusal
  // is due to the edit alone.
  EXPECT_EQ(runMinisign(QStringLiteral(GLIMMORA_UPDATE_FIXTURES "/trusted-legacy.minisig")), 0);
  EXPECT_NE(runMinisign(dir.filePath(QStringLiteral("edited.minisig"))), 0);
  EXPECT_EQ(Minisign::verify(message(), edited, trustedKey()), std::nullopt);
}

// A key pair made once with minisign 0.11 whose key id starts with a zero nibble: minisign writes the
// id in the comment line without leading zeros ("860100DBA6E4F96", fifteen digits).
const QString leadingZeroKey = QStringLiteral(
    "untrusted comment: minisign public key 860100DBA6E4F96\n"
    "RWSWT266DRBgCN+7421E57dIAFSYtq1o2lFLyz9Z48PtIHpuHmp35XKW\n");
const QByteArray leadingZeroMessage = QByteArrayLiteral("Glimmora 2.0 update\n");
const QString leadingZeroSignature = QStringLiteral(
    "untrusted comment: signature from minisign secret key\n"
    "RWSWT266DRBgCGdQpZvCQA3YuibhvMPJOHgKmEi5iPOCIzN1oJAw5vTKv+uIBRkmR5CCFgbSrVydXCVovZiB+ejcMgxSanaN9QY=\n"
    "trusted comment: release 2.0\n"
    "e1gcaCE9r8e5piFvHDv0mjh+UWuxHPDcYETjOKdV3uxAUmGDfFktyQWohFE8YWTFZE+Hl5mAHDMNhFt5qHTWDQ==\n");

TEST(MinisignTest, DecodeWantsTheExactBlobLength) {
  const struct {
    const char* name;
    QString key;
  } keys[] = {{"key made at build time", trustedKey()}, {"key id with a leading zero", leadingZeroKey}};
  for (const auto& [name, key] : keys) {
    SCOPED_TRACE(name);
    // A key blob is 2 algorithm bytes, 8 id bytes and 32 key bytes, 42 in all.
    const auto blob = Minisign::decode(key, 42);
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(blob->left(2), QByteArray("Ed"));
    // The comment line's key id is the blob's id bytes read as a little-endian number, in hex.
    quint64 id = 0;
    // Starts with the highest byte, blob index 9, and ends at index 2. For the id 860100DBA6E4F96
    // the first step takes 08 and the last 96. The cast to quint8 matters where char is signed: a
    // byte from 0x80 up would otherwise extend its sign over the higher bits.
    for (int i = 7; i >= 0; --i) id = (id << 8) | static_cast<quint8>(blob->at(2 + i));
    const QString written = linesOf(key)[0].section(u' ', -1);
    bool isHex = false;
    EXPECT_EQ(written.toULongLong(&isHex, 16), id) << written.toStdString();
    // Has to follow the conversion that sets the flag. A failed conversion returns 0, so the flag
    // tells bad text from a number.
    EXPECT_TRUE(isHex) << written.toStdString();
    EXPECT_FALSE(Minisign::decode(key, 41).has_value());
    EXPECT_FALSE(Minisign::decode(key, 43).has_value());
  }
  // Guards the constant itself: with a sixteen-digit id the second row would no longer cover the
  // shortened form.
  EXPECT_EQ(linesOf(leadingZeroKey)[0].section(u' ', -1).size(), 15) << "the id must lose its leading zero";
}

// Only the blob's id bytes identify the key: a short id in the comment line changes nothing.
TEST(MinisignTest, AKeyWhoseIdStartsWithZeroVerifiesItsOwnSignaturesOnly) {
  EXPECT_EQ(Minisign::verify(leadingZeroMessage, leadingZeroSignature, leadingZeroKey), std::nullopt);
  // The extra byte leaves the key id matching, so the error is badSignature; the two crossed pairs
  // below fail earlier, on the id.
  EXPECT_EQ(Minisign::verify(leadingZeroMessage + 'x', leadingZeroSignature, leadingZeroKey),
            Error::badSignature);
  EXPECT_EQ(Minisign::verify(leadingZeroMessage, leadingZeroSignature, trustedKey()), Error::keyMismatch);
  EXPECT_EQ(Minisign::verify(message(), trustedSignature(), leadingZeroKey), Error::keyMismatch);
}

}  // namespace
}  // namespace glimmora
