/*
 * Puts modal questions to the user: an alert with buttons, a folder chooser and a save dialog. One
 * process-wide slot may hold a responder; each of the three looks there first and builds a Qt
 * dialog only when the slot is empty. The dialogs live on the stack and run their own event loop,
 * so a call returns only after an answer, while other events go on being handled.
 */
#include "platform/AlertPresenter.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace glimmora::platform {

namespace {

// Returned by reference so that setResponder() writes the same object the dialogs read; as a local
// static it is built on first use, whatever the order of static initialisation.
std::optional<AlertPresenter::Responder>& responderSlot() {
  static std::optional<AlertPresenter::Responder> slot;
  return slot;
}

// Call only with a responder installed: the slot is dereferenced without a test, and both callers
// check it first.
std::optional<QString> answerFileDialog(const FileDialogRequest& request) {
  const auto& responder = responderSlot();
  if (!responder->fileDialog) return std::nullopt;
  return responder->fileDialog(request);
}

QMessageBox::Icon iconFor(AlertRequest::Style style) {
  switch (style) {
    case AlertRequest::Style::informational: return QMessageBox::Information;
    case AlertRequest::Style::warning: return QMessageBox::Warning;
    case AlertRequest::Style::critical: return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

int AlertPresenter::run(const AlertRequest& request, QWidget* parent) {
  // An installed responder ends the call here even when it has no alert function, so no real box
  // opens.
  if (const auto& responder = responderSlot()) return responder->alert ? responder->alert(request) : -1;

  QMessageBox box(parent);
  box.setIcon(iconFor(request.style));
  box.setText(request.title);
  box.setInformativeText(request.message);
  box.setTextFormat(Qt::PlainText);
  const QStringList titles = request.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : request.buttons;
  // Kept in the order of the titles, because the position of the clicked button is the result:
  // with "Save" and "Cancel", a click on "Cancel" gives 1.
  QList<QAbstractButton*> buttons;
  for (int i = 0; i < titles.size(); ++i) {
    // The first button is the default; a later "Cancel" also answers Esc.
    const auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
    QPushButton* button = box.addButton(titles[i], role);
    buttons.append(button);
    if (i == 0) box.setDefaultButton(button);
  }
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
  return static_cast<int>(buttons.indexOf(box.clickedButton()));
}

std::optional<QString> AlertPresenter::chooseFolder(const QString& title, const QString& acceptLabel,
                                                    const QString& startFolder, QWidget* parent) {
  FileDialogRequest request{FileDialogRequest::Kind::chooseFolder, title, acceptLabel, startFolder, {}, {}};
  if (responderSlot()) return answerFileDialog(request);

  QFileDialog dialog(parent, title, startFolder);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setOption(QFileDialog::DontUseNativeDialog);  // the accept label is only ours to set here
  if (!acceptLabel.isEmpty()) dialog.setLabelText(QFileDialog::Accept, acceptLabel);
  // Accepting with nothing selected is treated like cancelling, so constFirst() below never meets
  // an empty list.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

std::optional<QString> AlertPresenter::chooseSaveFile(const QString& title, const QString& suggestedName,
                                                      const QString& filter, const QString& startFolder,
                                                      QWidget* parent) {
  FileDialogRequest request{FileDialogRequest::Kind::saveFile, title, {}, startFolder, suggestedName, filter};
  if (responderSlot()) return answerFileDialog(request);

  QFileDialog dialog(parent, title, startFolder);
  // In this mode Qt asks before an existing file is replaced; AnyFile is what lets the user type a
  // name that does not exist yet.
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (!filter.isEmpty()) dialog.setNameFilter(filter);
  if (!suggestedName.isEmpty()) dialog.selectFile(suggestedName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

void AlertPresenter::setResponder(std::optional<Responder> responder) {
  responderSlot() = std::move(responder);
}

bool AlertPresenter::hasResponder() { return responderSlot().has_value(); }

}  // namespace glimmora::platform
