/*
 * Changes environment variables for a scope: the constructor records each one's state just before
 * changing it, and the destructor puts those records back.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <initializer_list>
#include <optional>

namespace glimmora::test {

// Sets (or, with a null value, unsets) environment variables for as long as it lives.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::initializer_list<QPair<const char*, const char*>> variables) {
    for (const auto& [name, value] : variables) {
      // qgetenv gives an empty array for unset and empty variables alike, so nullopt marks the
      // unset ones.
      saved_.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
      if (value) {
        qputenv(name, value);
      } else {
        qunsetenv(name);
      }
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        qputenv(name.constData(), *value);
      } else {
        qunsetenv(name.constData());
      }
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  // Holds its own copies of the names: the caller's strings may go once the constructor returns.
  QList<QPair<QByteArray, std::optional<QByteArray>>> saved_;
};

}  // namespace glimmora::test
