// Short and long names: character tables, 8.3 records, long-name records
// and their checksum, unique short names.
#include <utf8cpp/utf8.h>

#include <cstring>
#include <cwctype>

#include "Log.h"
#include "clock.h"
#include "plix_dirent.h"
#include "plix_ondisk.h"

#define LOG_TAG "PLIX.DirEntry"
#define LOG_FILE "plix_dirent"

namespace plix {

using ondisk::store16;
using ondisk::store32;

namespace {

// A long name allows codes 0x20 to 0xFF except the nine listed; anything below 0x20 or above one
// byte is refused.
bool longAllowed(unsigned c) {
  if (c < 0x20) return false;
  switch (c) {
    case 0x22: case 0x2A: case 0x2F: case 0x3A: case 0x3C: case 0x3E: case 0x3F: case 0x5C: case 0x7C:
      return false;
    default:
      return c <= 0xFF;
  }
}

// A short name refuses everything longAllowed refuses, plus the five listed codes.
bool shortAllowed(unsigned c) {
  if (!longAllowed(c)) return false;
  switch (c) {
    case 0x2C: case 0x3B: case 0x3D: case 0x5B: case 0x5D:
      return false;
    default:
      return true;
  }
}

// Builds up to max_bytes of short-name text from code points.
std::string shortPart(const std::u32string& cps, size_t max_chars, size_t max_bytes, bool skip_spaces,
                      bool* lossy) {
  std::string out;
  size_t taken = 0;
  // taken counts the code points kept, max_chars caps that count and max_bytes caps their UTF-8
  // bytes. *lossy is only ever set, never cleared, so the two calls share one flag.
  for (char32_t cp : cps) {
    if (taken == max_chars) break;
    if (cp == 0) continue;
    if (skip_spaces && cp == 0x20) continue;
    if (skip_spaces && cp == '.' && taken == 0) continue;  // leading periods
    // towupper's result depends on the current C locale.
    char32_t up = static_cast<char32_t>(towupper(static_cast<wint_t>(cp)));
    // Code points above one byte have no place in the table: replaced.
    if (up > 0xFF || !shortAllowed(up)) {
      up = '_';
      *lossy = true;
    }
    std::string enc;
    utf8::unchecked::append(static_cast<uint32_t>(up), std::back_inserter(enc));
    // A character whose bytes would go past max_bytes ends the part; e.g. with 7 of 8 bytes used,
    // a two-byte character stops it.
    if (out.size() + enc.size() > max_bytes) {
      *lossy = true;
      break;
    }
    out += enc;
    ++taken;
  }
  return out;
}

}  // namespace

// Checks bytes, not code points, so every lead and continuation byte of multi-byte UTF-8 (0x80 to
// 0xFF) passes.
bool isValidFileName(const char* name) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p)
    if (!longAllowed(*p)) return false;
  return true;
}

bool isValidShortName(const char* name) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p)
    if (!shortAllowed(*p)) return false;
  return true;
}

// Spreads the short name into the 11-byte, space-padded form, splitting at the last period. A base
// longer than 8 is cut silently: "ABCDEFGHIJ.TXT" stores ABCDEFGH then TXT. An extension over 3,
// or a name with no period over 11, asserts and is cut.
void shortNameToName83(const char* short_name, uint8_t out[11]) {
  memset(out, ' ', 11);
  const char* dot = strrchr(short_name, '.');
  if (dot == nullptr) {
    size_t n = strlen(short_name);
    if (n > 11) {
      TASSERT_FAILED("strlen(short_name) <= 11");
      n = 11;
    }
    memcpy(out, short_name, n);
    return;
  }
  size_t base = static_cast<size_t>(dot - short_name);
  if (base > 8) base = 8;
  memcpy(out, short_name, base);
  size_t ext = strlen(dot + 1);
  if (ext > 3) {
    TASSERT_FAILED("strlen(ext + 1) <= 3");
    ext = 3;
  }
  memcpy(out + 8, dot + 1, ext);
}

void recordName83(const std::string& short_name, uint8_t out[11]) {
  // "." and ".." keep their periods in the name field instead of being split.
  if (short_name == "." || short_name == "..") {
    memset(out, ' ', 11);
    memcpy(out, short_name.data(), short_name.size());
    return;
  }
  shortNameToName83(short_name.c_str(), out);
}

// Adds one zero terminator only when the length is not a multiple of 13: 15 units become 16, while
// 13 stay 13. Invalid UTF-8 returns false with units untouched.
bool longNameUnits(const char* name, std::u16string* units) {
  std::string n = name;
  if (!utf8::is_valid(n.begin(), n.end())) return false;
  units->clear();
  utf8::unchecked::utf8to16(n.begin(), n.end(), std::back_inserter(*units));
  if (units->size() % 13 != 0) units->push_back(0);
  return true;
}

// order counts from 1, and record n carries units 13*(n-1) through 13*n-1; slots with no unit keep
// the 0xFF fill.
void buildLfnRecord(const std::u16string& units, int order, bool last, uint8_t checksum, uint8_t r[32]) {
  const size_t* pos = ondisk::kLfnUnitOffsets;
  memset(r, 0xFF, ondisk::kRecordSize);
  r[ondisk::kLfnOrder] = static_cast<uint8_t>(order | (last ? ondisk::kLfnLastFlag : 0));
  for (int u = 0; u < ondisk::kLfnUnits; ++u) {
    size_t idx = static_cast<size_t>(order - 1) * 13 + static_cast<size_t>(u);
    if (idx >= units.size()) {
      // A record beyond the name's own ones (reserved files always get the
      // maximum) starts with the terminator the name has no room for, so
      // other FAT readers do not take the 0xFFFF fill as characters.
      if (idx == units.size() && !units.empty() && units.back() != 0) r[pos[u]] = r[pos[u] + 1] = 0;
      break;
    }
    store16(r + pos[u], units[idx]);
  }
  r[ondisk::kAttr] = ondisk::kAttrLongName;
  r[ondisk::kLfnType] = 0;
  r[ondisk::kLfnChecksum] = checksum;
  store16(r + ondisk::kLfnZero, 0);
}

uint8_t lfnChecksum(const uint8_t name83[11]) {
  uint8_t sum = 0;
  // Rotates the sum right by one bit, then adds the next name byte.
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name83[i]);
  return sum;
}

bool PLIX::DirEntry::nameTaken(const std::string& short_name) {
  std::lock_guard<std::mutex> lock(children_mutex_);
  for (const auto& c : children_)
    if (c->short_name_ == short_name) return true;
  return false;
}

// Tries the plain upper-cased name first, then NAME~N.EXT with N counting up from
// short_name_tail_. The plain form is used only when nothing was replaced or dropped and it has as
// many bytes as the long name: "readme.txt" gives "README.TXT", but "my file.txt", whose space is
// dropped, gives "MYFILE~1.TXT".
int PLIX::DirEntry::createUniqueShortName(const char* long_name, std::string* short_name) {
  std::string n = long_name;
  if (!utf8::is_valid(n.begin(), n.end())) {
    TLOG(kLogError, "[%s] failed to convert\n", long_name);
    return -1;
  }
  size_t dot = n.rfind('.');
  std::string base_part = n, ext_part;
  // A leading period does not start an extension, so ".profile" is all base, and shortPart skips
  // that period.
  if (dot != std::string::npos && dot != 0) {
    base_part = n.substr(0, dot);
    ext_part = n.substr(dot + 1);
  }
  std::u32string base_cps, ext_cps;
  utf8::unchecked::utf8to32(base_part.begin(), base_part.end(), std::back_inserter(base_cps));
  utf8::unchecked::utf8to32(ext_part.begin(), ext_part.end(), std::back_inserter(ext_cps));
  bool lossy = false;
  std::string basis = shortPart(base_cps, 8, 8, true, &lossy);
  std::string ext = shortPart(ext_cps, 3, 3, false, &lossy);
  std::string cand = ext.empty() ? basis : basis + "." + ext;
  if (!lossy && cand.size() == n.size() && !nameTaken(cand)) {
    *short_name = cand;
    return 0;
  }
  uint32_t tail = short_name_tail_;
  for (;;) {
    ++tail;
    char t[16];
    int tl = snprintf(t, sizeof t, "~%u", tail);
    // Once "~N" alone is longer than 8 characters, no short name can be built.
    if (tl > 8) {
      TLOG(kLogError, "can't find non-duplicate short name!\n");
      return -1;
    }
    // The basis is cut to make room: "LONGNAME" with "~12" becomes "LONGN~12".
    std::string b = basis.size() + static_cast<size_t>(tl) <= 8 ? basis : basis.substr(0, 8 - static_cast<size_t>(tl));
    // Never cut a multi-byte character in two.
    while (!b.empty() && !utf8::is_valid(b.begin(), b.end())) b.pop_back();
    cand = b + t + (ext.empty() ? "" : "." + ext);
    if (!nameTaken(cand)) {
      // The next search starts after this tail.
      short_name_tail_ = tail;
      *short_name = cand;
      return 0;
    }
  }
}

int PLIX::DirEntry::createDirEntries(const char* long_name, uint8_t attr, uint32_t start_cluster,
                                     uint32_t size, std::vector<std::array<uint8_t, 32>>* records) {
  std::string short_name;
  if (createUniqueShortName(long_name, &short_name) != 0) return -1;
  uint8_t name83[11];
  shortNameToName83(short_name.c_str(), name83);
  std::string n = long_name;
  if (!utf8::is_valid(n.begin(), n.end())) {
    TLOG(kLogError, "[%s] failed to convert\n", long_name);
    return -1;
  }
  std::u16string units;
  longNameUnits(long_name, &units);
  // One record per 13 units; e.g. 20 characters padded to 21 units take 2.
  int k = static_cast<int>((units.size() + 12) / 13);
  if (k <= 0 || k >= 0x1f) TASSERT_FAILED("lfn_count > 0 && lfn_count < 0x1f");
  // A name needing more records than an entry holds is refused.
  if (k > kMaxLfnEntries) {
    TLOG(kLogError, "[%s] name too long\n", long_name);
    return -1;
  }
  uint8_t sum = lfnChecksum(name83);
  for (int i = 0; i < k; ++i) {
    std::array<uint8_t, 32> r;
    buildLfnRecord(units, k - i, i == 0, sum, r.data());
    records->push_back(r);
  }
  std::array<uint8_t, 32> s{};
  memcpy(s.data(), name83, 11);
  s[ondisk::kAttr] = attr;
  uint16_t date, time;
  timeToFat(clk::now(), &date, &time);
  uint8_t* r = s.data();
  store16(r + ondisk::kCrtTime, time);
  store16(r + ondisk::kCrtDate, date);
  store16(r + ondisk::kAccDate, date);
  store16(r + ondisk::kWrtTime, time);
  store16(r + ondisk::kWrtDate, date);
  ondisk::setFirstCluster(r, start_cluster);
  store32(r + ondisk::kFileSize, size);
  records->push_back(s);
  return 0;
}

}  // namespace plix
