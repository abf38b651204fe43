#pragma once

// A key grabber without a display: the test says which combinations another program holds and
// presses the ones that were grabbed.
#include <QKeyCombination>
#include <QSet>

#include "platform/GlobalShortcuts.h"

namespace glimmora::test {

class FakeKeyGrabber final : public platform::KeyGrabber {
 public:
  explicit FakeKeyGrabber(bool available = true) : available_(available) {}

  bool available() const override { return available_; }
  Result grab(QKeyCombination combination) override {
    ++grabAttempts;
    if (!available_) return Result::unavailable;
    if (takenElsewhere.contains(combination.toCombined())) return Result::refused;
    grabbed.insert(combination.toCombined());
    return Result::grabbed;
  }
  void ungrab(QKeyCombination combination) override { grabbed.remove(combination.toCombined()); }

  // The key of a grabbed combination going down, which reaches the program as its release does.
  bool pressDown(QKeyCombination combination) {
    if (!grabbed.contains(combination.toCombined())) return false;
    pressed(combination);
    return true;
  }

  // What the X server does on a key release: only grabbed combinations reach the program.
  bool release(QKeyCombination combination) {
    if (!grabbed.contains(combination.toCombined())) return false;
    released(combination);
    return true;
  }

  // The same while a window of ours holds the keyboard: the combination reaches that window, and only
  // a claimed one reaches the shortcuts. Whether they claimed it.
  bool releaseInOwnWindow(QKeyCombination combination) {
    if (!grabbed.contains(combination.toCombined()) || !claims(combination)) return false;
    released(combination);
    return true;
  }

  // A keyboard-mapping change after which the combination could not be grabbed again.
  void lose(QKeyCombination combination, Result result) {
    grabbed.remove(combination.toCombined());
    lost(combination, result);
  }

  // A keyboard-mapping change that moved nothing we hold.
  void changeMapping() { keyboardMappingChanged(); }

  QSet<int> grabbed;
  QSet<int> takenElsewhere;
  int grabAttempts = 0;

 private:
  bool available_;
};

}  // namespace glimmora::test
