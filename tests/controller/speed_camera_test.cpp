// Speed-camera alerts on generated databases and synthetic drives, and the
// geodesy they use.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#ifdef HAVE_GEOGRAPHICLIB
#include <GeographicLib/Geodesic.hpp>
#endif

#include "controller_fixture.h"
#include "controller_globals.h"
#include "gps_module.h"
#include "gui_popup.h"
#include "gui_runtime.h"
#include "gui_words.h"
#include "page_packet.h"
#include "run_tables.h"
#include "speed_camera.h"
#include "util_files.h"
#include "voice.h"

namespace {

// These are the base point of every synthetic drive (37.5 N, 127.0 E) and the WGS84 equatorial
// radius in metres.
constexpr double kLat0 = 37.5, kLon0 = 127.0;
constexpr double kR = 6378137.0;

// Degrees north of the base point for a distance in metres (the search's
// own flat formula).
double north(double m) { return kLat0 + m / kR * 180.0 / M_PI; }
// Uses the same degrees-per-metre factor as north(), with no cosine of the latitude. An offset of
// e metres east is e metres only in that flat formula.
double east(double m) { return kLon0 + m / kR * 180.0 / M_PI; }

// Directions are stored in 3-degree units, so 357 becomes 119. Positions are in arc-seconds
// (degrees × 3600). The trigger lies trig_n metres north of the base point and the camera cam_n
// metres north, both e metres east.
Cam_Db_Record Camera(int kind, int sub, int limit, double trig_n, double cam_n, int dir_deg = 0, double e = 0) {
  Cam_Db_Record r{};
  r.kind = static_cast<uint8_t>(kind);
  r.sub = static_cast<uint8_t>(sub);
  r.speed = static_cast<uint8_t>(limit);
  r.trig_dir3 = static_cast<uint8_t>(dir_deg / 3);
  r.cam_dir3 = static_cast<uint8_t>(dir_deg / 3);
  r.trig_x = east(e) * 3600;
  r.trig_y = north(trig_n) * 3600;
  r.cam_x = east(e) * 3600;
  r.cam_y = north(cam_n) * 3600;
  return r;
}

// The speed-camera popup as the preview's page packet and the popup timer
// carry it.
struct Camera_Popup {
  // kind and sub come from preview slot 7, speed_limit and distance from slot 8, and limit from
  // PopUp_Info.
  int kind, sub, speed_limit, distance, limit;
};
constexpr int kSpeedCameraPopup = 41;

// This is what one alert step produced. speed_over is set when voice 94 is among the voices.
struct Step_Result {
  std::optional<Camera_Popup> shown;  // a drawing of the preview with the popup was ordered
  bool popup_off = false;             // the popup was taken off the preview's packet
  std::vector<unsigned> voices;
  bool speed_over = false;
};

class SpeedCameraTest : public ControllerTest {
 protected:
  // ongps_flag 2 is the setting under which every kind, including one without a prompt, is shown.
  void SetUp() override {
    ControllerTest::SetUp();
    Cfg_T09_On_Gps_.ongps_flag = 2;
    ZVDBG_Level = 1;
  }
  // Records are sorted by trigger latitude before the database is built. The file then goes to the
  // flash path and the loader must report success.
  void Load(std::vector<Cam_Db_Record> records, const char* version = "20240307") {
    std::sort(records.begin(), records.end(), [](auto& a, auto& b) { return a.trig_y < b.trig_y; });
    tree().write("/data/runs/rp_cam.idb", Cam_Build_Database(records, version));
    onGPS_Founction_init();
    ASSERT_EQ(Flag_onGps_Init, 1);
  }
  // One alert step with the car at n metres north (e east), as the tick
  // runs it.
  Step_Result Step(double n, double speed_kmh, int course = 0, double e = 0) {
    GpsHd.status = 'A';
    GpsHd.latDecimal = north(n);
    GpsHd.lonDecimal = east(e);
    GpsHd.speedKmh = static_cast<float>(speed_kmh);
    GpsHd.course = static_cast<float>(course);
    memset(VoiceOut_Buff, 0, sizeof VoiceOut_Buff);
    runner::clear_journal();
    Th_A2_GuiImage = 0;
    const bool had_popup = PgInfo_All[PID_Preview].popup_no == kSpeedCameraPopup;
    onGPS_funtion();
    Step_Result r;
    const _PageInfo_d1& pv = PgInfo_All[PID_Preview];
    if (Th_A2_GuiImage > 0 && Last__pgInfo.popup_no == kSpeedCameraPopup)
      r.shown = Camera_Popup{pv.slot[7].item, pv.slot[7].value, pv.slot[8].item, pv.slot[8].value, PopUp_Info.limit};
    r.popup_off = had_popup && pv.popup_no == 0;
    for (unsigned v : VoiceOut_Buff)
      if (v != 0) r.voices.push_back(v);
    r.speed_over = std::find(r.voices.begin(), r.voices.end(), 94u) != r.voices.end();
    return r;
  }
};

// Each record must decode to within 0.005 arc-seconds of what was written. The word at bytes 4 to
// 7 must not be the plain trig_x in hundredths whenever the speed or the trigger direction is
// nonzero.
TEST_F(SpeedCameraTest, MaskedRecordsDecodeToWhatWasWritten) {
  const Cam_Db_Record cases[] = {Camera(1, 0, 60, 500, 800), Camera(48, 0, 129, 0, 10, 357, 5000),
                                 Camera(99, 7, 255, 1e5, 1e5, 0, -200), Camera(3, 0, 0, 1, 1, 180)};
  for (const Cam_Db_Record& c : cases) {
    uint8_t raw[kCamRecordSize];
    Cam_Encode_Record(c, raw);
    const Cam_Db_Record d = Cam_Decode_Record(raw);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.speed, c.speed);
    EXPECT_EQ(d.trig_dir3, c.trig_dir3);
    EXPECT_NEAR(d.trig_x, c.trig_x, 0.005);
    EXPECT_NEAR(d.trig_y, c.trig_y, 0.005);
    EXPECT_NEAR(d.cam_x, c.cam_x, 0.005);
    EXPECT_NEAR(d.cam_y, c.cam_y, 0.005);
    uint32_t word;
    memcpy(&word, raw + 4, 4);
    if (c.speed != 0 || c.trig_dir3 != 0) {
      EXPECT_NE(word, static_cast<uint32_t>(std::llround(c.trig_x * 100)));
    }
  }
}

TEST_F(SpeedCameraTest, LoadingSetsTheDateAndBoundsTheCount) {
  // The version string "20231124" is read as year 2023, month 11, day 24.
  Load({Camera(1, 0, 60, 500, 800)}, "20231124");
  EXPECT_EQ(OG_Ver_year, 2023);
  EXPECT_EQ(OG_Ver_month, 11);
  EXPECT_EQ(OG_Ver_day, 24);
  // A header count past the records present: only whole records count.
  std::string db = Cam_Build_Database({Camera(1, 0, 60, 500, 800), Camera(2, 0, 0, 900, 950)}, "20240101");
  db[0] = 10;
  db.resize(db.size() - 5);
  tree().write("/data/runs/rp_cam.idb", db);
  onGPS_Founction_init();
  EXPECT_EQ(Flag_onGps_Init, 1);
  EXPECT_EQ(m_nTotalCnt, 1);
  // An empty file loads with nothing to find.
  tree().write("/data/runs/rp_cam.idb", "");
  onGPS_Founction_init();
  EXPECT_EQ(Flag_onGps_Init, 1);
  EXPECT_EQ(m_nTotalCnt, 0);
  for (int s = 0; s < 40; s++) EXPECT_FALSE(Step(20.0 * s, 72).shown);
  // A file past the largest database is not loaded.
  std::filesystem::resize_file(tree().path("/data/runs/rp_cam.idb"), kCamDbMaxBytes + 1);
  onGPS_Founction_init();
  EXPECT_EQ(Flag_onGps_Init, -1);
  // No file: the step is never granted.
  tree().remove("/data/runs/rp_cam.idb");
  onGPS_Founction_init();
  EXPECT_EQ(Flag_onGps_Init, -1);
  EXPECT_EQ(OG_Ver_year, 2018);
}

TEST_F(SpeedCameraTest, CardDatabaseMovesToTheFlashOnlyWhenCopied) {
  // A card database that is copied successfully is removed from the card. The flash copy then
  // holds a 20-byte header and one 22-byte record.
  tree().write("/mnt/extsd/rp_cam.idb", Cam_Build_Database({Camera(1, 0, 60, 500, 800)}, "20240307"));
  EXPECT_EQ(onGPS_DB_update(), 0);
  EXPECT_FALSE(tree().exists("/mnt/extsd/rp_cam.idb"));
  EXPECT_EQ(tree().read("/data/runs/rp_cam.idb").size(), 20u + 22u);
  // A flash that cannot take it keeps the card file.
  tree().write("/mnt/extsd/rp_cam.idb", "new");
  // A folder at the path of the ".part" copy makes the update fail. The card file and the existing
  // flash database are both left as they were.
  tree().write("/data/runs/rp_cam.idb.part/x", "a folder where the copy would go");
  EXPECT_NE(onGPS_DB_update(), 0);
  EXPECT_EQ(tree().read("/mnt/extsd/rp_cam.idb"), "new");
  EXPECT_EQ(tree().read("/data/runs/rp_cam.idb").size(), 20u + 22u) << "the flash copy stays as it was";
  // So does a card file past the largest database.
  std::filesystem::remove_all(tree().path("/data/runs/rp_cam.idb.part"));
  std::filesystem::resize_file(tree().path("/mnt/extsd/rp_cam.idb"), kCamDbMaxBytes + 1);
  EXPECT_NE(onGPS_DB_update(), 0);
  EXPECT_TRUE(tree().exists("/mnt/extsd/rp_cam.idb"));
  EXPECT_EQ(tree().read("/data/runs/rp_cam.idb").size(), 20u + 22u);
}

TEST_F(SpeedCameraTest, PointCameraWithinTheLimitAnnouncesShowsAndReleases) {
  // The car drives north in 20 m steps at 50 km/h, under the 60 limit. At step 23 (460 m, 40 m
  // short of the trigger) the alarm shows limit 300 with voices 58 and 81. At step 39 (780 m, 20 m
  // short of the camera) voice 93 releases it and takes the popup off. Popups with limit 306
  // appear every third step in between.
  Load({Camera(1, 0, 60, 500, 800)});
  std::vector<int> alarm_steps, release_steps;
  int popups_306 = 0;
  for (int s = 0; s < 50; s++) {
    const Step_Result r = Step(20.0 * s, 50);
    if (r.shown) {
      const Camera_Popup& p = *r.shown;
      if (p.kind == 1 && p.sub == 0 && p.speed_limit == 60 && p.limit == 300) {
        alarm_steps.push_back(s);
        EXPECT_EQ(r.voices, (std::vector<unsigned>{58, 81})) << "point camera and 60 km/h";
      }
      if (p.limit == 306) popups_306++;
    }
    if (!r.voices.empty() && r.voices[0] == 93) {
      release_steps.push_back(s);
      EXPECT_TRUE(r.popup_off);
    }
  }
  // Trigger within 50 m at 460 m (step 23); released within 30 m of the
  // camera at 780 m (step 39).
  EXPECT_EQ(alarm_steps, std::vector<int>{23});
  EXPECT_EQ(release_steps, std::vector<int>{39});
  EXPECT_EQ(popups_306, 5) << "every third step in between";
}

TEST_F(SpeedCameraTest, OverSpeedWarnsOnEveryOtherStep) {
  // At 72 km/h the first alarm is the same. From step 25 on, every second step adds voice 94 with
  // a popup of limit 304, up to step 37.
  Load({Camera(1, 0, 60, 500, 800)});
  std::vector<int> warned;
  for (int s = 0; s < 39; s++) {
    const Step_Result r = Step(20.0 * s, 72);
    if (s == 23) {
      EXPECT_EQ(r.voices, (std::vector<unsigned>{58, 81}));
    }
    if (r.speed_over) {
      warned.push_back(s);
      ASSERT_TRUE(r.shown);
      EXPECT_EQ(r.shown->limit, 304);
    }
  }
  EXPECT_EQ(warned, (std::vector<int>{25, 27, 29, 31, 33, 35, 37}));
}

TEST_F(SpeedCameraTest, CameraOffTheHeadingIsReleasedAndOneNotAheadIsNotFound) {
  // Heading north-east into a camera whose trigger direction is 0: more
  // than 40 degrees off, never found.
  Load({Camera(1, 0, 60, 500, 800)});
  // A heading of 45 against a trigger direction of 0 means the camera is never found.
  for (int s = 0; s < 40; s++) EXPECT_TRUE(Step(20.0 * s, 50, 45).voices.empty());
  // Found heading north, then the car turns away: more than 80 degrees
  // off the heading releases it with its sound.
  Load({Camera(1, 0, 60, 500, 800)});
  // Once the camera is found heading north, a course of 80 keeps it silently. A course of 95
  // releases it with voice 93 and empties the found list.
  for (int s = 0; s <= 23; s++) Step(20.0 * s, 50);
  ASSERT_EQ(m_nFindedCamCnt, 1);
  EXPECT_TRUE(Step(480, 50, 80).voices.empty()) << "80 degrees off still ahead";
  EXPECT_EQ(Step(480, 50, 95).voices, std::vector<unsigned>{93});
  EXPECT_EQ(m_nFindedCamCnt, 0);
}

TEST_F(SpeedCameraTest, SectionOfKindThreeIsReleasedFarAndSilently) {
  // For a kind-3 section with trigger and camera both at 500 m, the find at step 23 says voice 74.
  // It is never released with voice 93, and it leaves the list at step 41 (820 m, more than 300 m
  // past 500).
  Load({Camera(3, 0, 80, 500, 500)});
  std::vector<int> found_steps;
  int released_at = -1;
  for (int s = 0; s < 60; s++) {
    const Step_Result r = Step(20.0 * s, 50);
    if (!r.voices.empty() && r.voices[0] == 74) found_steps.push_back(s);
    EXPECT_EQ(std::count(r.voices.begin(), r.voices.end(), 93u), 0);
    if (released_at < 0 && s > 23 && m_nFindedCamCnt == 0) released_at = s;
  }
  EXPECT_EQ(found_steps, std::vector<int>{23});
  EXPECT_EQ(released_at, 41) << "more than 300 m past the point (820 m)";
}

TEST_F(SpeedCameraTest, StandingCarRunsAsAt30AndSlowCarsSkip) {
  Load({Camera(1, 0, 60, 500, 800)});
  // At 5 km/h the step does nothing. At 0 km/h the step runs as if at 30 km/h, finds the camera at
  // 470 m and stores speed 30.
  EXPECT_FALSE(Step(470, 5).shown);
  EXPECT_EQ(m_nFindedCamCnt, 0) << "1-8 km/h: no step";
  const Step_Result r = Step(470, 0);
  EXPECT_EQ(m_nFindedCamCnt, 1);
  EXPECT_EQ(r.voices, (std::vector<unsigned>{58, 81}));
  EXPECT_EQ(m_stCurrentDrvInfo.speed, 30);
}

TEST_F(SpeedCameraTest, SlowCarKeepsItsLastHeading) {
  // A step east at 50 km/h stores heading 90. At 2 km/h a course of 0 does not replace that
  // heading.
  Load({Camera(1, 0, 60, 500, 800, 90)});
  Step(0, 50, 90);  // moving east, heading remembered
  EXPECT_EQ(m_stCurrentDrvInfo.heading, 90);
  GpsHd.speedKmh = 2;
  GpsHd.course = 0;
  onGPS_funtion();
  EXPECT_EQ(m_stCurrentDrvInfo.heading, 90);
}

TEST_F(SpeedCameraTest, PacketOutOfRangeKeepsTheLastSpeedAndHeading) {
  Load({Camera(1, 0, 60, 500, 800, 90)});
  Step(0, 50, 90);
  struct Case {
    const char* what;
    float speed, course;
    double lat;
  };
  // Each bad packet runs two steps. The speed of 50 and heading of 90 must stay. "gps packet
  // refused" must be printed exactly once across both calls, and a good packet runs before the
  // next case, which must print it again.
  const Case cases[] = {{"speed beyond int", 1e30f, 90, north(0)},
                        {"speed 10^7 km/h", 1e7f, 90, north(0)},
                        {"negative speed", -40, 90, north(0)},
                        {"course beyond int", 50, 3e9f, north(0)},
                        {"course past a turn", 50, 361, north(0)},
                        {"latitude past the pole", 50, 90, 91},
                        {"latitude not a number", 50, 90, std::numeric_limits<double>::quiet_NaN()},
                        {"latitude infinite", 50, 90, std::numeric_limits<double>::infinity()},
                        {"speed not a number", std::numeric_limits<float>::quiet_NaN(), 90, north(0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GpsHd.speedKmh = c.speed;
    GpsHd.course = c.course;
    GpsHd.latDecimal = c.lat;
    testing::internal::CaptureStdout();
    onGPS_funtion();
    onGPS_funtion();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(m_stCurrentDrvInfo.speed, 50);
    EXPECT_EQ(m_stCurrentDrvInfo.heading, 90);
    const size_t at = out.find("gps packet refused");
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find("gps packet refused", at + 1), std::string::npos) << "one line while it lasts";
    Step(0, 50, 90);  // a good packet in between
  }
}

TEST_F(SpeedCameraTest, SameCameraPointIsKeptOnce) {
  // The triggers at 480 m and 500 m share the camera point at 800 m. Only one entry is found, both
  // at 470 m and at 490 m.
  Load({Camera(1, 0, 60, 480, 800), Camera(1, 0, 60, 500, 800)});
  Step(470, 50);
  EXPECT_EQ(m_nFindedCamCnt, 1);
  Step(490, 50);
  EXPECT_EQ(m_nFindedCamCnt, 1);
}

TEST_F(SpeedCameraTest, SmallDatabaseIsOneWindow) {
  // There are 150 cameras, one every 1000 m. At 148960 m the window starts at 0 and holds all 150,
  // and the one found is index 149, with its trigger 40 m ahead.
  std::vector<Cam_Db_Record> db;
  for (int i = 0; i < 150; i++) db.push_back(Camera(2, 0, 0, 1000.0 * i, 1000.0 * i + 100));
  Load(db);
  Step(149000 - 40, 50);
  EXPECT_EQ(m_nStartIndex, 0);
  EXPECT_EQ(m_nCamCnt, 150);
  EXPECT_EQ(m_nFindedCamCnt, 1);
  EXPECT_EQ(m_stFindedCam[0].index, 149);
}

TEST_F(SpeedCameraTest, LargeDatabaseLoadsAndTheWindowFollowsTheCar) {
  // There are 200000 triggers every 10 m, lying 3 km east of the car's line, plus one extra
  // record. A car near 1000 km north is level with index 100000. After 40 steps the window must
  // start between 99000 and 100100, hold kCamWindow records and contain no found camera.
  std::vector<Cam_Db_Record> db;
  db.reserve(200000);
  for (int i = 0; i < 200000; i++) db.push_back(Camera(2, 0, 0, 10.0 * i, 10.0 * i + 5, 0, 3000));
  db.push_back(Camera(4, 0, 0, 1000000.0 + 500, 1000000.0 + 520));
  Load(db);
  EXPECT_EQ(m_nTotalCnt, 200001);
  // On a parallel road 3 km west: nothing found, the window moves along.
  for (int s = 0; s < 40; s++) Step(1000000.0 + 20 * s, 72);
  EXPECT_GT(m_nStartIndex, 99000);
  EXPECT_LT(m_nStartIndex, 100100);
  EXPECT_EQ(m_nCamCnt, kCamWindow);
  EXPECT_EQ(m_nFindedCamCnt, 0) << "passed the kind-4 point without finding it is wrong";
}

TEST_F(SpeedCameraTest, OperationConditionOfTheSetting) {
  struct Case {
    int flag, kind, sub;
    bool shown, spoken;
  };
  // Kind 9 has no prompt: shown only where the setting allows every kind.
  const Case cases[] = {{1, 9, 0, false, false}, {1, 1, 0, true, true}, {1, 2, 0, true, true},
                        {0, 1, 0, false, false}, {2, 9, 0, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flag << " " << c.kind << " " << c.sub);
    Cfg_T09_On_Gps_.ongps_flag = c.flag;
    Load({Camera(c.kind, c.sub, 60, 500, 800)});
    const Step_Result r = Step(470, 50);
    EXPECT_EQ(r.shown.has_value(), c.shown);
    EXPECT_EQ(!r.voices.empty(), c.spoken);
  }
}

TEST_F(SpeedCameraTest, SpeedVoiceOnlyForLimitsWithAPrompt) {
  const struct {
    int limit;
    unsigned voice;
  } cases[] = {{9, 0}, {10, 76}, {60, 81}, {129, 87}, {130, 0}, {200, 0}};
  for (const auto& c : cases) {
    memset(VoiceOut_Buff, 0, sizeof VoiceOut_Buff);
    SpeedAlarm(c.limit);
    EXPECT_EQ(VoiceOut_Buff[0], c.voice) << c.limit;
  }
}

TEST_F(SpeedCameraTest, ArrivalAndReleaseVoices) {
  Cfg_T09_On_Gps_.ongps_flag = 2;
  struct Case {
    int kind, sub, limit;
    std::vector<unsigned> voices;
  };
  // Each case is a kind, sub and limit with the voices it queues at speed 120. Some pairs queue
  // nothing.
  const Case cases[] = {{1, 12, 80, {59, 83}}, {1, 17, 80, {73}},   {4, 4, 0, {69}}, {6, 6, 0, {70}},
                        {48, 0, 110, {64, 86}}, {50, 0, 0, {75}},   {4, 9, 0, {}},   {8, 0, 0, {}},
                        {99, 0, 0, {}}};
  for (const Case& c : cases) {
    memset(VoiceOut_Buff, 0, sizeof VoiceOut_Buff);
    CameraAlram(c.kind, c.sub, c.limit, 120);
    std::vector<unsigned> got;
    for (unsigned v : VoiceOut_Buff)
      if (v) got.push_back(v);
    EXPECT_EQ(got, c.voices) << c.kind << " " << c.sub;
  }
  const struct {
    int kind, sub;
    unsigned voice;
  } ends[] = {{1, 12, 61}, {1, 13, 88}, {3, 0, 93}};
  for (const auto& e : ends) {
    memset(VoiceOut_Buff, 0, sizeof VoiceOut_Buff);
    CameraEndAlram(e.kind, e.sub);
    EXPECT_EQ(VoiceOut_Buff[0], e.voice);
  }
}

TEST_F(SpeedCameraTest, PopupSwitchesOffTenStepsAfterTheLastShow) {
  // The first show at 470 m sets OG_Run_Timer to 10. The kind-8 camera at 700 m leaves the list at
  // step 27 (1010 m, more than 300 m past it), and the popup goes at step 36.
  Load({Camera(8, 0, 0, 500, 700)});  // not a limit kind, released far away
  Step(470, 50);
  EXPECT_EQ(OG_Run_Timer, 10);
  int off_at = -1, released_at = -1;
  for (int s = 1; s <= 100 && off_at < 0; s++) {
    const Step_Result r = Step(470 + 20.0 * s, 50);
    if (released_at < 0 && m_nFindedCamCnt == 0) released_at = s;
    if (r.popup_off) off_at = s;
  }
  EXPECT_EQ(released_at, 27) << "more than 300 m past the camera (1010 m)";
  EXPECT_EQ(off_at, 36) << "ten steps after the last show";
}

// ---- geodesy

TEST(CamGeodesy, FlatDistanceUsesTheCosineOfTheLatitudeDifference) {
  // Arguments are longitude then latitude in degrees. One degree along either axis at the origin
  // is 111319.490793 m, which is 6378137 × π / 180.
  const struct {
    double x1, y1, x2, y2, metres;
  } cases[] = {{0, 0, 0, 1, 111319.490793},
               {0, 0, 1, 0, 111319.490793},
               {127, 37, 128, 38, 157417.545453},
               {127, 37.5, 127, 37.5, 0},
               {127.001, 37.5, 127.0, 37.5004, 119.894761}};
  for (const auto& c : cases) EXPECT_NEAR(CalRealDist_Pt2PtDeg(c.x1, c.y1, c.x2, c.y2), c.metres, 1e-5);
}

TEST(CamGeodesy, AnglesAndTheirNormalisation) {
  // Bearings are whole degrees with north given as 360, not 0. The same point gives 0.
  EXPECT_EQ(CalAng_Pt2Pt(127, 37, 128, 37), 90);
  EXPECT_EQ(CalAng_Pt2Pt(127, 37, 126, 37), 270);
  EXPECT_EQ(CalAng_Pt2Pt(127, 37, 127, 38), 360);
  EXPECT_EQ(CalAng_Pt2Pt(127, 37, 127, 36), 180);
  EXPECT_EQ(CalAng_Pt2Pt(127, 37, 127, 37), 0);
  // AbsAngle_0_180 folds any angle into the range 0 to 180. For example 190 gives 170, 359 gives
  // 1, -190 gives 170 and 720 gives 0.
  const int table[][2] = {{0, 0}, {45, 45}, {180, 180}, {190, 170}, {359, 1}, {-10, 10}, {-190, 170}, {720, 0}};
  for (const auto& t : table) EXPECT_EQ(AbsAngle_0_180(t[0]), t[1]) << t[0];
  EXPECT_EQ(DeltaAngle(10, 350), 20);
  EXPECT_EQ(AbsDeltaAngle(-90), 270);
}

#ifdef HAVE_GEOGRAPHICLIB
// GeographicLib's WGS84 Inverse takes latitude before longitude, so each pair's values are swapped
// when passed to it. The results must agree within 0.1 mm, including near the pole. A latitude of
// 91 returns -1.
TEST(CamGeodesy, VincentyAgreesWithGeographicLib) {
  const double pairs[][4] = {{127.0, 37.5, 127.001, 37.5004}, {126.9, 37.4, 129.1, 35.1},
                             {0, 0, 1, 1},                   {-74.0, 40.7, 2.35, 48.85},
                             {151.2, -33.9, 174.8, -36.8},   {10, 89.9, 170, 89.9}};
  const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
  for (const auto& p : pairs) {
    double s12;
    g.Inverse(p[1], p[0], p[3], p[2], s12);
    EXPECT_NEAR(CalRealDist_Wgs84(p[0], p[1], p[2], p[3]), s12, 1e-4) << p[0] << " " << p[1];
  }
  EXPECT_EQ(CalRealDist_Wgs84(0, 91, 0, 0), -1);
}
#endif

}  // namespace
