#include "TestSupport.h"

#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <QtEndian>
#include <cerrno>

namespace glimmora::test {

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

void deleteReviewWindows() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->objectName() == QLatin1String("recording.review.window")) delete window;
}

namespace {

QByteArray bigEndian32(quint64 value) {
  QByteArray bytes(4, '\0');
  qToBigEndian(static_cast<quint32>(value), bytes.data());
  return bytes;
}

QByteArray bigEndian64(quint64 value) {
  QByteArray bytes(8, '\0');
  qToBigEndian(value, bytes.data());
  return bytes;
}

}  // namespace

QByteArray binaryPlist(const QList<QByteArray>& objects, quint32 top) {
  QByteArray out = "bplist00";
  QByteArray table;
  for (const QByteArray& object : objects) {
    table += bigEndian32(static_cast<quint64>(out.size()));
    out += object;
  }
  const auto tableOffset = static_cast<quint64>(out.size());
  out += table;
  out += QByteArray(6, '\0');  // unused, sort version
  out += '\x04';               // offset size
  out += '\x04';               // reference size
  out += bigEndian64(static_cast<quint64>(objects.size())) + bigEndian64(top) + bigEndian64(tableOffset);
  return out;
}

QByteArray binaryArray(const QList<quint32>& references) {
  QByteArray out;
  if (references.size() < 15) {
    out += static_cast<char>(0xA0 | references.size());
  } else {
    out += "\xAF\x12" + bigEndian32(static_cast<quint64>(references.size()));
  }
  for (const quint32 reference : references) out += bigEndian32(reference);
  return out;
}

QByteArray binaryNestedArrays(int count, const QByteArray& key) {
  QList<QByteArray> objects;
  objects.reserve(count + 2);
  for (int i = 0; i + 1 < count; ++i) objects.append(binaryArray({static_cast<quint32>(i + 1)}));
  objects.append(binaryArray({}));
  if (key.isEmpty()) return binaryPlist(objects);
  Q_ASSERT(key.size() < 15);
  objects.append(static_cast<char>(0x50 | key.size()) + key);  // an ASCII string
  QByteArray dictionary = "\xD1" + bigEndian32(static_cast<quint64>(count)) + bigEndian32(0);
  objects.append(dictionary);
  return binaryPlist(objects, static_cast<quint32>(count + 1));
}

bool trueInChild(const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(body() ? 0 : 1);
  int status = 0;
  pid_t waited = -1;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace glimmora::test
