/*
 * Checks a pasteboard item that holds data by type, either as ready bytes or as a provider run on
 * request. Listing types must not run a provider, and a provider's bytes are kept after the first
 * request. Setting a type again swaps its content without moving it in the order offered.
 */
#include "platform/Pasteboard.h"

#include <gtest/gtest.h>

namespace glimmora::platform {
namespace {

TEST(PasteboardItem, OffersTypesInTheOrderSetAndMakesLazyDataOnceOnFirstRequest) {
  PasteboardItem item;
  int made = 0;
  item.setDataForType(QStringLiteral("text/uri-list"), "file:///a\r\n");
  item.setProviderForType(QStringLiteral("image/png"), [&made] {
    ++made;
    return QByteArray("png bytes");
  });
  // A provider that yields nothing is still listed as a format; only the request for its data
  // shows that it is empty.
  item.setProviderForType(QStringLiteral("image/tiff"), [] { return QByteArray(); });  // cannot be made

  EXPECT_EQ(item.formats(), (QStringList{"text/uri-list", "image/png", "image/tiff"}));
  EXPECT_TRUE(item.hasFormat(QStringLiteral("image/png")));
  EXPECT_FALSE(item.hasFormat(QStringLiteral("image/jpeg")));
  EXPECT_EQ(made, 0);
  EXPECT_EQ(item.data(QStringLiteral("image/png")), "png bytes");
  EXPECT_EQ(item.data(QStringLiteral("image/png")), "png bytes");
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(item.data(QStringLiteral("image/tiff")).isEmpty());
  EXPECT_TRUE(item.data(QStringLiteral("image/jpeg")).isEmpty());
  EXPECT_EQ(item.data(QStringLiteral("text/uri-list")), "file:///a\r\n");
}

TEST(PasteboardItem, SettingATypeAgainReplacesItsDataButKeepsItsPlace) {
  PasteboardItem item;
  item.setDataForType(QStringLiteral("a"), "1");
  item.setDataForType(QStringLiteral("b"), "2");
  // A provider replaces plain bytes here, so the two kinds share one entry per type.
  item.setProviderForType(QStringLiteral("a"), [] { return QByteArray("3"); });
  EXPECT_EQ(item.formats(), (QStringList{"a", "b"}));
  EXPECT_EQ(item.data(QStringLiteral("a")), "3");
}

}  // namespace
}  // namespace glimmora::platform
