/*
 * Tests the volume probe by writing crafted boot sectors, partition tables and formatted images
 * into a fake device tree, then calling the probe entry points with a recording callback. Each
 * entry point reports what it finds through that callback. The tests therefore check both the
 * return value and the exact sequence of kind, device and type that the Recorder collected. The
 * fixture holds one partition node and one whole-disk node, and every row rewrites its node before
 * probing. Boot-sector images come from a field struct whose defaults the with helper edits per
 * row.
 */
#include "volume_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card_images.h"
#include "device_tree.h"

namespace {

using cardimages::BootFields;
using cardimages::boot_sector;

// One callback call as record saw it; the type is kept as text so that a null pointer can still be
// compared.
struct Call {
  int kind;
  std::string device;
  std::string type;  // "(null)" for a null type
};

// Script for the callback: the two answers it gives and every call it received, in order.
struct Recorder {
  int on_detected = 0;  // answer to VolumeDetected
  int on_mount = 0;
  std::vector<Call> calls;
};

// Callback handed to the probe, with ctx pointing at a Recorder. It logs the call, then answers
// on_detected for VolumeDetected, on_mount for VolumeMountRequest and 99 for any other kind. A
// removal that still returns 0 therefore shows that its answer was ignored.
int record(void* ctx, int kind, const char* device, const char* type) {
  auto* r = static_cast<Recorder*>(ctx);
  r->calls.push_back({kind, device, type != nullptr ? type : "(null)"});
  return kind == VolumeDetected ? r->on_detected : kind == VolumeMountRequest ? r->on_mount : 99;
}

class VolumeProbe : public ::testing::Test {
 protected:
  testsupport::DeviceTree tree;
  const char* part = "/dev/mmcblk0p1";
  const char* disk = "/dev/mmcblk0";
};

// Builds default boot fields and applies one edit; a captureless lambda converts to this function
// pointer, which keeps each case on one line.
BootFields with(void (*edit)(BootFields&)) {
  BootFields f;
  edit(f);
  return f;
}

TEST_F(VolumeProbe, DecidesTheVolumeTypeFromTheBootSectorMarks) {
  struct Case {
    const char* what;
    BootFields fields;
    const char* type;
  } cases[] = {
      {"layout mark, driving", with([](BootFields& f) { f.oem = "PLIX1.0N"; }), "plix"},
      {"layout mark, parking", with([](BootFields& f) { f.oem = "PLIX1.0P"; }), "plix"},
      {"another formatter", BootFields{}, "fat32"},
      {"mark in lower case", with([](BootFields& f) { f.oem = "plix1.0N"; }), "fat32"},
      {"mark, not FAT32", with([](BootFields& f) { f.oem = "PLIX1.0N"; f.fs_type = "FAT16   "; }), "unknown"},
      {"type without blanks", with([](BootFields& f) { f.fs_type = std::string("FAT32\0\0\0", 8); }), "unknown"},
      {"no extended signature", with([](BootFields& f) { f.oem = "PLIX1.0N"; f.ext_signature = 0x28; }), "unknown"},
      {"minor version", with([](BootFields& f) { f.oem = "PLIX1.0N"; f.ver_minor = 1; }), "unknown"},
      {"major version", with([](BootFields& f) { f.ver_major = 1; }), "unknown"},
  };
  // Each row answers 2, which declines the mount, so exactly one VolumeDetected call and a result
  // of 0 are expected; only the type varies. The table needs an exact upper-case mark, a
  // blank-padded FAT32 type, the extended signature and version 0.0. A lower-case mark falls back
  // to fat32, and any other failed check gives unknown.
  for (const Case& c : cases) {
    tree.write(part, boot_sector(c.fields));
    Recorder r;
    r.on_detected = 2;
    EXPECT_EQ(partition_inserted(part, record, &r), 0) << c.what;
    ASSERT_EQ(r.calls.size(), 1u) << c.what;
    EXPECT_EQ(r.calls[0].kind, VolumeDetected);
    EXPECT_EQ(r.calls[0].device, part);
    EXPECT_EQ(r.calls[0].type, c.type) << c.what;
  }
}

TEST_F(VolumeProbe, TheCallbackAnswerDecidesTheMountRequest) {
  tree.write(part, boot_sector(with([](BootFields& f) { f.oem = "PLIX1.0N"; })));
  struct Case {
    int detected, mount, result;
    size_t calls;
  } cases[] = {
      {0, 0, 0, 2},    // accepted: mount request, its answer returned
      {0, -1, -1, 2},  // a failing mount request is passed up
      {0, 5, 5, 2},
      {2, 0, 0, 1},    // quietly declined
      {1, 0, -1, 1},   // formatted: never mounted in the same pass
      {-1, 0, -1, 1},
  };
  // The detected answer picks the path: 0 sends a VolumeMountRequest and returns its answer, 2
  // stops at one call with 0, and 1 or -1 give -1 with no mount. For example, {0, -1} gives two
  // calls and -1, while {1, 0} gives one call and -1.
  for (const Case& c : cases) {
    Recorder r;
    r.on_detected = c.detected;
    r.on_mount = c.mount;
    EXPECT_EQ(partition_changed(part, record, &r), c.result) << c.detected;
    ASSERT_EQ(r.calls.size(), c.calls) << c.detected;
    if (c.calls == 2) {
      EXPECT_EQ(r.calls[1].kind, VolumeMountRequest);
      EXPECT_EQ(r.calls[1].device, part);
      // The mount request carries a null type, recorded as "(null)".
      EXPECT_EQ(r.calls[1].type, "(null)");
    }
  }
}

TEST_F(VolumeProbe, UnreadableOrMalformedBootSectorsCallNothing) {
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"blank card", std::string(1 << 20, '\0')},
      {"short device", boot_sector(BootFields{}).substr(0, 300)},
      {"no signature", boot_sector(with([](BootFields& f) { f.signature = false; }))},
      {"OEM not UTF-8", boot_sector(with([](BootFields& f) { f.oem = "PLIX\xff" "0N "; }))},
      {"label not UTF-8", boot_sector(with([](BootFields& f) { f.label = "CARD\xc3      "; }))},
      {"type not UTF-8", boot_sector(with([](BootFields& f) { f.fs_type = "FAT32\xe2\x82 "; }))},
  };
  // Every malformed image must fail with -1 before any callback. The cases are a 1 MiB zero card,
  // 300 bytes, a missing signature, or bytes that aren't UTF-8 in the OEM, label or type field.
  for (const Case& c : cases) {
    tree.write(part, c.data);
    Recorder r;
    EXPECT_EQ(partition_inserted(part, record, &r), -1) << c.what;
    EXPECT_TRUE(r.calls.empty()) << c.what;
  }
  // Bad device names fail the same way: a node that isn't in the tree, a path that isn't UTF-8 and
  // a null path. The one shared Recorder must stay empty through all of them.
  Recorder r;
  EXPECT_EQ(partition_inserted("/dev/mmcblk9p1", record, &r), -1);  // no such node
  EXPECT_EQ(partition_inserted("/dev/\xffp1", record, &r), -1);
  EXPECT_EQ(disk_removed("/dev/\xff", record, &r), -1);
  EXPECT_EQ(partition_inserted(nullptr, record, &r), -1);
  EXPECT_TRUE(r.calls.empty());
}

TEST_F(VolumeProbe, VolumesMadeByMkfsFat) {
  // tree.path gives the backing file of the partition node, so mkfs_fat formats it in place.
  const std::string img = tree.path(part);
  // FAT32 from another formatter.
  ASSERT_TRUE(cardimages::mkfs_fat(img, 32, 40 * 1024));
  // A FAT32 image from mkfs_fat has no layout mark, so it reports fat32.
  Recorder r32;
  r32.on_detected = 2;
  EXPECT_EQ(partition_inserted(part, record, &r32), 0);
  ASSERT_EQ(r32.calls.size(), 1u);
  EXPECT_EQ(r32.calls[0].type, "fat32");

  // FAT16 has boot code where FAT32 keeps its label and type: bytes that
  // are not UTF-8 there make the read fail, with no callback.
  ASSERT_TRUE(cardimages::mkfs_fat(img, 16, 40 * 1024));
  Recorder r16;
  EXPECT_EQ(partition_inserted(part, record, &r16), -1);
  EXPECT_TRUE(r16.calls.empty());
  // With text there, it is read and is no FAT32 volume.
  cardimages::patch(img, 62, std::string(28, ' '));
  r16.on_detected = 2;
  EXPECT_EQ(partition_inserted(part, record, &r16), 0);
  ASSERT_EQ(r16.calls.size(), 1u);
  EXPECT_EQ(r16.calls[0].type, "unknown");
}

TEST_F(VolumeProbe, AWholeDiskIsProbedOnlyWithoutTypedPartitionEntries) {
  std::string volume = boot_sector(with([](BootFields& f) { f.oem = "PLIX1.0P"; }));
  struct Case {
    const char* what;
    std::string first_sector;
    int result;
    size_t calls;
  } cases[] = {
      {"partition table with an entry", cardimages::mbr(0x0C), 0, 0},
      {"partition table without entries", cardimages::mbr(0), 0, 1},  // probed: "unknown"
      {"volume from sector 0", volume, 0, 1},
      {"no signature at all", std::string(512, '\0'), -1, 0},
  };
  // Each disk image is a first sector plus 4096 zero bytes. A table with a typed entry leaves
  // probing to the partitions, giving 0 and no call. A table whose entries are all type 0, or a
  // bare volume at sector 0, is probed as the disk itself, giving one call on the disk node. No
  // boot signature gives -1.
  for (const Case& c : cases) {
    tree.write(disk, c.first_sector + std::string(4096, '\0'));
    Recorder r;
    r.on_detected = 2;
    EXPECT_EQ(disk_inserted(disk, record, &r), c.result) << c.what;
    EXPECT_EQ(r.calls.size(), c.calls) << c.what;
    if (!r.calls.empty()) {
      EXPECT_EQ(r.calls[0].device, disk);
    }
    // disk_inserted_alias must return the same result in every row; its calls are not inspected.
    Recorder alias;
    alias.on_detected = 2;
    EXPECT_EQ(disk_inserted_alias(disk, record, &alias), c.result) << c.what;
  }
  // A disk node that cannot be opened is probed and fails there.
  Recorder r;
  EXPECT_EQ(disk_inserted("/dev/mmcblk7", record, &r), -1);
  EXPECT_TRUE(r.calls.empty());
}

TEST_F(VolumeProbe, RemovalsAreReportedWhateverTheCallbackSays) {
  Recorder r;
  // record answers 99 for VolumeRemoved, yet both removals return 0, although neither node was
  // written in this test.
  EXPECT_EQ(disk_removed(disk, record, &r), 0);
  EXPECT_EQ(partition_removed("/dev/sdz1", record, &r), 0);
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_EQ(r.calls[0].kind, VolumeRemoved);
  EXPECT_EQ(r.calls[0].device, disk);
  EXPECT_EQ(r.calls[0].type, "(null)");
  EXPECT_EQ(r.calls[1].device, "/dev/sdz1");
}

TEST_F(VolumeProbe, FsInfoSummarisesTheBootSector) {
  struct Case {
    const char* oem;
    uint8_t kind;
  } cases[] = {{"PLIX1.0N", 'N'}, {"PLIX1.0P", 'P'}, {"mkfs.fat", ' '}, {"PLIX1.0X", ' '}};
  // For a FAT32 pattern, volume_fs_info returns 0 and copies the volume id and version. It sets
  // kind to the mark's last letter only for PLIX1.0N or PLIX1.0P; any other OEM, including
  // PLIX1.0X, gives a blank.
  for (const Case& c : cases) {
    BootFields f;
    f.oem = c.oem;
    f.volume_id = 0xA1B2C3D4;
    tree.write(part, boot_sector(f));
    FsInfo info{};
    ASSERT_EQ(volume_fs_info(part, &info), 0) << c.oem;
    EXPECT_EQ(info.kind, c.kind) << c.oem;
    EXPECT_EQ(info.volume_id, 0xA1B2C3D4u);
    EXPECT_EQ(info.fs_ver_major, 0);
  }
  // Not a FAT32 pattern: -1, with the version and id written, kind not.
  BootFields f;
  f.oem = "PLIX1.0N";
  f.ver_major = 3;
  f.ver_minor = 4;
  f.volume_id = 77;
  tree.write(part, boot_sector(f));
  // With major version 3 the pattern check fails and -1 is returned, yet version and id are filled
  // in while kind keeps its '?' seed.
  FsInfo info{'?', 0, 0, 0};
  EXPECT_EQ(volume_fs_info(part, &info), -1);
  EXPECT_EQ(info.kind, '?');
  EXPECT_EQ(info.fs_ver_major, 3);
  EXPECT_EQ(info.fs_ver_minor, 4);
  EXPECT_EQ(info.volume_id, 77u);

  // A node that can't be opened leaves every field untouched; a null output or a null path also
  // gives -1.
  FsInfo untouched{'?', 9, 9, 9};
  EXPECT_EQ(volume_fs_info("/dev/none", &untouched), -1);
  EXPECT_EQ(untouched.fs_ver_major, 9);
  EXPECT_EQ(volume_fs_info(part, nullptr), -1);
  EXPECT_EQ(volume_fs_info(nullptr, &untouched), -1);
}

TEST_F(VolumeProbe, BlankMeansTheFirst4096BytesAreAllZeroOrAllOnes) {
  std::string zeros(4096, '\0'), ones(4096, '\xff');
  std::string one_set = zeros;
  one_set[4095] = 1;
  // Results: all-zero or all-0xFF first 4096 bytes give 1, and bytes after 4096 are ignored. One
  // set byte or a half-and-half mix gives 0, and fewer than 4096 bytes give -1.
  std::string mixed = zeros.substr(0, 2048) + ones.substr(0, 2048);
  struct Case {
    std::string data;
    int result;
  } cases[] = {
      {zeros, 1}, {ones, 1}, {zeros + "tail", 1}, {one_set, 0}, {mixed, 0}, {zeros.substr(0, 4095), -1},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    tree.write(part, cases[k].data);
    EXPECT_EQ(volume_is_blank(part), cases[k].result) << k;
  }
  EXPECT_EQ(volume_is_blank("/dev/none"), -1);
  EXPECT_EQ(volume_is_blank(nullptr), -1);
}

TEST_F(VolumeProbe, PartitionCountCountsTypedEntries) {
  std::string two = cardimages::mbr(0x0C);
  // Offset 462 is the second 16-byte partition entry after the first at 446, and +4 is its type
  // byte, so this sector has two typed entries.
  two[462 + 4] = 0x83;
  struct Case {
    std::string sector;
    int count;
  } cases[] = {
      {cardimages::mbr(0), 0}, {cardimages::mbr(0x0B), 1}, {two, 2}, {std::string(512, '\0'), -1}, {"short", -1},
  };
  // Entries of type 0 don't count. A 512-byte sector without the boot signature, a five-byte file
  // and a non-UTF-8 path all give -1.
  for (const Case& c : cases) {
    tree.write(disk, c.sector);
    EXPECT_EQ(volume_partition_count(disk), c.count);
  }
  EXPECT_EQ(volume_partition_count("/dev/\xc0"), -1);
}

TEST_F(VolumeProbe, BlkidProbeReportsThePartitionOrVolumeType) {
  // A partitioned card: the first partition's type.
  tree.write(disk, cardimages::mbr(0x0C) + std::string(4 << 20, '\0'));
  // For a partitioned disk, the return value is the first entry's type byte itself rather than 0.
  EXPECT_EQ(volume_probe_type(disk), 0x0C);
  // A bare volume: the type is printed and the result is 0.
  ASSERT_TRUE(cardimages::mkfs_fat(tree.path(part), 32, 40 * 1024));
  testing::internal::CaptureStdout();
  EXPECT_EQ(volume_probe_type(part), 0);
  // The exact line printed for the mkfs_fat volume is checked byte for byte.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "type val 0 vfat 5\n");
  EXPECT_EQ(volume_probe_type("/dev/none"), -1);
  EXPECT_EQ(volume_probe_type(nullptr), -1);
}

}  // namespace
