#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace glimmora::platform {

// The system's switch that starts the application at login.
class LoginItemService {
 public:
  virtual ~LoginItemService() = default;
  // Whether the application is started at login now.
  virtual bool isEnabled() const = 0;
  // The program that an item left switched on names but that is gone (the application was moved or
  // removed since): such an item starts nothing. Absent when there is none.
  virtual std::optional<QString> missingProgram() const { return std::nullopt; }
  // Each returns false and describes the failure in error when the system refuses.
  virtual bool registerItem(QString& error) = 0;
  virtual bool unregisterItem(QString& error) = 0;
};

// An XDG autostart entry for one executable. It is enabled when the file exists, is neither hidden nor
// disabled ("Hidden=true", "X-GNOME-Autostart-enabled=false", as desktop settings write) and its Exec
// names a program that can be found.
class AutostartEntry final : public LoginItemService {
 public:
  AutostartEntry(QString desktopFilePath, QString executablePath);

  // $XDG_CONFIG_HOME/autostart/<bundle identifier>.desktop, starting the bundle's executable (the
  // running executable outside a bundle).
  static AutostartEntry forMainBundle();

  bool isEnabled() const override;
  std::optional<QString> missingProgram() const override;
  bool registerItem(QString& error) override;
  bool unregisterItem(QString& error) override;

  QString desktopFilePath() const { return desktopFilePath_; }
  // The entry's text.
  QByteArray contents() const;

  // The program as one argument of an Exec key: double-quoted with the quoting rules of the Desktop
  // Entry Specification, then escaped as a string value.
  static QString execArgument(const QString& program);
  // The arguments of an Exec value, as a launcher reads them.
  static QStringList execArguments(const QString& value);
  // The program an Exec value starts (its first argument).
  static QString execProgram(const QString& value);

 private:
  QString desktopFilePath_;
  QString executablePath_;

  struct State {
    bool switchedOn = false;  // present, neither hidden nor disabled
    std::optional<QString> program;
  };
  State read() const;
};

}  // namespace glimmora::platform
