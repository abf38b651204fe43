#pragma once

#include <QAnyStringView>
#include <QString>
#include <QStringView>
#include <array>
#include <concepts>
#include <cstddef>
#include <optional>

namespace glimmora {

// Enumerations whose string raw value is also their stored form. A type opts in by specialising
// RawValues with a table of its cases in declaration order:
//   template <> struct RawValues<ImageFormat> { static constexpr std::array table{RawCase{ImageFormat::jpg,
//   u"jpg"}, ...}; };
template <typename E>
struct RawCase {
  E value;
  const char16_t* raw;
};

template <typename E>
struct RawValues;

template <typename E>
concept RawValueEnum = std::is_enum_v<E> && requires {
  RawValues<E>::table;
};

// Every case in declaration order.
template <RawValueEnum E>
constexpr auto allCases() {
  constexpr auto& table = RawValues<E>::table;
  std::array<E, table.size()> cases{};
  for (std::size_t i = 0; i < table.size(); ++i) cases[i] = table[i].value;
  return cases;
}

template <RawValueEnum E>
QString rawValue(E value) {
  for (const auto& c : RawValues<E>::table) {
    if (c.value == value) return QString::fromUtf16(c.raw);
  }
  return {};
}

// The case whose raw value is exactly the string (case-sensitive, no trimming); absent for any other.
template <RawValueEnum E>
std::optional<E> fromRawValue(QAnyStringView raw) {
  for (const auto& c : RawValues<E>::table) {
    if (QAnyStringView::equal(raw, QStringView(c.raw))) return c.value;
  }
  return std::nullopt;
}

// Word-wise capitalisation: the first letter of each word upper case, the rest lower case.
QString capitalized(const QString& text);

}  // namespace glimmora
