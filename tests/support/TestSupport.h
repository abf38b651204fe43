#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "platform/SystemLog.h"

namespace glimmora::test {

// The sink that every system-log entry of the test process goes to.
std::shared_ptr<platform::RecordingSink> systemLog();

// The whole content of a file, or an empty array when it cannot be read.
QByteArray readFile(const QString& path);
// Writes a file whole (creating folders), returning false on failure.
bool writeFile(const QString& path, const QByteArray& data);

// Deletes the recording review windows, which outlive their controllers by design. Only those: other
// tests' windows may still be held by calls that are due later.
void deleteReviewWindows();

// Binary property lists written byte by byte, so that no library's writer decides their shape:
// bplist00 made of the given encoded objects, their references 4 bytes wide.
QByteArray binaryPlist(const QList<QByteArray>& objects, quint32 top = 0);
// An array object referring to the objects at these indexes.
QByteArray binaryArray(const QList<quint32>& references);
// Arrays nested count deep, each holding the next and the innermost empty; with a key, under it in a
// dictionary at the top.
QByteArray binaryNestedArrays(int count, const QByteArray& key = {});

// Runs body in a forked child: true when it returned true there, false when it returned false or the
// child died (a stack overflow, say), so that such a fault fails one test rather than the whole run.
bool trueInChild(const std::function<bool()>& body);

}  // namespace glimmora::test
