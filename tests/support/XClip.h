#pragma once

// The clipboard as another X client reads it, through xclip.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>

#include "WaitUntil.h"

namespace glimmora::test {

// Runs a program to its end while this process keeps answering X requests (it may own the clipboard,
// so blocking here would leave the program waiting for us); what it wrote to its standard output.
inline QByteArray runToEnd(const QString& program, const QStringList& arguments,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(15000)) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForStarted(5000)) {
    ADD_FAILURE() << program.toStdString() << " did not start";
    return {};
  }
  waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeout,
            program.toStdString() + " to finish");
  return process.readAllStandardOutput();
}

// The CLIPBOARD selection converted to `target`; "TARGETS" lists the formats on offer.
inline QByteArray xclip(const QString& target) {
  return runToEnd(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                            QStringLiteral("-t"), target, QStringLiteral("-o")});
}

// Decodes image data as RGB32, for comparing pixels exactly.
inline QImage decodeImage(const QByteArray& data, const char* format) {
  QBuffer buffer;
  buffer.setData(data);
  return QImageReader(&buffer, format).read().convertToFormat(QImage::Format_RGB32);
}

}  // namespace glimmora::test
