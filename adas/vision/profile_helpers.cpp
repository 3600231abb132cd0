/*
 * Helpers for 1-D integer profiles. Cnc1D run-length codes a profile by sign. ExtendCnc1D merges
 * equal neighbouring runs and zeroes the profile under zero-valued runs. ExtremValue finds peaks
 * together with the lowest points between them. Two mirror-symmetry scores compare a profile's
 * halves, and GetHistH sums horizontal gradients per column over a region. Run starts and ends are
 * always rebuilt from the lengths.
 */
#include "profile_helpers.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

int32_t Sign(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Both starts and ends are inclusive. For example, lengths 3 and 2 give starts 0,3 and ends 2,4.
void RebuildStartsEnds(const std::vector<int32_t>& lengths, std::vector<int32_t>& starts,
                       std::vector<int32_t>& ends) {
  starts.clear();
  ends.clear();
  int32_t start = 0;
  for (int32_t len : lengths) {
    starts.push_back(start);
    ends.push_back(start + len - 1);
    start += len;
  }
}

}  // namespace

// Splits the profile into maximal runs of equal sign. For example, {5,3,0,-2,-1} gives values
// {1,0,-1} and lengths {2,1,2}. All outputs are left empty for n ≤ 0 or a null profile.
void Cnc1D(const void* profile, int32_t n, std::vector<int32_t>& values,
           std::vector<int32_t>& lengths, std::vector<int32_t>& starts, std::vector<int32_t>& ends) {
  values.clear();
  lengths.clear();
  starts.clear();
  ends.clear();
  const int32_t* p = static_cast<const int32_t*>(profile);
  if (n <= 0 || !p) return;
  if (n == 1) {
    values.push_back(Sign(p[0]));
    lengths.push_back(1);
  } else {
    int32_t len = 1;
    for (int32_t i = 1; i < n; ++i) {
      if (Sign(p[i - 1]) == Sign(p[i])) {
        ++len;
      } else {
        values.push_back(Sign(p[i - 1]));
        lengths.push_back(len);
        len = 1;
      }
      // The last run is pushed when the final element is reached, whether it just began or
      // continued.
      if (i == n - 1) {
        values.push_back(Sign(p[i]));
        lengths.push_back(len);
      }
    }
  }
  RebuildStartsEnds(lengths, starts, ends);
}

// Cnc1D output never has equal neighbouring values, so merging happens only when values were
// changed after it. If nothing merges, all outputs and the profile stay untouched. A single run
// counts as merged only when its value is 0, so a lone zero run still zeroes its span.
void ExtendCnc1D(int32_t* profile, int32_t n, std::vector<int32_t>& values,
                 std::vector<int32_t>& lengths, std::vector<int32_t>& starts,
                 std::vector<int32_t>& ends, std::vector<int32_t>& scratchValues,
                 std::vector<int32_t>& scratchLengths) {
  scratchValues.clear();
  scratchLengths.clear();
  const size_t m = std::min(values.size(), lengths.size());
  bool merged = false;
  if (m == 1) {
    scratchValues.push_back(values[0]);
    scratchLengths.push_back(lengths[0]);
    merged = values[0] == 0;
  } else if (m > 1) {
    scratchValues.push_back(values[0]);
    scratchLengths.push_back(lengths[0]);
    for (size_t k = 1; k < m; ++k) {
      if (values[k] == values[k - 1]) {
        scratchLengths.back() += lengths[k];
        merged = true;
      } else {
        scratchValues.push_back(values[k]);
        scratchLengths.push_back(lengths[k]);
      }
    }
  }
  if (!merged) return;
  values = scratchValues;
  lengths = scratchLengths;
  RebuildStartsEnds(lengths, starts, ends);
  if (!profile) return;
  for (size_t k = 0; k < values.size(); ++k) {
    if (values[k] != 0) continue;
    // Indexes outside [0, n) are skipped.
    for (int32_t i = starts[k]; i <= ends[k] && i < n; ++i)
      if (i >= 0) profile[i] = 0;
  }
}

// Each peak takes six ints: its value and index, then the value and index of the lowest point to
// its left, then those of the lowest point to its right. items comes from std::malloc. It stays
// null with count 0 when n < 2, when no peak is found, or when the allocation fails.
void ExtremValue(const int32_t* p, int32_t n, ExtrVect& peaks) {
  peaks.count = 0;
  peaks.items = nullptr;
  if (!p || n < 2) return;
  std::vector<int32_t> s(n, 0);
  for (int32_t i = 1; i < n; ++i) s[i] = p[i - 1] < p[i] ? 1 : (p[i] < p[i - 1] ? -1 : 0);

  // Short runs between neighbours of the same slope take that slope.
  int32_t r = 0;
  // The first smoothing pass works on runs of slope signs; s[0] starts at 0. A run of up to 3
  // between runs of the same nonzero slope takes that slope. For example, 0,1,1,0,0,1 becomes
  // 0,1,1,1,1,1.
  for (int32_t i = 1; i < n; ++i) {
    if (s[i] == s[r]) continue;
    if (i - r <= 3 && r > 0 && s[r - 1] == s[i] && s[i] != 0)
      for (int32_t k = r; k < i; ++k) s[k] = s[i];
    r = i;
  }
  r = 0;
  // The second pass gives a remaining run of length 1 (up to 3 when flanked by the same nonzero
  // slope) the slope before it. For example, 0,1,1,0,-1,-1 becomes 0,1,1,1,-1,-1.
  for (int32_t i = 1; i < n; ++i) {
    if (s[i] == s[r]) continue;
    const int32_t tolerated = (r > 0 && s[r - 1] == s[i] && s[i] != 0) ? 3 : 1;
    if (r > 0 && i - r <= tolerated)
      for (int32_t k = r; k < i; ++k) s[k] = s[r - 1];
    r = i;
  }
  s[0] = s[1];
  s[n - 1] = s[n - 2];

  std::vector<int32_t> at;
  bool open = false;
  int32_t openIdx = 0;
  // A peak opens where a rise stops rising and closes where the slope turns falling. The peak is
  // the largest value between those points. best starts at 0, so when every value there is 0 or
  // less, pos stays at openIdx.
  for (int32_t i = 1; i <= n - 2; ++i) {
    if (!open && s[i - 1] > 0 && s[i] >= 0 && s[i + 1] <= 0) {
      open = true;
      openIdx = i;
    }
    if (open && s[i - 1] >= 0 && s[i] <= 0 && s[i + 1] < 0) {
      int32_t best = 0;
      int32_t pos = openIdx;
      for (int32_t k = openIdx; k <= i - 1; ++k) {
        if (p[k] > best) {
          best = p[k];
          pos = k;
        }
      }
      at.push_back(pos);
      open = false;
    }
  }
  if (at.empty()) return;
  const int32_t count = static_cast<int32_t>(at.size());
  int32_t* items = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * 6 * count));
  if (!items) return;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t idx = at[k];
    int32_t* it = items + 6 * k;
    it[0] = p[idx];
    it[1] = idx;
    // The left minimum is searched from the previous peak, or 0, up to this peak; the <= test
    // keeps the last of equal minima. The right search runs down from the next peak, or n-1, so
    // among equal minima it keeps the one nearest this peak.
    const int32_t from = k == 0 ? 0 : at[k - 1];
    int32_t lv = p[from], li = from;
    for (int32_t i = from; i < idx; ++i)
      if (p[i] <= lv) {
        lv = p[i];
        li = i;
      }
    const int32_t to = k == count - 1 ? n - 1 : at[k + 1];
    int32_t rv = p[to], ri = to;
    for (int32_t i = to; i > idx; --i)
      if (p[i] <= rv) {
        rv = p[i];
        ri = i;
      }
    it[2] = lv;
    it[3] = li;
    it[4] = rv;
    it[5] = ri;
  }
  peaks.count = count;
  peaks.items = items;
}

// Correlates the first half with the mirrored second half as a percentage, 100*c/√l/√r, ignoring
// the middle element when n is odd. For example, {1,2,2,1} gives 100. It returns 10000 when either
// half has zero energy, which includes n < 2.
int32_t SymmetryProAng(const int32_t* p, int32_t n) {
  int64_t l = 0, r = 0, c = 0;
  for (int32_t i = 0; i < n / 2; ++i) {
    const int64_t a = p[i], b = p[n - 1 - i];
    l += a * a;
    r += b * b;
    c += a * b;
  }
  if (l == 0 || r == 0) return 10000;
  return static_cast<int32_t>(static_cast<float>(100 * c) / std::sqrt(static_cast<float>(l)) /
                              std::sqrt(static_cast<float>(r)));
}

namespace {

template <typename T>
int32_t SymmetryDist(const T* p, int32_t n) {
  const int32_t h = n / 2;
  if (h <= 0) return 100;
  int64_t total = 0;
  for (int32_t i = 0; i < h; ++i) {
    const int64_t a = p[i], b = p[n - 1 - i];
    if (a == 0 && b == 0) {
      total += 100;
    } else {
      const int64_t lo = a < b ? a : b, hi = a < b ? b : a;
      total += 100 * lo / hi;
    }
  }
  return static_cast<int32_t>(total / h);
}

}  // namespace

int32_t SymmetryProDistInt(const int32_t* p, int32_t n) { return SymmetryDist(p, n); }
int32_t SymmetryProDistUchar(const uint8_t* p, int32_t n) { return SymmetryDist(p, n); }

// Samples every 4th row when the region is over 100 wide, every 2nd when over 50, and every row
// otherwise. Each column adds the absolute difference of its left and right neighbours, so one
// pixel is read beyond each side of the region. Multiplying by k makes up for the skipped rows.
// For example, a 120×40 region samples 10 rows and divides total*4 by 4800.
void GetHistH(const uint8_t* image, SizeC size, int32_t* columnSums, RectC roi, float& meanGradient) {
  const int32_t k = roi.width > 100 ? 4 : (roi.width > 50 ? 2 : 1);
  std::memset(columnSums, 0, sizeof(int32_t) * (roi.width > 0 ? roi.width : 0));
  int64_t total = 0;
  for (int32_t y = roi.y; y < roi.y + roi.height; y += k) {
    const uint8_t* row = image + static_cast<std::ptrdiff_t>(y) * size.width + roi.x;
    for (int32_t c = 0; c < roi.width; ++c) columnSums[c] += std::abs(row[c - 1] - row[c + 1]);
  }
  for (int32_t c = 0; c < roi.width; ++c) total += columnSums[c];
  meanGradient = static_cast<float>(total) * static_cast<float>(k) /
                 static_cast<float>(roi.width * roi.height);
}
