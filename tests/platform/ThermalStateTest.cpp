/*
 * Checks how a folder laid out like sysfs thermal zones becomes a thermal state, and that a
 * running source reports when that state changes. The helper writes zones into a temporary folder.
 * The table test evaluates each such folder once, while the last test keeps one zone, replaces its
 * temperature and lets the event loop run until the callback has recorded the new state.
 */
#include "platform/ThermalState.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cstdio>

#include <QTemporaryDir>
#include <QTest>

#include "TestSupport.h"
#include "WaitUntil.h"

namespace glimmora::platform {
namespace {

// A thermal_zone folder: its temperature and trip points, in millidegrees.
struct Zone {
  const char* temp;  // null: no temp file
  QList<QPair<const char*, int>> trips;
};

// The index names the folder, and a trip's place in the list gives its file number: the second
// trip goes to trip_point_1_type and trip_point_1_temp.
void writeZone(const QString& root, int index, const Zone& zone) {
  const QString dir = root + QStringLiteral("/thermal_zone%1/").arg(index);
  test::writeFile(dir + QStringLiteral("type"), "acpitz\n");
  if (zone.temp) test::writeFile(dir + QStringLiteral("temp"), QByteArray(zone.temp) + '\n');
  for (int i = 0; i < zone.trips.size(); ++i) {
    test::writeFile(dir + QStringLiteral("trip_point_%1_type").arg(i),
                    QByteArray(zone.trips[i].first) + '\n');
    test::writeFile(dir + QStringLiteral("trip_point_%1_temp").arg(i),
                    QByteArray::number(zone.trips[i].second) + '\n');
  }
}

const QList<QPair<const char*, int>> kLaptopTrips = {
    {"critical", 105000}, {"hot", 100000}, {"passive", 90000}, {"active", 60000}};

struct ThermalCase {
  const char* name;
  QList<Zone> zones;
  ThermalState expected;
};

TEST(SysfsThermalState, EvaluatesTheHottestZoneAgainstItsTripPoints) {
  // A trip counts once its temperature is reached: 60000 is already fair. Hot and critical trips
  // both give critical. Trips at 0 or below are ignored, or 50000 would be past both. In the last
  // row the hottest zone is in the middle, so taking the first or last zone would fail.
  const ThermalCase table[] = {
      {"NoZones", {}, ThermalState::nominal},
      {"NoTripPoints", {{"99000", {}}}, ThermalState::nominal},
      {"BelowEveryTrip", {{"45000", kLaptopTrips}}, ThermalState::nominal},
      {"ActiveTripIsFair", {{"60000", kLaptopTrips}}, ThermalState::fair},
      {"PassiveTripIsSerious", {{"91000", kLaptopTrips}}, ThermalState::serious},
      {"HotTripIsCritical", {{"100000", kLaptopTrips}}, ThermalState::critical},
      {"CriticalTrip", {{"110000", kLaptopTrips}}, ThermalState::critical},
      {"DisabledTripIgnored", {{"50000", {{"passive", 0}, {"hot", -273000}}}}, ThermalState::nominal},
      {"UnreadableTemperatureSkipped",
       {{nullptr, kLaptopTrips}, {"61000", kLaptopTrips}},
       ThermalState::fair},
      {"HottestZoneWins",
       {{"30000", kLaptopTrips}, {"95000", kLaptopTrips}, {"61000", kLaptopTrips}},
       ThermalState::serious},
  };
  for (const ThermalCase& c : table) {
    // A new folder for each case, so that no zone of an earlier one is left to be read.
    QTemporaryDir root;
    for (int i = 0; i < c.zones.size(); ++i) writeZone(root.path(), i, c.zones[i]);
    EXPECT_EQ(SysfsThermalState::evaluate(root.path()), c.expected) << c.name;
  }
  EXPECT_EQ(SysfsThermalState::evaluate(QStringLiteral("/nonexistent/thermal")), ThermalState::nominal);
}

TEST(SysfsThermalState, ReportsEachChangeOnTheMainThread) {
  QTemporaryDir root;
  writeZone(root.path(), 0, {"40000", kLaptopTrips});
  SysfsThermalState source(root.path(), std::chrono::milliseconds(10));
  EXPECT_EQ(source.current(), ThermalState::nominal);
  std::vector<ThermalState> changes;
  // Stays false after a single call on another thread, whatever later calls do.
  bool onMain = true;
  source.start([&](ThermalState state) {
    onMain = onMain && QThread::currentThread() == QCoreApplication::instance()->thread();
    changes.push_back(state);
  });
  QTest::qWait(50);
  EXPECT_TRUE(changes.empty());  // no change, no call

  // Replaced whole, as sysfs reads are: a truncate-then-write could be read empty in between.
  const auto setTemperature = [&](const QByteArray& value) {
    const QString temp = root.filePath(QStringLiteral("thermal_zone0/temp"));
    // A failed ASSERT leaves only this lambda; the test goes on and then fails at the wait.
    ASSERT_TRUE(test::writeFile(temp + QStringLiteral(".new"), value));
    ASSERT_TRUE(std::rename(QFile::encodeName(temp + QStringLiteral(".new")).constData(),
                            QFile::encodeName(temp).constData()) == 0);
  };
  // 92000 lies between passive at 90000 and hot at 100000, hence serious. The wait comes before
  // the next change, since a source that looks only at intervals could miss a state replaced too
  // soon.
  setTemperature("92000\n");
  ASSERT_TRUE(test::waitUntil([&] { return changes.size() >= 1; }, test::kPatience,
                              "the rise to serious is reported"));
  setTemperature("106000\n");
  ASSERT_TRUE(test::waitUntil([&] { return changes.size() >= 2; }, test::kPatience,
                              "the rise to critical is reported"));
  // Exactly two entries: neither the nominal state at the start nor a repeated reading is
  // reported.
  EXPECT_EQ(changes, (std::vector<ThermalState>{ThermalState::serious, ThermalState::critical}));
  EXPECT_TRUE(onMain);
}

}  // namespace
}  // namespace glimmora::platform
