// Class requests of the host: controls, probe and commit, the streaming
// control, and the log and " => resp" lines of each case.
#include <cstring>

#include "engine_fixture.h"
#include "uvc_requests.h"

namespace {

using lensport::RequestState;

// Result of one setup stage: length is what the handler left in resp.length, bytes holds the
// answer only when that length is positive, and out is the log printed during the call.
struct Answer {
  int32_t length;
  std::vector<uint8_t> bytes;
  std::string out;
};

class RequestsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Seeds the probe with format 2, frame 3, so GET_CUR on the probe answers the same control(2,
    // 3, 1048576) as GET_DEF before any SET_CUR has been sent.
    state.probe = lensport::fill_streaming_control(formats, 2, 3);
  }
  Answer setup(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
    // The fields go into the request in little-endian order, as they arrive from the bus; htole16
    // leaves them unchanged on a little-endian host.
    usb_ctrlrequest r{type, request, htole16(value), htole16(index), htole16(length)};
    uvc_request_data resp;
    std::memset(&resp, 0, sizeof resp);
    // resp.length starts at -51, so a case that expects -51 passes both when the handler leaves
    // the length alone and when it writes -51 itself.
    resp.length = -51;
    const std::string out = captured([&] { lensport::handle_setup(state, formats, r, resp); });
    Answer a{resp.length, {}, out};
    // A zero or negative length leaves bytes empty, which is why the failing cases expect {}.
    if (resp.length > 0) a.bytes.assign(resp.data, resp.data + resp.length);
    return a;
  }
  // Runs a data stage with length passed as given, so it may differ from bytes.size(), e.g. 4 or
  // -5 with 34 bytes; at most sizeof d.data bytes are copied and the rest stay zero from the
  // memset.
  std::string data(int32_t length, std::vector<uint8_t> bytes) {
    uvc_request_data d;
    std::memset(&d, 0, sizeof d);
    d.length = length;
    if (!bytes.empty()) std::memcpy(d.data, bytes.data(), std::min(bytes.size(), sizeof d.data));
    return captured([&] { lensport::handle_data(state, formats, d); });
  }
  static std::vector<uint8_t> bytes_of(const lensport::StreamingControl& c) {
    // Raw bytes of the struct, so the comparisons with the 34-byte vectors from control() pass
    // only when StreamingControl has exactly that size and layout.
    const auto* p = reinterpret_cast<const uint8_t*>(&c);
    return std::vector<uint8_t>(p, p + sizeof c);
  }

  std::vector<lensport::UvcFormat> formats = lensport::builtin_formats();
  RequestState state;
};

// Expected 34-byte streaming control: two fixed bytes, format and frame at offsets 2 and 3 (where
// bFormatIndex and bFrameIndex sit), four fixed bytes, ten zeros, max_size at offsets 18 to 21,
// then a fixed 12-byte tail; 2 + 2 + 4 + 10 + 4 + 12 = 34.
std::vector<uint8_t> control(uint8_t format, uint8_t frame, uint32_t max_size) {
  std::vector<uint8_t> b = {0x01, 0x00, format, frame, 0x2A, 0x2C, 0x0A, 0x00};
  b.insert(b.end(), 10, 0);
  // Little-endian order: 1048576 is 0x00100000, which gives the bytes 00 00 10 00.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(max_size >> (8 * i)));
  const std::vector<uint8_t> tail = {0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0x00, 0x01};
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// Each case sends one setup stage and checks the length, the answer and the log. The high byte of
// wValue is the selector, the low byte of wIndex the interface and its high byte the entity, so
// wIndex 0x0300 logs entity_id 3.
TEST_F(RequestsTest, AnswersAndLogLines) {
  struct Case {
    const char* name;
    uint8_t type, request;
    uint16_t value, index, length;
    Answer want;
  };
  // Only the probe and commit selectors on interface 1 add the " => resp" line; selector 3, the
  // controls and the refused requests log without it. Type 0xC1 logs 64 because its type bits,
  // 0xC1 & 0x60, are 0x40. In 0xA2 the recipient bits name an endpoint. GET_CUR on the commit
  // fails here because nothing has been committed yet.
  const std::vector<Case> cases = {
      {"GET_DEF probe", 0xA1, 0x87, 0x0100, 0x0001, 34,
       {34, control(2, 3, 1048576), "[INFO] UVC_GET_DEF(probe)\n => resp 34\n"}},
      {"GET_MIN", 0xA1, 0x82, 0x0100, 0x0001, 34, {34, control(1, 1, 460800), "[INFO] UVC_GET_MIN\n => resp 34\n"}},
      {"GET_MAX commit", 0xA1, 0x83, 0x0200, 0x0001, 34,
       {34, control(2, 6, 6291456), "[INFO] UVC_GET_MAX\n => resp 34\n"}},
      {"GET_CUR probe", 0xA1, 0x81, 0x0100, 0x0001, 34,
       {34, control(2, 3, 1048576), "[INFO] GET_CUR(VS_PROBE_CONTROL)\n => resp 34\n"}},
      {"GET_CUR commit before any", 0xA1, 0x81, 0x0200, 0x0001, 34,
       {-51, {}, "[INFO] GET_CUR(VS_COMMIT_CONTROL)\n => resp -51\n"}},
      {"GET_RES probe", 0xA1, 0x84, 0x0100, 0x0001, 34,
       {34, std::vector<uint8_t>(34, 0), "[INFO] UVC_GET_RES\n => resp 34\n"}},
      {"GET_RES commit", 0xA1, 0x84, 0x0200, 0x0001, 34,
       {-51, {}, "[WARN] Unknown streaming req 0x84 cs 2\n => resp -51\n"}},
      {"GET_DEF commit", 0xA1, 0x87, 0x0200, 0x0001, 34,
       {-51, {}, "[WARN] Unknown streaming req 0x87 cs 2\n => resp -51\n"}},
      {"GET_LEN probe", 0xA1, 0x85, 0x0100, 0x0001, 2, {2, {0x22, 0x00}, "[INFO] UVC_GET_LEN\n => resp 2\n"}},
      {"GET_INFO probe", 0xA1, 0x86, 0x0100, 0x0001, 1, {1, {0x03}, "[INFO] UVC_GET_INFO\n => resp 1\n"}},
      {"streaming selector 3", 0xA1, 0x81, 0x0300, 0x0001, 34, {-51, {}, "[WARN] Ignored streaming request 3\n"}},
      {"brightness GET_CUR", 0xA1, 0x81, 0x0200, 0x0200, 2, {2, {0x32, 0x00}, "[INFO] BRIGHTNESS\n"}},
      {"brightness GET_MAX", 0xA1, 0x83, 0x0200, 0x0200, 2, {2, {0x64, 0x00}, "[INFO] BRIGHTNESS\n"}},
      {"brightness SET_CUR", 0x21, 0x01, 0x0200, 0x0200, 2,
       {-51, {}, "[INFO] BRIGHTNESS\n[WARN] Unhandled control req 01\n"}},
      {"brightness GET_INFO", 0xA1, 0x86, 0x0200, 0x0200, 1,
       {-51, {}, "[INFO] BRIGHTNESS\n[WARN] Unhandled control req 86\n"}},
      {"auto-exposure GET_CUR", 0xA1, 0x81, 0x0200, 0x0100, 1, {1, {0x02}, "[INFO] Auto-Exposure\n"}},
      {"auto-exposure GET_RES", 0xA1, 0x84, 0x0200, 0x0100, 1, {1, {0x03}, "[INFO] Auto-Exposure\n"}},
      {"auto-exposure GET_MIN", 0xA1, 0x82, 0x0200, 0x0100, 1,
       {-51, {}, "[INFO] Auto-Exposure\n[WARN] Unhandled control req 82\n"}},
      {"other selector", 0xA1, 0x81, 0x0300, 0x0200, 2, {-51, {}, "[WARN] Unsupported control 3\n"}},
      {"entity 3", 0xA1, 0x81, 0x0200, 0x0300, 2, {-51, {}, "[WARN] Unhandled control req 81 entity_id 3 cs 2\n"}},
      {"interface 2", 0xA1, 0x81, 0x0100, 0x0002, 34,
       {-51, {},
        "[WARN] Invalid interface 2\n[WARN]  bRequestType A1 bRequest 81 wValue 0100 wIndex 0002 wLength 34\n"}},
      {"standard", 0x80, 0x06, 0x0100, 0x0000, 18,
       {-51, {}, "[WARN] Standard request\n[WARN]  bRequestType 80 bRequest 06 wValue 0100 wIndex 0000 wLength 18\n"}},
      {"vendor", 0xC1, 0x01, 0x0000, 0x0001, 4,
       {-51, {}, "[WARN] Wrong request type 64\n[WARN]  bRequestType C1 bRequest 01 wValue 0000 wIndex 0001 wLength 4\n"}},
      {"endpoint recipient", 0xA2, 0x81, 0x0100, 0x0001, 34,
       {-51, {},
        "[WARN] Recipient is not INTERFACE\n[WARN]  bRequestType A2 bRequest 81 wValue 0100 wIndex 0001 wLength 34\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = setup(c.type, c.request, c.value, c.index, c.length);
    EXPECT_EQ(a.length, c.want.length);
    EXPECT_EQ(a.bytes, c.want.bytes);
    EXPECT_EQ(a.out, c.want.out);
  }
}

TEST_F(RequestsTest, ProbeNegotiation) {
  // SET_CUR on selector 1 answers 34 and leaves the selector pending, so the next data stage is
  // taken as a probe.
  EXPECT_EQ(setup(0x21, 0x01, 0x0100, 0x0001, 34).out, "[INFO] UVC_SET_CUR 1\n => resp 34\n");
  std::vector<uint8_t> host(34, 0x77);
  host[2] = 1;
  host[3] = 4;
  EXPECT_EQ(data(34, host), "[INFO] Probe Stream 34\n");
  // The stored probe equals control(1, 4, ...), so none of the host's 0x77 filler survives. Its
  // size is the one for that frame, 1920 * 1088 * 3 / 2 = 3133440, which frame_buffer_size also
  // gives for 1920x1080 NV12.
  EXPECT_EQ(bytes_of(*state.probe), control(1, 4, 1920 * 1088 * 3 / 2));
  EXPECT_EQ(lensport::frame_buffer_size(1920, 1080, lensport::kPixNV12), 3133440u);

  // Frame 0 is the format's default frame.
  setup(0x21, 0x01, 0x0100, 0x0001, 34);
  // Only four bytes are given and the rest are zero, so format 2 with frame 0 comes back as frame
  // 3, the same as after SetUp.
  data(34, {0, 0, 2, 0});
  EXPECT_EQ(bytes_of(*state.probe), control(2, 3, 1048576));
}

// Out-of-range indices are clamped. Format 0 becomes 1 and anything above 2 becomes 2. A frame
// above 6 becomes 6 in both formats. Frame 0 picks the default, which is 3 for format 1, as {0, 0,
// 1, 3} shows.
TEST_F(RequestsTest, ProbeIndicesAreClamped) {
  struct Case {
    uint8_t format, frame;
    uint8_t want_format, want_frame;
  };
  const std::vector<Case> cases = {
      {0, 2, 1, 2}, {3, 2, 2, 2}, {255, 1, 2, 1}, {1, 7, 1, 6}, {2, 255, 2, 6}, {0, 0, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.format) << "," << int(c.frame));
    // Each data stage gets a fresh SET_CUR first; a SET_CUR while another is still pending is
    // refused, as DataWithoutSetCurAndASecondSetCur shows.
    setup(0x21, 0x01, 0x0100, 0x0001, 34);
    data(34, {0, 0, c.format, c.frame});
    EXPECT_EQ(state.probe->bFormatIndex, c.want_format);
    EXPECT_EQ(state.probe->bFrameIndex, c.want_frame);
  }
}

// The commit is kept byte for byte without checking its format, so GET_CUR on selector 2 returns
// exactly the host's bytes, including format 9.
TEST_F(RequestsTest, CommitIsStoredAsSent) {
  EXPECT_EQ(setup(0x21, 0x01, 0x0200, 0x0001, 34).out, "[INFO] UVC_SET_CUR 2\n => resp 34\n");
  std::vector<uint8_t> host(34);
  for (size_t i = 0; i < host.size(); ++i) host[i] = static_cast<uint8_t>(0xA0 + i);
  host[2] = 9;  // not a format: still stored
  EXPECT_EQ(data(34, host), "[INFO] Commit Stream 34\n");
  const Answer a = setup(0xA1, 0x81, 0x0200, 0x0001, 34);
  EXPECT_EQ(a.length, 34);
  EXPECT_EQ(a.bytes, host);

  // A short data stage: the bytes past its length count as zero.
  setup(0x21, 0x01, 0x0200, 0x0001, 34);
  // With length 4, only host[0] to host[3] are taken and the stored commit's other 30 bytes are
  // zero.
  EXPECT_EQ(data(4, host), "[INFO] Commit Stream 4\n");
  std::vector<uint8_t> want(host.begin(), host.begin() + 4);
  want.resize(34, 0);
  EXPECT_EQ(bytes_of(*state.commit), want);
  setup(0x21, 0x01, 0x0200, 0x0001, 34);
  // A negative length stores no bytes at all, and the whole commit reads as zeros.
  EXPECT_EQ(data(-5, host), "[INFO] Commit Stream -5\n");
  EXPECT_EQ(bytes_of(*state.commit), std::vector<uint8_t>(34, 0));
}

// A data stage with nothing pending only logs "data None". A second SET_CUR while selector 1 waits
// is refused with -51 and also clears the pending selector, so the third SET_CUR succeeds and
// leaves pending at 2.
TEST_F(RequestsTest, DataWithoutSetCurAndASecondSetCur) {
  EXPECT_EQ(data(34, {}), "data None 34\n");
  EXPECT_EQ(setup(0x21, 0x01, 0x0100, 0x0001, 34).length, 34);
  const Answer second = setup(0x21, 0x01, 0x0200, 0x0001, 34);
  EXPECT_EQ(second.length, -51);
  EXPECT_EQ(second.out, "[WARN] UVC_SET_CUR while selector 1 is pending\n => resp -51\n");
  EXPECT_FALSE(state.pending);
  EXPECT_EQ(setup(0x21, 0x01, 0x0200, 0x0001, 34).length, 34);
  EXPECT_EQ(state.pending, 2);
}

// MJPG sizes step from 1048576 to 6291456 once either side exceeds 1280x720 (1281 wide or 721
// high). The code 0x56595559 gives 0, and 0x3132564E gives the same as kPixNV12. NV12 counts 1080
// rows as 1088: 1920 * 1088 * 3 / 2 = 3133440, while 3264 * 2448 * 3 / 2 = 11985408 keeps 2448.
TEST(FrameBufferSize, BySizeAndCode) {
  struct Case {
    uint32_t w, h, code, want;
  };
  const std::vector<Case> cases = {
      {1280, 720, lensport::kPixMJPG, 1048576}, {1281, 720, lensport::kPixMJPG, 6291456},
      {720, 480, lensport::kPixMJPG, 1048576},  {1280, 721, lensport::kPixMJPG, 6291456},
      {640, 480, 0x56595559, 0},                {1920, 1080, lensport::kPixNV12, 3133440},
      {1920, 1080, 0x3132564E, 3133440},        {3264, 2448, lensport::kPixNV12, 11985408},
  };
  for (const Case& c : cases) EXPECT_EQ(lensport::frame_buffer_size(c.w, c.h, c.code), c.want) << c.w << "x" << c.h;
}

// The commit survives Disconnect and the replacement of the gadget device.
TEST_F(EngineTest, CommitSurvivesDeviceChanges) {
  // The second gadget node takes over only after the disconnect and the udev add event, and the
  // commit made on /dev/video1 must then come back from GET_CUR on /dev/video5.
  sim.add_gadget("/dev/video5");
  ASSERT_TRUE(start_quiet());
  sim.queue_setup("/dev/video1", 0x21, 0x01, 0x0200, 0x0001, 34);
  sim.queue_data("/dev/video1", 34, std::vector<uint8_t>(34, 0x11));
  lensport::Status s;
  // Each run() handles what has been queued so far, and the chain stops at the first failed
  // status; the log collected by captured is discarded.
  captured([&] {
    s = run();
    sim.queue_event("/dev/video1", UVC_EVENT_DISCONNECT);
    if (s) s = run();
    sim.queue_udev("add", "/dev/video5");
    if (s) s = run();
    sim.queue_setup("/dev/video5", 0xA1, 0x81, 0x0200, 0x0001, 34);
    if (s) s = run();
  });
  ASSERT_TRUE(s);
  // The last response written to the new node is the answer to that GET_CUR.
  const uvc_request_data& r = sim.gadget("/dev/video5")->responses.back();
  ASSERT_EQ(r.length, 34);
  EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + 34), std::vector<uint8_t>(34, 0x11));
}

}  // namespace
