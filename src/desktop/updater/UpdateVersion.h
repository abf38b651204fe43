#pragma once

#include <QList>
#include <QStringView>

namespace glimmora {

// Orders version texts as lists of numbers, one per dot-separated piece. Never fails: whatever cannot
// be read counts as 0.
namespace UpdateVersion {

// True when candidate orders strictly after reference.
bool isNewer(QStringView candidate, QStringView reference);

// The numbers of a version text (exposed for tests).
QList<qint64> parts(QStringView text);

}  // namespace UpdateVersion

}  // namespace glimmora
