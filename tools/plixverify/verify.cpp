/*
 * Verifies a card image in two passes and can also write a normalised copy of its partition on its
 * own. check_layout reads the layout once, and the resulting LayoutFacts is shared read-only by
 * every later step. verify_image copies the partition into a fresh work folder, keeping holes. It
 * runs fsck.fat on that copy and mtools on the card itself, then brings back the unused reserved
 * files inside the copy and runs both tools again. The undelete has to come between the two passes
 * because it rewrites the copy in place. make_normalised_copy runs only the copy and undelete
 * steps, writing to a path the caller gives.
 */
#include "verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "fsck_check.h"
#include "host_tool.h"
#include "report_text.h"
#include "unique_fd.h"

namespace plixverify {

namespace {

// A fresh folder, removed with everything in it unless kept.
class WorkDir {
 public:
  // mkdtemp replaces the XXXXXX in place. If it fails, path_ stays empty, and verify_image treats
  // an empty path as an I/O error.
  WorkDir(const std::string& parent, bool keep) : keep_(keep) {
    std::error_code ec;
    std::string base = parent.empty() ? std::filesystem::temp_directory_path(ec).string() : parent;
    std::string tmpl = base + "/plixverify-XXXXXX";
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~WorkDir() {
    std::error_code ec;
    // Removal errors go into ec and are ignored, so the destructor never throws.
    if (!path_.empty() && !keep_) std::filesystem::remove_all(path_, ec);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool keep_;
};

// Splits tool output into lines, dropping a trailing CR and skipping empty lines, so "a\r\n\nb"
// gives {"a", "b"}.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Gives the first non-empty line, or an empty string when the output has none. It is used to quote
// a failing tool.
std::string first_line(const std::string& s) {
  std::vector<std::string> l = lines_of(s);
  return l.empty() ? "" : l.front();
}

// Cluster ranges of "path <a-b> <c>" lines of mshowfat.
std::map<std::string, std::vector<Run>> parse_showfat(const std::string& out) {
  std::map<std::string, std::vector<Run>> chains;
  for (const std::string& line : lines_of(out)) {
    size_t at = line.find(" <");
    if (at == std::string::npos) continue;
    // The key is everything before the first " <". The entry is created even when no token parses,
    // and check_mtools then reports such a file as having no clusters.
    std::vector<Run>& runs = chains[line.substr(0, at)];
    std::istringstream in(line.substr(at + 1));
    std::string tok;
    while (in >> tok) {
      unsigned a = 0, b = 0;
      // "<20>" fails this pattern after reading a, because '-' is missing, so the call returns 1
      // and the next branch takes it as one cluster. For example, "::/F/X <10-12> <20>" gives the
      // runs {10,3} and {20,1}. Tokens matching neither pattern, or with b < a, are skipped.
      if (sscanf(tok.c_str(), "<%u-%u>", &a, &b) == 2 && b >= a) {
        runs.push_back({a, b - a + 1});
      } else if (sscanf(tok.c_str(), "<%u>", &a) == 1) {
        runs.push_back({a, 1});
      }
    }
  }
  return chains;
}

// mdir lists exactly the folders and the files a FAT reader should see;
// on the normalised copy mshowfat shows each reserved file's chain as the
// verifier read it, and mcopy reads a whole file of each folder. drive is
// the image file, with "@@offset" when it is a whole card.
void check_mtools(const std::string& drive, const LayoutFacts& facts, bool normalised,
                  const std::string& work, std::vector<std::string>* problems) {
  const char* stage = normalised ? "normalised copy" : "card";
  auto problem = [&](const std::string& s) { problems->push_back(std::string("mtools (") + stage + "): " + s); };
  std::string out;
  // -b gives bare paths, so root entries look like "::/Folder/" and can be compared as whole
  // strings.
  int rc = run_tool({"mdir", "-i", drive, "-b", "::/"}, &out);
  if (rc != 0) {
    problem("mdir ::/ failed: " + first_line(out));
    return;
  }
  std::set<std::string> root;
  for (const std::string& l : lines_of(out)) root.insert(l);
  for (const std::string& folder : facts.folders) {
    if (!root.count("::/" + folder + "/")) {
      problem("mdir does not list the folder " + folder);
      continue;
    }
    std::set<std::string> expected, listed;
    const ReservedFile* first = nullptr;
    for (const ReservedFile& f : facts.files) {
      // This rfind at position 0 is a prefix test that keeps only the files of this folder. On the
      // card only files in use should be listed. On the normalised copy every reserved file has
      // been brought back, so all of them should be listed.
      if (f.path.rfind("/" + folder + "/", 0) != 0) continue;
      if (normalised || f.in_use) expected.insert("::" + f.path);
      // The first reserved file of the folder is the one mcopy reads later, whether or not it is
      // in use.
      if (!first) first = &f;
    }
    // -a: a file being renamed in place is hidden until it is secured.
    rc = run_tool({"mdir", "-i", drive, "-a", "-b", "::/" + folder}, &out);
    // A failed listing is accepted when nothing is expected in the folder, for example when every
    // file of that folder is unused on the card.
    if (rc != 0 && !expected.empty()) {
      problem("mdir of " + folder + " failed: " + first_line(out));
      continue;
    }
    if (rc == 0) {
      for (const std::string& l : lines_of(out)) listed.insert(l);
    }
    for (const std::string& p : expected)
      if (!listed.count(p)) problem("mdir does not list " + p);
    for (const std::string& p : listed)
      if (!expected.count(p)) problem("mdir lists " + p + ", which should not be seen");
    // Chain and read checks run only on the normalised copy, because only there is every reserved
    // file visible to mshowfat and mcopy.
    if (!normalised) continue;

    rc = run_tool({"mshowfat", "-i", drive, "::/" + folder + "/*"}, &out);
    if (rc != 0) {
      problem("mshowfat of " + folder + " failed: " + first_line(out));
      continue;
    }
    std::map<std::string, std::vector<Run>> chains = parse_showfat(out);
    for (const ReservedFile& f : facts.files) {
      // Files with no start cluster have no chain to compare, so they are skipped.
      if (f.path.rfind("/" + folder + "/", 0) != 0 || f.start_cluster == 0) continue;
      auto it = chains.find("::" + f.path);
      if (it == chains.end()) {
        problem("mshowfat shows no chain for ::" + f.path);
        continue;
      }
      if (it->second.empty()) {
        problem("mshowfat shows no clusters for ::" + f.path);
        continue;
      }
      uint64_t total = 0;
      for (const Run& r : it->second) total += r.count;
      // Unused files of a fresh card have the runs read; elsewhere the
      // start and the length must agree.
      const std::vector<Run>& runs = it->second;
      // For example, a file read as 8 clusters from 100 in 2 runs agrees with "<100-103>
      // <200-203>": the first cluster is 100, the total is 8 and there are 2 runs.
      bool as_read = runs[0].first == f.start_cluster && total == f.clusters;
      if (!f.in_use && !facts.used_card) as_read = as_read && runs.size() == f.runs;
      if (!as_read)
        problem(text("mshowfat shows %zu runs of %llu clusters for ::%s, read as %u clusters from %u",
                     it->second.size(), static_cast<unsigned long long>(total), f.path.c_str(),
                     f.clusters, f.start_cluster));
    }
    if (first) {
      std::string copy = work + "/mcopy.out";
      // -n lets mcopy overwrite the output without asking. The copy is removed afterwards, so each
      // folder reuses the same name.
      rc = run_tool({"mcopy", "-n", "-i", drive, "::" + first->path, copy}, &out);
      struct stat st{};
      if (rc != 0 || stat(copy.c_str(), &st) != 0) {
        problem("mcopy of ::" + first->path + " failed: " + first_line(out));
      } else if (static_cast<uint64_t>(st.st_size) != first->size) {
        problem(text("mcopy of ::%s gave %lld bytes, its size is %u", first->path.c_str(),
                     static_cast<long long>(st.st_size), first->size));
      }
      unlink(copy.c_str());
    }
  }
}

}  // namespace

bool copy_partition(const ImageFile& card, uint64_t offset, uint64_t bytes, const std::string& path,
                    std::string* error) {
  // ftruncate gives the copy its full length before any write. Ranges that are never written then
  // stay holes but still read as zeros.
  UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0 || ftruncate(out.get(), static_cast<off_t>(bytes)) != 0) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  std::vector<uint8_t> buf(1 << 20);
  const uint64_t end = offset + bytes;
  uint64_t pos = offset;
  while (pos < end) {
    // Only the parts holding data are copied; holes stay holes.
    off_t data = lseek(card.fd(), static_cast<off_t>(pos), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;
    uint64_t from = pos, to = end;
    if (data >= 0) {
      from = static_cast<uint64_t>(data);
      off_t hole = lseek(card.fd(), data, SEEK_HOLE);
      // A hole beyond the partition end is clamped to the end. If SEEK_HOLE fails, the range runs
      // to the end.
      if (hole >= 0) to = std::min<uint64_t>(end, static_cast<uint64_t>(hole));
    }
    if (from >= end) break;
    for (uint64_t p = from; p < to;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), to - p));
      // The copy is read in chunks of up to 1 MiB and written at its offset inside the partition.
      // For example, with offset 1 MiB, card data at 2 MiB lands at 1 MiB in the copy.
      if (!card.read(p, buf.data(), n) ||
          pwrite(out.get(), buf.data(), n, static_cast<off_t>(p - offset)) != static_cast<ssize_t>(n)) {
        *error = path + ": copy failed";
        return false;
      }
      p += n;
    }
    pos = to;
  }
  return true;
}

bool undelete_reserved(const std::string& partition_path, const LayoutFacts& facts,
                       std::string* error) {
  ImageFile part;
  // The copy is opened so it can be written; the offsets held in facts are card offsets, so
  // part_offset is subtracted from each one.
  if (!part.open(partition_path, true, error)) return false;
  for (const ReservedFile& f : facts.files) {
    if (f.in_use) continue;
    // A zero first byte means no first byte was recovered. That fails the whole normalisation
    // rather than leaving the file deleted.
    if (f.first_byte == 0) {
      *error = "cannot bring back " + f.path + ": no first byte matches its long name";
      return false;
    }
    if (!part.write(f.short_offset - facts.part_offset, &f.first_byte, 1)) {
      *error = partition_path + ": write failed";
      return false;
    }
    if (f.relink_offsets.empty()) continue;
    // The checksum is taken only after the first byte is restored, because it covers all 11 bytes
    // of the short name, that byte included.
    uint8_t name[11];
    if (!part.read(f.short_offset - facts.part_offset, name, sizeof name)) {
      *error = partition_path + ": read failed";
      return false;
    }
    const uint8_t sum = short_name_checksum(name);
    for (uint64_t slot : f.relink_offsets) {
      // Byte 13 of a VFAT long-name entry holds the checksum of its short name. Rewriting it links
      // these slots to the short slot's name.
      if (!part.write(slot - facts.part_offset + 13, &sum, 1)) {
        *error = partition_path + ": write failed";
        return false;
      }
    }
  }
  return true;
}

int make_normalised_copy(const std::string& image_path, const std::string& out_path, bool used_card,
                         FILE* log) {
  ImageFile image;
  std::string error;
  if (!image.open(image_path, false, &error)) {
    fprintf(log, "plixverify: %s\n", error.c_str());
    return 2;
  }
  LayoutFacts facts = check_layout(image, used_card);
  // Layout errors are printed even when the layout is unreadable. Only readability decides whether
  // the copy is made.
  for (const std::string& e : facts.errors) fprintf(log, "plixverify: layout: %s\n", e.c_str());
  if (!facts.readable) return 1;
  if (!copy_partition(image, facts.part_offset, facts.part_bytes, out_path, &error)) {
    fprintf(log, "plixverify: %s\n", error.c_str());
    return 2;
  }
  // A failed undelete exits with 1, not 2, even when the cause was a write error.
  if (!undelete_reserved(out_path, facts, &error)) {
    fprintf(log, "plixverify: %s\n", error.c_str());
    return 1;
  }
  fprintf(log, "plixverify: %s: partition with %u unused reserved files brought back\n",
          out_path.c_str(), facts.unused_files());
  return 0;
}

VerifyResult verify_image(const std::string& image_path, const std::string& work_dir, bool keep,
                          bool used_card, FILE* log) {
  VerifyResult r;
  ImageFile image;
  std::string error;
  if (!image.open(image_path, false, &error)) {
    r.io_error = true;
    r.problems.push_back(error);
    return r;
  }
  r.facts = check_layout(image, used_card);
  const LayoutFacts& f = r.facts;
  for (const std::string& e : f.errors) r.problems.push_back("layout: " + e);
  // Notes go only to the log and never count as problems.
  for (const std::string& n : f.notes) fprintf(log, "plixverify: note: %s\n", n.c_str());
  if (!f.readable) return r;
  fprintf(log, "plixverify: %zu folders, %zu reserved files (%u unused), %u data clusters of %u bytes, %u free\n",
          f.folders.size(), f.files.size(), f.unused_files(), f.data_clusters, f.cluster_length,
          f.free_clusters);

  WorkDir work(work_dir, keep);
  if (work.path().empty()) {
    r.io_error = true;
    r.problems.push_back("cannot make a work folder");
    return r;
  }
  const std::string part = work.path() + "/partition.img";
  if (!copy_partition(image, f.part_offset, f.part_bytes, part, &error)) {
    r.io_error = true;
    r.problems.push_back(error);
    return r;
  }
  // A negative rc means fsck.fat could not be run at all. Otherwise judge_fsck interprets the
  // output and exit code against facts, and the normalised flag selects which rules apply to the
  // current state of the copy.
  auto fsck = [&](bool normalised) {
    std::string out;
    int rc = run_tool({"fsck.fat", "-n", part}, &out);
    if (rc < 0) {
      r.problems.push_back("fsck.fat could not be run");
      return;
    }
    for (std::string& p : judge_fsck(out, rc, f, normalised)) r.problems.push_back(p);
  };
  fsck(false);
  // This mtools pass reads the card image itself, with "@@offset" pointing at the partition, while
  // fsck has just checked the byte copy.
  check_mtools(image_path + "@@" + std::to_string(f.part_offset), f, false, work.path(), &r.problems);
  // A failure here is reported as a problem rather than as an I/O error, so main exits with 1.
  if (!undelete_reserved(part, f, &error)) {
    r.problems.push_back(error);
    return r;
  }
  fsck(true);
  // On the second pass mtools reads the copy directly, with no offset.
  check_mtools(part, f, true, work.path(), &r.problems);
  if (keep) fprintf(log, "plixverify: normalised copy kept as %s\n", part.c_str());
  return r;
}

}  // namespace plixverify
