// The router rows against the fake controller: which command each action
// sends with which argument, and the reply it writes.
#include <gtest/gtest.h>

#include <fstream>

#include "mev_fixture.h"

namespace {

std::string int_bytes(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

constexpr int kNone = -1;

struct RowCase {
  const char* target;
  int cmd;      // kNone: nothing sent
  int32_t arg;  // the int sent
  bool reply;
  int code;  // kNone: the ok reply; else the code reply with it
};

const RowCase kRows[] = {
    {"/startMenuVod.xml", 1026, 0, true, kNone},      {"/stopMenuVod.xml", 1027, 0, true, kNone},
    {"/start_vod.xml", 1018, 0, true, kNone},         {"/stop_vod.xml", 1019, 0, true, kNone},
    {"/startMenulive.xml", 1028, 0, true, kNone},     {"/stopMenulive.xml", 1029, 0, true, kNone},
    {"/startLive.xml", 1020, 0, true, kNone},         {"/stopLive.xml", 1021, 0, true, kNone},
    {"/start_stream.xml", 1022, 0, true, kNone},      {"/stop_stream.xml", 1023, 0, true, kNone},
    {"/startMenuConfig.xml", 1030, 0, true, 1},       {"/stopMenuConfig.xml", 1031, 0, true, 1},
    {"/startConfig.xml", 1024, 0, true, 1},           {"/stopConfig.xml", 1025, 0, true, 1},
    {"/startVideoRecord.xml", 1013, 0, true, 0},      {"/stopVideoRecord.xml", 1014, 0, true, 0},
    {"/exitAppButton.xml", 1032, 0, true, 0},         {"/exitAppBack.xml", 1033, 0, true, 0},
    {"/exitApp.xml", 1033, 0, true, 0},               {"/start_download.xml", 1011, 0, true, kNone},
    {"/stop_download.xml", 1012, 0, true, kNone},     {"/front_stream.xml", 1011, 12, true, 1},
    {"/rear_stream.xml", 1011, 13, true, 1},          {"/conn_wifi.xml", 1011, 20, true, 1},
    {"/get_httpport", kNone, 0, false, kNone},        {"/update.do", kNone, 0, false, kNone},
    {"/upload_error.xml", kNone, 0, false, kNone},    {"/makefolderlist.xml", kNone, 0, false, kNone},
    {"/get_config", 1003, 0, false, kNone},           {"/stopLive.xml?from=/startLive.xml", 1021, 0, true, kNone},
};

TEST_F(MevTest, EachRowSendsItsCommandAndWritesItsReply) {
  for (const RowCase& c : kRows) {
    SCOPED_TRACE(c.target);
    fake().clear_journal();
    httpkit::Request req = request(c.target);
    EXPECT_EQ(replied_, c.reply);
    auto j = fake().journal();
    if (c.cmd == kNone) {
      EXPECT_TRUE(j.empty());
    } else {
      ASSERT_EQ(j.size(), 1u);
      EXPECT_EQ(j[0].cmd, c.cmd);
      if (c.cmd != 1003) {
        EXPECT_EQ(j[0].data, int_bytes(c.arg));
      }
    }
    if (!c.reply) {
      EXPECT_EQ(req.out, "");
    } else if (c.code == kNone) {
      EXPECT_EQ(req.out, kMevOkReply);
    } else {
      EXPECT_EQ(req.out, code_reply(c.code));
    }
  }
}

TEST_F(MevTest, AFailedExchangeIsLoggedAndAnsweredAsAFailure) {
  const struct {
    const char* target;
    int cmd;
    int code;
    const char* error;
  } cases[] = {
      {"/startConfig.xml", 1024, 0, "Error : SFIELD_MEVSERVER_START_CONFIG num=12311\r\n"},
      {"/front_stream.xml", 1011, 12, "Error : start_stream num=12298\r\n"},
      {"/conn_wifi.xml", 1011, 20, "Error : conn_wifi num=12298\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    sysfake::Switch refuse;
    refuse.refuse = true;
    fake().set_switch(c.cmd, refuse);
    httpkit::Request req = request(c.target);
    EXPECT_EQ(req.out, mev_code_reply(c.code, false));
    EXPECT_NE(stdout_.find(c.error), std::string::npos) << stdout_;
    fake().clear_switches();
  }
  sysfake::Switch refuse;
  refuse.refuse = true;
  fake().set_switch(1027, refuse);
  httpkit::Request req = request("/stopMenuVod.xml");
  EXPECT_EQ(req.out, kMevFailReply);
  EXPECT_NE(stderr_.find("Error : SFIELD_MEVSERVER_STOP_MENU_VOD num=12314\r\n"), std::string::npos);
}

TEST_F(MevTest, AControllerThatNeverAnswersGetsTheActionAnsweredAsAFailure) {
  fake().set_switch(1020, silence());
  fake().set_switch(1024, silence());
  EXPECT_EQ(request("/startLive.xml").out, kMevFailReply);
  EXPECT_EQ(request("/startConfig.xml").out, mev_code_reply(0, false));
}

TEST(MevRouterMatch, OnlyTheExactPathOfARowIsARequestForIt) {
  const struct {
    const char* path;
    bool row;
  } cases[] = {
      {"/startLive.xml", true},
      {"/get_wifi_passport.xml", true},
      {"/get_config", true},
      {"/sdcard/AlwaysMovie/alwa_20240101_101010_F.avi", false},
      {"/x/startLive.xml", false},
      {"/startLive.xml/", false},
      {"/startLive.xmlx", false},
      {"/x_get_wifi_passport.xml", false},
      {"/STARTLIVE.XML", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mev_router_match(c.path), c.row) << c.path;
}

TEST_F(MevTest, ActionsNamedOutsideThePathOrFromAnotherSiteOrByAnotherMethodSendNothing) {
  // Named in the query of a clip download: no row, left to the kit.
  httpkit::Request req = request("/sdcard/AlwaysMovie/alwa_20240101_101010_F.avi?x=/stopVideoRecord.xml");
  EXPECT_FALSE(replied_);
  EXPECT_EQ(req.out, "");
  const struct {
    const char* method;
    bool foreign;
    int status;
  } cases[] = {
      {"GET", true, 403}, {"POST", true, 403}, {"PUT", false, 405},
      {"HEAD", false, 405}, {"DELETE", false, 405}, {"PROPFIND", false, 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    httpkit::Request r;
    r.method = c.method;
    r.target = "/format.xml";
    r.body = "format_all=";
    r.foreign_origin = c.foreign;
    r = run(std::move(r));
    EXPECT_TRUE(replied_);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, kMevFailReply);
    EXPECT_EQ(r.allow, c.status == 405 ? "GET, POST" : "");
  }
  EXPECT_TRUE(fake().journal().empty());
}

TEST_F(MevTest, ActionLinesCarryTheStampAndTheFieldName) {
  request("/stopMenuConfig.xml");
  EXPECT_NE(stdout_.find("[stopMenuConfig] stopMenuConfig  = SFIELD_MEVSERVER_STOP_MENU_CONFIG \r\n"), std::string::npos);
  request("/front_stream.xml");
  EXPECT_NE(stderr_.find("_____________info_stream value=12!!!\n"), std::string::npos);
}

TEST_F(MevTest, LogLinesShowTheRequestLineAndHeaderNamesOnly) {
  httpkit::Request req;
  req.target = "/set_time.xml";
  req.request_line = "POST /set_time.xml HTTP/1.1";
  req.header_names = {"Host", "Cookie"};
  req.body = "time=20240101101010";
  EXPECT_EQ(mev_request_text(req), "POST /set_time.xml HTTP/1.1 Host Cookie");
}

TEST_F(MevTest, UploadEndDropsThePageCacheWithoutAShellAndWritesNoReply) {
  tree()->write("/proc/sys/vm/drop_caches", "");
  request("/upload_end.xml");
  EXPECT_FALSE(replied_);
  EXPECT_EQ(tree()->read("/proc/sys/vm/drop_caches"), "1\n");
}

TEST(MevXml, EscapeCoversTheFiveMarkupCharacters) {
  EXPECT_EQ(mev_xml_escape("a&b<c>d'e\"f"), "a&amp;b&lt;c&gt;d&apos;e&quot;f");
  EXPECT_EQ(mev_xml_escape("plain"), "plain");
}

TEST(MevXml, TextsXmlCannotHoldAreRefused) {
  const struct {
    const char* text;
    const char* written;  // null: refused
  } cases[] = {
      {"a<b", "a&lt;b"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xf0\x9f\x9a\x97", "\xf0\x9f\x9a\x97"},
      {"tab\there", nullptr},
      {"nl\n", nullptr},
      {"del\x7f", nullptr},
      {"\xff", nullptr},
      {"\xc3", nullptr},             // cut sequence
      {"\xc0\xaf", nullptr},         // overlong "/"
      {"\xed\xa0\x80", nullptr},     // surrogate
      {"\xef\xbf\xbe", nullptr},     // U+FFFE
      {"\xf4\x90\x80\x80", nullptr}, // past U+10FFFF
  };
  for (const auto& c : cases) {
    std::string out = "untouched";
    EXPECT_EQ(mev_xml_text(c.text, &out), c.written != nullptr) << c.text;
    EXPECT_EQ(out, c.written != nullptr ? c.written : "untouched") << c.text;
  }
}

}  // namespace
