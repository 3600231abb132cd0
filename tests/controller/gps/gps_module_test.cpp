/*
 * Drives the GPS module's parsers, framing, distance, clock and receiver control through the
 * fixture. Feed puts bytes into the receive ring and runs the parser loop until nothing waits.
 * Results are then read from the packet published in shared memory, or from GpsHd for fields a
 * sentence does not publish by itself, such as those from GGA. Send tests point Gps_Rx_Fd at a
 * pipe and compare the bytes with the SEND_ tables. Cases that reuse the module call
 * Init_Value_Gps first, so state from an earlier case never leaks in.
 */
#include <cmath>
#include <string>
#include <vector>

#include "gps_fixture.h"
#include "order_cells.h"

namespace {

// Sentences are framed by CR LF, so each one needs this ending before the parser takes it.
std::string Line(const std::string& s) { return s + "\r\n"; }

TEST_F(GpsModuleTest, RmcSentencesFillThePublishedPacket) {
  struct Case {
    std::string sentence;
    char status, lat_hemi, lon_hemi;
    int utc_time;
    int lat_deg, lat_frac, lon_deg, lon_frac;
    float speed;
    int date, day, month, year;
  };
  // Each fraction is minutes / 60 in units of 1e-5 degree, truncated. For example, 07.038 minutes
  // gives 11730 and 31.000 gives 51666, while 52.1 gives 86833 and 12.5 gives 20833. Speed is
  // knots × 1.852. Date 230394 gives day 23, month 3 and year 94.
  const Case cases[] = {
      {"$GPRMC,123519.25,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A", 'A', 'N', 'E', 123519, 48, 11730,
       11, 51666, static_cast<float>(22.4 * 1.852), 230394, 23, 3, 94},
      {"$GNRMC,010203,A,3352.100,S,15112.500,W,1.0,0.0,010120,,,A*00", 'A', 'S', 'W', 10203, 33, 86833, 151, 20833,
       static_cast<float>(1.852), 10120, 1, 1, 20},
      // No fix: the parse ends at the status; hemispheres default.
      {"$GPRMC,123520,V,,,,,,,230394,,*00", 'V', 'N', 'E', 123520, 0, 0, 0, 0, 0.0f, 0, 0, 0, 0},
      // An empty status field is published as 0.
      {"$GPRMC,123521,,4807.038,N,01131.000,E,022.4,084.4,230394,,*00", 0, 'N', 'E', 123521, 0, 0, 0, 0, 0.0f, 0, 0,
       0, 0},
      {"$GPRMC,123522,Q,4807.038,N,01131.000,E,022.4,084.4,230394,,*00", 'X', 'N', 'E', 123522, 0, 0, 0, 0, 0.0f, 0,
       0, 0, 0},
      {"$GPRMC,123523,A,4807.038,Z,01131.000,Q,0,0,230394,,*00", 'A', 'N', 'E', 123523, 48, 11730, 11, 51666, 0.0f,
       230394, 23, 3, 94},
      // Fields are cut at 15 characters: the speed reads as 1 knot.
      {"$GPRMC,123524,A,4807.038,N,01131.000,E,000000000000001234,0,230394,,*00", 'A', 'N', 'E', 123524, 48, 11730,
       11, 51666, static_cast<float>(1.852), 230394, 23, 3, 94},
  };
  // Each case starts from a reset module, so rmcCount is always 1 after its single sentence.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    Init_Value_Gps();
    Feed(Line(c.sentence));
    const Gps_PsData p = Published();
    EXPECT_EQ(+p.aliveMark1, '1');
    EXPECT_EQ(+p.aliveMark2, '2');
    EXPECT_EQ(+p.status, c.status);
    EXPECT_EQ(+p.latHemi, c.lat_hemi);
    EXPECT_EQ(+p.lonHemi, c.lon_hemi);
    EXPECT_EQ(+p.utcTime, c.utc_time);
    EXPECT_EQ(+p.latDeg, c.lat_deg);
    EXPECT_EQ(+p.latFrac, c.lat_frac);
    EXPECT_EQ(+p.lonDeg, c.lon_deg);
    EXPECT_EQ(+p.lonFrac, c.lon_frac);
    EXPECT_FLOAT_EQ(+p.speedKmh, c.speed);
    EXPECT_EQ(+p.utcDate, c.date);
    EXPECT_EQ(+p.day, c.day);
    EXPECT_EQ(+p.month, c.month);
    EXPECT_EQ(+p.year, c.year);
    EXPECT_EQ(+p.rmcCount, 1);
  }
}

// Sentences through the framing after a good fix (36 knots): what is
// published and how far the mileage moves over the next second.
TEST_F(GpsModuleTest, SentencesOutOfRangeAreRefusedAndTheLastFixStays) {
  // 36 knots is 66.672 km/h. This fix is fed while no half second is counted, so it adds no
  // distance.
  const std::string good = "$GPRMC,123519,A,4807.038,N,01131.000,E,036.0,084.4,230394,,*00";
  std::string at_256 = "$GPRMC,123520,A,4807.038,N,01131.000,E,036.0,084.4,230394,";
  // The commas pad the line so that CR is byte 255 and LF byte 256, the longest line still taken.
  at_256 += std::string(256 - 2 - at_256.size(), ',') + "\r\n";  // the line feed is byte 256
  struct Case {
    std::string bytes;
    const char* refused;  // the field named in the log line; nullptr: taken
    float latitude, speed, course, altitude;
    int mileage;
  };
  // A taken RMC adds 9 to mileage. It averages 66.672 km/h with a previous speed of 0 over one
  // second, the same way 36 km/h gives 5 in the link test.
  const float kmh = static_cast<float>(36.0 * 1.852);
  const Case cases[] = {
      {Line("$GPRMC,123520,A,4807.038,N,01131.000,E,036.0,090.0,230394,,*00"), nullptr, 4807.038f, kmh, 90, 0, 9},
      {at_256, nullptr, 4807.038f, kmh, 84.4f, 0, 9},
      {Line("$GPRMC,123520,A,4807.038,N,01131.000,E,036.0,090.0,230394"), nullptr, 4807.038f, kmh, 90, 0, 9},
      {"$G\r\n", nullptr, 4807.038f, kmh, 84.4f, 0, 0},
      {Line("$GPRMC,123520,A,1e99,N,01131.000,E,036.0,084.4,230394,,*00"), "latitude", 4807.038f, kmh, 84.4f, 0, 0},
      {Line("$GPRMC,123520,A,9100.000,N,01131.000,E,036.0,084.4,230394,,*00"), "latitude", 4807.038f, kmh, 84.4f, 0,
       0},
      {Line("$GPRMC,123520,A,4860.000,N,01131.000,E,036.0,084.4,230394,,*00"), "latitude", 4807.038f, kmh, 84.4f, 0,
       0},
      {Line("$GPRMC,123520,A,00-1e300,N,01131.000,E,036.0,084.4,230394,,*00"), "latitude", 4807.038f, kmh, 84.4f, 0,
       0},
      {Line("$GPRMC,123520,A,4807.038,N,18100.000,E,036.0,084.4,230394,,*00"), "longitude", 4807.038f, kmh, 84.4f, 0,
       0},
      {Line("$GPRMC,123520,A,nan,N,01131.000,E,036.0,084.4,230394,,*00"), "latitude", 4807.038f, kmh, 84.4f, 0, 0},
      {Line("$GPRMC,123520,A,4807.038,N,inf,E,036.0,084.4,230394,,*00"), "longitude", 4807.038f, kmh, 84.4f, 0, 0},
      {Line("$GPRMC,123520,A,4807.038,N,01131.000,E,1e30,084.4,230394,,*00"), "speed", 4807.038f, kmh, 84.4f, 0, 0},
      {Line("$GPRMC,123520,A,4807.038,N,01131.000,E,5399568,084.4,230394,,*00"), "speed", 4807.038f, kmh, 84.4f, 0,
       0},
      {Line("$GPRMC,123520,A,4807.038,N,01131.000,E,nan,084.4,230394,,*00"), "speed", 4807.038f, kmh, 84.4f, 0, 0},
      {Line("$GPRMC,123520,A,4807.038,N,01131.000,E,-1,084.4,230394,,*00"), "speed", 4807.038f, kmh, 84.4f, 0, 0},
      {Line("$GPRMC,123520,A,4807.038,N,01131.000,E,036.0,361,230394,,*00"), "course", 4807.038f, kmh, 84.4f, 0, 0},
      {Line("$GPRMC,123520,A,4807.038,N,01131.000,E,inf,nan,230394,,*00"), "speed", 4807.038f, kmh, 84.4f, 0, 0},
      {Line("$GPRMC,123520,A,4807.038,N,01131.000,E,036.0,nan,230394,,*00"), "course", 4807.038f, kmh, 84.4f, 0, 0},
      {Line("$GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,1e9,M,46.9,M,,*47"), "altitude", 4807.038f, kmh, 84.4f, 0,
       0},
      {Line("$GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47"), nullptr, 4807.038f, kmh, 84.4f,
       545.4f, 0},
  };
  // Each case starts from the good fix and one counted second, so a taken RMC moves the mileage
  // and a refused one leaves the last fix in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Init_Value_Gps();
    Gps_Acc_State = '3';
    Feed(Line(good));
    GpsTimer.half_sec = 2;
    testing::internal::CaptureStdout();
    Feed(c.bytes);
    const std::string out = testing::internal::GetCapturedStdout();
    // The next RMC or GSV publishes what the record holds.
    const Gps_PsData p = c.bytes.find("GGA") != std::string::npos ? GpsHd : Published();
    EXPECT_FLOAT_EQ(+p.latitude, c.latitude);
    EXPECT_FLOAT_EQ(+p.speedKmh, c.speed);
    EXPECT_FLOAT_EQ(+p.course, c.course);
    EXPECT_FLOAT_EQ(GpsHd.altitude, c.altitude);
    EXPECT_EQ(GpsHd.mileage, c.mileage);
    EXPECT_EQ(GpsHd.tripMeter, c.mileage);
    const size_t at = out.find("refused: ");
    if (c.refused == nullptr) {
      EXPECT_EQ(at, std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(std::string("refused: ") + c.refused), std::string::npos) << out;
      // When both speed and course are bad, only the first refused field is logged.
      EXPECT_EQ(out.find("refused: ", at + 1), std::string::npos) << "one line";
    }
  }
}

TEST_F(GpsModuleTest, RmcTimeAndCoordinateDetails) {
  Feed(Line("$GNRMC,083559.75,A,3733.51234,N,12658.12345,E,0.5,271.5,070324,,,A*00"));
  const Gps_PsData p = Published();
  EXPECT_EQ(+p.hour, 8);
  EXPECT_EQ(+p.minute, 35);
  EXPECT_EQ(+p.second, 59);
  EXPECT_EQ(+p.secFraction, 75);
  EXPECT_FLOAT_EQ(+p.latitude, 3733.51234f);
  EXPECT_DOUBLE_EQ(+p.latDecimal, 37 + 33.51234 / 60);
  EXPECT_DOUBLE_EQ(+p.lonDecimal, 126 + 58.12345 / 60);
  EXPECT_FLOAT_EQ(+p.course, 271.5f);
  EXPECT_EQ(+p.prevStatus, 'A');
}

TEST_F(GpsModuleTest, RmcCountWrapsPast99999) {
  // The next RMC takes 99999 up by one and wraps it to 0.
  GpsHd.rmcCount = 99999;
  Feed(Line("$GPRMC,123520,V,,,,,,,230394,,*00"));
  EXPECT_EQ(+Published().rmcCount, 0);
}

TEST_F(GpsModuleTest, NoFixAfterFixClearsSatelliteCountsThenOnlyTheSpeed) {
  Feed(Line("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,,*00"));
  Feed(Line("$GPGSA,A,3,04,05,09,12,,,,,,,,,2.5,1.3,2.1*39"));
  Feed(Line("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47"));
  EXPECT_EQ(GpsHd.gpsUsed, 4);
  EXPECT_FLOAT_EQ(GpsHd.hdop, 0.9f);
  // The first 'V' after an 'A' clears the satellite counts and HDOP and records 'V' as the
  // previous status.
  Feed(Line("$GPRMC,123520,V,,,,,,,230394,,*00"));
  Gps_PsData p = Published();
  EXPECT_EQ(+p.status, 'V');
  EXPECT_EQ(+p.gpsUsed, 0);
  EXPECT_EQ(+p.satUsedTotal, 0);
  EXPECT_EQ(+p.ggaSatGp, 0);
  EXPECT_EQ(+p.hdop, 0.0f);
  EXPECT_EQ(+p.prevStatus, 'V');
  // A further 'V' keeps what came in meanwhile and zeroes only the speed.
  Feed(Line("$GPGGA,123521,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47"));
  // A display speed set by hand shows that the second 'V' zeroes it, while the GGA values fed in
  // meanwhile stay.
  GpsHd.dispSpeed = 5;
  Feed(Line("$GPRMC,123521,V,,,,,,,230394,,*00"));
  p = Published();
  EXPECT_EQ(+p.ggaSatGp, 8);
  EXPECT_FLOAT_EQ(+p.hdop, 0.9f);
  EXPECT_EQ(+p.dispSpeed, 0.0f);
}

TEST_F(GpsModuleTest, GgaIsParsedOnlyPastTwentyCharacters) {
  const std::string short20 = "$GPGGA,,,,,,1,08,0\r\n";
  const std::string long21 = "$GPGGA,,,,,,1,08,0.\r\n";
  ASSERT_EQ(short20.size(), 20u);
  ASSERT_EQ(long21.size(), 21u);
  // A 20-byte GGA is framed but not parsed, so the defaults 0 and '0' stay.
  Feed(short20);
  EXPECT_EQ(GpsHd.satUsed, 0);
  EXPECT_EQ(GpsHd.fixQuality, '0');
  Feed(long21);
  EXPECT_EQ(GpsHd.satUsed, 8);
  EXPECT_EQ(GpsHd.fixQuality, '1');
  EXPECT_EQ(GpsHd.ggaSatGp, 8);

  Feed(Line("$GNGGA,123519,4807.038,N,01131.000,E,2,11,0.8,545.4,M,46.9,M,,*47"));
  EXPECT_EQ(GpsHd.ggaSatGn, 11);
  EXPECT_EQ(GpsHd.fixQuality, '2');
  EXPECT_FLOAT_EQ(GpsHd.altitude, 545.4f);
  EXPECT_FLOAT_EQ(GpsHd.geoidSep, 46.9f);
  // Only the first four parsed GGA note their arrival time.
  for (int i = 0; i < 4; i++) Feed(long21);
  // Six GGA sentences have been parsed by now, but only four notes reach the journal.
  int notes = 0;
  for (const std::string& l : runner::journal())
    if (l.find("> /tmp/runs/gpgga_time.txt") != std::string::npos) notes++;
  EXPECT_EQ(notes, 4);
}

TEST_F(GpsModuleTest, GsaBanksFillGpsThenGlonassFields) {
  Feed(Line("$GNRMC,123519,A,4807.038,N,01131.000,E,0,0,230394,,*00"));
  // The first GSA after an RMC fills the GPS bank, the second fills GLONASS, and an RMC resets the
  // bank to 0.
  Feed(Line("$GNGSA,A,3,01,02,03,,,,,,,,,,1.5,0.9,1.2*00"));
  EXPECT_EQ(GpsHd.gsaBank, 1);
  EXPECT_EQ(GpsHd.gpsUsed, 3);
  const uint8_t prn[12] = {1, 2, 3};
  EXPECT_EQ(memcmp(GpsHd.gpsUsedPrn, prn, 12), 0);
  EXPECT_EQ(GpsHd.satUsedTotal, 3);
  EXPECT_FLOAT_EQ(GgsaD[0].pdop, 1.5f);
  EXPECT_EQ(GgsaD[0].fixType, '3');
  Feed(Line("$GNGSA,A,3,65,66,,,,,,,,,,,1.5,0.9,1.2*00"));
  EXPECT_EQ(GpsHd.gsaBank, 2);
  EXPECT_EQ(GpsHd.glnUsed, 2);
  EXPECT_EQ(GpsHd.glnUsedPrn[0], 65);
  EXPECT_EQ(GpsHd.satUsedTotal, 5);
  // The next pair: the old counts move to the previous fields.
  Feed(Line("$GNRMC,123520,A,4807.038,N,01131.000,E,0,0,230394,,*00"));
  EXPECT_EQ(GpsHd.gsaBank, 0);
  Feed(Line("$GNGSA,A,3,01,02,03,04,,,,,,,,,1.5,0.9,1.2*00"));
  EXPECT_EQ(GpsHd.gpsUsedPrev, 3);
  EXPECT_EQ(GpsHd.gpsUsed, 4);
  // The GLONASS count is still 0 here, so the total is 4 + 0.
  EXPECT_EQ(GpsHd.satUsedTotal, 4) << "GPS count plus the GLONASS count before its last update (0)";
}

TEST_F(GpsModuleTest, GsvCyclesSortTheRatiosAndKeepTheTopTen) {
  struct Case {
    std::vector<std::string> sentences;
    int in_view;
    std::vector<int> top;
  };
  // The rows are one, two, three and four-message cycles. The 16-satellite cycle with ratios 1 to
  // 16 keeps only the top ten, 16 down to 7.
  const Case cases[] = {
      {{"$GPGSV,1,1,02,01,10,100,20,02,20,200,35*00"}, 2, {35, 20}},
      {{"$GPGSV,2,1,05,01,10,100,20,02,20,200,35,03,30,300,10,04,40,040,45*00",
        "$GPGSV,2,2,05,05,50,050,30*00"},
       5,
       {45, 35, 30, 20, 10}},
      {{"$GPGSV,3,1,09,01,0,0,11,02,0,0,12,03,0,0,13,04,0,0,14*00", "$GPGSV,3,2,09,05,0,0,15,06,0,0,16,07,0,0,17,08,0,0,18*00",
        "$GPGSV,3,3,09,09,0,0,19*00"},
       9,
       {19, 18, 17, 16, 15, 14, 13, 12, 11}},
      {{"$GPGSV,4,1,16,01,0,0,01,02,0,0,02,03,0,0,03,04,0,0,04*00", "$GPGSV,4,2,16,05,0,0,05,06,0,0,06,07,0,0,07,08,0,0,08*00",
        "$GPGSV,4,3,16,09,0,0,09,10,0,0,10,11,0,0,11,12,0,0,12*00",
        "$GPGSV,4,4,16,13,0,0,13,14,0,0,14,15,0,0,15,16,0,0,16*00"},
       16,
       {16, 15, 14, 13, 12, 11, 10, 9, 8, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentences.size());
    Init_Value_Gps();
    // The RMC starts a cycle. Ratios are collected in Gps_SNR and applied only when the last
    // message of the cycle arrives.
    Feed(Line("$GPRMC,123519,A,4807.038,N,01131.000,E,0,0,230394,,*00"));
    for (size_t i = 0; i < c.sentences.size(); i++) {
      // Nothing changes before the cycle completes.
      EXPECT_EQ(GpsHd.gpsInView, 0);
      Feed(Line(c.sentences[i]));
    }
    EXPECT_EQ(GpsHd.gpsInView, c.in_view);
    EXPECT_EQ(GpsHd.gsvSystem, 1);
    EXPECT_EQ(GpsHd.satInViewTotal, c.in_view);
    for (size_t i = 0; i < 10; i++) EXPECT_EQ(GpsHd.gpsSnr[i], i < c.top.size() ? c.top[i] : 0) << i;
    for (int i = 0; i < 16; i++) EXPECT_EQ(Gps_SNR[i][3], 0) << "table cleared";
  }
  // GLONASS cycles fill their own fields.
  Feed(Line("$GLGSV,1,1,02,65,10,100,27,66,20,200,31*00"));
  EXPECT_EQ(GpsHd.glnInView, 2);
  EXPECT_EQ(GpsHd.glnSnr[0], 31);
  EXPECT_EQ(GpsHd.gsvSystem, 2);
  EXPECT_EQ(GpsHd.satInViewTotal, 2 + 16);
}

TEST_F(GpsModuleTest, FirstGsvAfterAnRmcPublishes) {
  Feed(Line("$GPRMC,123519,V,,,,,,,230394,,*00"));
  // Zeroing the start of the published packet makes aliveMark1 read 0 unless a new publish
  // follows.
  Write_shm_packet_gps("\0\0\0\0", 4);
  Feed(Line("$GPGSV,2,1,05,01,10,100,20*00"));
  EXPECT_EQ(+Published().aliveMark1, '1');
  Write_shm_packet_gps("\0\0\0\0", 4);
  Feed(Line("$GPGSV,2,2,05,05,50,050,30*00"));
  EXPECT_EQ(+Published().aliveMark1, 0) << "only the first GSV after an RMC publishes";
}

TEST_F(GpsModuleTest, GsvMessageNumbersOutsideTheTableStoreNothing) {
  // Marker values show whether anything was written into the 16-entry table.
  for (int i = 0; i < 16; i++) Gps_SNR[i][0] = 100 + i;
  // m = 5 would address entries 16..19 and m = 0 entries -4..-1.
  EXPECT_EQ(Gps_SimpleParser_GPGSV("$GPGSV,6,5,20,77,10,100,20,78,20,200,35,79,1,1,1,80,2,2,2*00\r\n"), 20);
  EXPECT_EQ(Gps_SimpleParser_GPGSV("$GPGSV,6,0,20,77,10,100,20,78,20,200,35,79,1,1,1,80,2,2,2*00\r\n"), 20);
  EXPECT_EQ(GpsSnr_1s_Flag, 0);
  for (int i = 0; i < 16; i++) EXPECT_EQ(Gps_SNR[i][0], 100 + i) << i;
  // m == t still completes the cycle.
  EXPECT_EQ(Gps_SimpleParser_GPGSV("$GPGSV,5,5,20,77,10,100,20*00\r\n"), 20);
  EXPECT_EQ(GpsSnr_1s_Flag, 1);
  EXPECT_EQ(Gps_SNR[15][0], 115);
}

TEST_F(GpsModuleTest, SortIsDescending) {
  // The duplicates 7, 7 and 0, 0, 0 check that equal values keep their place in descending order.
  int32_t v[16] = {3, 9, 0, 44, 12, 7, 7, 1, 50, 2, 0, 0, 31, 5, 8, 6};
  my_sort(v);
  const int32_t want[16] = {50, 44, 31, 12, 9, 8, 7, 7, 6, 5, 3, 2, 1, 0, 0, 0};
  for (int i = 0; i < 16; i++) EXPECT_EQ(v[i], want[i]) << i;
}

TEST_F(GpsModuleTest, TxtWithFwverUdrMarksTheReceiverAndConfiguresIt) {
  TxToPipe();
  // A FWVER=UDR text sets udrExist to 2 and sends the PVT and save configuration once.
  Feed(Line("$GNTXT,01,01,02,FWVER=UDR 1.21*00"));
  EXPECT_EQ(GpsHd.udrPacket, 1);
  EXPECT_EQ(GpsHd.udrExist, 2);
  EXPECT_EQ(Sent(), Bytes(SEND_CFG_PVT, 11) + Bytes(SEND_CFG_SAVE, 21));
  Feed(Line("$GNTXT,01,01,02,FWVER=UDR 1.21*00"));
  EXPECT_EQ(Sent(), "") << "configured once";
  // A different firmware text after that leaves udrExist at 2.
  Feed(Line("$GNTXT,01,01,02,FWVER=SPG 3.01*00"));
  EXPECT_EQ(GpsHd.udrExist, 2);
}

// ---- framing

std::string NavPvt(uint8_t fix) {
  // Sync bytes B5 62, class 01, id 07 and a little-endian length of 0x5C (92), followed by 92
  // payload bytes with the fix type at offset 20.
  std::string p = {'\xB5', '\x62', '\x01', '\x07', '\x5C', '\x00'};
  std::string payload(92, '\0');
  payload[20] = static_cast<char>(fix);
  return p + payload + "\x11\x22";
}

// The base payload is 22 + 8 + 8 + 2 = 40 bytes. Each extension adds 30, so a length byte of 70
// carries one extension.
std::string MonVer(int length_byte, const std::string& ext) {
  std::string p = {'\xB5', '\x62', '\x0A', '\x04', static_cast<char>(length_byte), '\x00'};
  std::string payload = std::string("ROM CORE 3.01 (107888)") + std::string(8, '\0') + "00080000" + std::string(2, '\0');
  if (!ext.empty()) payload += ext + std::string(30 - ext.size(), '\0');
  return p + payload + "\x33\x44";
}

TEST_F(GpsModuleTest, SentenceSplitAcrossCallsAndGarbageBeforeIt) {
  // The stray $ and B5 62 bytes before the real sentence must not start a frame that swallows it.
  const std::string rmc = "xx$$\xB5\x62junk$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,,*00\r\n";
  const size_t half = rmc.size() / 2;
  // Only half the sentence arrives, so nothing publishes and the framing stays inside the
  // sentence.
  Gps_RxQ_Put(reinterpret_cast<const uint8_t*>(rmc.data()), static_cast<int>(half));
  Drain();
  EXPECT_EQ(+Published().rmcCount, 0);
  EXPECT_EQ(Gps_RxD_Type, 1) << "inside the sentence";
  Feed(rmc.substr(half));
  EXPECT_EQ(+Published().rmcCount, 1);
  EXPECT_EQ(+Published().status, 'A');
}

TEST_F(GpsModuleTest, LongLineIsCutCountedAndTheNextSentenceFramed) {
  // 300 bytes with no line end overflow the line queue. The overflow is counted once and the RMC
  // after it is still framed.
  const std::string junk = "$GPXYZ" + std::string(294, 'x');
  ASSERT_EQ(junk.size(), 300u);
  Feed(junk + Line("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,,*00"));
  EXPECT_EQ(Gps_LnQ_FullCnt, 1);
  EXPECT_EQ(+Published().rmcCount, 1);
  // An unrecognised sentence is framed and dropped.
  Feed(Line("$GPZDA,123519,07,03,2024,00,00*00"));
  EXPECT_EQ(Gps_Line_Cnt, 3);
  EXPECT_EQ(+Published().rmcCount, 1);
}

TEST_F(GpsModuleTest, HuntedGarbagePastTheLineSizeIsDiscarded) {
  // Bytes that never start a sentence are discarded while hunting, so they fill no line and count
  // as no overflow.
  Feed(std::string(1000, 'z') + Line("$GPRMC,123519,A,4807.038,N,01131.000,E,0,0,230394,,*00"));
  EXPECT_EQ(+Published().rmcCount, 1);
  EXPECT_EQ(Gps_LnQ_FullCnt, 0);
}

TEST_F(GpsModuleTest, BinaryPacketsOfTheReceiver) {
  TxToPipe();
  testing::internal::CaptureStdout();
  Feed(NavPvt(3));
  EXPECT_EQ(GpsHd.udrFix, 3);
  EXPECT_EQ(GpsHd.udrPacket, 1);
  EXPECT_EQ(GpsHd.udrPktLen, 0x5C);
  // Length byte 40: version strings only, no extension.
  Feed(MonVer(40, ""));
  EXPECT_EQ(GpsHd.udrExist, 0);
  EXPECT_EQ(Sent(), "");
  // Length byte 70: one extension, "FWVER=UDR...".
  Feed(MonVer(70, "FWVER=UDR 1.21"));
  EXPECT_EQ(GpsHd.udrExist, 1);
  EXPECT_EQ(Sent(), Bytes(SEND_CFG_PVT, 11) + Bytes(SEND_CFG_SAVE, 21));
  // Length byte 4 aborts; the stream goes on.
  Feed(std::string("\xB5\x62\x01\x07\x04", 5) + Line("$GPRMC,123519,A,4807.038,N,01131.000,E,0,0,230394,,*00"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[v3_gps] GpsHd.udrPacket = SET_YES 1st 1\r"), std::string::npos);
  EXPECT_NE(out.find("[v3_gps] UDR GpsHd.udrPktLen=4 Size Fail \r\n"), std::string::npos);
  EXPECT_EQ(+Published().rmcCount, 1);
  EXPECT_EQ(GpsHd.udrFix, 3);
}

TEST_F(GpsModuleTest, UnknownUbxClassIsNotRecognised) {
  // Class 01 with id 03 is not matched, so no binary packet is counted.
  Feed(std::string("\xB5\x62\x01\x03\x5C\x00", 6) + std::string(92, '\x05'));
  EXPECT_EQ(GpsHd.udrPacket, 0);
  EXPECT_EQ(Udr_Line_Cnt, 0);
}

// ---- distance and units

const char* kRmc36 = "$GPRMC,123519,A,4807.038,N,01131.000,E,19.438445,0,230394,,*00\r\n";

// kRmc36 is 19.438445 knots, which is 36.0 km/h. Averaging 36 with 36 over one counted second adds
// 10 to each distance counter and clears half_sec.
TEST_F(GpsModuleTest, DistanceIsIntegratedOverHalfSecondsWithTheIgnitionOn) {
  GpsHd.prevSpeedKmh = 36;
  GpsTimer.half_sec = 2;
  Feed(kRmc36);
  Gps_PsData p = Published();
  EXPECT_FLOAT_EQ(+p.speedKmh, 36.0f);
  EXPECT_EQ(+p.mileage, 10);
  EXPECT_EQ(+p.tripMeter, 10);
  EXPECT_EQ(+p.tripMeter2, 10);
  EXPECT_EQ(GpsTimer.half_sec, 0);
  // Ignition off: nothing added, the previous speed kept.
  Gps_Acc_State = '4';
  GpsHd.prevSpeedKmh = 20;
  GpsTimer.half_sec = 2;
  Feed(kRmc36);
  p = Published();
  EXPECT_EQ(+p.mileage, 10);
  EXPECT_FLOAT_EQ(+p.prevSpeedKmh, 20.0f);
  EXPECT_EQ(GpsTimer.half_sec, 0);
  // No half second counted: nothing added either.
  Gps_Acc_State = '3';
  // half_sec is 0 here, so feeding the same fix adds nothing.
  Feed(kRmc36);
  EXPECT_EQ(+Published().mileage, 10);
}

TEST_F(GpsModuleTest, DisplayUnits) {
  struct Case {
    int unit;
    float speed;
    int mileage;
  };
  // The speed and mileage are divided by 1.61 for unit 1 and by 1.852 for unit 2. 10000 / 1.61
  // truncates to 6211 and 10000 / 1.852 to 5399.
  const Case cases[] = {{0, 36.0f, 10000}, {1, static_cast<float>(36 / 1.61), 6211}, {2, static_cast<float>(36 / 1.852), 5399}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    GpsHd.speedUnit = c.unit;
    GpsHd.mileage = 10000;
    // half_sec stays 0, so the fix does not change the mileage of 10000 between cases.
    Feed(kRmc36);
    EXPECT_FLOAT_EQ(+Published().dispSpeed, c.speed);
    EXPECT_EQ(+Published().dispMileage, c.mileage);
  }
}

// ---- clock

class GpsClockTest : public GpsModuleTest {
 protected:
  // Sets a fix date and time with five satellites used, enough for the clock check to look at the
  // fields.
  void Fix(int year, int month, int day, int hour, int minute, int second) {
    GpsHd.year = static_cast<uint8_t>(year);
    GpsHd.month = static_cast<uint8_t>(month);
    GpsHd.day = static_cast<uint8_t>(day);
    GpsHd.hour = static_cast<uint8_t>(hour);
    GpsHd.minute = static_cast<uint8_t>(minute);
    GpsHd.second = static_cast<uint8_t>(second);
    GpsHd.satUsedTotal = 5;
  }
};

TEST_F(GpsClockTest, BadFieldsAreNeverSet) {
  struct Case {
    int y, mo, d, h, mi, s;
    int err;
  };
  // Each bad field has its own bit: year 1, month 2, day 4, hour 8, minute 16 and second 32. Month
  // 0, day 32 and hour 25 together give 2 + 4 + 8.
  const Case cases[] = {{24, 3, 7, 24, 0, 0, 8}, {24, 13, 7, 8, 0, 0, 2}, {100, 3, 7, 8, 0, 0, 1},
                        {24, 3, 0, 8, 0, 0, 4},  {24, 3, 7, 8, 60, 0, 16}, {24, 3, 7, 8, 0, 60, 32},
                        {24, 0, 32, 25, 0, 0, 2 + 4 + 8}};
  for (const Case& c : cases) {
    Fix(c.y, c.mo, c.d, c.h, c.mi, c.s);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Check_GpsTime_to_Rtc_SetTime(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[v3_gps] Check gtErr=" + std::to_string(c.err) + "  Do not sync RTC"), std::string::npos)
        << out;
  }
  EXPECT_TRUE(tree().rtc.calls.empty());
  EXPECT_TRUE(runner::journal().empty());
}

TEST_F(GpsClockTest, FewSatellitesWaitForMore) {
  Fix(24, 3, 7, 8, 0, 0);
  // Three satellites used are not enough. A GGA count of 4 then lets the clock be set.
  GpsHd.satUsedTotal = 3;
  EXPECT_EQ(Check_GpsTime_to_Rtc_SetTime(), 0);
  EXPECT_TRUE(tree().rtc.calls.empty());
  GpsHd.ggaSatGn = 4;
  EXPECT_EQ(Check_GpsTime_to_Rtc_SetTime(), 1);
}

TEST_F(GpsClockTest, SetsTheRtcInLocalTimeAndTheSystemFromIt) {
  // Adding 9 h and 1 h of summer time moves 31 April 23:30:15 to 2 May 09:30:15.
  Fix(24, 4, 31, 23, 30, 15);  // 31 April: the calendar makes it 1 May
  Cfg_V11_HmMenu_.gmt_offset_sec = 9 * 3600;
  Cfg_T11_HmMenu_.summer_time = 1;
  EXPECT_EQ(Check_GpsTime_to_Rtc_SetTime(), 1);
  EXPECT_EQ(SetTime_Gps_First, 1);
  ASSERT_EQ(tree().rtc.times.size(), 1u);
  // The month is counted from 0 (4 is May) and the year from 1900. Day of year 122 counts from 0:
  // 31 + 29 + 31 + 30 + 2 - 1.
  const board::RtcTime want{15, 30, 9, 2, 4, 124, 4, 122, 0};  // 2024-05-02 09:30:15, Thursday
  EXPECT_EQ(tree().rtc.times[0], want) << board::rtc_fields(tree().rtc.times[0]);
  EXPECT_EQ(tree().rtc.calls.front(), "open /dev/rtc");
  const std::vector<std::string> want_journal{"/sbin/hwclock -s --hctosys"};
  EXPECT_EQ(runner::journal(), want_journal) << "the system clock from the RTC";
  EXPECT_EQ(tree().read("/data/runs/format.txt"), "1709798709\n") << "then the first format time";
}

TEST_F(GpsClockTest, FallsBackToRtc0ThenToHwclockOnly) {
  Fix(24, 3, 7, 8, 0, 0);
  // When /dev/rtc cannot be opened, /dev/rtc0 is tried next.
  tree().rtc.fail("open /dev/rtc", ENOENT);
  EXPECT_EQ(Check_GpsTime_to_Rtc_SetTime(), 1);
  EXPECT_EQ(tree().rtc.opened_path, "/dev/rtc0");
  EXPECT_EQ(tree().rtc.times.size(), 1u);

  SetTime_Gps_First = 0;
  // When every open fails, the first-set flag stays clear, but the system clock is still loaded
  // from the hardware clock.
  tree().rtc.fail("open", ENOENT);
  runner::clear_journal();
  EXPECT_EQ(Check_GpsTime_to_Rtc_SetTime(), 0);
  EXPECT_EQ(SetTime_Gps_First, 0);
  EXPECT_EQ(tree().rtc.times.size(), 1u);
  EXPECT_EQ(runner::journal(), std::vector<std::string>{"/sbin/hwclock -s --hctosys"});
}

TEST_F(GpsClockTest, FirstGoodFixSetsTheClockOnce) {
  // The GGA supplies nine satellites. The RMC at hour 24 fails the field check, so nothing is set.
  Feed(Line("$GNGGA,083559.00,3733.51234,N,12658.12345,E,1,09,0.90,45.3,M,18.2,M,,*00"));
  Feed(Line("$GNRMC,246000.00,A,3733.51234,N,12658.12345,E,0,0,070324,,,A*00"));  // hour 24
  EXPECT_EQ(SetTime_Gps_First, 0);
  Feed(Line("$GNRMC,083600.00,A,3733.51234,N,12658.12345,E,0,0,070324,,,A*00"));
  // The flag is set after 08:36:00, so the fix one second later does not write the RTC again.
  Feed(Line("$GNRMC,083601.00,A,3733.51234,N,12658.12345,E,0,0,070324,,,A*00"));
  ASSERT_EQ(tree().rtc.times.size(), 1u);
  EXPECT_EQ(tree().rtc.times[0].min, 36);
  EXPECT_EQ(tree().rtc.times[0].sec, 0);
}

// ---- receiver control

// Runs the once-a-second receiver control for `seconds` seconds and notes
// at which seconds a reset packet went out and the power line changed.
struct Reset_Run {
  std::vector<int> resets;
  std::vector<std::pair<int, std::string>> power;
};

TEST_F(GpsModuleTest, ColdResetWithAndWithoutPowerCycle) {
  TxToPipe();
  Gps_Power_Onn();
  const std::string gpio = "/sys/class/gpio/gpio152/value";
  for (const bool cycle : {true, false}) {
    SCOPED_TRACE(cycle);
    // 'q' asks for a reset with a power cycle and 'p' for one without. The order is read again
    // each second until it returns to '0'.
    Wchar_shm_s_to_g(cycle ? 'q' : 'p');
    Reset_Run run;
    std::string last = tree().read(gpio);
    for (int s = 0; s < 70; s++) {
      const char order = static_cast<char>(Rchar_shm_s_to_g());
      UDR_Request_FWVER_Check(order);
      GPS_Cold_Reset_Process(GPS_Request_Power_On_Off(order));
      const std::string sent = Sent();
      for (size_t i = 0; i + 12 <= sent.size(); i += 12) {
        EXPECT_EQ(sent.substr(i, 12), Bytes(SEND_MSG_RST, 12));
        run.resets.push_back(s);
      }
      const std::string now = tree().read(gpio);
      if (now != last) run.power.emplace_back(s, now);
      last = now;
    }
    EXPECT_EQ(Rchar_shm_s_to_g(), '0');
    // Reset packets go out at seconds 0, 5 and 10. With the cycle, power drops at 15 and returns
    // at 56.
    EXPECT_EQ(run.resets, (std::vector<int>{0, 5, 10}));
    if (cycle) {
      EXPECT_EQ(run.power, (std::vector<std::pair<int, std::string>>{{15, "0"}, {56, "1"}}));
    } else {
      EXPECT_TRUE(run.power.empty());
    }
    EXPECT_EQ(GPS_Reset_Flag, 0);
    EXPECT_EQ(Gps_Pwr_State, 1);
  }
}

TEST_F(GpsModuleTest, ReceiverIdentificationPollsThreeTimesThenTrustsTheModel) {
  TxToPipe();
  Gps_Run_Flag = 1;
  Gps_Rx_Loop_Flag = 1;
  Set_GpsM_UDR = 1;
  // No binary packet has been seen yet, so the check sends nothing.
  UDR_Request_FWVER_Check('0');
  EXPECT_EQ(Sent(), "") << "no binary packet seen yet";
  GpsHd.udrPacket = 1;
  std::vector<int> polls;
  for (int call = 1; call <= 12; call++) {
    UDR_Request_FWVER_Check('0');
    const std::string sent = Sent();
    if (sent == Bytes(SEND_MON_VER, 8)) polls.push_back(call);
    else if (!sent.empty()) {
      EXPECT_EQ(call, 10);
      EXPECT_EQ(sent, Bytes(SEND_CFG_PVT, 11) + Bytes(SEND_CFG_SAVE, 21));
    }
  }
  // MON-VER is polled on every fourth call, three times. When no version arrives, call 10 sends
  // the configuration and udrExist becomes 3.
  EXPECT_EQ(polls, (std::vector<int>{1, 5, 9}));
  EXPECT_EQ(GpsHd.udrExist, 3);
  EXPECT_EQ(Udr_Ver_Test_Flag, 4);
}

TEST_F(GpsModuleTest, NothingIsWrittenToAClosedPort) {
  // Descriptors 0 and -1 both count as closed, so nothing is written and 0 is returned.
  EXPECT_EQ(Gps_Tx_Packet_Data(0, 8, SEND_MON_VER), 0);
  EXPECT_EQ(Gps_Tx_Packet_Data(-1, 8, SEND_MON_VER), 0);
}

TEST_F(GpsModuleTest, PowerSwitchAndRfkill) {
  EXPECT_EQ(Gps_Power_Onn(), '1');
  EXPECT_EQ(tree().read("/sys/class/gpio/gpio152/value"), "1");
  EXPECT_EQ(Gps_Pwr_State, 1);
  Gps_Power_Off();
  EXPECT_EQ(tree().read("/sys/class/gpio/gpio152/value"), "0");
  EXPECT_EQ(Gps_Pwr_State, 0);
  tree().remove("/sys/class/gpio/gpio152/value");
  // With the GPIO file gone the write fails and a negative value comes back, yet the power state
  // is still set.
  EXPECT_LT(Gps_Power_Onn(), 0);
  EXPECT_EQ(Gps_Pwr_State, 1) << "set even when the write fails";
  EXPECT_EQ(Get_rfkill_gps_state(), 1);
  // The rfkill state is read from the file each time, so changing the file changes the result.
  tree().set("/sys/class/rfkill/rfkill1/state", "0");
  EXPECT_EQ(Get_rfkill_gps_state(), 0);
}

}  // namespace
