#include "platform/ProcessInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSysInfo>

namespace glimmora::platform {
namespace {

TEST(ProcessInfo, FactsOfThisProcess) {
  const ProcessInfo info = ProcessInfo::current();
  EXPECT_EQ(info.processIdentifier, ::getpid());
  // The command line as the kernel keeps it, program first (the test runner has taken its own
  // arguments out of what QCoreApplication saw).
  ASSERT_FALSE(info.arguments.isEmpty());
  EXPECT_EQ(info.arguments.first(), QCoreApplication::arguments().first());
  EXPECT_GE(info.processorCount, 1);
  EXPECT_GT(info.physicalMemory, 64ULL << 20);
  EXPECT_TRUE(info.operatingSystemVersionString.contains(QSysInfo::kernelVersion()));
}

}  // namespace
}  // namespace glimmora::platform
