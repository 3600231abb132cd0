/*
 * Checks a card image against the reserved-folder layout and collects what it finds in a
 * LayoutFacts. check_layout loads the Card and copies its geometry into the facts, then a Checker
 * runs in a fixed order: boot sector and FSInfo, then the FAT (which builds a free-cluster prefix
 * count), then the root directory, then each folder record with its reserved files and recovery
 * block, and last a count of every entry in the tree. Problems go to errors and remarks to notes,
 * and most checks carry on after an error so that one report lists them all. The used_card flag
 * relaxes the checks for things a card in service may have changed: renamed files, rotated starts,
 * freed clusters and the FSInfo free count.
 */
#include "layout_check.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "report_text.h"

namespace plixverify {

namespace {

// A directory entry in use, with its long name when it has one.
struct Entry {
  // The long name when a long-name group with a matching checksum comes just before the short
  // slot; otherwise the short slot's NAME.EXT text.
  std::string name;
  uint8_t attr = 0;
  uint32_t start = 0;
  uint32_t size = 0;
};

// Bytes 20..21 hold the high 16 bits and bytes 26..27 the low 16 bits of the start cluster; for
// example, high 0x0001 and low 0x0002 give cluster 0x00010002.
uint32_t start_cluster_of(const uint8_t* slot) {
  return static_cast<uint32_t>(le16(slot + 20)) << 16 | le16(slot + 26);
}

// The long-name slot a reserved file renamed to a shorter name keeps
// ahead of the name's own: order 0x41, checksum 0, 0xFF fill.
bool is_filler(const uint8_t* slot) {
  // Every byte must match: byte 0 is the order 0x41, byte 11 is the long-name attribute, bytes 12,
  // 13, 26 and 27 are zero, and all the others are 0xFF.
  for (size_t i = 0; i < kSlotSize; ++i) {
    uint8_t want = 0xFF;
    if (i == 0) want = 0x41;
    else if (i == 11) want = kAttrLongName;
    else if (i == 12 || i == 13 || i == 26 || i == 27) want = 0x00;
    if (slot[i] != want) return false;
  }
  return true;
}

// The entries in use; long-name groups that no short slot in use claims
// (a deleted file's, as the layout deletes) go to orphans. Filler slots
// are counted in fillers when given, else taken as orphans too.
std::vector<Entry> entries_in_use(const std::vector<DirSlot>& slots,
                                  std::vector<std::string>* orphans = nullptr,
                                  uint32_t* fillers = nullptr) {
  std::vector<Entry> out;
  // The long name gathered so far and its slots' checksum; later slots on disk carry earlier parts
  // of the name, so their parts are put in front.
  std::string lfn;
  bool have_lfn = false;
  uint8_t lfn_sum = 0;
  // Drops the pending group, first handing its name to orphans when the caller asked for them, so
  // that a stale name never attaches to a later short slot.
  auto orphan = [&]() {
    if (have_lfn && orphans) orphans->push_back(lfn);
    have_lfn = false;
  };
  for (const DirSlot& s : slots) {
    const uint8_t* b = s.bytes.data();
    // A 0x00 first byte ends the directory, and no slot behind it is looked at.
    if (b[0] == 0x00) break;
    if (b[0] == kDeletedMark) {
      orphan();
      continue;
    }
    // Only the low six attribute bits are compared, so a long-name slot with either top bit set is
    // still taken as one.
    if ((b[11] & 0x3F) == kAttrLongName) {
      // Without a fillers counter a filler goes to the next branch: its order 0x41 has the 0x40
      // bit, so it opens a group with checksum 0, and that group is orphaned by the name's own
      // first slot.
      if (fillers && is_filler(b)) {
        orphan();
        ++*fillers;
      } else if (b[0] & 0x40) {
        orphan();
        lfn = long_name_part(b);
        lfn_sum = b[13];
        have_lfn = true;
      } else if (have_lfn && b[13] == lfn_sum) {
        lfn = long_name_part(b) + lfn;
      } else {
        orphan();
      }
      continue;
    }
    Entry e;
    // A short slot takes the pending long name only when the checksum of its 11-byte name matches;
    // otherwise the group is orphaned and the short name is used.
    if (have_lfn && short_name_checksum(b) == lfn_sum) {
      e.name = lfn;
      have_lfn = false;
    } else {
      orphan();
      e.name = short_name_text(b);
    }
    e.attr = b[11];
    e.start = start_cluster_of(b);
    e.size = le32(b + 28);
    out.push_back(e);
  }
  // A group still pending when the slots run out belongs to no short slot.
  orphan();
  return out;
}

// A long-name slot would also carry 0x08, but such slots never become entries, so only short slots
// are tested here.
bool is_label(const Entry& e) { return (e.attr & kAttrLabel) && !(e.attr & kAttrDirectory); }

// Entries a FAT reader counts as files: everything in use but "." and "..",
// folders and the volume label included.
void count_tree(const Card& card, uint32_t dir_start, int depth, std::set<uint32_t>* seen,
                LayoutFacts* f) {
  std::vector<uint32_t> clusters;
  std::string why;
  std::vector<DirSlot> slots;
  // seen stops a directory that is reached twice, or a looping tree, from being counted again; a
  // chain or directory that cannot be read adds nothing.
  if (!seen->insert(dir_start).second || !card.chain(dir_start, &clusters, &why) ||
      !card.read_dir(clusters, &slots))
    return;
  // Filler slots are counted apart only on a used card; on an unused card they end up among the
  // orphans.
  for (const Entry& e : entries_in_use(slots, &f->orphans, f->used_card ? &f->filler_slots : nullptr)) {
    if (e.name == "." || e.name == "..") continue;
    ++f->entries_in_use;
    // The recursion goes into folders only, never below depth 32 and only for start clusters in
    // range.
    if ((e.attr & kAttrDirectory) && !is_label(e) && depth < 32 && card.valid_cluster(e.start))
      count_tree(card, e.start, depth + 1, seen, f);
  }
}

// A name shorter than the slots hold must end in 0x0000: FAT readers stop
// only there (0xFFFF fill alone is read as characters).
bool terminated(const std::vector<const uint8_t*>& slots) {
  // The units of all slots are joined in order, and the first 0x0000 or 0xFFFF decides. For a
  // 20-character name in 39 units, 0x0000 at unit 20 passes and 0xFFFF there fails; a name that
  // fills every unit passes.
  std::vector<uint16_t> units;
  for (const uint8_t* slot : slots) {
    std::array<uint16_t, 13> u = long_name_units(slot);
    units.insert(units.end(), u.begin(), u.end());
  }
  for (uint16_t u : units) {
    if (u == 0x0000) return true;
    if (u == 0xFFFF) return false;
  }
  return true;
}

// Runs sorted by first cluster, touching runs joined.
std::vector<Run> merged(std::vector<Run> runs) {
  // After sorting, a run that starts where the previous one ends is added to it, so {10,3} and
  // {13,2} become {10,5}. The 64-bit sum keeps a wrapped addition from making a false match.
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
  std::vector<Run> out;
  for (const Run& r : runs) {
    if (!out.empty() && uint64_t{out.back().first} + out.back().count == r.first) {
      out.back().count += r.count;
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// Only trailing spaces are removed, so "CARD       " gives "CARD".
std::string trimmed(const uint8_t* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The limits are exclusive: exactly 16 GiB gives 64 sectors and exactly 8 GiB gives 32.
uint32_t expected_sectors_per_cluster(uint64_t partition_bytes) {
  if (partition_bytes > (16ull << 30)) return 128;
  if (partition_bytes > (8ull << 30)) return 64;
  return 32;
}

// Runs all layout checks for one card. check_boot_and_fsinfo sets aligned_possible_, and check_fat
// fills free_below_ and free_boundary_; check_placement, which check_folder reaches, reads all
// three, so run's order must be kept.
class Checker {
 public:
  Checker(const Card& card, LayoutFacts* facts) : card_(card), f_(*facts) {}

  void run() {
    check_boot_and_fsinfo();
    check_fat();
    std::vector<uint32_t> root;
    std::string why;
    // Without a readable root there are no folders to find, so the folder checks and the tree
    // count are skipped.
    if (!card_.chain(card_.root_cluster, &root, &why) || !card_.read_dir(root, &root_slots_)) {
      err("root directory: chain " + why);
      return;
    }
    root_ = entries_in_use(root_slots_);
    // Only the first label entry is compared with the boot sector's label.
    for (const Entry& e : root_) {
      if (!is_label(e)) continue;
      f_.root_has_label = true;
      if (e.name != f_.label)
        err(text("root directory: label entry \"%s\" differs from the boot sector's \"%s\"",
                 e.name.c_str(), f_.label.c_str()));
      break;
    }
    // Recovery blocks begin at sector 32, and each folder's block must directly follow the
    // previous folder's; check_recovery moves this mark on in record order.
    uint32_t next_recovery = 32;
    for (const FolderRecord& rec : card_.folders) check_folder(rec, &next_recovery);
    std::set<uint32_t> seen;
    count_tree(card_, card_.root_cluster, 0, &seen, &f_);
  }

 private:
  void err(const std::string& s) { f_.errors.push_back(s); }
  void note(const std::string& s) { f_.notes.push_back(s); }

  void check_boot_and_fsinfo() {
    const Card& c = card_;
    // Recovery data lies in sectors 32 up to the partition start, so a start below 2048 leaves
    // fewer than 2048 - 32 = 2016 sectors.
    if (c.part_lba < 2048)
      err(text("partition table: partition starts at sector %u, fewer than 2016 recovery sectors",
               c.part_lba));
    if (c.oem != "PLIX1.0N" && c.oem != "PLIX1.0P") {
      err("boot sector: OEM name \"" + c.oem + "\" is not a layout mark");
    } else if ((c.oem[7] == 'N') != (c.mode == 0) || c.mode > 1) {
      err(text("layout record: mode %u does not match the OEM name %s", c.mode, c.oem.c_str()));
    }
    uint32_t spc = c.sectors_per_cluster;
    if (c.root_cluster != 2) err(text("boot sector: root directory at cluster %u", c.root_cluster));
    // In the FAT32 boot sector, bytes 48 and 50 give the FSInfo and backup boot sector numbers;
    // the layout needs 1 and 6.
    if (le16(&c.boot[48]) != 1 || le16(&c.boot[50]) != 6)
      err(text("boot sector: FSInfo sector %u, backup boot sector %u", le16(&c.boot[48]),
               le16(&c.boot[50])));
    uint8_t copy[512];
    if (!c.image().read(c.part_offset + 6 * 512, copy, sizeof copy) ||
        memcmp(copy, c.boot.data(), sizeof copy) != 0)
      err("boot sector: the backup at sector 6 differs");
    if (!c.image().read(c.part_offset + 7 * 512, copy, sizeof copy) ||
        memcmp(copy, c.fsinfo.data(), sizeof copy) != 0)
      err("FSInfo: the backup at sector 7 differs");
    if (c.major != 3) note(text("layout record: version %u.%u", c.major, c.minor));
    // The layout record starts at FSInfo byte 40 and has room for four 52-byte folder records. The
    // walk goes back from the end to the last counted record, so with folder_count 2 it checks
    // record bytes 207 down to 104.
    for (size_t i = 4 * 52; i > c.folder_count * 52; --i) {
      if (c.fsinfo[4 + 36 + i - 1] != 0) {
        err("layout record: a folder record beyond the folder count is not zero");
        break;
      }
    }

    // A raw format writes a new file system by fixed rules; a partition
    // format keeps the geometry and the constants of the one it converts.
    uint64_t bytes = uint64_t{c.part_sectors} * 512;
    // Flag 0x10 marks a raw format, and only that case must match the fixed geometry.
    if (c.flags & 0x10) {
      if (c.fats != 2) err(text("boot sector: %u FATs", c.fats));
      if (c.media != 0xF8) err(text("boot sector: media 0x%02x", c.media));
      if (c.boot[0] != 0xEB || c.boot[1] != 0x58 || c.boot[2] != 0x90 || c.boot[66] != 0x29 ||
          memcmp(&c.boot[82], "FAT32   ", 8) != 0)
        err("boot sector: jump bytes, extended signature or file-system type differ from a raw format's");
      if (c.total_sectors != c.part_sectors)
        err(text("boot sector: %u sectors, the partition has %u", c.total_sectors, c.part_sectors));
      // r makes part_lba + r the next multiple of 16384 sectors; with part_lba 8192, r is 8192.
      uint32_t r = 16384 - c.part_lba % 16384;
      // The size's cluster, halved (down to 4 KiB) while the data area
      // would hold fewer clusters than a FAT32 volume has.
      uint32_t s = expected_sectors_per_cluster(bytes);
      uint64_t n = 0, f = 0;
      for (;;) {
        // n is the FAT length in sectors: each FAT sector holds 128 four-byte entries, so two FATs
        // of n sectors plus 128n clusters of s sectors fill the space behind r, and the added 128s
        // + 1 rounds up. f rounds n up to whole 4 MiB (8192 sectors). For example, with 2,000,000
        // sectors behind r and s 32: n 489, f 8192, 61,988 clusters, below 65525, so s becomes 16;
        // then n 976, f 8192 and 123,976 clusters, which ends the loop.
        n = (uint64_t{c.part_sectors} - r + 128ull * s + 1) / (128ull * s + 2);
        f = (n + 8191) / 8192 * 8192;
        uint64_t data = uint64_t{c.part_sectors} - r - 2 * f;
        if (data / s >= 65525 || s <= 8) break;
        s /= 2;
      }
      if (spc != s || c.reserved != r || c.fat_sectors != f)
        err(text("boot sector: geometry S=%u R=%u F=%u, a raw format gives S=%u R=%u F=%llu", spc,
                 c.reserved, c.fat_sectors, s, r, static_cast<unsigned long long>(f)));
      if (c.part_lba != 8192) err(text("partition table: raw format partition at %u", c.part_lba));
      static const uint8_t kZeros[48] = {};
      // The MBR must hold "PLIX" at byte 440, zeroed second to fourth partition entries, status
      // byte 0 and type 0x0C in the first entry.
      if (memcmp(&c.mbr[440], "PLIX", 4) != 0 || memcmp(&c.mbr[446 + 16], kZeros, 48) != 0 ||
          c.mbr[446] != 0 || c.mbr[446 + 4] != 0x0C)
        err("partition table: not as a raw format writes it (\"PLIX\", one entry of type 0x0C)");
    }
    aligned_possible_ = false;
    // Cluster offsets repeat modulo 4 MiB after 4 MiB / cluster_length steps, for a cluster length
    // that divides 4 MiB (128 steps at 32 KiB), so these steps show whether any cluster can start
    // on a boundary.
    for (uint64_t i = 0; i < kFourMiB / c.cluster_length; ++i) {
      if ((c.data_offset + i * c.cluster_length) % kFourMiB == 0) aligned_possible_ = true;
    }
    if (!aligned_possible_)
      note(text("data area at card offset 0x%llx has no cluster on a 4 MiB boundary",
                static_cast<unsigned long long>(c.data_offset)));
  }

  void check_fat() {
    const Card& c = card_;
    // A partition format keeps entries 0 and 1 of the file system it converts.
    bool raw = c.flags & 0x10;
    // A raw format's entry 0 is 0x0FFFFF00 with the media byte, for example 0x0FFFFFF8 for 0xF8; a
    // partition format is held only to the media byte in the low 8 bits.
    if (raw ? c.fat[0] != (0x0FFFFF00u | c.media) : (c.fat[0] & 0xFF) != c.media)
      err(text("FAT: entry 0 is 0x%08x", c.fat[0]));
    if (raw && c.fat[1] != 0xFFFFFFFFu) err(text("FAT: entry 1 is 0x%08x", c.fat[1]));
    // The second FAT starts fat_sectors behind the first, and as many bytes are compared as
    // first-FAT entries were loaded. If the read fails, no comparison is made.
    std::vector<uint8_t> second(c.fat.size() * 4);
    if (c.fats == 2 &&
        c.image().read(c.part_offset + (uint64_t{c.reserved} + c.fat_sectors) * 512, second.data(),
                       second.size())) {
      for (uint32_t i = 0; i < c.fat.size(); ++i) {
        if (le32(&second[size_t{i} * 4]) != c.fat[i]) {
          err(text("FAT: the two copies differ first at entry %u", i));
          break;
        }
      }
    }
    uint32_t free = 0;
    // free_below_[i] counts the free clusters among 2 .. i - 1, and slot num_clusters holds the
    // total. With clusters 5 and 7 free, free_below_[6] is 1 and free_below_[8] is 2.
    free_below_.assign(c.num_clusters + 1, 0);
    for (uint32_t i = 2; i < c.num_clusters; ++i) {
      free_below_[i] = free;
      free += c.fat[i] == 0;
      free_boundary_ = free_boundary_ || (c.fat[i] == 0 && on_boundary(i));
    }
    free_below_[c.num_clusters] = free;
    f_.free_clusters = free;
    // On a used card the FSInfo count may lag behind the FAT, so it is not compared there.
    if (c.free_count != free && !f_.used_card)
      err(text("FSInfo: free count %u, the FAT has %u free clusters", c.free_count, free));
  }

  bool on_boundary(uint32_t c) const { return card_.cluster_offset(c) % kFourMiB == 0; }

  // The first free cluster the allocator would have linked behind `from`
  // before reaching `to` (upwards, then from the first data cluster on once
  // the chain wraps at the card's end); 0 when every cluster between is
  // taken.
  uint32_t free_cluster_between(uint32_t from, uint32_t to) const {
    auto first_free = [&](uint32_t lo, uint32_t hi) -> uint32_t {  // [lo, hi)
      // Equal prefix counts mean that [lo, hi) holds no free cluster, so the scan is skipped.
      if (lo >= hi || free_below_[hi] == free_below_[lo]) return 0;
      for (uint32_t c = lo; c < hi; ++c)
        if (card_.fat[c] == 0) return c;
      return 0;
    };
    // A forward link searches only the clusters between the two. A backward link is the wrap: the
    // search runs up to the card's end, then from cluster root_cluster + 1 up to to. On a card
    // with 1000 clusters and root_cluster 2, a link from 900 to 5 searches 901..999 and then 3..4.
    if (to > from) return first_free(from + 1, to);
    uint32_t c = first_free(from + 1, card_.num_clusters);
    return c != 0 ? c : first_free(card_.root_cluster + 1, to);
  }

  // A reserved file is secured in one allocation: it starts on the first
  // free 4 MiB boundary (off one only when none is free), and each further
  // cluster is the next free one above, wrapping once to the first data
  // cluster. On a card the folders fill, the last files therefore take
  // what the earlier allocations left between them, in several runs; a
  // chain that passes over a free cluster was not laid out by that rule.
  // A used card may have rotated starts and freed clusters since: only a
  // one-run file's lowest cluster is known to be its start there.
  void check_placement(const std::vector<uint32_t>& chain, const std::vector<Run>& runs,
                       const std::string& fw) {
    if (chain.empty()) return;
    // A start of 0 skips the boundary check: a used card with a file in several runs gives no
    // known start.
    uint32_t start = f_.used_card ? (runs.size() == 1 ? runs[0].first : 0) : chain[0];
    if (start != 0 && aligned_possible_ && free_boundary_ && !on_boundary(start))
      err(text("%s: starts at cluster %u, not on a 4 MiB boundary", fw.c_str(), start));
    if (f_.used_card) return;
    bool wrapped = false;
    // Each link must step to the next cluster or else skip no free cluster. Only one backward
    // step, the wrap, is allowed, and the first fault found ends the check.
    for (size_t i = 1; i < chain.size(); ++i) {
      uint32_t a = chain[i - 1], b = chain[i];
      if (b == a + 1) continue;
      if (b < a && wrapped) {
        err(text("%s: chain wraps past the card's end more than once (%zu runs)", fw.c_str(),
                 to_runs(chain).size()));
        return;
      }
      wrapped = wrapped || b < a;
      if (uint32_t c = free_cluster_between(a, b)) {
        err(text("%s: chain goes from cluster %u to %u past free cluster %u (%zu runs)", fw.c_str(),
                 a, b, c, to_runs(chain).size()));
        return;
      }
    }
  }

  const Entry* find_root_folder(const std::string& name) const {
    for (const Entry& e : root_) {
      // Folder names are matched ignoring case, among root entries with the directory bit that are
      // not labels; the first match wins.
      if ((e.attr & kAttrDirectory) && !is_label(e) && strcasecmp(e.name.c_str(), name.c_str()) == 0)
        return &e;
    }
    return nullptr;
  }

  void check_folder(const FolderRecord& rec, uint32_t* next_recovery) {
    const std::string where = "folder \"" + rec.name + "\"";
    f_.folders.push_back(rec.name);
    if (rec.name.empty()) err("layout record: folder without a name");
    if (rec.percent < 1 || rec.size_mib < 4 || rec.count < 2)
      err(text("%s: percent %u, size %u MiB, %u files", where.c_str(), rec.percent, rec.size_mib,
               rec.count));
    const Entry* e = find_root_folder(rec.name);
    if (!e) {
      err(where + ": not in the root directory");
      return;
    }
    if (e->start != rec.start_cluster)
      err(text("%s: starts at cluster %u, its record says %u", where.c_str(), e->start,
               rec.start_cluster));
    std::vector<uint32_t> dir;
    std::vector<DirSlot> slots;
    std::string why;
    if (!card_.chain(e->start, &dir, &why) || !card_.read_dir(dir, &slots)) {
      err(where + ": directory chain " + why);
      return;
    }
    // Each file takes four slots behind "." and "..", so 10 files need 42 slots.
    size_t needed = size_t{rec.count} * 4 + 2;
    if (slots.size() < needed) {
      err(text("%s: directory has %zu slots, %u files need %zu", where.c_str(), slots.size(),
               rec.count, needed));
      return;
    }
    // "." must point at the folder's own cluster and ".." at cluster 0, the value FAT gives the
    // root.
    if (memcmp(slots[0].bytes.data(), ".          ", 11) != 0 || !(slots[0].bytes[11] & kAttrDirectory) ||
        start_cluster_of(slots[0].bytes.data()) != e->start)
      err(where + ": slot 0 is not \".\"");
    if (memcmp(slots[1].bytes.data(), "..         ", 11) != 0 || !(slots[1].bytes[11] & kAttrDirectory) ||
        start_cluster_of(slots[1].bytes.data()) != 0)
      err(where + ": slot 1 is not \"..\"");

    uint64_t file_bytes = uint64_t{rec.size_mib} << 20;
    // The reserved size rounds up to whole clusters: 4 MiB with 32 KiB clusters gives 128.
    uint64_t file_clusters = (file_bytes + card_.cluster_length - 1) / card_.cluster_length;
    uint32_t in_use = 0;
    std::vector<std::vector<Run>> file_runs(rec.count);
    std::vector<bool> file_unused(rec.count, false);
    for (uint32_t n = 1; n <= rec.count; ++n) {
      // File n lies in slots base .. base + 3, three long-name slots and then its short slot, so
      // file 1 takes slots 2..5.
      size_t base = 2 + 4 * size_t{n - 1};
      const uint8_t* l0 = slots[base].bytes.data();
      const uint8_t* l1 = slots[base + 1].bytes.data();
      const uint8_t* l2 = slots[base + 2].bytes.data();
      const uint8_t* sh = slots[base + 3].bytes.data();
      const std::string fw = where + text(" file %u", n);
      // A used card may hold files renamed in place: fillers first, then
      // the name's slots, highest order first.
      const uint8_t* lfn[3] = {l0, l1, l2};
      uint32_t fillers = 0;
      if (f_.used_card) {
        while (fillers < 2 && is_filler(lfn[fillers])) ++fillers;
      }
      const uint32_t records = 3 - fillers;
      bool group = true;
      for (uint32_t k = 0; k < records; ++k) {
        const uint8_t* l = lfn[fillers + k];
        // With no filler the orders must be 0x43, 0x02, 0x01; with one filler 0x42, 0x01. Every
        // slot must carry the checksum of the first name slot.
        uint8_t order = static_cast<uint8_t>((records - k) | (k == 0 ? 0x40 : 0));
        group = group && l[11] == kAttrLongName && l[0] == order && l[13] == lfn[fillers][13];
      }
      if (!group) {
        err(fw + ": not three long-name slots and a short slot");
        continue;
      }
      uint8_t sum = lfn[fillers][13];
      std::vector<const uint8_t*> name_slots;  // lowest order first
      std::string name;
      // The parts are read from slot 2 back to the first name slot, lowest order first, so they
      // join in reading order.
      for (uint32_t k = 3; k > fillers; --k) {
        name_slots.push_back(lfn[k - 1]);
        name += long_name_part(lfn[k - 1]);
      }
      if (!terminated(name_slots))
        err(fw + ": long name without its 0x0000 terminator; FAT readers take the 0xFFFF fill as characters");
      ReservedFile rf;
      rf.path = "/" + rec.name + "/" + name;
      rf.short_offset = slots[base + 3].offset;
      rf.start_cluster = start_cluster_of(sh);
      rf.size = le32(sh + 28);
      std::vector<uint32_t> chain;
      // A deleted short slot marks an unused reserved file. Its first byte is lost and is
      // recovered from the long name's checksum.
      if (sh[0] == kDeletedMark) {
        file_unused[n - 1] = true;
        if (name != reserved_file_name(rec.name, n) && !f_.used_card)
          err(fw + ": unused file named \"" + name + "\", expected \"" +
              reserved_file_name(rec.name, n) + "\"");
        int first = recover_first_byte(sh, sum);
        // On a used card this placeholder carries the new short name under the old long-name
        // slots, so those slots' offsets are recorded for relinking.
        if (first < 0 && f_.used_card) {
          // Taken over for a new name and never secured: the placeholder
          // carries the new short name under the old long-name slots.
          first = kRelinkFirstByte;
          for (uint32_t k = fillers; k < 3; ++k) rf.relink_offsets.push_back(slots[base + k].offset);
        }
        if (first < 0) err(fw + ": no short name matches the long name's checksum");
        rf.first_byte = static_cast<uint8_t>(first < 0 ? 0 : first);
        if (sh[11] & (kAttrDirectory | kAttrLabel)) err(fw + ": not a plain file");
        if (rf.size != file_bytes)
          err(text("%s: size %u, reserved size %llu", fw.c_str(), rf.size,
                   static_cast<unsigned long long>(file_bytes)));
        if (!card_.chain(rf.start_cluster, &chain, &why)) {
          err(fw + ": chain " + why);
        } else {
          // A used card may have rotated a file's start inside its clusters.
          std::vector<uint32_t> placed = chain;
          // Sorting turns a start rotated inside the file's clusters back into the runs it was
          // laid out as; rf.runs below still counts the runs of the chain as linked.
          if (f_.used_card) std::sort(placed.begin(), placed.end());
          std::vector<Run> runs = to_runs(placed);
          if (chain.size() != file_clusters)
            err(text("%s: chain of %zu clusters, %llu reserved", fw.c_str(), chain.size(),
                     static_cast<unsigned long long>(file_clusters)));
          check_placement(chain, runs, fw);
          file_runs[n - 1] = runs;
          rf.clusters = static_cast<uint32_t>(chain.size());
          rf.runs = static_cast<uint32_t>(to_runs(chain).size());
          f_.unused_clusters += rf.clusters;
        }
      } else {
        // For a file in use only the checksum and chain length are taken; size and placement are
        // not checked.
        ++in_use;
        rf.in_use = true;
        rf.first_byte = sh[0];
        if (short_name_checksum(sh) != sum) err(fw + ": short name does not match its long name");
        if (rf.start_cluster != 0) {
          if (!card_.chain(rf.start_cluster, &chain, &why)) err(fw + ": chain " + why);
          rf.clusters = static_cast<uint32_t>(chain.size());
        }
      }
      f_.files.push_back(rf);
    }
    for (size_t k = needed; k < slots.size(); ++k) {
      // Only the first byte of each further slot is checked for 0x00.
      if (slots[k].bytes[0] != 0) {
        err(text("%s: slot %zu behind the reserved files is not empty", where.c_str(), k));
        break;
      }
    }
    if (rec.used != in_use)
      note(text("%s: record says %u files in use, the directory has %u", where.c_str(), rec.used, in_use));
    // The directory runs follow the chain as linked, unsorted, to match the stored runs in order.
    check_recovery(rec, where, slots, to_runs(dir), file_runs, file_unused, next_recovery);
  }

  void check_recovery(const FolderRecord& rec, const std::string& where,
                      const std::vector<DirSlot>& slots, const std::vector<Run>& dir_runs,
                      const std::vector<std::vector<Run>>& file_runs,
                      const std::vector<bool>& file_unused, uint32_t* next_recovery) {
    const std::string rw = where + ": recovery data";
    uint32_t fields[] = {rec.recovery_start, rec.recovery_sectors, rec.recovery_fat_count,
                         rec.recovery_checksum, rec.recovery_dir_fat_count};
    bool all_zero = true;
    for (uint32_t v : fields) all_zero = all_zero && v == 0;
    // A folder with no recovery data gets a note only; an error needs some fields set with the
    // start or sector count at zero.
    if (all_zero) {
      note(where + ": no recovery data");
      return;
    }
    if (rec.recovery_start == 0 || rec.recovery_sectors == 0) {
      err(rw + ": fields partly zero");
      return;
    }
    // A wrong start is an error but checking goes on; the mark advances only when the block lies
    // inside the recovery area.
    if (rec.recovery_start != *next_recovery)
      err(text("%s at sector %u, expected %u", rw.c_str(), rec.recovery_start, *next_recovery));
    if (rec.recovery_start < 32 || uint64_t{rec.recovery_start} + rec.recovery_sectors > card_.part_lba) {
      err(text("%s: sectors %u+%u outside the recovery area", rw.c_str(), rec.recovery_start,
               rec.recovery_sectors));
      return;
    }
    *next_recovery = rec.recovery_start + rec.recovery_sectors;
    std::vector<uint8_t> block(size_t{rec.recovery_sectors} * 512);
    // Recovery sectors are counted from the start of the card, not of the partition.
    if (!card_.image().read(uint64_t{rec.recovery_start} * 512, block.data(), block.size())) {
      err(rw + ": cannot be read");
      return;
    }
    uint32_t total = le32(&block[0]);
    // A 56-byte header, 224 bytes per file record and 32 bytes per run entry; 2 files with 3 file
    // runs and 1 directory run give 56 + 448 + 128 = 632 bytes, which is 2 sectors.
    uint64_t expected = 56 + 224ull * rec.count + 32ull * (uint64_t{rec.recovery_fat_count} + rec.recovery_dir_fat_count);
    if (total != expected || total > block.size() || total % 4 != 0) {
      err(text("%s: length %u, expected %llu", rw.c_str(), total, static_cast<unsigned long long>(expected)));
      return;
    }
    if ((total + 511) / 512 != rec.recovery_sectors)
      err(text("%s: %u sectors for %u bytes", rw.c_str(), rec.recovery_sectors, total));
    uint32_t stored = le32(&block[48]);
    uint32_t sum = 0;
    // The sum adds little-endian 32-bit words with wraparound, taking the word at byte 48, which
    // holds the stored sum, as zero.
    for (uint32_t i = 0; i < total; i += 4) sum += i == 48 ? 0 : le32(&block[i]);
    if (stored != sum || stored != rec.recovery_checksum)
      err(text("%s: checksum 0x%08x stored, 0x%08x computed, 0x%08x in the record", rw.c_str(), stored,
               sum, rec.recovery_checksum));
    // Header bytes 4..55 copy the 52-byte folder record.
    for (size_t i = 0; i < 52; ++i) {
      if (i >= 24 && i < 28) continue;  // used changes with the files in use
      if (block[4 + i] != rec.raw[i]) {
        err(text("%s: folder copy differs from the record at byte %zu", rw.c_str(), i));
        break;
      }
    }
    // The directory run count sits at byte 52; run entries follow from byte 56, 32 bytes each,
    // with first and count in their first 8 bytes.
    uint32_t dfc = le32(&block[52]);
    if (dfc != dir_runs.size() || 56 + 32ull * dfc > total) {
      err(text("%s: %u directory runs, the directory has %zu", rw.c_str(), dfc, dir_runs.size()));
      return;
    }
    for (uint32_t j = 0; j < dfc; ++j) {
      const uint8_t* r = &block[56 + 32 * size_t{j}];
      if (Run{le32(r), le32(r + 4)} != dir_runs[j]) {
        err(text("%s: directory run %u differs", rw.c_str(), j));
        break;
      }
    }
    size_t p = 56 + 32 * size_t{dfc};
    uint64_t fat_total = 0;
    for (uint32_t n = 1; n <= rec.count; ++n) {
      const std::string fw = text("%s, file %u", rw.c_str(), n);
      if (p + 224 > total) {
        err(fw + ": record past the end");
        return;
      }
      const uint8_t* r = &block[p];
      uint32_t len = le32(r), lfn = le32(r + 4), fc = le32(r + 8), first_index = le32(r + 12);
      // Each file record must name 3 long-name slots and be 224 bytes plus 32 per run, and must
      // fit within total.
      if (lfn != 3 || len != 224 + 32ull * fc || p + len > total) {
        err(text("%s: record length %u with %u runs and %u long names", fw.c_str(), len, fc, lfn));
        return;
      }
      size_t base = 2 + 4 * size_t{n - 1};
      if (first_index != base) err(text("%s: first slot index %u, expected %zu", fw.c_str(), first_index, base));
      for (size_t j = 0; j < 4; ++j) {
        // The four slot offsets lie at bytes 64 + 8j as low and high 32-bit halves.
        uint64_t off = uint64_t{le32(r + 64 + 8 * j)} | uint64_t{le32(r + 68 + 8 * j)} << 32;
        if (off != slots[base + j].offset) {
          err(text("%s: slot offset %zu is 0x%llx, the slot lies at 0x%llx", fw.c_str(), j,
                   static_cast<unsigned long long>(off),
                   static_cast<unsigned long long>(slots[base + j].offset)));
          break;
        }
      }
      // Files in use have changed their slots and may have moved their
      // start; so may files of a used card that were freed again.
      if (file_unused[n - 1]) {
        for (size_t j = 0; j < 4 && !f_.used_card; ++j) {
          if (memcmp(r + 96 + 32 * j, slots[base + j].bytes.data(), kSlotSize) != 0) {
            err(text("%s: slot %zu differs from the directory", fw.c_str(), j));
            break;
          }
        }
        std::vector<Run> runs;
        for (uint32_t k = 0; k < fc; ++k) runs.push_back({le32(r + 224 + 32 * k), le32(r + 228 + 32 * k)});
        // Merging makes runs that the block stores in pieces compare equal to the sorted chain's
        // runs.
        if (f_.used_card) runs = merged(runs);
        if (runs != file_runs[n - 1]) err(fw + ": runs differ from the file's chain");
      }
      // Runs of every file, in use or not, count toward the record's file-run total.
      fat_total += fc;
      p += len;
    }
    if (fat_total != rec.recovery_fat_count)
      err(text("%s: %llu file runs, the record says %u", rw.c_str(),
               static_cast<unsigned long long>(fat_total), rec.recovery_fat_count));
    // Bytes from total to the end of the last sector must be zero.
    for (size_t i = total; i < block.size(); ++i) {
      if (block[i] != 0) {
        err(rw + ": bytes behind its length are not zero");
        break;
      }
    }
  }

  const Card& card_;
  LayoutFacts& f_;
  bool aligned_possible_ = false;
  bool free_boundary_ = false;  // some free cluster starts on a 4 MiB boundary
  // free_below_[c]: free clusters among 2 .. c - 1.
  std::vector<uint32_t> free_below_;
  std::vector<DirSlot> root_slots_;
  std::vector<Entry> root_;
};

}  // namespace

uint32_t LayoutFacts::unused_files() const {
  uint32_t n = 0;
  // Counts the reserved files whose short slot is deleted.
  for (const ReservedFile& f : files) n += !f.in_use;
  return n;
}

std::string reserved_file_name(const std::string& folder, uint32_t n) {
  char buf[64];
  // The folder name, a fixed middle part and n padded to six digits, so n 7 ends in "000007.avi".
  snprintf(buf, sizeof buf, "%s_20170705_%06u.avi", folder.c_str(), n);
  return buf;
}

LayoutFacts check_layout(const ImageFile& image, bool used_card) {
  LayoutFacts facts;
  facts.used_card = used_card;
  Card card(image);
  // If load fails, the facts keep readable false and hold only load's errors.
  if (!card.load(&facts.errors)) return facts;
  facts.readable = true;
  facts.part_offset = card.part_offset;
  facts.part_bytes = uint64_t{card.part_sectors} * 512;
  facts.cluster_length = card.cluster_length;
  facts.data_clusters = card.data_clusters;
  facts.label = trimmed(card.label.data(), card.label.size());
  facts.fsinfo_free = card.free_count;
  Checker(card, &facts).run();
  return facts;
}

}  // namespace plixverify
