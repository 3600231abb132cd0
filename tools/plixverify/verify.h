// The independent image verifier: its own reading of the layout, fsck.fat
// on the partition as it is and on a normalised copy, and mtools listings
// of both.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "layout_check.h"

namespace plixverify {

// Copies the partition of a card image into path, keeping holes.
bool copy_partition(const ImageFile& card, uint64_t offset, uint64_t bytes, const std::string& path,
                    std::string* error);

// Brings back every unused reserved file of a partition copy: the first
// byte of its short slot becomes the recovered one.
bool undelete_reserved(const std::string& partition_path, const LayoutFacts& facts,
                       std::string* error);

// Writes the normalised copy of the card's partition to out_path.
// 0 on success, 1 when the layout cannot be read well enough, 2 on I/O errors.
int make_normalised_copy(const std::string& image_path, const std::string& out_path, bool used_card,
                         FILE* log);

struct VerifyResult {
  LayoutFacts facts;
  std::vector<std::string> problems;  // layout errors, then fsck and mtools problems
  bool io_error = false;
};

// Verifies a card image, working in a fresh folder below work_dir (the
// system's temporary folder when empty) that is removed afterwards unless
// keep is set. used_card: see check_layout.
VerifyResult verify_image(const std::string& image_path, const std::string& work_dir, bool keep,
                          bool used_card, FILE* log);

}  // namespace plixverify
