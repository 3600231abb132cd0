// The verifier's own reading of a layout card: every fact of the layout it
// can check from the bytes, and the numbers that fsck.fat and mtools must
// then agree with.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "image_reader.h"

namespace plixverify {

// One pre-allocated file of a reserved folder.
struct ReservedFile {
  std::string path;  // "/Folder/Name", as the long name gives it
  bool in_use = false;
  uint64_t short_offset = 0;  // card byte offset of its short slot
  uint8_t first_byte = 0;     // short name's first byte (recovered when unused)
  uint32_t start_cluster = 0;
  uint32_t clusters = 0;
  uint32_t size = 0;
  // An unused file of a used card whose short slot holds another name than
  // its long-name slots (a file taken over for a new name but never
  // secured): the normalised copy gives the name's long-name slots (not the
  // fillers) at these card offsets the checksum of the short name with
  // `first_byte`.
  std::vector<uint64_t> relink_offsets;
  uint32_t runs = 0;  // runs of its chain, in chain order
};

struct LayoutFacts {
  std::vector<std::string> errors;  // the card breaks the layout
  std::vector<std::string> notes;   // worth knowing, not a fault
  bool readable = false;            // the layout could be read at all
  bool used_card = false;           // checked as a card that has been in use

  uint64_t part_offset = 0;
  uint64_t part_bytes = 0;
  uint32_t cluster_length = 0;
  uint32_t data_clusters = 0;
  uint32_t free_clusters = 0;    // free entries of the FAT
  uint32_t fsinfo_free = 0;      // free count of the FSInfo sector
  uint32_t entries_in_use = 0;   // entries a FAT reader counts as files
  uint32_t unused_clusters = 0;  // clusters of the unused reserved files
  std::string label;             // boot-sector label without trailing blanks
  bool root_has_label = false;
  std::vector<std::string> folders;  // reserved folder names
  std::vector<ReservedFile> files;   // every reserved file, folder by folder
  // Long names of deleted entries, whose long-name slots the layout keeps.
  std::vector<std::string> orphans;
  // Filler long-name slots of reserved files renamed in place (used card).
  uint32_t filler_slots = 0;
  uint32_t unused_files() const;
};

// A fresh card must be exactly as formatted. On a used card reserved files
// may have been renamed and freed again (their clusters kept, possibly with
// a rotated start), and the FSInfo free count is an estimate.
LayoutFacts check_layout(const ImageFile& image, bool used_card = false);

// Expected name of reserved file n (1-based) of a folder.
std::string reserved_file_name(const std::string& folder, uint32_t n);

}  // namespace plixverify
