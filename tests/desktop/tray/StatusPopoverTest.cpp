#include "desktop/tray/StatusPopover.h"

#include <gtest/gtest.h>

#include <QTest>

namespace glimmora {
namespace {

TEST(StatusPopoverPlacement, UnderOrAboveTheIconOrAtThePointerAlwaysInsideTheScreen) {
  const QRect screen(0, 0, 1920, 1080);
  const QRect available(0, 28, 1920, 1052);  // a top panel of 28
  const QSize size(252, 224);
  struct Case {
    const char* name;
    QRect anchor;
    QPoint pointer;
    QRect area;
    QPoint expected;
  };
  const Case cases[] = {
      // Centred under an icon in a top panel, 4 below it.
      {"TopPanel", QRect(900, 2, 22, 24), {}, available, QPoint(910 - 126, 30)},
      // Above an icon in a bottom panel.
      {"BottomPanel", QRect(949, 1055, 22, 24), {}, screen, QPoint(959 - 126, 1055 - 4 - 224)},
      // Pushed left so that it stays on the screen near the right edge.
      {"RightEdge", QRect(1900, 2, 20, 24), {}, available, QPoint(1920 - 252, 30)},
      // Pushed right near the left edge.
      {"LeftEdge", QRect(0, 2, 20, 24), {}, available, QPoint(0, 30)},
      // No place reported (a StatusNotifier host): at the pointer.
      {"AtThePointer", QRect(), QPoint(500, 40), available, QPoint(500 - 126, 44)},
      // At the pointer near the bottom: above it.
      {"AtThePointerNearTheBottom", QRect(), QPoint(500, 1070), screen, QPoint(500 - 126, 1070 - 4 - 224)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QPoint at = StatusPopover::placement(c.anchor, c.pointer, size, c.area);
    EXPECT_EQ(at, c.expected);
    EXPECT_TRUE(c.area.contains(QRect(at, size)));
  }
}

TEST(StatusPopover, EscapeClosesIt) {
  StatusPopover popover(MenuBarEnvironment{});
  popover.showRelativeTo(QRect(300, 0, 22, 24));
  ASSERT_TRUE(popover.isVisible());
  QTest::keyClick(&popover, Qt::Key_Escape);
  EXPECT_FALSE(popover.isVisible());
  EXPECT_FALSE(popover.justClosed());  // closed on purpose: the icon may open it again at once
}

}  // namespace
}  // namespace glimmora
