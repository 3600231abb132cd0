/*
 * Tests for the card-image verifier. Each test builds an image in its own temporary directory with
 * layout_image, may change a few bytes, then runs plixverify::verify_image through the fixture and
 * checks the problem lines and the LayoutFacts it returns. Table-driven tests rebuild the image
 * for every case at the same path, so one case's edits never carry into the next. The remaining
 * tests give judge_fsck made-up fsck.fat output, check recover_first_byte on its own, and run the
 * PLIXVERIFY program through run_tool to check its exit statuses 0, 1 and 2.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "image_reader.h"
#include "fsck_check.h"
#include "host_tool.h"
#include "layout_image.h"
#include "verify.h"

namespace {

namespace fs = std::filesystem;
using layout_image::BuiltImage;
using layout_image::ImageSetup;

// With the default 16 KiB clusters, each AlwaysMovie file takes 4 MiB / 16 KiB = 256 clusters and
// each Parking file takes 512. Only Parking file 2 is in use, so of the five files, four are
// unused.
ImageSetup two_folders() {
  ImageSetup setup;
  setup.folders = {{"AlwaysMovie", 4, 3, {}}, {"Parking", 8, 2, {2}}};
  return setup;
}

class PlixVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp needs the trailing XXXXXX and rewrites the buffer in place, which is why it gets the
    // string's writable data().
    std::string tmpl = (fs::temp_directory_path() / "plixverify-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The image lives inside the test directory, so TearDown's remove_all takes it away with any
    // work files.
    image_ = dir_ + "/card.img";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A failed ASSERT here returns only from this helper, and the calling test goes on with whatever
  // image is at image_.
  void build(const ImageSetup& setup) { ASSERT_TRUE(layout_image::build(image_, setup, &built_)); }

  // The verifier's log is sent to /dev/null, so test output shows only the expectation messages.
  plixverify::VerifyResult verify(bool used_card = false) {
    FILE* log = fopen("/dev/null", "w");
    plixverify::VerifyResult r = plixverify::verify_image(image_, dir_, false, used_card, log);
    fclose(log);
    return r;
  }

  // Adds a newline after every line, so an empty vector gives "". Tests use the result both as a
  // failure message and as the text they search for expected substrings.
  static std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
  }

  std::string dir_;
  std::string image_;
  BuiltImage built_;
};

TEST_F(PlixVerify, FreshLayoutPasses) {
  build(two_folders());
  plixverify::VerifyResult r = verify();
  EXPECT_FALSE(r.io_error);
  EXPECT_TRUE(r.problems.empty()) << joined(r.problems);
  const plixverify::LayoutFacts& f = r.facts;
  // Files come folder by folder in setup order: indexes 0 to 2 are AlwaysMovie and indexes 3 and 4
  // are Parking. That puts Parking's in-use file 2 at index 4.
  ASSERT_EQ(f.files.size(), 5u);
  EXPECT_EQ(f.unused_files(), 4u);
  EXPECT_EQ(f.files[0].path, "/AlwaysMovie/AlwaysMovie_20170705_000001.avi");
  EXPECT_TRUE(f.files[4].in_use);
  // Unused: three files of 256 clusters and one of 512.
  EXPECT_EQ(f.unused_clusters, 3u * 256 + 512);
  // Two folders and the file in use.
  EXPECT_EQ(f.entries_in_use, 3u);
  // The default card_sectors holds 65536 × 32 sectors of data area, which is 65536 clusters of 32
  // sectors (16 KiB).
  EXPECT_EQ(f.data_clusters, 65536u);
  // Every work file is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Each case swaps only the card size, partition start and format kind. The expected cluster length
// must then come from the geometry the builder picked.
TEST_F(PlixVerify, OtherGeometriesPass) {
  struct Case {
    const char* what;
    uint64_t card_sectors;
    uint32_t lba;
    bool raw;
    uint32_t cluster_length;
  } cases[] = {
      {"64 KiB clusters", 8192 + (17ull << 21), 8192, true, 65536},
      {"32 KiB clusters", 8192 + (12ull << 21), 8192, true, 32768},
      {"partition format at sector 2048", 2048 + 14336 + 2 * 8192 + 65536ull * 32, 2048, false, 16384},
  };
  // Three folders with 3 + 2 + 2 files and only Normal file 1 in use, so every geometry must
  // report 6 unused files.
  for (const auto& c : cases) {
    ImageSetup setup;
    setup.card_sectors = c.card_sectors;
    setup.lba = c.lba;
    setup.raw_format = c.raw;
    setup.folders = {{"Normal", 4, 3, {1}}, {"Event", 12, 2, {}}, {"Parking", 4, 2, {}}};
    build(setup);
    plixverify::VerifyResult r = verify();
    EXPECT_TRUE(r.problems.empty()) << c.what << "\n" << joined(r.problems);
    EXPECT_EQ(r.facts.cluster_length, c.cluster_length) << c.what;
    EXPECT_EQ(r.facts.unused_files(), 6u) << c.what;
  }
}

// The cases cover an empty label (11 blanks and no root entry), the same label with and without a
// root entry, and labels holding lower case, a blank and punctuation.
TEST_F(PlixVerify, LabelForms) {
  struct Case {
    const char* label;
    bool root_entry;
  } cases[] = {{"", false}, {"CARD", true}, {"CARD", false}, {"my card", true}, {"x.y+z", true}};
  for (const auto& c : cases) {
    ImageSetup setup = two_folders();
    setup.label = c.label;
    setup.root_label_entry = c.root_entry;
    build(setup);
    plixverify::VerifyResult r = verify();
    EXPECT_TRUE(r.problems.empty()) << c.label << c.root_entry << "\n" << joined(r.problems);
  }
}

// Only the Parking note is searched for. The note has to appear in facts.notes and not among the
// problems.
TEST_F(PlixVerify, CardWithoutRecoveryDataPassesWithANote) {
  ImageSetup setup = two_folders();
  setup.recovery = false;
  build(setup);
  plixverify::VerifyResult r = verify();
  EXPECT_TRUE(r.problems.empty()) << joined(r.problems);
  EXPECT_NE(joined(r.facts.notes).find("folder \"Parking\": no recovery data"), std::string::npos);
}

// Each fault is caught, by the verifier's own reading or by a FAT tool.
TEST_F(PlixVerify, FaultsAreFound) {
  using Edit = std::function<void(const std::string&, const BuiltImage&)>;
  using namespace layout_image;
  // Every case's edit runs on a freshly built two_folders image. Each listed substring must appear
  // somewhere in the joined problems, from the verifier itself or from the fsck.fat part.
  struct Case {
    const char* what;
    Edit edit;
    std::vector<const char*> expected;
  } cases[] = {
      {"byte of a file record",
       [](const std::string& p, const BuiltImage& b) {
         // The record length sits at recovery sector byte 88 (see the hostile case), so byte 188
         // falls inside a file record. One changed byte there must break the checksum.
         write_bytes(p, b.folders[0].recovery_sector * 512ull + 88 + 100, "X");
       },
       {"layout: folder \"AlwaysMovie\": recovery data: checksum"}},
      {"stored length",
       [](const std::string& p, const BuiltImage& b) {
         // The first u32 of the recovery data is its stored length. Making it 4 larger than what
         // was written must be reported.
         write_u32(p, b.folders[1].recovery_sector * 512ull, b.folders[1].recovery_length + 4);
       },
       {"recovery data: length"}},
      {"recovery data not packed",
       [](const std::string& p, const BuiltImage& b) {
         // Field 32 of Parking's folder record is rewritten in the FSInfo and in the copy six
         // sectors later. The two copies still agree, so only the shifted sector can be reported.
         for (uint64_t at : {b.folder_field(1, 32), b.folder_field(1, 32) + 6 * 512})
           write_u32(p, at, b.folders[1].recovery_sector + 1);
       },
       {"recovery data at sector"}},
      {"free count",
       [](const std::string& p, const BuiltImage& b) {
         // Byte 488 of FSInfo is the free cluster count. 65536 − 63741 = 1795 clusters are taken,
         // 1792 of them by the five files (3 × 256 + 2 × 512). Both copies drop to 63740, so only
         // the mismatch with the FAT remains.
         for (uint64_t at : {b.fsinfo_offset + 488, b.fsinfo_offset + 488 + 6 * 512})
           write_u32(p, at, read_u32(p, at) - 1);
       },
       {"layout: FSInfo: free count 63740, the FAT has 63741 free clusters"}},
      {"short chain of an unused file",
       [](const std::string& p, const BuiltImage& b) {
         // An end mark at the 101st cluster cuts file 2's chain to 101 of its 256 clusters.
         // fsck.fat then reclaims the 155 clusters left unlinked.
         set_fat(p, b, b.folders[0].first_clusters[1] + 100, 0x0FFFFFF8);
       },
       {"file 2: chain of 101 clusters, 256 reserved", "fsck.fat: reclaimed"}},
      {"file moved off the 4 MiB grid",
       [](const std::string& p, const BuiltImage& b) {
         // Chain of file 1 of Parking starts one cluster later.
         uint32_t c = b.folders[1].first_clusters[0];
         // Parking file 1 occupies c … c+511. Freeing c, linking c+511 to c+512 and ending at
         // c+512 gives the same 512-cluster length starting at c+1.
         set_fat(p, b, c, 0);
         set_fat(p, b, c + 512, 0x0FFFFFF8);
         set_fat(p, b, c + 511, c + 512);
         uint64_t s = b.folders[1].short_offsets[0];
         // Offset 26 of the short slot is the low 16 bits of the start cluster, written
         // little-endian as c+1 so the slot matches the moved chain.
         write_bytes(p, s + 26, std::string(1, static_cast<char>((c + 1) & 0xFF)) +
                                    std::string(1, static_cast<char>((c + 1) >> 8)));
       },
       {"not on a 4 MiB boundary"}},
      {"unused file's chain passes over a free cluster",
       [](const std::string& p, const BuiltImage& b) {
         // The last cluster of file 1 of AlwaysMovie moves to the card's
         // last cluster; its own place stays free.
         uint32_t c = b.folders[0].first_clusters[0];
         // Clusters are numbered from 2, so the 65536 data clusters are 2 … 65537 and the last one
         // is data_clusters + 1.
         uint32_t last = b.data_clusters + 1;
         set_fat(p, b, c + 254, last);
         set_fat(p, b, last, 0x0FFFFFF8);
         set_fat(p, b, c + 255, 0);
       },
       {"folder \"AlwaysMovie\" file 1: chain goes from cluster ", " past free cluster "}},
      {"unused file renamed",
       [](const std::string& p, const BuiltImage& b) {
         // 'A' of the first long-name part becomes 'B' (checksum kept).
         write_bytes(p, b.folders[0].short_offsets[0] - 32 + 1, "B");
       },
       {"unused file named \"BlwaysMovie_20170705_000001.avi\""}},
      {"OEM name",
       [](const std::string& p, const BuiltImage& b) { write_bytes(p, b.part_offset + 3, "MSWIN4.1"); },
       {"OEM name \"MSWIN4.1\"", "boot sector: the backup at sector 6 differs"}},
      {"folder deleted from the root",
       [](const std::string& p, const BuiltImage& b) { write_bytes(p, b.folders[1].root_short_offset, "\xE5"); },
       {"folder \"Parking\": not in the root directory", "fsck.fat: reclaimed"}},
      {"file in use longer than its chain",
       [](const std::string& p, const BuiltImage& b) {
         // Offset 28 of the short slot is the file size. 64 MiB is far more than the 512 clusters
         // (8 MiB) chained to Parking file 2, and the expected finding comes only from fsck.fat.
         write_u32(p, b.folders[1].short_offsets[1] + 28, 64u << 20);
       },
       {"fsck.fat: unexpected: "}},
      {"long name without terminator",
       [](const std::string& p, const BuiltImage& b) {
         // "Parking_20170705_000001.avi" is 27 units: its terminator is the
         // second unit of the highest slot.
         write_bytes(p, b.folders[1].short_offsets[0] - 96 + 3, "\xFF\xFF");
       },
       {"folder \"Parking\" file 1: long name without its 0x0000 terminator"}},
      {"second partition entry on a raw-formatted card",
       [](const std::string& p, const BuiltImage&) { write_bytes(p, 446 + 16 + 4, "\x83"); },
       {"partition table: not as a raw format writes it"}},
      {"FATs differ",
       [](const std::string& p, const BuiltImage& b) { write_u32(p, b.fat_offset + b.fat_bytes + 4 * 40000, 7); },
       {"FAT: the two copies differ first at entry 40000"}},
  };
  // Each case gets a fresh image before its edit, and all of its expected substrings must be
  // found.
  for (const auto& c : cases) {
    build(two_folders());
    c.edit(image_, built_);
    plixverify::VerifyResult r = verify();
    std::string all = joined(r.problems);
    for (const char* e : c.expected) EXPECT_NE(all.find(e), std::string::npos) << c.what << ": " << e << "\n" << all;
  }
}

// Values that would make a careless reader loop, overrun or allocate
// without bound end in findings.
TEST_F(PlixVerify, HostileValuesEndInFindings) {
  using Edit = std::function<void(const std::string&, const BuiltImage&)>;
  using namespace layout_image;
  // One expected substring per case is enough here. The point is that the verifier ends with a
  // finding rather than hanging, overrunning or exhausting memory.
  struct Case {
    const char* what;
    Edit edit;
    const char* expected;
  } cases[] = {
      {"empty image", [](const std::string& p, const BuiltImage&) { fs::resize_file(p, 0); },
       "partition table: cannot be read"},
      {"image cut inside the partition",
       [](const std::string& p, const BuiltImage& b) { fs::resize_file(p, b.data_offset); },
       "ends past the image"},
      {"folder count", [](const std::string& p, const BuiltImage& b) { write_u32(p, b.fsinfo_offset + 4 + 8, 1000); },
       "layout record: 1000 reserved folders"},
      {"file count", [](const std::string& p, const BuiltImage& b) { write_u32(p, b.folder_field(0, 20), 0x7FFFFFFF); },
       "2147483647 files need"},
      {"recovery length",
       [](const std::string& p, const BuiltImage& b) { write_u32(p, b.folder_field(0, 36), 0xFFFFFFFF); },
       "outside the recovery area"},
      {"recovery record length",
       [](const std::string& p, const BuiltImage& b) {
         // The record length at recovery sector byte 88 becomes 4294967280, just under 2^32, so
         // any sum of it with an offset overflows 32 bits.
         write_u32(p, b.folders[0].recovery_sector * 512ull + 88, 0xFFFFFFF0);
       },
       "record length 4294967280"},
      {"chain looping back",
       [](const std::string& p, const BuiltImage& b) {
         uint32_t c = b.folders[0].first_clusters[0];
         // File 1's last cluster c+255 now points back to its first cluster c, which leaves a
         // cycle with no end mark.
         set_fat(p, b, c + 255, c);
       },
       "chain loops"},
      {"root chain leaving the data area",
       [](const std::string& p, const BuiltImage& b) { set_fat(p, b, 2, 0x0FFFFFF0); },
       "root directory: chain links cluster 2 to 268435440 outside the data area"},
      {"FAT larger than the partition",
       [](const std::string& p, const BuiltImage& b) { write_u32(p, b.part_offset + 36, 0x7FFFFFFF); },
       "boot sector: no data area"},
      {"zero sectors per cluster", [](const std::string& p, const BuiltImage& b) { write_bytes(p, b.part_offset + 13, std::string(1, '\0')); },
       "boot sector: zero geometry field"},
  };
  // Same per-case rebuild as the fault test, with one substring per case.
  for (const auto& c : cases) {
    build(two_folders());
    c.edit(image_, built_);
    plixverify::VerifyResult r = verify();
    std::string all = joined(r.problems);
    EXPECT_NE(all.find(c.expected), std::string::npos) << c.what << "\n" << all;
  }
}

// A card after recording: a reserved file renamed and freed again, one
// freed with its start rotated inside its clusters, a deleted plain file
// in the root and a free count that is only an estimate.
TEST_F(PlixVerify, UsedCardPassesOnlyAsUsed) {
  using namespace layout_image;
  // Every change below is one a recorder could leave behind. Used mode must accept all of them,
  // and fresh mode must report each of them.
  build(two_folders());
  // The slot just before the short slot holds the first part of the long name, and its byte 1 is
  // the first character. That renames AlwaysMovie file 2 while its checksum stays valid.
  write_bytes(image_, built_.folders[0].short_offsets[1] - 32 + 1, "B");
  // Linking c+511 back to c and ending the chain at c+255 rotates Parking file 1's 512 clusters
  // into c+256 … c+511, c … c+255.
  uint32_t c = built_.folders[1].first_clusters[0];
  set_fat(image_, built_, c + 511, c);
  set_fat(image_, built_, c + 255, 0x0FFFFFF8);
  // Zeroes bytes 20 to 23 of the short slot, the high word of the start cluster among them, before
  // the low word gets c+256.
  write_u32(image_, built_.folders[1].short_offsets[0] + 26 - 6, 0);
  write_bytes(image_, built_.folders[1].short_offsets[0] + 26,
              std::string(1, static_cast<char>((c + 256) & 0xFF)) + std::string(1, static_cast<char>((c + 256) >> 8)));
  // Root starts at cluster 2, the first data cluster. This puts a deleted plain file's slots from
  // the fifth 32-byte slot of the root.
  write_bytes(image_, built_.data_offset + 4 * 32, file_slots("notes of the day.txt", "NOTESO~1TXT", true));
  // Lowers the free count by 5 in the FSInfo and its copy, so the count no longer matches the FAT.
  for (uint64_t at : {built_.fsinfo_offset + 488, built_.fsinfo_offset + 488 + 6 * 512})
    write_u32(image_, at, read_u32(image_, at) - 5);

  plixverify::VerifyResult used = verify(true);
  EXPECT_TRUE(used.problems.empty()) << joined(used.problems);
  EXPECT_EQ(used.facts.orphans.size(), 5u);

  // The same image checked as fresh must list each deviation: the rename, the slot change, the
  // rotated chain and the free count.
  std::string fresh = joined(verify(false).problems);
  for (const char* e : {"file 2: unused file named \"BlwaysMovie_20170705_000002.avi\"",
                        "file 2: slot 2 differs from the directory", "file 1: chain goes from cluster",
                        "FSInfo: free count"})
    EXPECT_NE(fresh.find(e), std::string::npos) << e << "\n" << fresh;
}

// A clip written into a reserved folder renames a pre-allocated file in
// place: a name that needs fewer than its three long-name slots leaves
// filler slots ahead of the name's. A used card with such a file passes
// and counts it in use; a fresh card does not.
TEST_F(PlixVerify, UsedCardWithAReusedFilePasses) {
  using namespace layout_image;
  // Two long names, one needing one long-name slot and one needing two, so the builder inserts two
  // or one filler slots ahead of the name.
  struct Case {
    const char* name;
    const char* short11;
  };
  const Case cases[] = {
      {"clip_0001.mp4", "CLIP_0~1MP4"},              // one long-name slot, no terminator
      {"20261214_074800_front.mp4", "202612~1MP4"},  // two long-name slots
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(two_folders());
    const BuiltFolder& f = built_.folders[0];
    // Three slots back from the short slot is the first of file 1's four slots. All four are
    // replaced by the renamed, in-use form with a 4 MiB size.
    write_bytes(image_, f.short_offsets[0] - 96,
                reused_file_slots(c.name, c.short11, f.first_clusters[0], 4u << 20, true));
    // Field 24 of AlwaysMovie's folder record is set to 1 in the FSInfo and in the copy six
    // sectors later, so the two copies stay equal.
    write_u32(image_, built_.folder_field(0, 24), 1);
    write_u32(image_, built_.folder_field(0, 24) + 6 * 512, 1);

    plixverify::VerifyResult used = verify(true);
    EXPECT_TRUE(used.problems.empty()) << joined(used.problems);
    ASSERT_EQ(used.facts.files.size(), 5u);
    EXPECT_EQ(used.facts.files[0].path, std::string("/AlwaysMovie/") + c.name);
    EXPECT_TRUE(used.facts.files[0].in_use);
    // Parking file 2 was already in use, so taking AlwaysMovie file 1 into use leaves 3 of the 5
    // files unused.
    EXPECT_EQ(used.facts.unused_files(), 3u);

    std::string fresh = joined(verify(false).problems);
    // Fresh mode demands exactly three long-name slots and a short slot for each reserved file,
    // which the filler layout breaks.
    EXPECT_NE(fresh.find("file 1: not three long-name slots and a short slot"), std::string::npos) << fresh;
  }
}

// Until a reused file is secured its short slot is a deleted, hidden
// placeholder under the new short name, behind the long-name slots it had;
// a client that goes away before securing leaves it so. The old long-name
// checksum then fits the new short name only with some first byte, which
// may be one no short name can start with ('/' here): the normalised copy
// then gives the long-name slots the checksum of a valid short name.
TEST_F(PlixVerify, UsedCardWithAPlaceholderPasses) {
  using namespace layout_image;
  // Both runs leave the old long-name slots in place. The second also rewrites their checksum so
  // that only the first byte '/' would match the new short name.
  for (bool lost_first_byte : {false, true}) {
    SCOPED_TRACE(lost_first_byte ? "first byte lost" : "first byte recovered");
    build(two_folders());
    const BuiltFolder& f = built_.folders[0];
    std::string placeholder =
        reused_file_slots("clip_0001.mp4", "CLIP_0~1MP4", f.first_clusters[0], 4u << 20, false);
    // Byte 11 of the short slot is its attribute, and 0x22 sets hidden (0x02) and archive (0x20)
    // on the deleted placeholder.
    placeholder[96 + 11] = 0x22;
    // Only the short slot, the last 32 bytes, is written. The three long-name slots ahead of it
    // keep the reserved file's old name.
    write_bytes(image_, f.short_offsets[0], placeholder.substr(96));
    if (lost_first_byte) {
      uint8_t name[11];
      memcpy(name, "/LIP_0~1MP4", 11);
      const std::string sum(1, static_cast<char>(plixverify::short_name_checksum(name)));
      // Offset 13 of each long-name slot holds the checksum, so all three slots of file 1 get the
      // checksum of "/LIP_0~1MP4".
      for (uint64_t back : {96, 64, 32}) write_bytes(image_, f.short_offsets[0] - back + 13, sum);
    }

    plixverify::VerifyResult used = verify(true);
    EXPECT_TRUE(used.problems.empty()) << joined(used.problems);
    ASSERT_EQ(used.facts.files.size(), 5u);
    // A placeholder still counts as unused, so the unused count stays at the fresh layout's 4.
    EXPECT_FALSE(used.facts.files[0].in_use);
    EXPECT_EQ(used.facts.unused_files(), 4u);
    if (lost_first_byte) {
      std::string fresh = joined(verify(false).problems);
      EXPECT_NE(fresh.find("no short name matches the long name's checksum"), std::string::npos) << fresh;
    }
  }
}

// A partition format converts the file system it finds: mkfs.fat's
// geometry (4 KiB clusters, 32 reserved sectors) and FAT entries stay.
TEST_F(PlixVerify, PartitionFormatOfAnExistingFileSystemPasses) {
  ImageSetup setup;
  setup.lba = 2048;
  // 300 << 11 sectors is 300 MiB of partition after the first 2048 sectors. mkfs.fat takes that
  // size in KiB, half the sector count.
  setup.card_sectors = 2048 + (300ull << 11);
  setup.raw_format = false;
  setup.existing_fs = true;
  setup.folders = {{"Normal", 4, 3, {1}}, {"Event", 8, 2, {}}};
  std::string out;
  // -s 8 gives 8 sectors (4096 bytes) per cluster, and -C creates the image file that build then
  // converts in place.
  ASSERT_EQ(plixverify::run_tool({"mkfs.fat", "-F", "32", "-s", "8", "-C", "--offset=2048", image_,
                                  std::to_string((setup.card_sectors - 2048) / 2)},
                                 &out),
            0)
      << out;
  // Grows the file to the full card length, card_sectors × 512 bytes, before build reads the
  // existing file system at sector 2048.
  fs::resize_file(image_, setup.card_sectors * 512);
  build(setup);
  plixverify::VerifyResult r = verify();
  EXPECT_TRUE(r.problems.empty()) << joined(r.problems);
  EXPECT_EQ(r.facts.cluster_length, 4096u);
  EXPECT_EQ(r.facts.unused_files(), 4u);
}

// A FAT32 card made by mkfs.fat is no layout card; with the layout mark
// stamped on, it still has no layout record.
TEST_F(PlixVerify, PlainFat32CardIsRefused) {
  ImageSetup setup = two_folders();
  build(setup);
  std::string out;
  // mkfs.fat writes a plain FAT32 file system over the built layout at the same sector 8192 with
  // 16 KiB clusters.
  ASSERT_EQ(plixverify::run_tool({"mkfs.fat", "-F", "32", "-s", "32", "--offset=8192", image_,
                                  std::to_string((setup.card_sectors - 8192) / 2)},
                                 &out),
            0)
      << out;
  std::string all = joined(verify().problems);
  EXPECT_NE(all.find("FSInfo: no layout record"), std::string::npos) << all;
  // Offset 3 of the boot sector is the OEM name. Stamping the layout mark there still must not
  // make the card pass without a layout record.
  layout_image::write_bytes(image_, built_.part_offset + 3, "PLIX1.0N");
  all = joined(verify().problems);
  EXPECT_NE(all.find("FSInfo: no layout record"), std::string::npos) << all;
}

// Each name's checksum is taken before its first byte is overwritten with the deleted mark 0xE5.
// recover_first_byte must then return the original first character.
TEST_F(PlixVerify, FirstByteOfADeletedShortNameIsRecovered) {
  for (const char* name : {"ALWAYS~1AVI", "PARK~123AVI", "A~999999AVI", "X       TXT"}) {
    uint8_t n[11];
    memcpy(n, name, 11);
    uint8_t sum = plixverify::short_name_checksum(n);
    n[0] = 0xE5;
    EXPECT_EQ(plixverify::recover_first_byte(n, sum), name[0]) << name;
  }
  // A checksum that only a deleted mark, a separator or a lower-case
  // letter would give cannot be recovered.
  for (const char* name : {"\xE5LWAYS~1AVI", "/LWAYS~1AVI", "aLWAYS~1AVI", " LWAYS~1AVI"}) {
    uint8_t n[11];
    memcpy(n, name, 11);
    // These checksums are computed from names whose first byte is 0xE5, '/', lower case or a
    // blank. None of those can start a valid short name, so -1 is expected.
    EXPECT_EQ(plixverify::recover_first_byte(n, plixverify::short_name_checksum(n)), -1) << name;
  }
}

// These numbers make the expected fsck.fat lines consistent. 1000 free + 512 unused = 1512 really
// free, and 65536 − 1512 = 64024 used, with 512 × 16384 = 8388608 bytes reclaimed.
TEST_F(PlixVerify, FsckReportIsJudgedByTheLayoutsNumbers) {
  plixverify::LayoutFacts f;
  f.cluster_length = 16384;
  f.data_clusters = 65536;
  f.free_clusters = 1000;
  f.entries_in_use = 2;
  f.unused_clusters = 512;
  f.fsinfo_free = 1000;
  f.files = {{"/M/M_20170705_000001.avi", false, 0, 'M', 258, 256, 4u << 20, {}, 1},
             {"/M/M_20170705_000002.avi", false, 0, 'M', 514, 256, 4u << 20, {}, 1}};
  f.orphans = {"M_20170705_000001.avi", "M_20170705_000002.avi"};
  const std::string orphans =
      "Orphaned long file name part \"M_20170705_000001.avi\"\n  Auto-deleting.\n"
      "Orphaned long file name part \"M_20170705_000002.avi\"\n  Auto-deleting.\n";
  // fsck.fat's complaint about the empty boot-sector label is accepted on both the card and the
  // normalised copy.
  const std::string label = "Label '' stored in boot sector is not valid.\n  Auto-removing label from boot sector.\n";
  const std::string reclaim = "Reclaimed 512 unused clusters (8388608 bytes).\n";
  const std::string summary_wrong = "Free cluster summary wrong (1000 vs. really 1512)\n  Auto-correcting.\n";
  // On the card fsck.fat counts only the 2 entries in use.
  const std::string summary = "p.img: 2 files, 64024/65536 clusters\n";
  struct Case {
    const char* what;
    std::string output;
    int rc;
    bool normalised;
    const char* problem;  // nullptr: no problem
  } cases[] = {
      {"inherent findings", "fsck.fat 4.2\n" + orphans + label + reclaim + summary_wrong +
                                "\nLeaving filesystem unchanged.\n" + summary, 1, false, nullptr},
      {"normalised, label only", label + "p.img: 4 files, 64536/65536 clusters\n", 1, true, nullptr},
      {"normalised, clean", "p.img: 4 files, 64536/65536 clusters\n", 0, true, nullptr},
      {"reclaimed count off", orphans + "Reclaimed 511 unused clusters (8372224 bytes).\n" + summary_wrong + summary,
       1, false, "reclaimed 511 clusters"},
      {"free summary off", orphans + reclaim + "Free cluster summary wrong (1000 vs. really 1513)\n" + summary, 1,
       false, "free cluster summary 1000 vs. 1513"},
      {"orphan not reported", "Orphaned long file name part \"M_20170705_000001.avi\"\n" + reclaim + summary_wrong + summary,
       1, false, "did not report the deleted entry \"M_20170705_000002.avi\""},
      {"foreign orphan", orphans + "Orphaned long file name part \"other.txt\"\n" + reclaim + summary_wrong + summary,
       1, false, "orphaned long name \"other.txt\" is not a deleted entry"},
      {"other finding", orphans + reclaim + summary_wrong + "/M/x.avi\n  Contains a free cluster (7). Assuming EOF.\n" +
                            summary, 1, false, "unexpected: /M/x.avi"},
      {"orphans on the normalised copy", orphans + "p.img: 4 files, 64536/65536 clusters\n", 1, true,
       "on the normalised copy is not a deleted entry"},
      {"summary files off", "p.img: 3 files, 64536/65536 clusters\n", 0, true, "summary 3 files"},
      {"no summary", label, 1, true, "no summary line"},
      {"exit status", "p.img: 4 files, 64536/65536 clusters\n", 4, true, "exit status 4"},
      {"label of another text", "Label in boot sector is 'OTHER', but there is no volume label in root directory.\n"
                                "p.img: 4 files, 64536/65536 clusters\n", 1, true, "label line for 'OTHER'"},
  };
  // Cases with no problem text must give no lines at all, and the others must contain their
  // substring.
  for (const auto& c : cases) {
    std::string all = joined(plixverify::judge_fsck(c.output, c.rc, f, c.normalised));
    if (c.problem == nullptr)
      EXPECT_EQ(all, "") << c.what;
    else
      EXPECT_NE(all.find(c.problem), std::string::npos) << c.what << "\n" << all;
  }

  // Filler slots of files renamed in place stay orphans, on both copies.
  f.filler_slots = 2;
  std::string filler = "Orphaned long file name part \"";
  // The quoted part is one 4-character unit repeated 13 times.
  for (int i = 0; i < 13; ++i) filler += ":F--";
  filler += "\"\n  Auto-deleting.\n";
  const std::string normalised_summary = "p.img: 4 files, 64536/65536 clusters\n";
  const Case filler_cases[] = {
      {"two fillers", orphans + filler + filler + reclaim + summary_wrong + summary, 1, false, nullptr},
      {"two fillers, normalised", filler + filler + normalised_summary, 1, true, nullptr},
      {"a filler too many", filler + filler + filler + normalised_summary, 1, true,
       "is not a deleted entry"},
      {"a filler missing", filler + normalised_summary, 1, true, "did not report 1 of the 2 filler"},
  };
  for (const auto& c : filler_cases) {
    std::string all = joined(plixverify::judge_fsck(c.output, c.rc, f, c.normalised));
    if (c.problem == nullptr)
      EXPECT_EQ(all, "") << c.what;
    else
      EXPECT_NE(all.find(c.problem), std::string::npos) << c.what << "\n" << all;
  }
}

// The program run checks exit statuses: 0 and "passed" for a good image, 1 and "FAILED" when a
// check fails, and 2 for a missing image or no arguments.
TEST_F(PlixVerify, ProgramVerifiesAndWritesTheNormalisedCopy) {
  build(two_folders());
  std::string out;
  EXPECT_EQ(plixverify::run_tool({PLIXVERIFY, image_}, &out), 0) << out;
  EXPECT_NE(out.find("passed"), std::string::npos) << out;

  const std::string copy = dir_ + "/normalised.img";
  // -n also writes a normalised copy of the image to the given path.
  ASSERT_EQ(plixverify::run_tool({PLIXVERIFY, "-n", image_, copy}, &out), 0) << out;
  // On the copy fsck.fat still exits 1 for the empty-label line, but reports no orphaned long
  // names.
  EXPECT_EQ(plixverify::run_tool({"fsck.fat", "-n", copy}, &out), 1);
  EXPECT_NE(out.find("Label '' stored in boot sector is not valid."), std::string::npos) << out;
  EXPECT_EQ(out.find("Orphaned"), std::string::npos) << out;
  // Offsets in the copy are offsets in the card less part_offset, so the copy starts at the
  // partition. The first byte of AlwaysMovie file 3's short slot must be back to 'A'.
  EXPECT_EQ(layout_image::read_byte(copy, built_.folders[0].short_offsets[2] - built_.part_offset), 'A');
  // mtools must read the copy as a bare FAT image and list the three reserved AlwaysMovie files
  // under their long names.
  EXPECT_EQ(plixverify::run_tool({"mdir", "-i", copy, "-b", "::/AlwaysMovie"}, &out), 0);
  EXPECT_EQ(out,
            "::/AlwaysMovie/AlwaysMovie_20170705_000001.avi\n"
            "::/AlwaysMovie/AlwaysMovie_20170705_000002.avi\n"
            "::/AlwaysMovie/AlwaysMovie_20170705_000003.avi\n");

  build(two_folders());
  // A changed byte inside AlwaysMovie's recovery data breaks its checksum, which makes the program
  // fail.
  layout_image::write_bytes(image_, built_.folders[0].recovery_sector * 512ull + 200, "X");
  EXPECT_EQ(plixverify::run_tool({PLIXVERIFY, image_}, &out), 1);
  EXPECT_NE(out.find("FAILED"), std::string::npos) << out;
  EXPECT_EQ(plixverify::run_tool({PLIXVERIFY, dir_ + "/missing.img"}, &out), 2);
  EXPECT_EQ(plixverify::run_tool({PLIXVERIFY}, &out), 2);
}

}  // namespace
