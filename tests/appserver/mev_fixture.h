// The phone-app server's handlers in-process: the real driver, the fake
// controller, the records of a started server.
#pragma once
#include "mev_router.h"
#include "mev_server.h"
#include "sysmsg_fixture.h"
#include "xml_check.h"

class MevTest : public SysMsgTest {
 protected:
  void SetUp() override {
    SysMsgTest::SetUp();
    mev_alloc_records();
    mev_open_latch();
    p_sys_init->model_id = 61;
    p_sys_init->formatfree = 1;
    p_sys_init->voice_guidance = 1;
    fake().clear_journal();
  }
  void TearDown() override {
    mev_free_records();
    SysMsgTest::TearDown();
  }
  // One request through the router; logs are captured and dropped. Every
  // answer must parse as XML.
  httpkit::Request request(const std::string& target, const std::string& body = "") {
    httpkit::Request req;
    req.method = body.empty() ? "GET" : "POST";
    req.target = target;
    req.body = body;
    return run(std::move(req));
  }
  httpkit::Request run(httpkit::Request req) {
    const std::string target = req.target;
    req.request_line = req.method + " " + target + " HTTP/1.1";
    req.sender = [this](httpkit::Request&) { journal_at_send_ = fake().journal().size(); };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    replied_ = my_handle_request(req);
    stdout_ = testing::internal::GetCapturedStdout();
    stderr_ = testing::internal::GetCapturedStderr();
    std::string error;
    if (!req.out.empty()) {
      EXPECT_TRUE(xml_well_formed(req.out, &error)) << target << ": " << error << "\n" << req.out;
    }
    return req;
  }
  static std::string code_reply(int code) { return mev_code_reply(code); }
  static sysfake::Switch refusal() {
    sysfake::Switch s;
    s.refuse = true;
    return s;
  }
  static sysfake::Switch silence() {
    sysfake::Switch s;
    s.no_reply = true;
    return s;
  }

  bool replied_ = false;
  size_t journal_at_send_ = static_cast<size_t>(-1);  // journal entries when the reply went out early
  std::string stdout_;
  std::string stderr_;
};
