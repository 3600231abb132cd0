/*
 * Implements C-style matrix headers with reference-counted, 16-byte-aligned data blocks, plus
 * integral-image kernels. Headers are allocated by FastMallocC. CreateDataC gives a header a block
 * whose first int32 is the reference count, with the elements starting kBlockHead bytes in.
 * DecRefDataC detaches the data and frees the block when the count reaches zero, and ReleaseMatC
 * does the same and then frees the header. The type word combines the magic bits, the type bits
 * and a continuous flag, and CheckHugeC clears that flag when rows*step wraps negative. IntegralC
 * picks the integral kernel from the squared-sum matrix's type.
 */
#include "mat_c.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kBlockHead = 16;  // counter, then elements from the next 16-byte boundary

bool HasMagic(const MatC* m) { return (m->type & kMatMagicMask) == kMatMagic; }

// rows * step as the target's signed 32-bit product (wraps).
int32_t Wrapped32(int32_t a, int32_t b) {
  // For example, 50000*50000 wraps to -1794967296.
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace

// depth is the low 3 bits and the channel count is bits 3–11 plus one; for example, bits 3–11
// holding 2 mean 3 channels. The element size is the channel count shifted left by a 2-bit amount
// picked for the depth from a packed constant.
int32_t MatElemSizeC(int32_t type) {
  const int32_t depth = type & 7;
  const int32_t channels = ((type >> 3) & 0x1FF) + 1;
  return channels << ((0xBA50 >> (depth * 2)) & 3);
}

void* FastMallocC(uint32_t size) {
  // The raw block's address sits in the pointer-sized slot just before the
  // aligned block (4 bytes on the 32-bit target).
  const size_t total = static_cast<size_t>(size) + sizeof(void*) + 16;
  uint8_t* raw = static_cast<uint8_t*>(std::malloc(total));
  if (!raw) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  // Rounds up past room for the pointer to the next 16-byte boundary, and the 16 extra bytes
  // guarantee that boundary lies inside the block. For example, raw at 0x1004 with 4-byte pointers
  // gives an aligned block at 0x1010, with the raw address stored at 0x100C.
  const uintptr_t first = (start + sizeof(void*) + 15) & ~static_cast<uintptr_t>(15);
  uint8_t* aligned = raw + (first - start);
  std::memcpy(aligned - sizeof(void*), &raw, sizeof(void*));
  return aligned;
}

// Only pointers returned by FastMallocC may be passed, because the raw address is read from the
// slot just before ptr.
void FastFreeC(void* ptr) {
  if (!ptr) return;
  void* raw;
  std::memcpy(&raw, static_cast<uint8_t*>(ptr) - sizeof(void*), sizeof(void*));
  std::free(raw);
}

void* AllocC(uint32_t size) { return FastMallocC(size); }

// Rounds ptr up to a multiple of n using the mask -n, which requires n to be a power of two. For
// example, 0x1003 with n 16 gives 0x1010.
void* AlignPtrC(const void* ptr, int32_t n) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
  const uintptr_t mask = static_cast<uintptr_t>(static_cast<intptr_t>(-n));
  return reinterpret_cast<void*>((p + static_cast<uintptr_t>(n) - 1) & mask);
}

void* alignPtr(const void* ptr, int32_t n) { return AlignPtrC(ptr, n); }

MatC* CreateMatHeaderC(int32_t rows, int32_t cols, int32_t type) {
  MatC* m = static_cast<MatC*>(FastMallocC(sizeof(MatC)));
  if (m) InitMatHeaderC(m, rows, cols, type);
  return m;
}

// The header starts with no data and a header count of 1. The step is cols times the element size
// as a wrapping 32-bit product.
void InitMatHeaderC(MatC* m, int32_t rows, int32_t cols, int32_t type) {
  type &= static_cast<int32_t>(kMatTypeMask);
  m->type = kMatMagic | static_cast<uint32_t>(type) | kMatContinuous;
  m->step = Wrapped32(cols, MatElemSizeC(type));
  m->refcount = nullptr;
  m->hdrRefcount = 1;
  m->data = nullptr;
  m->rows = rows;
  m->cols = cols;
  CheckHugeC(m);
}

MatC* CreateMatC(int32_t rows, int32_t cols, int32_t type) {
  MatC* m = CreateMatHeaderC(rows, cols, type);
  if (m) CreateDataC(m);
  return m;
}

// Returns without allocating for a null or non-magic header, for negative or zero sizes, for a
// negative step, or when the allocation fails. A zero step is filled in from cols and the type
// first.
void CreateDataC(MatC* m) {
  if (!m || !HasMagic(m) || m->rows < 0 || m->cols < 0) return;
  if (m->rows == 0 || m->cols == 0) return;
  if (m->step == 0) m->step = Wrapped32(m->cols, MatElemSizeC(static_cast<int32_t>(m->type & kMatTypeMask)));
  // The block size is computed wide: a wrapped 32-bit size would give a
  // tiny block behind a large header. Such a header keeps no data.
  const int64_t size = static_cast<int64_t>(m->step) * m->rows + 20;
  if (m->step < 0 || size > INT32_MAX) return;
  uint8_t* block = static_cast<uint8_t*>(FastMallocC(static_cast<uint32_t>(size)));
  if (!block) return;
  m->refcount = reinterpret_cast<int32_t*>(block);
  *m->refcount = 1;
  // The block from FastMallocC is 16-byte aligned, so the data kBlockHead bytes in is 16-byte
  // aligned too.
  m->data = block + kBlockHead;
}

// Only step, rows and cols change. The type word, the continuous flag and the data stay as they
// were, so the element type and block size must already agree with the new shape.
void ChangeMatHeaderC(MatC* m, int32_t rows, int32_t cols, int32_t type) {
  if (!m) return;
  m->step = Wrapped32(cols, MatElemSizeC(type & static_cast<int32_t>(kMatTypeMask)));
  m->rows = rows;
  m->cols = cols;
}

void CheckHugeC(MatC* m) {
  if (m && Wrapped32(m->rows, m->step) < 0) m->type &= ~kMatContinuous;
}

// Only a header with magic bits, positive sizes and data is touched. Several headers may share one
// block, and the block is freed only when its count drops to zero.
void DecRefDataC(MatC* m) {
  if (!m || !HasMagic(m) || m->cols < 1 || m->rows < 1 || !m->data) return;
  m->data = nullptr;
  if (m->refcount && --*m->refcount == 0) FastFreeC(m->refcount);
  m->refcount = nullptr;
}

void ReleaseMatC(MatC** handle) {
  if (!handle || !*handle) return;
  MatC* m = *handle;
  *handle = nullptr;
  DecRefDataC(m);
  FastFreeC(m);
}

// A null or 32S squared-sum matrix selects Integral32S, whose result is the square shift. A 64F
// one selects Integral64F, which returns 0. Any other type computes nothing and returns 0. The
// tilted data is passed on, but Integral32S leaves it unused.
int32_t IntegralC(const MatC* src, MatC* sum, MatC* sqsum, MatC* tilted) {
  const SizeC size{src->cols, src->rows};
  int32_t* t = tilted ? reinterpret_cast<int32_t*>(tilted->data) : nullptr;
  const uint32_t tStep = tilted ? static_cast<uint32_t>(tilted->step) : 0;
  const int32_t kind = sqsum ? static_cast<int32_t>(sqsum->type & kMatTypeMask) : kMat32S;
  if (kind == kMat32S) {
    return Integral32S(src->data, static_cast<uint32_t>(src->step), size,
                       reinterpret_cast<int32_t*>(sum->data), static_cast<uint32_t>(sum->step),
                       sqsum ? reinterpret_cast<int32_t*>(sqsum->data) : nullptr,
                       sqsum ? static_cast<uint32_t>(sqsum->step) : 0, t, tStep);
  }
  if (kind == kMat64F) {
    Integral64F(src->data, static_cast<uint32_t>(src->step), size,
                reinterpret_cast<int32_t*>(sum->data), static_cast<uint32_t>(sum->step),
                reinterpret_cast<double*>(sqsum->data), static_cast<uint32_t>(sqsum->step), t, tStep);
  }
  return 0;
}

namespace {

// Returns how many bits each squared pixel is shifted right so that the whole squared-sum table
// stays within 2147483647. q is height*width times 65025, the square of 255, divided by that
// limit. The result is the bit length of ceil(q), or 0 when q is at most 1. For example, 640×480
// gives q ≈ 9.30, so c is 10 and the shift is 4.
int32_t SquaredShift(SizeC size) {
  const float q = static_cast<float>(size.height * 65025.0 * size.width / 2147483647.0);
  if (!(q > 1.0f)) return 0;
  uint32_t c = static_cast<uint32_t>(q);
  if (static_cast<float>(c) < q) c += 1;
  int32_t bits = 0;
  while (c) {
    c >>= 1;
    ++bits;
  }
  return bits;
}

template <typename T>
T* RowAt(T* base, uint32_t step, int32_t row) {
  return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(base) + static_cast<size_t>(step) * row);
}

}  // namespace

// Builds (w+1)×(h+1) tables whose first row and column are zero. Entry (y+1, x+1) is the sum of
// the source pixels above and to the left. Each row adds a running row sum to the entry above it.
// The returned shift lets the caller rescale the squared sums.
int32_t Integral32S(const uint8_t* src, uint32_t srcStep, SizeC size, int32_t* sum,
                    uint32_t sumStep, int32_t* sqsum, uint32_t sqsumStep, int32_t*, uint32_t) {
  const int32_t shift = SquaredShift(size);
  const int32_t w = size.width;
  std::memset(sum, 0, sizeof(int32_t) * (w + 1));
  if (sqsum) std::memset(sqsum, 0, sizeof(int32_t) * (w + 1));
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = src + static_cast<size_t>(srcStep) * y;
    const int32_t* above = RowAt(sum, sumStep, y);
    int32_t* row = RowAt(sum, sumStep, y + 1);
    row[0] = 0;
    // Unsigned running totals: the plain sums of the images in use fit
    // 32 bits; larger sources wrap instead of overflowing.
    uint32_t s1 = 0;
    if (sqsum) {
      const int32_t* sqAbove = RowAt(sqsum, sqsumStep, y);
      int32_t* sqRow = RowAt(sqsum, sqsumStep, y + 1);
      sqRow[0] = 0;
      uint32_t s2 = 0;
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t p = s[x];
        s1 += p;
        // p*p is at most 65025 and fits in 16 bits, so the cast keeps the value. Shifting each
        // square before it is added keeps the total small. For example, shift 4 turns 65025 into
        // 4064.
        s2 += static_cast<uint16_t>(p * p) >> shift;
        row[x + 1] = static_cast<int32_t>(static_cast<uint32_t>(above[x + 1]) + s1);
        sqRow[x + 1] = static_cast<int32_t>(static_cast<uint32_t>(sqAbove[x + 1]) + s2);
      }
    } else {
      for (int32_t x = 0; x < w; ++x) {
        s1 += s[x];
        row[x + 1] = static_cast<int32_t>(static_cast<uint32_t>(above[x + 1]) + s1);
      }
    }
  }
  return shift;
}

// Builds the plain sum with Integral32S and no squared table, then exact double squared sums in
// the same layout. It applies no shift and returns 0.
int32_t Integral64F(const uint8_t* src, uint32_t srcStep, SizeC size, int32_t* sum,
                    uint32_t sumStep, double* sqsum, uint32_t sqsumStep, int32_t* tilted,
                    uint32_t tiltedStep) {
  Integral32S(src, srcStep, size, sum, sumStep, nullptr, 0, tilted, tiltedStep);
  if (!sqsum) return 0;
  const int32_t w = size.width;
  for (int32_t x = 0; x <= w; ++x) sqsum[x] = 0.0;
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = src + static_cast<size_t>(srcStep) * y;
    const double* above = RowAt(sqsum, sqsumStep, y);
    double* row = RowAt(sqsum, sqsumStep, y + 1);
    row[0] = 0.0;
    double s2 = 0.0;
    for (int32_t x = 0; x < w; ++x) {
      s2 += static_cast<double>(s[x]) * s[x];
      row[x + 1] = above[x + 1] + s2;
    }
  }
  return 0;
}
