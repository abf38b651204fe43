// The ducking engine's measurement, scaling, voice activity and gain ramp, on hand-made blocks.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cmath>
#include <cstring>

#include "desktop/recording/AudioDuckingEngine.h"

namespace glimmora {
namespace {

using platform::AudioStreamDescription;
using platform::MediaSample;
using namespace std::chrono_literals;

// These tests feed hand-built sample blocks to the ducking engine and check both what it does to
// the bytes and what it publishes about itself. Microphone blocks drive the levels and the ducking
// flag, while system blocks step the gain and are scaled by it. Published values land only once
// the main event loop has run, so a microphone block is followed by a flush before they are read.
// Where the hold matters, the engine gets a clock that reads a local variable, so time moves only
// when the test assigns to it.
const AudioStreamDescription kFloat32{true, 32, 2, 48000};
const AudioStreamDescription kInt16{false, 16, 2, 48000};
const AudioStreamDescription kInt32{false, 32, 2, 48000};

// A block of samples of type T, stored `offset` bytes into its storage (an odd offset misaligns it).
template <typename T>
MediaSample block(const std::vector<T>& samples, std::optional<AudioStreamDescription> description,
                  size_t offset = 0) {
  MediaSample sample;
  sample.kind = MediaSample::Kind::audio;
  sample.hasFormatDescription = true;
  sample.streamDescription = description;
  // The storage holds the unused leading bytes plus the payload: four 16-bit samples at offset 1
  // take 9 bytes, with the first sample at byte 1.
  sample.data = std::make_shared<std::vector<std::byte>>(offset + samples.size() * sizeof(T));
  // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
  if (!samples.empty()) std::memcpy(sample.data->data() + offset, samples.data(), samples.size() * sizeof(T));
  sample.dataOffset = offset;
  return sample;
}

// Copies the payload out bytewise, since a pointer cast to T would be undefined for a misaligned
// block. The integer division drops an incomplete sample at the end.
template <typename T>
std::vector<T> samplesOf(const MediaSample& sample) {
  std::vector<T> out(sample.byteCount() / sizeof(T));
  std::memcpy(out.data(), sample.bytes(), out.size() * sizeof(T));
  return out;
}

// Alternating signs keep every square equal, so the RMS is the magnitude itself: for 0.5 it is
// sqrt(4 * 0.25 / 4) = 0.5. Tests can thus name the exact level the engine measures.
MediaSample level(float value) { return block<float>({value, -value, value, -value}, kFloat32); }

// Runs the work queued for the main thread. Without it the flag and levels read after a microphone
// block would still be the old ones.
void flushMain() { QCoreApplication::processEvents(); }

TEST(AudioDuckingEngine, MeasuresOnlyTheFormatsItUnderstands) {
  MediaSample noFormat = block<float>({0.5f, -0.5f}, kFloat32);
  noFormat.hasFormatDescription = false;
  MediaSample noData;
  // Set so that the zero comes from the missing data and not from the missing format flag, which
  // has its own case.
  noData.hasFormatDescription = true;
  struct Case {
    const char* name;
    MediaSample sample;
    float rms;
  };
  // 16-bit full scale is 32768, so 16384 measures 0.5. The 32-bit integers are half of their own
  // full scale too, so a zero there shows that the format was refused, not that the input was
  // quiet.
  const Case cases[] = {
      {"float32", block<float>({0.5f, -0.5f, 0.5f, -0.5f}, kFloat32), 0.5f},
      {"float32 misaligned", block<float>({0.5f, -0.5f, 0.5f}, kFloat32, 1), 0.5f},
      {"int16", block<int16_t>({16384, -16384}, kInt16), 0.5f},
      {"int16 misaligned", block<int16_t>({16384, -16384}, kInt16, 3), 0.5f},
      {"no stream description reads 16-bit", block<int16_t>({-16384, 16384}, std::nullopt), 0.5f},
      {"32-bit integers are silence", block<int32_t>({1 << 30, -(1 << 30)}, kInt32), 0.0f},
      {"no format description", noFormat, 0.0f},
      {"no data", noData, 0.0f},
      {"empty block", block<float>({}, kFloat32), 0.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(AudioDuckingEngine::calculateRMS(c.sample), c.rms, 1e-6) << c.name;
}

TEST(AudioDuckingEngine, MicrophoneGainScalesInPlaceClampingOnly16BitSamples) {
  AudioDuckingEngine engine;
  engine.micVolume = 2.0f;

  // Doubled, 30000 would be 60000 and wrap around in 16 bits, so it stops at 32767 and its
  // negative at -32768; 100 and -3 just double. The odd offset checks writing to misaligned memory
  // as well.
  MediaSample pcm = block<int16_t>({30000, -30000, 100, -3}, kInt16, 1);
  auto out = engine.applyMicVolume(pcm);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->data, pcm.data) << "the same memory, not a copy";
  EXPECT_EQ(samplesOf<int16_t>(pcm), (std::vector<int16_t>{32767, -32768, 200, -6}));

  // Floats may pass full scale: 0.8 becomes 1.6 unclamped. Doubling a float is exact, so plain
  // equality works here.
  MediaSample floats = block<float>({0.8f, -0.8f}, kFloat32);
  engine.applyMicVolume(floats);
  EXPECT_EQ(samplesOf<float>(floats), (std::vector<float>{1.6f, -1.6f}));

  MediaSample wide = block<int32_t>({123456, -7}, kInt32);
  engine.applyMicVolume(wide);
  EXPECT_EQ(samplesOf<int32_t>(wide), (std::vector<int32_t>{123456, -7}))
      << "an unknown format is left alone";

  // So near to 1 that the sample must stay as it is: 1000 * 1.0005 is 1000.5 and must not come out
  // as 1001.
  engine.micVolume = 1.0005f;
  MediaSample unity = block<int16_t>({1000}, kInt16);
  engine.applyMicVolume(unity);
  EXPECT_EQ(samplesOf<int16_t>(unity), std::vector<int16_t>{1000});
}

TEST(AudioDuckingEngine, SpeechDucksAndSilenceLongerThanTheHoldEndsIt) {
  auto now = std::chrono::steady_clock::time_point{} + 100s;
  AudioDuckingEngine engine([&] { return now; });

  engine.processMicBuffer(level(0.02f));
  flushMain();
  EXPECT_FALSE(engine.isDucking()) << "exactly the threshold is silence";

  engine.processMicBuffer(level(0.1f));
  EXPECT_FALSE(engine.isDucking()) << "published on the main thread, not at once";
  flushMain();
  EXPECT_TRUE(engine.isDucking());

  struct Step {
    std::chrono::milliseconds after;
    bool ducking;
  };
  // Each time counts from the one speech block at 100 s, not from the previous step. The silent
  // blocks must not renew the hold, or the one at 301 ms would come only 1 ms after a renewal and
  // ducking would go on. At exactly 300 ms the hold still lasts.
  for (const Step& step : {Step{100ms, true}, Step{300ms, true}, Step{301ms, false}}) {
    now = std::chrono::steady_clock::time_point{} + 100s + step.after;
    engine.processMicBuffer(level(0.0f));
    flushMain();
    EXPECT_EQ(engine.isDucking(), step.ducking) << step.after.count() << " ms after the last speech";
  }

  // The flag is already down here, so this covers only that speech cannot raise it.
  engine.autoDuckEnabled = false;
  engine.processMicBuffer(level(0.5f));
  flushMain();
  EXPECT_FALSE(engine.isDucking()) << "speech does not duck with auto-ducking off";
}

// The threshold itself and anything under it are silence, the next level above it is speech: for
// starting the ducking and for keeping it past the hold alike.
TEST(AudioDuckingEngine, TheThresholdIsSilenceAndTheLevelJustAboveItIsSpeech) {
  struct Case {
    const char* name;
    float level;
    bool speech;
  };
  const Case cases[] = {
      {"just below the threshold", std::nextafter(0.02f, 0.0f), false},
      {"exactly the threshold", 0.02f, false},
      {"just above the threshold", std::nextafter(0.02f, 1.0f), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases are neighbouring floats, so any rounding in the measurement could move one across
    // the threshold. Exact equality is required before the verdicts below mean anything.
    ASSERT_EQ(AudioDuckingEngine::calculateRMS(level(c.level)), c.level) << "measured as made";
    const auto start = std::chrono::steady_clock::time_point{} + 100s;
    auto now = start;
    AudioDuckingEngine idle([&] { return now; });
    idle.processMicBuffer(level(c.level));
    flushMain();
    EXPECT_EQ(idle.isDucking(), c.speech) << "from silence";

    // A second engine, already ducking, takes the same level 400 ms after its speech. Speech must
    // keep the flag up although the hold has run out, and silence must drop it.
    AudioDuckingEngine ducking([&] { return now; });
    ducking.processMicBuffer(level(0.5f));
    flushMain();
    ASSERT_TRUE(ducking.isDucking());
    now = start + 400ms;  // past the hold
    ducking.processMicBuffer(level(c.level));
    flushMain();
    EXPECT_EQ(ducking.isDucking(), c.speech) << "past the hold of earlier speech";
  }
}

// What is heard: speech lowers the system audio a tenth per buffer, and the end of the ducking brings
// it back up the same way, not in one jump.
TEST(AudioDuckingEngine, TheSystemAudioIsHeardRampingDownAndBackUp) {
  const auto start = std::chrono::steady_clock::time_point{} + 10s;
  auto now = start;
  AudioDuckingEngine engine([&] { return now; });
  struct Phase {
    const char* name;
    std::chrono::milliseconds at;
    float microphone;
    std::vector<float> heard;  // the gain each following system buffer carries
  };
  // Both phases run on one engine, so the second starts from the 0.25 the first ended on. The last
  // step is cut short at either end: 0.3 goes to 0.25, not 0.2, and 0.95 to 1.0.
  const Phase phases[] = {
      {"speech ducks", 0ms, 0.5f, {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.25f, 0.25f}},
      {"silence past the hold ends it",
       400ms,
       0.0f,
       {0.35f, 0.45f, 0.55f, 0.65f, 0.75f, 0.85f, 0.95f, 1.0f, 1.0f}},
  };
  for (const Phase& phase : phases) {
    now = start + phase.at;
    engine.processMicBuffer(level(phase.microphone));
    flushMain();
    for (size_t i = 0; i < phase.heard.size(); ++i) {
      // Full-scale input makes the first output sample equal to the gain. The clock stands still
      // within a phase, so the ramp advances by buffers and not by time.
      MediaSample system = level(1.0f);
      auto out = engine.applySystemVolume(system);
      ASSERT_TRUE(out.has_value());
      EXPECT_NEAR(samplesOf<float>(*out)[0], phase.heard[i], 1e-5) << phase.name << ", buffer " << i;
    }
  }
}

// A listener hears of each change of the ducking flag before it lands: the microphone buffer that starts
// or ends the ducking announces once for its level and once for the flag, and both still see the old
// flag.
TEST(AudioDuckingEngine, StartingAndEndingTheDuckingIsAnnouncedBeforeItLands) {
  const auto start = std::chrono::steady_clock::time_point{} + 10s;
  auto now = start;
  AudioDuckingEngine engine([&] { return now; });
  std::vector<bool> seen;  // the flag at each announcement
  // Connected without a receiver object, the lambda runs directly inside the emission, so it reads
  // the flag as it stands at that moment.
  QObject::connect(&engine, &AudioDuckingEngine::objectWillChange,
                   [&] { seen.push_back(engine.isDucking()); });
  struct Step {
    const char* name;
    std::chrono::milliseconds at;
    float microphone;
    bool ducking;
    size_t announcements;
  };
  // The last speech is at 20 ms, so the silence at 300 ms is 280 ms later, within the hold, and
  // the one at 400 ms is 380 ms later, past it. Only the two steps that change the flag announce
  // twice.
  const Step steps[] = {
      {"silence", 0ms, 0.0f, false, 1},
      {"speech starts the ducking", 10ms, 0.5f, true, 2},
      {"more speech", 20ms, 0.5f, true, 1},
      {"silence within the hold", 300ms, 0.0f, true, 1},
      {"silence past the hold ends it", 400ms, 0.0f, false, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const bool before = engine.isDucking();
    seen.clear();
    now = start + step.at;
    engine.processMicBuffer(level(step.microphone));
    flushMain();
    EXPECT_EQ(engine.isDucking(), step.ducking);
    EXPECT_EQ(seen.size(), step.announcements);
    for (bool flag : seen) EXPECT_EQ(flag, before) << "announced after the change";
  }
}

TEST(AudioDuckingEngine, SystemGainRampsByATenthPerBufferBothWays) {
  auto now = std::chrono::steady_clock::time_point{} + 10s;
  AudioDuckingEngine engine([&] { return now; });
  engine.processMicBuffer(level(0.5f));
  flushMain();
  ASSERT_TRUE(engine.isDucking());

  std::vector<float> down;
  // The way from 1 to 0.25 takes seven full steps and a half one; the ninth buffer shows that the
  // gain then rests.
  for (int i = 0; i < 9; ++i) {
    engine.applySystemVolume(level(0.5f));
    down.push_back(engine.currentDuckGain());
  }
  const std::vector<float> expectedDown{0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.25f, 0.25f};
  for (size_t i = 0; i < down.size(); ++i) EXPECT_NEAR(down[i], expectedDown[i], 1e-5) << "buffer " << i;

  MediaSample scaled = level(0.8f);
  engine.applySystemVolume(scaled);
  EXPECT_NEAR(samplesOf<float>(scaled)[0], 0.2f, 1e-6) << "the ducked gain reaches the samples";

  // Switching auto-ducking off aims at the plain volume at once; the flag waits for silence.
  engine.autoDuckEnabled = false;
  // Eight steps lead back up: seven reach 0.95 and the eighth stops at 1.
  for (int i = 0; i < 8; ++i) engine.applySystemVolume(level(0.5f));
  EXPECT_NEAR(engine.currentDuckGain(), 1.0f, 1e-5);
  EXPECT_TRUE(engine.isDucking());
  // With auto-ducking off, a silent block past the hold still has to clear the flag.
  now += 400ms;
  engine.processMicBuffer(level(0.0f));
  flushMain();
  EXPECT_FALSE(engine.isDucking());
}

TEST(AudioDuckingEngine, PublishedLevelsSmoothTowardTheInputAndUnityGainStillMeasures) {
  AudioDuckingEngine engine;
  engine.autoDuckEnabled = false;  // the system gain stays at 1
  EXPECT_EQ(engine.currentMicLevel(), 0.0f);
  EXPECT_EQ(engine.currentSystemLevel(), 0.0f);
  int announcements = 0;
  QObject::connect(&engine, &AudioDuckingEngine::objectWillChange, [&] { ++announcements; });

  for (int n = 1; n <= 3; ++n) {
    engine.processMicBuffer(level(0.5f));
    MediaSample system = level(0.5f);
    auto out = engine.applySystemVolume(system);  // gain 1: untouched but measured
    flushMain();
    // Each block keeps 0.7 of the old level and adds 0.3 of the input. From 0 with input 0.5 that
    // gives 0.15, 0.255 and 0.3285, which this closed form yields for n = 1 to 3.
    const float expected = 0.5f * (1.0f - std::pow(0.7f, static_cast<float>(n)));
    EXPECT_NEAR(engine.currentMicLevel(), expected, 1e-5) << "after " << n;
    EXPECT_NEAR(engine.currentSystemLevel(), expected, 1e-5) << "after " << n;
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(samplesOf<float>(*out)[0], 0.5f);
  }
  // Three rounds publish two levels each, so at least six announcements are due; the bound leaves
  // room for more.
  EXPECT_GE(announcements, 6);
}

}  // namespace
}  // namespace glimmora
