#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>

class QScreen;

namespace glimmora::platform {

// Tells when the screen layout or the current virtual desktop changes: screens added, removed,
// resized or the primary one changed; on X11 also the root window's _NET_CURRENT_DESKTOP.
class DisplayChanges : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  explicit DisplayChanges(QObject* parent = nullptr);
  ~DisplayChanges() override;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 signals:
  void screenParametersChanged();
  void activeSpaceChanged();

 private:
  void watchScreen(QScreen* screen);

  unsigned int currentDesktopAtom_ = 0;
  unsigned int rootWindow_ = 0;
};

}  // namespace glimmora::platform
