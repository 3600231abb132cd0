// System-initial, format readiness, format, time and Wi-Fi actions.
#include <gtest/gtest.h>

#include "mev_fixture.h"

namespace {

// Drives the app-server request handlers through the MevTest fixture: request sends a path and a
// body and returns the reply, while the fake controller journals every command with its code,
// length, offset and payload and can refuse or stay silent. The tests check the XML replies, which
// commands go out with which bytes, that format and Wi-Fi writes reply before their command goes
// out (journal_at_send_ records the journal size at the moment of the reply), and that the cached
// Wi-Fi record changes only on accepted writes. int_bytes gives the four host-order bytes of an
// int32 for comparing payloads.
std::string int_bytes(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

TEST_F(MevTest, SystemInitialReportsTheStartUpRecordWithoutACommand) {
  // These fields are written straight into the shared start-up record, which the handler reports
  // without asking the controller.
  p_sys_init->system_sd = 1;
  p_sys_init->model_id = 8;
  // 16 unterminated bytes come back as exactly 16 characters, so the field is printed bounded by
  // its size.
  memcpy(p_sys_init->system_rootfs, "0123456789ABCDEF", 16);  // no terminator
  memcpy(p_sys_init->system_rearcam, "REARCAM!", 8);
  httpkit::Request req = request("/get_system_init.xml");
  EXPECT_TRUE(fake().journal().empty());
  // The stored model id 8 is reported as 30, so the reply maps the value rather than printing it;
  // unset fields read 0 and formatfree reads 1.
  EXPECT_EQ(req.out,
            "<?xml version=\"1.0\" ?>\n<systeminit>\n<system_sd>1</system_sd>\n<system_microsd>0</system_microsd>\n"
            "<system_enable_obd>0</system_enable_obd>\n<system_rearcam_connect>0</system_rearcam_connect>\n"
            "<system_reqformat>0</system_reqformat>\n<system_obd_error>0</system_obd_error>\n"
            "<system_model_id>30</system_model_id>\n<system_obd_version>0</system_obd_version>\n"
            "<system_rootfs>0123456789ABCDEF</system_rootfs>\n<system_rearcam>REARCAM!</system_rearcam>\n"
            "<system_rearcam_type>0</system_rearcam_type>\n<system_Folder_List>0</system_Folder_List>\n"
            "<formatfree>1</formatfree>\n<nelo>0</nelo>\n</systeminit>\n");
}

TEST_F(MevTest, StartUpStoresModelTwentyAsNineteenAndKeepsZerosOnFailure) {
  SYS_INIT_DATA rec{};
  rec.model_id = 20;
  rec.system_sd = 1;
  fake().set_system_initial(rec);
  testing::internal::CaptureStdout();
  mev_register_and_get_sys_init();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(p_sys_init->model_id, 19);
  EXPECT_NE(out.find("MODEL[19]"), std::string::npos);
  EXPECT_NE(out.find("End getSysInitFromServer"), std::string::npos);
  auto j = fake().journal();
  // The lengths and offsets are fixed expectations: 1000 carries one byte at offset 73728, then
  // 1001 carries 76 bytes at offset 0.
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].cmd, 1000);
  EXPECT_EQ(j[0].length, 1);
  EXPECT_EQ(j[0].offset, 73728);
  EXPECT_EQ(j[1].cmd, 1001);
  EXPECT_EQ(j[1].length, 76);
  EXPECT_EQ(j[1].offset, 0);

  sysfake::Switch refuse;
  refuse.refuse = true;
  // Refusing 1001 leaves the record zeroed, so the system_sd of 1 from the previous call reads 0
  // afterwards; the error line carries the fixed number 12289.
  fake().set_switch(1001, refuse);
  testing::internal::CaptureStdout();
  mev_register_and_get_sys_init();
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error [SFIELD_MEVSERVER_GET_SYSTEM_INITIAL] : num=12289\r\n"), std::string::npos);
  EXPECT_EQ(p_sys_init->system_sd, 0);
}

TEST_F(MevTest, FormatReadinessSendsMinusOneAndReportsTheAnswer) {
  fake().set_acc(false);
  httpkit::Request req = request("/get_format_ready.xml");
  EXPECT_EQ(req.out, "<?xml version=\"1.0\" ?>\n<format>\n<ready>0</ready>\n</format>\n");
  // The readiness query sends -1 as its payload, and the reply relays the controller's answer, 0
  // with ACC off.
  EXPECT_EQ(fake().journal()[0].data, int_bytes(-1));
  sysfake::Switch refuse;
  refuse.refuse = true;
  fake().set_switch(1005, refuse);
  req = request("/get_format_ready.xml");
  // A refused command is reported as -1 in the same reply shape, not as the failure reply.
  EXPECT_EQ(req.out, "<?xml version=\"1.0\" ?>\n<format>\n<ready>-1</ready>\n</format>\n");
}

// "Later" sends 4 and another key -1: the controller formats for neither.
TEST_F(MevTest, FormatRepliesFirstAndSendsTheChoicesCode) {
  const struct {
    const char* body;
    int code;
  } cases[] = {{"format_sd", 1},      {"format_microsd=1", 2}, {"format_all", 3}, {"format_all=yes", 3},
               {"format_later", 4},   {"bogus=1", -1},         {"", -1}};
  // In these cases the key decides the code whatever value follows it, and an unknown key or an
  // empty body sends -1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake().clear_journal();
    // The sentinel shows whether the fixture recorded a reply at all.
    journal_at_send_ = static_cast<size_t>(-1);
    httpkit::Request req = request("/format.xml", c.body);
    EXPECT_EQ(req.out, kMevOkReply);
    EXPECT_EQ(journal_at_send_, 0u);  // the reply went out before any command
    auto j = fake().journal();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].cmd, 1006);
    EXPECT_EQ(j[0].data, int_bytes(c.code));
  }
}

TEST_F(MevTest, TimeSetSendsOnlyACompleteValidTime) {
  const struct {
    const char* body;
    const char* sent;  // null: nothing sent, failure reply
  } cases[] = {
      {"time=20240229235959", "20240229235959"},
      {"time=20241231000000\r\n", "20241231000000"},
      {"time=20000101000000", "20000101000000"},
      {"time=20991231235959", "20991231235959"},
      // The clock keeps two digits of the year: another century would be
      // set as one of this century's years.
      {"time=19991231235959", nullptr},
      {"time=21000101000000", nullptr},
      {"time=00000229101010", nullptr},
      {"time=20230229101010", nullptr},
      {"time=20241301101010", nullptr},
      {"time=20240101241010", nullptr},
      {"time=20240101106010", nullptr},
      {"time=2024010110101", nullptr},
      {"time=202401011010101", nullptr},
      {"time=2024-1-1101010", nullptr},
      {"time=", nullptr},
      {"date=20240101101010", nullptr},
      {"time=20240101101010&x=1", nullptr},
  };
  // Accepted times go out as exactly 14 digits with any trailing CRLF dropped. Refused ones
  // include 29 February 2023, month 13, hour 24, minute 60, wrong lengths, separators, an empty
  // value, another key and an extra parameter, and none of them sends a command.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake().clear_journal();
    httpkit::Request req = request("/set_time.xml", c.body);
    auto j = fake().journal();
    if (c.sent == nullptr) {
      EXPECT_TRUE(j.empty());
      EXPECT_EQ(req.out, kMevFailReply);
    } else {
      ASSERT_EQ(j.size(), 1u);
      EXPECT_EQ(j[0].cmd, 1008);
      EXPECT_EQ(j[0].length, 14);
      EXPECT_EQ(j[0].data, c.sent);
      EXPECT_EQ(req.out, kMevOkReply);
    }
  }
  // A controller that never answers: the time may not be set.
  fake().set_switch(1008, silence());
  // A silent controller turns an otherwise valid time into the failure reply.
  EXPECT_EQ(request("/set_time.xml", "time=20240229235959").out, kMevFailReply);
}

// Builds the record as the controller holds it: name and passphrase are copied up to 16 bytes,
// with no terminator when they fill the field, and the rest stays zero apart from the channel.
_ConfStruct passport(const char* ssid, const char* pass, int channel) {
  _ConfStruct p{};
  memcpy(p.ssid, ssid, strnlen(ssid, 16));
  memcpy(p.password, pass, strnlen(pass, 16));
  p.wifi_channel = channel;
  return p;
}

// Records compare as their first 36 raw bytes, which is also what command 1010 is expected to
// carry.
std::string record_bytes(const _ConfStruct& p) { return std::string(reinterpret_cast<const char*>(&p), 36); }

TEST_F(MevTest, WifiReadShowsNameAndPassphraseBoundedAndLogsNoSecret) {
  fake().set_passport(passport("0123456789abcdef", "hunter2hunter2!!", 6));
  httpkit::Request req = request("/get_wifi_passport.xml");
  EXPECT_EQ(req.out,
            "<?xml version=\"1.0\" ?>\n<wifi>\n<wifi_ssid>0123456789abcdef</wifi_ssid>\n"
            "<wifi_password>hunter2hunter2!!</wifi_password>\n</wifi>\n");
  // stdout_ holds what the request printed, and the passphrase must not appear in it.
  EXPECT_EQ(stdout_.find("hunter2"), std::string::npos);
  // Reading also fills the cached record, including the channel that the reply leaves out.
  EXPECT_EQ(p_wifi_passport.wifi_channel, 6);
}

TEST_F(MevTest, WifiReadEscapesMarkupAndLeavesOutWhatXmlCannotHold) {
  // Names as the card's config.ini may bring them.
  fake().set_passport(passport("Tom&Jerry<5G>", "it's\x01secret!", 6));
  httpkit::Request req = request("/get_wifi_passport.xml");
  // The name is escaped for XML, while a passphrase holding a control character becomes an empty
  // element and a log line that names the element without its text.
  EXPECT_EQ(req.out,
            "<?xml version=\"1.0\" ?>\n<wifi>\n<wifi_ssid>Tom&amp;Jerry&lt;5G&gt;</wifi_ssid>\n"
            "<wifi_password></wifi_password>\n</wifi>\n");
  EXPECT_NE(stdout_.find("<wifi_password>: a text with control characters"), std::string::npos);

  fake().set_switch(1009, refusal());
  // A refused fetch gives the failure reply.
  EXPECT_EQ(request("/get_wifi_passport.xml").out, kMevFailReply);
}

TEST_F(MevTest, WifiWritesEditTheCacheOrAreRefusedWhole) {
  fake().set_passport(passport("HomeCam", "oldpassword", 6));
  // This read fills the cache that the steps below edit in turn, so the steps depend on their
  // order.
  request("/get_wifi_passport.xml");
  const struct {
    const char* body;
    bool sent;
    const char* ssid;
    const char* pass;
    int channel;
  } steps[] = {
      // Editing the name keeps the passphrase and, without the key, the channel.
      {"wifi_ssid=Car&ssid_length=3", true, "Car", "oldpassword", 6},
      {"wifi_ssid=Van&ssid_length=3&wifi_channel=11", true, "Van", "oldpassword", 11},
      {"wifi_channel=0", true, "Van", "oldpassword", 0},
      {"wifi_password=newpass123&password_length=10&wifi_channel=15", true, "Van", "newpass123", 15},
      {"wifi_ssid=0123456789abcdef&ssid_length=16", true, "0123456789abcdef", "newpass123", 15},
      {"wifi_ssid=a%0Ab&ssid_length=4", true, "a%0A", "newpass123", 15},
      // Nothing is cut: a length beyond the text or a text too long refuses.
      {"ssid_length=3", false, "a%0A", "newpass123", 15},
      {"wifi_ssid=Long&ssid_length=99", false, "a%0A", "newpass123", 15},
      {"wifi_ssid=Neg&ssid_length=-5", false, "a%0A", "newpass123", 15},
      {"wifi_ssid=Bad&ssid_length=3x", false, "a%0A", "newpass123", 15},
      {"wifi_ssid=0123456789abcdefXYZ&ssid_length=19", false, "a%0A", "newpass123", 15},
      {"wifi_ssid=0123456789abcdefXYZ&ssid_length=16", false, "a%0A", "newpass123", 15},
      {"wifi_password=0123456789abcdefWXYZ&password_length=20", false, "a%0A", "newpass123", 15},
      {"wifi_password=short&password_length=5", false, "a%0A", "newpass123", 15},
      {"wifi_channel=16", false, "a%0A", "newpass123", 15},
      {"wifi_channel=-1", false, "a%0A", "newpass123", 15},
      {"wifi_channel=abc", false, "a%0A", "newpass123", 15},
      {"wifi_channel=", false, "a%0A", "newpass123", 15},
      {"wifi_ssid=a<b&ssid_length=3", false, "a%0A", "newpass123", 15},
      {"wifi_ssid=\xff\xfe" "ab&ssid_length=4", false, "a%0A", "newpass123", 15},
      {"wifi_password=pass\"word1&password_length=10", false, "a%0A", "newpass123", 15},
      // A refused field refuses the whole write.
      {"wifi_ssid=Car&ssid_length=3&wifi_channel=99", false, "a%0A", "newpass123", 15},
      // A length of 0, or none, keeps the cached text even when the text is
      // given: the app changes the passphrase alone with the name in the form.
      {"wifi_ssid=Ignored&ssid_length=0&wifi_channel=3", true, "a%0A", "newpass123", 3},
      {"wifi_ssid=Car&wifi_password=newpass456&password_length=10", true, "a%0A", "newpass456", 3},
      {"wifi_ssid=Van&ssid_length=0&wifi_password=whatever99&password_length=0&wifi_channel=4", true, "a%0A",
       "newpass456", 4},
      {"wifi_ssid=0123456789abcdefXYZ&wifi_password=short&wifi_channel=5", true, "a%0A", "newpass456", 5},
      // An empty length reads as 0: its text is kept and the rest applies.
      {"wifi_ssid=Car&ssid_length=&wifi_channel=7", true, "a%0A", "newpass456", 7},
      {"wifi_ssid=Car&ssid_length=3&wifi_password=whatever99&password_length=", true, "Car", "newpass456", 7},
  };
  // Each step compares the whole cached record with the expected one, so a refused step must leave
  // every byte exactly as the step before left it.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.body);
    fake().clear_journal();
    journal_at_send_ = static_cast<size_t>(-1);
    // Bodies are taken as written: a%0A is stored as the four characters a, %, 0 and A, with no
    // percent decoding.
    httpkit::Request req = request("/set_wifi_passport.xml", s.body);
    auto j = fake().journal();
    _ConfStruct want = passport(s.ssid, s.pass, s.channel);
    EXPECT_EQ(record_bytes(p_wifi_passport), record_bytes(want));
    if (s.sent) {
      EXPECT_EQ(req.out, kMevOkReply);
      EXPECT_EQ(journal_at_send_, 0u);
      ASSERT_EQ(j.size(), 1u);
      EXPECT_EQ(j[0].cmd, 1010);
      EXPECT_EQ(j[0].data, record_bytes(want));
    } else {
      // Channels 0, 3, 4, 5, 7, 11 and 15 are accepted, while 16, -1, letters and an empty value
      // are refused.
      EXPECT_EQ(req.out, kMevFailReply);
      EXPECT_TRUE(j.empty());
    }
    // The passphrase set in the fourth step must never reach the log, and this is checked after
    // every step.
    EXPECT_EQ(stdout_.find("newpass123"), std::string::npos);
  }
}

TEST_F(MevTest, WifiControlCharactersAreRefused) {
  fake().set_passport(passport("HomeCam", "oldpassword", 6));
  request("/get_wifi_passport.xml");
  fake().clear_journal();
  // The length 3 matches a, newline, b, so only the newline causes the refusal.
  httpkit::Request req = request("/set_wifi_passport.xml", std::string("wifi_ssid=a\nb&ssid_length=3"));
  EXPECT_EQ(req.out, kMevFailReply);
  EXPECT_TRUE(fake().journal().empty());
}

TEST_F(MevTest, AWifiWriteBeforeAnyReadFetchesTheRecordFirst) {
  fake().set_passport(passport("HomeCam", "oldpassword", 6));
  // With no cached record, the write first fetches with 1009 and then sends the edited record.
  httpkit::Request req = request("/set_wifi_passport.xml", "wifi_ssid=Car&ssid_length=3");
  auto j = fake().journal();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].cmd, 1009);
  EXPECT_EQ(j[1].data, record_bytes(passport("Car", "oldpassword", 6)));

  mev_alloc_records();
  sysfake::Switch refuse;
  refuse.refuse = true;
  fake().set_switch(1009, refuse);
  fake().clear_journal();
  req = request("/set_wifi_passport.xml", "wifi_ssid=Car&ssid_length=3");
  EXPECT_EQ(req.out, kMevFailReply);
  // After mev_alloc_records the write fetches again, and with that fetch refused the journal holds
  // only the refused 1009 and no 1010.
  ASSERT_EQ(fake().journal().size(), 1u);
}

}  // namespace
