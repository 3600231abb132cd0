// The clip checker on a clip the stand-in recorded, and on copies of it
// with the faults a cut card or a wrong write leaves.
#include <cstring>
#include <functional>

#include "clip_check.h"
#include "corva_fixture.h"

namespace {

using corvatest::CorvaTest;
using corvatest::kStreamHeader;

// The file is read in 64 KiB pieces. A path that cannot be opened gives an empty string.
std::string readAll(const std::string& path) {
  std::string s;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
  }
  return s;
}

corva::sim::ClipCheck check(const std::string& bytes) {
  return corva::sim::checkClip(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST_F(CorvaTest, TheClipCheckerTellsASoundClipFromADamagedOne) {
  auto rec = recorder();
  ASSERT_TRUE(rec);
  ASSERT_EQ(corva::startRecording(rec, obs_, nullptr, kStreamHeader, 18), 0);
  const std::string path = tree()->path("/mnt/extsd/AlwaysMovie/alwa_20240307_080509_D.mp4");
  // First is read right after step(0). It is the file with only its first header written.
  corva::sim::step(0);
  const std::string first = readAll(path);
  corva::sim::step(2000);
  const char gps[] = "GPS,1,2,3";
  // Sizeof includes the terminating NUL, so this metadata record carries 10 bytes.
  ASSERT_EQ(corva::addRecordingVideoStreamData(rec, gps, sizeof gps, 0), 0);
  corva::sim::step(2000);
  ASSERT_EQ(corva::stopRecording(rec), 0);
  const std::string clip = readAll(path);

  corva::sim::ClipCheck sound = corva::sim::checkClipFile(path);
  ASSERT_TRUE(sound.ok()) << sound.problem;
  EXPECT_EQ(sound.header.length, clip.size());
  // The two steps of 2000 ms make the 4000000 us in the header.
  EXPECT_EQ(sound.header.duration_us, 4000000u);
  EXPECT_EQ(sound.sound, clip.size());
  // Four seconds of ten front and ten rear frames, and the one record of
  // metadata.
  EXPECT_EQ(sound.records, 81u);
  // A clip with only its first header promises nothing yet.
  corva::sim::ClipCheck opened = check(first);
  EXPECT_TRUE(opened.ok()) << opened.problem;
  EXPECT_EQ(opened.records, 0u);
  // A reserved file runs on past the clip.
  EXPECT_TRUE(check(clip + std::string(70000, '\0')).ok());

  // The damage cases either zero or cut the last 3000 bytes of the clip.
  const size_t tail = clip.size() - 3000;
  struct Case {
    const char* name;
    std::function<void(std::string*)> damage;
    const char* problem;
  } cases[] = {
      {"not a clip", [](std::string* b) { (*b)[0] = 'X'; }, "no clip header"},
      {"the last records never reached the card",
       [&](std::string* b) { memset(b->data() + tail, 0, b->size() - tail); }, "differs"},
      {"the file ends before the length the header gives", [&](std::string* b) { b->resize(tail); },
       "the file holds"},
      {"a payload byte changed", [](std::string* b) { (*b)[corva::sim::kClipHeaderSize + 40] ^= 1; },
       "payload byte 24 of frame 0 differs"},
      {"a record of an older clip", [](std::string* b) { (*b)[corva::sim::kClipHeaderSize + 4] = 9; },
       "payload byte 0 of frame 9 differs"},
      {"a track the clip does not have", [](std::string* b) { (*b)[corva::sim::kClipHeaderSize] = 7; },
       "track 7 not in this clip"},
      {"the header's length ends inside a record",
       [&](std::string* b) {
         // This length falls 3000 bytes before the real end, which is inside a record.
         uint64_t length = tail;
         memcpy(b->data() + corva::sim::kClipLengthAt, &length, 8);
       },
       "runs past the clip's end"},
      {"a header shorter than itself",
       [](std::string* b) {
         // A length of 100 is smaller than kClipHeaderSize itself.
         uint64_t length = 100;
         memcpy(b->data() + corva::sim::kClipLengthAt, &length, 8);
       },
       "shorter than the header"},
  };
  // Each case damages its own copy of the sound clip, so the cases never affect one another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = clip;
    c.damage(&bytes);
    corva::sim::ClipCheck r = check(bytes);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.problem.find(c.problem), std::string::npos) << r.problem;
    // The sound prefix of every damaged copy stops short of the full clip's size.
    EXPECT_LT(r.sound, clip.size());
  }
}

}  // namespace
