// The key grabber in one of our own windows (the overlay holds the keyboard): the toolkit's key events
// of a grabbed combination, fed to the grabber in the order a program reads them, against an X server
// of the test's own that holds the keys as told.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <xcb/xcb_keysyms.h>

#include <QCoreApplication>
#include <memory>

#include "PrivateXServer.h"
#include "WaitUntil.h"
#include "platform/X11KeyGrabber.h"

namespace glimmora {
namespace {

using platform::KeyGrabber;
using platform::X11KeyGrabber;
using Keys = QKeyCombination;
const Keys kFull(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_8);

class X11KeyGrabberX11Test : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok());
    connection.reset(x.connect());
    ASSERT_TRUE(connection);
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection.get());
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, XK_8);
    xcb_key_symbols_free(symbols);
    ASSERT_NE(codes, nullptr);
    keycode = codes[0];
    std::free(codes);
  }

  // The grabber, taking Ctrl+Shift+8 and allowed to claim it in our windows; it tells what it saw.
  void startGrabber() {
    grabber = std::make_unique<X11KeyGrabber>(x.display());
    ASSERT_TRUE(grabber->available());
    grabber->setClaimHandler([](Keys) { return true; });
    ASSERT_EQ(grabber->grab(kFull), KeyGrabber::Result::grabbed);
    grabber->setPressHandler([this](Keys k) { told.append(k == kFull ? "down" : "other"); });
    grabber->setReleaseHandler([this](Keys k) { told.append(k == kFull ? "up" : "other"); });
  }

  // An event of the combination at a window of ours, as the toolkit's connection hands it over.
  bool arrive(quint8 type, quint32 time) {
    xcb_key_press_event_t event{};
    event.response_type = type;
    event.detail = keycode;
    event.time = time;
    event.state = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
    event.event = 1;  // not the root
    return grabber->nativeEventFilter(QByteArrayLiteral("xcb_generic_event_t"), &event, nullptr);
  }

  // Runs what the grabber left for after the events read together with the last one.
  void readingDone() { QCoreApplication::sendPostedEvents(grabber.get(), QEvent::MetaCall); }

  // Holds or lets go of the key on the server, and waits until the server says so.
  void holdKey(bool down) {
    ASSERT_EQ(x.run(QStringLiteral("xdotool"),
                    {down ? QStringLiteral("keydown") : QStringLiteral("keyup"), QStringLiteral("8")}),
              0);
    ASSERT_TRUE(test::waitUntil([&] { return serverHasKeyDown() == down; }, test::kPatience,
                                down ? "the key down" : "the key up"));
  }
  bool serverHasKeyDown() {
    xcb_connection_t* c = connection.get();
    const std::unique_ptr<xcb_query_keymap_reply_t, decltype(&std::free)> keymap(
        xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr), &std::free);
    return keymap && (keymap->keys[keycode / 8] & (1u << (keycode % 8)));
  }

  test::PrivateXServer x;
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection{nullptr, &xcb_disconnect};
  xcb_keycode_t keycode = 0;
  QStringList told;
  std::unique_ptr<X11KeyGrabber> grabber;
};

// A held key repeats as a release and a press of one time, which the toolkit's connection gets together.
// Such a pair is no release, also when the key is up by the time it is looked at (a busy program reads
// its events late): the key went down once and comes up once.
TEST_F(X11KeyGrabberX11Test, InOurOwnWindowsARepeatsReleaseAndPressAreNeitherEvenReadLate) {
  ASSERT_NO_FATAL_FAILURE(startGrabber());
  // The key never went down on the server: every repeat is read after it came up.
  EXPECT_TRUE(arrive(XCB_KEY_PRESS, 100));
  for (quint32 time : {200u, 300u, 400u}) {
    EXPECT_TRUE(arrive(XCB_KEY_RELEASE, time));
    EXPECT_TRUE(arrive(XCB_KEY_PRESS, time));
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(told, QStringList{"down"});
  EXPECT_TRUE(arrive(XCB_KEY_RELEASE, 500));
  ASSERT_TRUE(test::waitUntil([&] { return told.size() >= 2; }, test::kPatience, "the release"));
  QCoreApplication::processEvents();
  EXPECT_EQ(told, (QStringList{"down", "up"}));
}

// The other way round: the program has read a repeat's release but not yet its press when it decides
// about the release. The key is still down on the server then, so that release is a repeat's, and the
// press read after it is no new press.
TEST_F(X11KeyGrabberX11Test, InOurOwnWindowsARepeatsReleaseReadWithoutItsPressIsNoRelease) {
  // The server sends nothing of its own for the held key.
  ASSERT_EQ(x.run(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("off")}), 0);
  // Held before the grabber connects: the server's switch to the test's keyboard device is told to its
  // clients as a keyboard change, which makes the grabber forget the keys it has seen go down.
  ASSERT_NO_FATAL_FAILURE(holdKey(true));
  ASSERT_NO_FATAL_FAILURE(startGrabber());

  EXPECT_TRUE(arrive(XCB_KEY_PRESS, 100));
  readingDone();
  for (quint32 time : {200u, 300u}) {
    // The release is read alone; its press comes with the next read.
    EXPECT_TRUE(arrive(XCB_KEY_RELEASE, time));
    readingDone();
    EXPECT_TRUE(arrive(XCB_KEY_PRESS, time));
    readingDone();
  }
  EXPECT_EQ(told, QStringList{"down"});

  // Let go on the server: the release read now is the combination's.
  ASSERT_NO_FATAL_FAILURE(holdKey(false));
  EXPECT_TRUE(arrive(XCB_KEY_RELEASE, 400));
  readingDone();
  EXPECT_EQ(told, (QStringList{"down", "up"}));
}

}  // namespace
}  // namespace glimmora
