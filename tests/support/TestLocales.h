#pragma once

// Real C-library locales for tests that must run under, say, a decimal comma. A locale that is not
// installed cannot be set, and a test that merely tries would pass without testing anything.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <clocale>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScopedEnvironment.h"

namespace glimmora::test {

// Makes the named locales ("tr_TR.UTF-8") settable for as long as it lives: when one is not installed,
// all are built with localedef from the system's locale sources (Debian's `locales` package) into a
// private folder named by LOCPATH. Records a test failure naming what could not be built; check ok().
// Puts the process locale back on destruction.
class TestLocales {
 public:
  explicit TestLocales(const QStringList& names) : previous_(std::setlocale(LC_ALL, nullptr)) {
    bool installed = true;
    for (const QString& name : names) {
      const locale_t locale =
          newlocale(LC_ALL_MASK, name.toUtf8().constData(), static_cast<locale_t>(nullptr));
      installed = installed && locale;
      if (locale) freelocale(locale);
    }
    if (installed) return;
    if (!folder_.isValid()) {
      ADD_FAILURE() << "no folder for the test locales";
      ok_ = false;
      return;
    }
    // Built side by side: each takes a few seconds.
    std::vector<std::unique_ptr<QProcess>> builds;
    for (const QString& name : names) {
      auto build = std::make_unique<QProcess>();
      build->setProcessChannelMode(QProcess::MergedChannels);
      // "tr_TR.UTF-8": the source tr_TR in the UTF-8 character map.
      build->start(QStringLiteral("localedef"),
                   {QStringLiteral("-i"), name.section(u'.', 0, 0), QStringLiteral("-f"),
                    name.section(u'.', 1), folder_.filePath(name)});
      builds.push_back(std::move(build));
    }
    for (size_t i = 0; i < builds.size(); ++i) {
      QProcess& build = *builds[i];
      const bool finished = build.waitForFinished(60000);
      if (!finished || build.exitStatus() != QProcess::NormalExit || build.exitCode() != 0) {
        ADD_FAILURE() << "localedef could not build " << names[i].toStdString()
                      << " (install the locales package): " << build.errorString().toStdString() << "\n"
                      << build.readAll().toStdString();
        ok_ = false;
      }
    }
    environment_.emplace(std::initializer_list<QPair<const char*, const char*>>{
        {"LOCPATH", QFile::encodeName(folder_.path()).constData()}});
  }
  ~TestLocales() {
    environment_.reset();  // the previous locale may live where LOCPATH hides it
    std::setlocale(LC_ALL, previous_.c_str());
  }
  TestLocales(const TestLocales&) = delete;
  TestLocales& operator=(const TestLocales&) = delete;

  bool ok() const { return ok_; }

 private:
  std::string previous_;
  QTemporaryDir folder_;
  std::optional<ScopedEnvironment> environment_;
  bool ok_ = true;
};

}  // namespace glimmora::test
