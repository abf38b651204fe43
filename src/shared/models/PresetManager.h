#pragma once

#include <QList>
#include <QObject>
#include <QString>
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
  explicit PresetManager(QString storagePath = {}, QObject* parent = nullptr);

  const QList<RecordingPreset>& presets() const { return presets_; }
  void setPresets(QList<RecordingPreset> presets);
  const std::optional<QUuid>& selectedPresetID() const { return selectedPresetID_; }
  void setSelectedPresetID(std::optional<QUuid> id);
  const QString& storagePath() const { return storagePath_; }

 signals:
  void objectWillChange();

 private:
  QList<RecordingPreset> presets_;
  std::optional<QUuid> selectedPresetID_;
  const QString storagePath_;
};

}  // namespace glimmora
