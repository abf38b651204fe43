// The main of every test executable: a private home, the recording system-log sink, and a
// QApplication on the offscreen platform (or, for the x11 tests, on the harness's X server).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "PrivateHome.h"
#include "TestSupport.h"
#include "platform/MediaBackend.h"
#include "platform/SystemLog.h"
#include "shared/services/CrashLogger.h"

namespace glimmora::test {

std::shared_ptr<platform::RecordingSink> systemLog() {
  static auto sink = std::make_shared<platform::RecordingSink>();
  return sink;
}

}  // namespace glimmora::test

int main(int argc, char** argv) {
  // A copy that runs a test's child (see startChild): no test, and the home of the test that started it.
  const bool child = glimmora::test::isChildCommandLine(argc, argv);
  if (child) glimmora::test::endWithParent(argv);
  if (!child) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    testing::InitGoogleTest(&argc, argv);
    if (listing) return RUN_ALL_TESTS();
  }
#ifdef GLIMMORA_X11_TESTS
  // Only the harness's own X server: a test must never draw on or read a user's display.
  if (qEnvironmentVariable("GLIMMORA_X11_HARNESS") != QLatin1String("1")) {
    std::fprintf(stderr, "x11 tests run only under scripts/x11-harness\n");
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
#else
  qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
  // The program's own media backend, whatever the environment names.
  glimmora::platform::selectMediaBackend();
  std::optional<glimmora::test::PrivateHome> home;
  if (!child) home.emplace();
  glimmora::platform::SystemLog::setDefaultSink(glimmora::test::systemLog());
  // A child's arguments are its own, not options for Qt.
  int appArgc = child ? 1 : argc;
  QApplication app(appArgc, argv);
  if (child) glimmora::test::runChildCommandLine(argc, argv);
#ifndef GLIMMORA_X11_TESTS
  // The shared event log keeps the folder it was made in for the whole process: made here, in the
  // process's home, not in the home of whichever test happens to log first and deletes it afterwards.
  // (The x11 tests run the program itself in this home: there it must own the session, not the test.)
  glimmora::CrashLogger::shared();
#endif
  return RUN_ALL_TESTS();
}
