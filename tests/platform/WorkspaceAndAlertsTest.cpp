// The desktop requests (open, reveal) and the alert presenter's button mapping.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include "PrivateBus.h"
#include "platform/AlertPresenter.h"
#include "platform/Workspace.h"

namespace glimmora::platform {
namespace {
using namespace workspace;

// Stands in for a file manager on the bus.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  QStringList shown;
 public slots:
  // Runs on the serving thread and appends without a lock; the test reads the list only after that
  // thread has ended.
  void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

// Receives the file URLs that Qt would hand to the desktop.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.append(url); }
};

// Diverts file URLs for the length of a scope. Qt calls the handler by its slot name, and the
// destructor removes it before the catcher is destroyed, so Qt never keeps a dangling receiver.
struct CatchFileUrls {
  UrlCatcher catcher;
  CatchFileUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open"); }
  ~CatchFileUrls() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
};

TEST(Workspace, RevealAsksTheFileManagerForEveryFileAsAUri) {
  test::PrivateBus bus;
  QDBusConnection owner = bus.connect();
  QDBusConnection client = bus.connect();
  ASSERT_TRUE(owner.isConnected() && client.isConnected());
  // The file manager answers from a thread of its own while the reveal waits for the reply.
  QThread serving;
  FakeFileManager manager;
  // Qt runs an exported slot in the thread its object lives in, so this move is what puts
  // ShowItems on the serving thread.
  manager.moveToThread(&serving);
  serving.start();
  ASSERT_TRUE(owner.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                   QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(owner.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  // Catches a fallback to opening the folder, which must not happen here, and keeps it away from
  // the real desktop.
  CatchFileUrls files;

  EXPECT_TRUE(
      revealInFileManager({QStringLiteral("/tmp/a b/shot #1.png"), QStringLiteral("/tmp/x.png")}, client));
  // Joining the thread makes its writes to the list visible here, and a QThread must not be
  // destroyed while it runs.
  serving.quit();
  serving.wait();
  // The space becomes %20 and the # becomes %23. A bare # would start a fragment and cut the path
  // short after "shot ".
  EXPECT_EQ(manager.shown, (QStringList{QStringLiteral("file:///tmp/a%20b/shot%20%231.png"),
                                        QStringLiteral("file:///tmp/x.png")}));
  EXPECT_TRUE(files.catcher.opened.isEmpty()) << "the folder must not be opened as well";
}

TEST(Workspace, RevealWithoutAFileManagerOpensTheFolder) {
  test::PrivateBus bus;
  QDBusConnection client = bus.connect();
  ASSERT_TRUE(client.isConnected());
  CatchFileUrls files;

  // Nothing owns the file manager's name on this bus, so the request falls back to the parent
  // folder: /tmp/shots for /tmp/shots/one.png.
  EXPECT_TRUE(revealInFileManager({QStringLiteral("/tmp/shots/one.png")}, client));
  ASSERT_EQ(files.catcher.opened.size(), 1);
  EXPECT_EQ(files.catcher.opened[0], QUrl::fromLocalFile(QStringLiteral("/tmp/shots")));
}

TEST(Workspace, HandlerSeesEveryRequestAndNothingEmptyIsSent) {
  QList<Request> requests;
  // The handler takes the place of the desktop, and the true it returns becomes the result of the
  // accepted calls below.
  setHandler([&](const Request& r) {
    requests.append(r);
    return true;
  });
  EXPECT_TRUE(openFile(QStringLiteral("/tmp/a.png")));
  EXPECT_TRUE(revealInFileManager({QStringLiteral("/tmp/b.png")}));
  EXPECT_FALSE(openFile(QString()));
  EXPECT_FALSE(revealInFileManager({QString()}));
  // The system would stop at the NUL and open or show thesis.pdf.
  const QString hidden = QStringLiteral("/tmp/thesis.pdf") + QChar(u'\0') + QStringLiteral(".png");
  EXPECT_FALSE(openFile(hidden));
  EXPECT_FALSE(openUrl(QUrl::fromLocalFile(hidden)));
  EXPECT_FALSE(revealInFileManager({hidden}));
  // The handler refers to a local list, so it must be gone before the test returns. Clearing it
  // ahead of the ASSERT covers the early return too.
  setHandler(std::nullopt);

  // Seven calls were made; the five refused ones must not have reached the handler.
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(requests[0].kind, Request::Kind::openUrl);
  EXPECT_EQ(requests[0].urls, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/a.png"))});
  EXPECT_EQ(requests[1].kind, Request::Kind::reveal);
  EXPECT_EQ(requests[1].urls, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/b.png"))});
}

// The real message box: the index returned is the position of the clicked title.
TEST(AlertPresenter, ReturnsTheIndexOfTheButtonClickedInTheRealDialog) {
  struct Case {
    QStringList buttons;
    QString click;
    int expected;
  };
  // An empty list gets a single OK button at index 0. With three titles "Quit" is the third and
  // must give 2, wherever the dialog places its buttons.
  const Case cases[] = {
      {{}, QStringLiteral("OK"), 0},
      {{QStringLiteral("Delete All"), QStringLiteral("Cancel")}, QStringLiteral("Cancel"), 1},
      {{QStringLiteral("Open Settings"), QStringLiteral("Later"), QStringLiteral("Quit")},
       QStringLiteral("Quit"),
       2},
  };
  // A responder would answer in place of the real dialog.
  ASSERT_FALSE(AlertPresenter::hasResponder());
  for (const Case& c : cases) {
    QStringList seen;
    // run() blocks until the dialog closes, so the click is queued beforehand and fires inside the
    // dialog's own event loop. The captured locals are still alive then, as run() has not
    // returned.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      for (QAbstractButton* b : box->buttons()) {
        seen.append(b->text());
        if (b->text() == c.click) b->click();
      }
    });
    const int chosen = AlertPresenter::run(
        {QStringLiteral("Title"), QStringLiteral("Message"), c.buttons, AlertRequest::Style::warning});
    EXPECT_EQ(chosen, c.expected) << c.click.toStdString();
    // Shows that the button really was in the dialog, so the index did not come from the box
    // closing in another way.
    EXPECT_TRUE(seen.contains(c.click));
  }
}

TEST(AlertPresenter, ResponderAnswersAndMissingAnswersMeanCancelled) {
  // A responder has one function for alerts and one for file dialogs, and either may be null. This
  // one picks the last button, index 1 of two, and leaves file dialogs unanswered, which must read
  // as cancelled.
  AlertPresenter::setResponder(AlertPresenter::Responder{
      [](const AlertRequest& r) { return static_cast<int>(r.buttons.size()) - 1; }, nullptr});
  EXPECT_EQ(AlertPresenter::run({QStringLiteral("T"), {}, {QStringLiteral("A"), QStringLiteral("B")}}), 1);
  EXPECT_EQ(AlertPresenter::chooseFolder(QStringLiteral("Choose"), QStringLiteral("Select"),
                                         QStringLiteral("/tmp")),
            std::nullopt);

  FileDialogRequest asked;
  AlertPresenter::setResponder(
      AlertPresenter::Responder{nullptr, [&](const FileDialogRequest& r) -> std::optional<QString> {
                                  asked = r;
                                  return QStringLiteral("/tmp/out.mp4");
                                }});
  // Now the alert function is the null one: the result is -1, which cannot be mistaken for a
  // button's index.
  EXPECT_EQ(AlertPresenter::run({QStringLiteral("T")}), -1);
  EXPECT_EQ(AlertPresenter::chooseSaveFile(QStringLiteral("Save"), QStringLiteral("rec.mp4"),
                                           QStringLiteral("Movies (*.mp4)"), QStringLiteral("/tmp")),
            QStringLiteral("/tmp/out.mp4"));
  // The copied request shows that the caller's name and filter arrive unchanged.
  EXPECT_EQ(asked.kind, FileDialogRequest::Kind::saveFile);
  EXPECT_EQ(asked.suggestedName, QStringLiteral("rec.mp4"));
  EXPECT_EQ(asked.filter, QStringLiteral("Movies (*.mp4)"));
  // The responder captures a local and would also answer for the tests that need the real dialog,
  // so it is removed here.
  AlertPresenter::setResponder(std::nullopt);
}

}  // namespace
}  // namespace glimmora::platform

#include "WorkspaceAndAlertsTest.moc"
