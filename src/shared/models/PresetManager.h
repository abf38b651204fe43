#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>

#include "shared/models/RecordingPreset.h"

namespace glimmora {

// Holds the recording presets and the selected one. Every write announces objectWillChange() before
// the value is stored, with no equality test.
class PresetManager : public QObject {
  Q_OBJECT

 public:
  // storagePath: where the presets are kept; empty means <config home>/glimmora/RecordingPresets.json.
  explicit PresetManager(const QString& storagePath = {}, QObject* parent = nullptr);

  const QList<RecordingPreset>& presets() const { return presets_; }
  void setPresets(QList<RecordingPreset> presets);
  const std::optional<QUuid>& selectedPresetID() const { return selectedPresetID_; }
  void setSelectedPresetID(std::optional<QUuid> id);
  const QUrl& storageURL() const { return storageURL_; }

 signals:
  void objectWillChange();

 private:
  QList<RecordingPreset> presets_;
  std::optional<QUuid> selectedPresetID_;
  const QUrl storageURL_;
};

}  // namespace glimmora
