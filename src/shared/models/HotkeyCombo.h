#pragma once

#include <QtGlobal>

namespace glimmora {

// A key combination held by the settings in memory only: a virtual key code and the raw modifier
// word of a key event, device-dependent bits included. Not the registered global shortcuts.
struct HotkeyCombo {
  quint16 keyCode = 0;
  quint64 modifiers = 0;

  friend bool operator==(const HotkeyCombo&, const HotkeyCombo&) = default;

  // Command with the left-Command and non-coalesced bits, as a key event reports it.
  static constexpr quint64 kCommandLeft = 0x100108;
  static const HotkeyCombo defaultScreenshot;      // the 5 key
  static const HotkeyCombo defaultAreaScreenshot;  // the 4 key
  static const HotkeyCombo defaultRecording;       // the 6 key
};

inline constexpr HotkeyCombo HotkeyCombo::defaultScreenshot{23, kCommandLeft};
inline constexpr HotkeyCombo HotkeyCombo::defaultAreaScreenshot{21, kCommandLeft};
inline constexpr HotkeyCombo HotkeyCombo::defaultRecording{22, kCommandLeft};

}  // namespace glimmora
