#pragma once

#include <QString>
#include <QTemporaryDir>

namespace glimmora::test {

// Points HOME and the XDG folders (the runtime folder too, mode 0700) into a new temporary folder for
// as long as it lives, and puts the previous values back afterwards. Every test process starts inside
// one (see TestMain.cpp).
class PrivateHome {
 public:
  PrivateHome();
  ~PrivateHome();
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  QString path() const { return dir_.path(); }
  // A path inside the home.
  QString file(const QString& relative) const { return dir_.filePath(relative); }

 private:
  QTemporaryDir dir_;
  QList<QPair<QByteArray, QByteArray>> saved_;
  QList<QByteArray> unset_;
};

}  // namespace glimmora::test
