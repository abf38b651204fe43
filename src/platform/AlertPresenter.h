#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace glimmora::platform {

// One modal alert: a title, an explanatory message and its buttons, the first being the default.
struct AlertRequest {
  enum class Style { informational, warning, critical };
  QString title;
  QString message;
  QStringList buttons;  // empty: one "OK"
  Style style = Style::informational;
};

// What a file dialog was asked.
struct FileDialogRequest {
  enum class Kind { chooseFolder, saveFile };
  Kind kind = Kind::chooseFolder;
  QString title;
  QString acceptLabel;  // empty: the dialog's own
  QString startFolder;
  QString suggestedName;  // saveFile only
  QString filter;         // saveFile only, e.g. "Movies (*.mp4 *.mov)"
};

// Alerts and open/save dialogs. By default they are Qt's own modal dialogs; tests install a responder
// that answers in place of a person (and sees what was asked).
class AlertPresenter {
 public:
  struct Responder {
    // Returns the index of the chosen button, or -1 when the alert was dismissed.
    std::function<int(const AlertRequest&)> alert;
    // Returns the chosen path, or nothing when the user cancelled.
    std::function<std::optional<QString>(const FileDialogRequest&)> fileDialog;
  };

  // Shows the alert modally; the index of the button chosen (0 = first, the default), -1 if dismissed.
  static int run(const AlertRequest& request, QWidget* parent = nullptr);
  // A folder chooser; nothing when cancelled.
  static std::optional<QString> chooseFolder(const QString& title, const QString& acceptLabel,
                                             const QString& startFolder, QWidget* parent = nullptr);
  // A save dialog that confirms replacing an existing file; nothing when cancelled.
  static std::optional<QString> chooseSaveFile(const QString& title, const QString& suggestedName,
                                               const QString& filter, const QString& startFolder,
                                               QWidget* parent = nullptr);

  // Replaces the dialogs (tests); an empty responder restores them. Missing members fall back to
  // "dismissed" / "cancelled" so that a test never blocks on a real dialog.
  static void setResponder(std::optional<Responder> responder);
  static bool hasResponder();
};

}  // namespace glimmora::platform
