#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

// Property lists, XML or binary, mapped onto QVariant:
// boolean -> bool, integer -> qlonglong (qulonglong above the signed range), real -> double,
// string -> QString, data -> QByteArray, date -> QDateTime (UTC, to the millisecond), array ->
// QVariantList, dictionary -> QVariantMap.
namespace glimmora::platform::plist {

// Parses XML or binary data; absent when the data is not a property list.
std::optional<QVariant> parse(const QByteArray& data);

// More than any property list of ours holds (the preferences with a full capture history are far less).
inline constexpr qint64 kLargestFileBytes = qint64(64) << 20;

// Reads and parses a file; absent when it cannot be read or parsed, or is no regular file of at most
// kLargestFileBytes.
std::optional<QVariant> readFile(const QString& path);

// The XML form of a value. Types outside the mapping above are written as their string form.
QByteArray toXml(const QVariant& value);

}  // namespace glimmora::platform::plist
