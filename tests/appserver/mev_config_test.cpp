// Configuration over HTTP: the reply built from the cache, the additional
// keys per model, the save of posted pairs and the cache's validity.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "mev_config.h"
#include "mev_fixture.h"

namespace {

// A record in which every word holds its own offset; texts are marked.
_CONFIG_DATA offset_record() {
  // Fills the record's first 500 bytes with 4-byte words that each hold their own byte offset (0,
  // 4, 8 … 496), so a number in a reply shows which word it came from. For example, the word at
  // byte 20 holds 20. The model name and the 8-byte plate are then overwritten with marked text,
  // so they do not read as offsets.
  _CONFIG_DATA r;
  auto* b = reinterpret_cast<unsigned char*>(&r);
  for (int o = 0; o < 500; o += 4) memcpy(b + o, &o, 4);
  memcpy(r.model_name, "MODELNAME123", 12);
  memcpy(r.plate8, "PL8TE-01", 8);
  return r;
}

// std::getline drops the empty piece after a final "\n", so a reply that ends in a newline gives
// no empty last line. The final check that the line count matches relies on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

std::string element(const std::string& key, int v) {
  return "<" + key + ">" + std::to_string(v) + "</" + key + ">";
}

// Each key with the byte offset whose word the reply must show, in the order the reply lists them.
// -1 marks the plate, which is text rather than a word. aux_save_duration and gps_save_duration
// both read the word at 152.
const std::pair<const char*, int> kCommonPlaces[] = {
    {"video_vid_enc_bitrate", 20},      {"video_vid_brightness", 28},       {"video_vid_enc_bitrate_R", 24},
    {"video_vid_brightness_R", 32},     {"video_flip_rear_video", 40},      {"basic_segment_display_mode", 440},
    {"basic_always_mode_timeout", 100}, {"basic_g_sensor_enable", 60},      {"basic_gsen_x_threshold", 64},
    {"basic_gsen_y_threshold", 68},     {"basic_gsen_z_threshold", 72},     {"basic_parkmode_x_threshold", 76},
    {"basic_parkmode_y_threshold", 80}, {"basic_parkmode_z_threshold", 84}, {"basic_ledoff", 104},
    {"basic_rear_ledoff", 108},         {"basic_safe_temp_mode_on", 452},   {"basic_szPlateNumber", -1},
    {"basic_power_voltage", 116},       {"basic_power_time", 120},          {"basic_use_external_power", 124},
    {"basic_cable_voltage_loss", 112},  {"gps_weekly_alarm", 140},          {"gps_speed_display_unit", 144},
    {"gps_osd_speed_flag", 148},        {"gps_time_gmt", 160},              {"gps_summer_time", 164},
    {"ongps_flag", 168},                {"gps_save_duration", 152},         {"gps_use_gps_parking", 156},
    {"aux_sd_mem_always_ratio", 180},   {"aux_sd_mem_event_ratio", 184},    {"aux_sd_mem_motion_ratio", 188},
    {"aux_ac_power_frequency", 44},     {"aux_auto_format", 192},           {"aux_save_duration", 152},
    {"audio_mic_volume", 380},          {"audio_enable_hourly_alarm", 392}, {"audio_speaker_volume", 384},
    {"audio_voice_guidance_language", 388}, {"motion_front_sensitivity", 304}, {"motion_rear_sensitivity", 308},
    {"motion_front_block", 312},        {"motion_rear_block", 316},         {"adas_ldws_speed", 348},
    {"adas_fcws_speed", 356},           {"adas_ldws_sens", 344},            {"adas_fcws_sens", 352},
    {"parking_mode", 300},              {"parking_nightvision", 36},        {"cfg_checksum", 4},
};

TEST_F(MevTest, ConfigReplyListsEveryFieldInPlaceOrderFromItsOffset) {
  // The fixture sets model 61 with formatfree and voice guidance on. That is the first case of the
  // additional-fields table: twelve keys, from basic_gsen_x_threshold to
  // audio_voice_guidance_language, each followed by a space, including the last.
  fake().set_config(offset_record());
  httpkit::Request req = request("/get_config.xml");
  std::vector<std::string> l = lines_of(req.out);
  ASSERT_GE(l.size(), 4u + 51u + 1u);
  EXPECT_EQ(l[0], "<?xml version=\"1.0\" ?>");
  EXPECT_EQ(l[1], "<config>");
  // cfg_ver reads as 0 because the word at offset 0 holds its own offset, 0. The save test shows
  // that cfg_ver lives at byte 0.
  EXPECT_EQ(l[2], element("cfg_ver", 0));
  EXPECT_EQ(l[3],
            "<additional_fields>basic_gsen_x_threshold basic_parkmode_x_threshold basic_power_voltage "
            "basic_always_mode_timeout basic_power_time basic_szPlateNumber aux_auto_format audio_enable_hourly_alarm "
            "wifi_channel gps_time_gmt basic_cable_voltage_loss audio_voice_guidance_language </additional_fields>");
  // The common fields start right after the header, the opening tag, cfg_ver and the
  // additional_fields line, because model 61 adds no lines of its own.
  size_t at = 4;
  for (const auto& [key, offset] : kCommonPlaces) {
    if (offset < 0) {
      EXPECT_EQ(l[at++], "<basic_szPlateNumber>PL8TE-01</basic_szPlateNumber>");
    } else {
      EXPECT_EQ(l[at++], element(key, offset));
    }
  }
  EXPECT_EQ(l[at++], "</config>");
  // Comparing the index with the line count proves that nothing follows the closing tag.
  EXPECT_EQ(at, l.size());
  // The same cfg_ver element must also appear in the captured standard output.
  EXPECT_NE(stdout_.find("<cfg_ver>0</cfg_ver>\n"), std::string::npos);
}

TEST_F(MevTest, ModelsAddTheirLinesAfterTheAdditionalKeys) {
  fake().set_config(offset_record());
  // Model 62 puts five lines of its own before the common fields: lcd_autopoweroff_w from word 420
  // comes first and aux_lcd_screensaver from word 428 comes fifth. The common list then starts one
  // line later, at video_vid_enc_bitrate.
  p_sys_init->model_id = 62;
  std::vector<std::string> l = lines_of(request("/get_config.xml").out);
  EXPECT_EQ(l[4], element("lcd_autopoweroff_w", 420));
  EXPECT_EQ(l[8], element("aux_lcd_screensaver", 428));
  EXPECT_EQ(l[9], element("video_vid_enc_bitrate", 20));
  p_sys_init->model_id = 32;
  l = lines_of(request("/get_config.xml").out);
  EXPECT_EQ(l[4], element("adas_vibrator", 368));
  // Model 19 has no additional keys, so the reply has no additional_fields line. The first common
  // field therefore moves up to the line that would otherwise hold it.
  p_sys_init->model_id = 19;
  l = lines_of(request("/get_config.xml").out);
  EXPECT_EQ(l[3], element("video_vid_enc_bitrate", 20));
}

// Returns the space-separated keys inside an additional_fields line. rfind with position 0 is a
// prefix test, so any other line gives an empty list. The closing tag is cut by its length without
// being checked.
std::vector<std::string> tokens(const std::string& line) {
  std::string inner = line;
  const std::string open = "<additional_fields>", close = "</additional_fields>";
  if (inner.rfind(open, 0) != 0) return {};
  inner = inner.substr(open.size(), inner.size() - open.size() - close.size());
  std::vector<std::string> out;
  std::istringstream in(inner);
  std::string t;
  while (in >> t) out.push_back(t);
  return out;
}

// The same model can give different key lists depending on its flags. Model 61 with formatfree and
// voice off lists 14 keys ending in basic_cable_voltage_loss instead of 12. Model 5 with language
// 2 instead of 0 drops from 20 keys to 19 and no longer ends in ongps_flag.
TEST(MevAdditionalFields, PiecesFollowModelAndFlags) {
  const struct {
    int model, formatfree, relgs, voice, language;
    size_t count;
    const char* first;
    const char* last;
    bool has_ongps;
  } cases[] = {
      {61, 1, 0, 1, 0, 12, "basic_gsen_x_threshold", "audio_voice_guidance_language", false},
      {61, 0, 0, 0, 0, 14, "basic_gsen_x_threshold", "basic_cable_voltage_loss", false},
      {60, 0, 1, 1, 1, 19, "video_vid_brightness_R", "audio_voice_guidance_language", false},
      {5, 1, 0, 0, 0, 20, "video_vid_brightness_R", "ongps_flag", true},
      {5, 1, 0, 0, 2, 19, "video_vid_brightness_R", "basic_cable_voltage_loss", false},
      {8, 1, 0, 0, 0, 19, "video_vid_brightness_R", "basic_cable_voltage_loss", false},
      {51, 1, 0, 0, 0, 21, "video_vid_brightness_R", "ongps_flag", true},
      {41, 1, 0, 0, 0, 23, "video_vid_brightness_R", "basic_cable_voltage_loss", false},
      {101, 0, 0, 0, 0, 23, "video_vid_brightness_R", "basic_cable_voltage_loss", false},
      {32, 1, 0, 0, 0, 20, "video_vid_brightness_R", "basic_cable_voltage_loss", false},
      {33, 1, 0, 0, 0, 21, "video_vid_brightness_R", "basic_cable_voltage_loss", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    auto t = tokens(mev_additional_fields(c.model, c.formatfree, c.relgs, c.voice, c.language));
    // Using ASSERT here stops the case before front() and back() could be called on an empty list.
    ASSERT_EQ(t.size(), c.count);
    EXPECT_EQ(t.front(), c.first);
    EXPECT_EQ(t.back(), c.last);
  }
  // Models 19 and 0 get an empty string rather than an empty element, whatever their flags.
  EXPECT_EQ(mev_additional_fields(19, 0, 1, 1, 0), "");
  EXPECT_EQ(mev_additional_fields(0, 0, 1, 1, 0), "");
}

// The cases pin down GetConfigInt's parsing. An empty value gives the default. "true" and "false"
// give 1 and 0. Leading digits are read up to the first other character ("12abc" gives 12). Text
// with no digits gives 0, not the default. Values beyond the int range saturate at INT_MAX or
// INT_MIN.
TEST(MevConfigParse, ValuesReadAsTheAppSendsThem) {
  const struct {
    const char* v;
    int def;
    int want;
  } cases[] = {{"", -1, -1}, {"", 0, 0},     {"true", -1, 1}, {"false", -1, 0},
               {"12abc", -1, 12}, {"abc", -1, 0}, {"-7", -1, -7},  {"99999999999", -1, 2147483647},
               {"-99999999999", -1, -2147483647 - 1}};
  for (const auto& c : cases) EXPECT_EQ(GetConfigInt(c.v, c.def), c.want) << c.v;

  // Splitting on '&' gives five pieces. Only '&' separates pieces, so "b=2=3" stays whole. The
  // empty piece between "&&" is kept as "". The sixth slot, with no piece left for it, is "" as
  // well.
  char text[] = "a=1&b=2=3&c&&d=4";
  char* f[6];
  GetConfigFields(text, f, 6);
  EXPECT_STREQ(f[0], "a=1");
  EXPECT_STREQ(f[1], "b=2=3");
  EXPECT_STREQ(f[2], "c");
  EXPECT_STREQ(f[3], "");
  EXPECT_STREQ(f[4], "d=4");
  EXPECT_STREQ(f[5], "");
  char* k[2];
  // Splitting "b=2=3" on '=' with room for two keys gives "b" and "2". The trailing "=3" appears
  // in neither.
  GetConfigKeys(f[1], k, 2);
  EXPECT_STREQ(k[0], "b");
  EXPECT_STREQ(k[1], "2");
}

std::string bytes(const std::string& data, size_t at, size_t n) { return data.substr(at, n); }

// The fetch caches the record, and clearing the journal leaves only the save's own commands. Each
// pair checks one rule. Bitrate 2 lands at byte 20. The ten-character plate is cut to the 8 bytes
// at 128. An empty cfg_ver becomes -1, while an empty adas_vibrator becomes 0. "true" becomes 1 at
// 152. NoSuchKey is ignored, and so is Basic_ledoff, because key matching is case-sensitive.
TEST_F(MevTest, SaveEditsTheFetchedRecordAndSendsItWhole) {
  _CONFIG_DATA rec = offset_record();
  fake().set_config(rec);
  request("/get_config.xml");
  fake().clear_journal();
  httpkit::Request req = request("/save_config.xml",
                                 "video_vid_enc_bitrate=2&basic_szPlateNumber=ABCDEFGHIJ&cfg_ver=&"
                                 "adas_vibrator=&NoSuchKey=5&Basic_ledoff=9&gps_save_duration=true");
  EXPECT_EQ(req.out, kMevOkReply);
  auto j = fake().journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].cmd, 1004);
  // The whole 500-byte record goes out in one command 1004, not just the changed fields.
  EXPECT_EQ(j[0].length, 500);
  const std::string& d = j[0].data;
  const std::string orig(reinterpret_cast<const char*>(&rec), 500);
  EXPECT_EQ(bytes(d, 20, 4), std::string("\x02\0\0\0", 4));
  EXPECT_EQ(bytes(d, 128, 8), "ABCDEFGH");
  EXPECT_EQ(bytes(d, 0, 4), std::string("\xff\xff\xff\xff", 4));
  EXPECT_EQ(bytes(d, 368, 4), std::string(4, '\0'));
  EXPECT_EQ(bytes(d, 152, 4), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(bytes(d, 104, 4), bytes(orig, 104, 4));  // key in another case
  EXPECT_EQ(bytes(d, 4, 4), bytes(orig, 4, 4));      // checksum word not recomputed
  EXPECT_EQ(bytes(d, 8, 12), "MODELNAME123");        // the dump never cuts the name
}

// With no cached record, the save first asks for one with command 1003. When that fetch is
// refused, the reply is a failure and no 1004 follows.
TEST_F(MevTest, SaveWithoutARecordFetchesFirstAndSendsNothingWhenThereIsNone) {
  sysfake::Switch refuse;
  refuse.refuse = true;
  fake().set_switch(1003, refuse);
  httpkit::Request req = request("/save_config.xml", "basic_ledoff=1");
  EXPECT_EQ(req.out, kMevFailReply);
  auto j = fake().journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].cmd, 1003);

  fake().clear_switches();
  fake().set_config(offset_record());
  fake().clear_journal();
  // Once the fetch works, the same body costs two commands: the fetch, then the send. The sent
  // record carries the fetched model name, with basic_ledoff (byte 104) set to 1.
  req = request("/save_config.xml", "basic_ledoff=1");
  EXPECT_EQ(req.out, kMevOkReply);
  j = fake().journal();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].cmd, 1003);
  EXPECT_EQ(j[1].cmd, 1004);
  EXPECT_EQ(bytes(j[1].data, 8, 12), "MODELNAME123");
  EXPECT_EQ(bytes(j[1].data, 104, 4), std::string("\x01\0\0\0", 4));
}

// A fetch that follows a good one, but is refused, answers with the failure reply and logs the
// error. It also clears g_config_valid, so a later save has to fetch again.
TEST_F(MevTest, AFailedFetchIsAnsweredAsAFailureAndInvalidatesTheCache) {
  fake().set_config(offset_record());
  request("/get_config.xml");
  sysfake::Switch refuse;
  refuse.refuse = true;
  fake().set_switch(1003, refuse);
  httpkit::Request req = request("/get_config.xml");
  EXPECT_EQ(req.out, kMevFailReply);
  EXPECT_NE(stdout_.find("Error [SFIELD_ZV_GET_SETUP_CONFIG] : num=12290\r\n"), std::string::npos);
  EXPECT_FALSE(g_config_valid);
}

// The wifi password placed in the record must not appear in the fetch's log.
TEST_F(MevTest, PlatesWithMarkupAndSecretsStayOutOfTheRecordAndTheLog) {
  _CONFIG_DATA rec = offset_record();
  memcpy(rec.wifi_password, "secretpass", 10);
  fake().set_config(rec);
  request("/get_config.xml");
  EXPECT_EQ(stdout_.find("secretpass"), std::string::npos);
  fake().clear_journal();
  // The '<' in the plate rejects the whole body. cfg_ver=5, in the same body, is therefore not
  // applied to the cache either, nothing is sent, and the rejected text is kept out of the log.
  httpkit::Request req = request("/save_config.xml", "basic_szPlateNumber=A<B&cfg_ver=5");
  EXPECT_EQ(req.out, kMevFailReply);
  EXPECT_TRUE(fake().journal().empty());
  EXPECT_EQ(mev_field_text(p_sys_config->plate8, 8), "PL8TE-01");
  EXPECT_EQ(p_sys_config->cfg_ver, 0);
  EXPECT_EQ(stdout_.find("A<B"), std::string::npos);
}

}  // namespace

namespace {

// A record with small, in-range values is fetched and its cached 500 bytes are kept for
// comparison.
TEST_F(MevTest, SavesTheRecordsOwnCheckWouldRepairAreRefusedWholeAndStoreNothing) {
  _CONFIG_DATA rec{};
  rec.vid_enc_bitrate = 1;
  rec.ledoff = 0;
  rec.aud_input_vol = 2;
  rec.sd_mem_always_ratio = 80;
  memcpy(rec.plate8, "PL8TE-01", 8);
  fake().set_config(rec);
  request("/get_config.xml");
  const std::string cached(reinterpret_cast<const char*>(p_sys_config), 500);
  // Each body is refused. The values cover a negative number, a ratio far above range, an int
  // overflow, non-digits, trailing junk, an empty mic volume, control bytes, invalid UTF-8 and a
  // quote. The last body pairs a valid value with a bad one, to show that refusal covers the whole
  // body.
  const char* const bodies[] = {
      "video_vid_enc_bitrate=-7",
      "aux_sd_mem_always_ratio=1000",
      "basic_ledoff=99999999999",
      "basic_ledoff=abc",
      "basic_ledoff=1x",
      "audio_mic_volume=",
      "basic_szPlateNumber=A\001\002B\nC",
      "basic_szPlateNumber=AB\xff\xfe",
      "basic_szPlateNumber=A'B",
      "basic_ledoff=1&video_vid_enc_bitrate=-7",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    fake().clear_journal();
    httpkit::Request req = request("/save_config.xml", body);
    EXPECT_EQ(req.out, kMevFailReply);
    EXPECT_TRUE(fake().journal().empty());
    // After every refusal the cache must still match its snapshot byte for byte, so no pair from a
    // refused body sticks.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p_sys_config), 500), cached);
  }
  fake().clear_journal();
  // A body of valid values still passes afterwards, so the refusals came from the values and did
  // not come from a damaged cache.
  EXPECT_EQ(request("/save_config.xml", "basic_ledoff=1&audio_mic_volume=3").out, kMevOkReply);
  ASSERT_EQ(fake().journal().size(), 1u);
}

TEST_F(MevTest, AFailedSaveIsAnsweredAsAFailureAndTheNextSaveFetchesFirst) {
  fake().set_config(offset_record());
  request("/get_config.xml");
  // The send gets no answer, so the save fails and the cache is marked invalid.
  fake().set_switch(1004, silence());
  EXPECT_EQ(request("/save_config.xml", "basic_ledoff=1").out, kMevFailReply);
  EXPECT_FALSE(g_config_valid);
  fake().clear_switches();
  fake().clear_journal();
  // The next save starts with a fetch (1003) before its send, giving two journal entries.
  EXPECT_EQ(request("/save_config.xml", "basic_ledoff=1").out, kMevOkReply);
  auto j = fake().journal();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].cmd, 1003);
}

TEST_F(MevTest, APlateTheRepliesCannotCarryIsLeftOutOfTheConfigReply) {
  _CONFIG_DATA rec = offset_record();
  // A plate holding a control byte, '<' and a byte that is not valid UTF-8 is left out: its
  // element is sent empty.
  memcpy(rec.plate8, "A\x01<B\xff", 5);
  fake().set_config(rec);
  httpkit::Request req = request("/get_config.xml");
  EXPECT_NE(req.out.find("<basic_szPlateNumber></basic_szPlateNumber>\n"), std::string::npos);
  // A plate made of valid UTF-8 and markup characters is kept, with '<', '&' and '>' escaped as
  // entities.
  memcpy(rec.plate8, "12\xea\xb0\x80<&>", 8);
  fake().set_config(rec);
  req = request("/get_config.xml");
  EXPECT_NE(req.out.find("<basic_szPlateNumber>12\xea\xb0\x80&lt;&amp;&gt;</basic_szPlateNumber>\n"), std::string::npos);
}

}  // namespace
