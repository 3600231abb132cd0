/*
 * Checks fsck.fat's report against the facts the verifier read from the image. judge_fsck walks
 * the output line by line, skips banner lines and allowed indented follow-ups, matches each other
 * line against the known findings and compares its numbers with LayoutFacts. Matched findings use
 * up expected counts. After the walk, each expected finding left over becomes a problem too, as do
 * a missing summary and an exit status other than 0 or 1. On the normalised copy the unused
 * reserved files count as files, so no reclaimed clusters are expected.
 */
#include "fsck_check.h"

#include <cstdio>
#include <map>
#include <sstream>

#include "report_text.h"

namespace plixverify {

namespace {

// rfind starting at position 0 only tests the start.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Text after the last '/'; with no '/', npos + 1 wraps to 0 and the whole path is kept.
std::string file_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// fsck.fat names a filler slot by its 13 units of 0xFFFF, each shown as an
// escape that starts with ':'.
bool filler_name(const std::string& name) {
  // Example: a 39-character name gives n = 3, and each of the 12 later 3-character pieces must
  // equal the first.
  if (name.empty() || name.size() % 13 != 0 || name[0] != ':') return false;
  const size_t n = name.size() / 13;
  for (size_t i = n; i < name.size(); i += n)
    if (name.compare(i, n, name, 0, n) != 0) return false;
  return true;
}

}  // namespace

std::vector<std::string> judge_fsck(const std::string& output, int exit_code,
                                    const LayoutFacts& facts, bool normalised) {
  std::vector<std::string> problems;
  auto problem = [&problems](const std::string& s) { problems.push_back("fsck.fat: " + s); };
  const char* stage = normalised ? " on the normalised copy" : "";

  // Deleted entries keep their long names; the normalised copy brings the
  // unused reserved files back, so only the others stay orphans there.
  std::map<std::string, int> orphans_expected;
  // A name can be deleted more than once, so each occurrence is counted; subtracting a name that
  // is not in the list leaves a negative count, which the final check ignores.
  for (const std::string& n : facts.orphans) ++orphans_expected[n];
  if (normalised) {
    for (const ReservedFile& f : facts.files)
      if (!f.in_use) --orphans_expected[file_name(f.path)];
  }
  uint32_t fillers_left = facts.filler_slots;  // they stay on the normalised copy too
  const uint32_t unused_clusters = normalised ? 0 : facts.unused_clusters;
  // Example: 100 free clusters plus 20 clusters in unused reserved files give 120; on the
  // normalised copy unused_clusters is 0, so the free count stands alone.
  const uint32_t really_free = facts.free_clusters + unused_clusters;
  bool reclaimed_seen = false, summary_seen = false, free_seen = false;

  std::istringstream in(output);
  std::string line;
  bool follow_up_allowed = false;  // the indented line after an allowed finding
  int small_fat32_lines = 0;       // lines left of the small-volume warning
  while (std::getline(in, line)) {
    // Banner and closing lines carry nothing to judge.
    if (line.empty() || starts_with(line, "fsck.fat ") || line == "Leaving filesystem unchanged.")
      continue;
    if (small_fat32_lines > 0) {
      --small_fat32_lines;
      continue;
    }
    // An indented line is skipped only right after an allowed finding; any other line clears the
    // permission, so a second indented line is judged as unexpected.
    if (starts_with(line, "  ") && follow_up_allowed) {
      follow_up_allowed = false;
      continue;
    }
    follow_up_allowed = false;
    unsigned a = 0, b = 0, c = 0;
    unsigned long long bytes = 0;
    char name[512];
    if (line == "Warning: Filesystem is FAT32 according to fat_length and fat32_length fields,") {
      // Two more lines; the count sits in the first.
      std::string next;
      // Reads the warning's second line here; small_fat32_lines then skips the third.
      if (std::getline(in, next) &&
          sscanf(next.c_str(), "  but has only %u clusters", &a) == 1 && a == facts.data_clusters &&
          a < 65525) {
        small_fat32_lines = 1;
      } else {
        problem("unexpected small-volume warning: " + next);
      }
      continue;
    }
    if (sscanf(line.c_str(), "Orphaned long file name part \"%511[^\"]\"", name) == 1) {
      auto it = orphans_expected.find(name);
      // While filler slots are still expected, a name of that shape uses one up instead of a
      // deleted-entry count.
      if (fillers_left > 0 && filler_name(name)) {
        --fillers_left;
        follow_up_allowed = true;
      } else if (it == orphans_expected.end() || it->second == 0) {
        problem(std::string("orphaned long name \"") + name + "\"" + stage +
                " is not a deleted entry");
      } else {
        --it->second;
        follow_up_allowed = true;
      }
      continue;
    }
    // %*[s] needs at least one 's', so the singular line matches only the second pattern. Example:
    // 20 clusters of 32768 bytes must read 655360 bytes.
    if (sscanf(line.c_str(), "Reclaimed %u unused cluster%*[s] (%llu bytes)", &a, &bytes) == 2 ||
        sscanf(line.c_str(), "Reclaimed %u unused cluster (%llu bytes)", &a, &bytes) == 2) {
      reclaimed_seen = true;
      // Any reclaim on the normalised copy is a problem.
      if (normalised || a != unused_clusters ||
          bytes != static_cast<unsigned long long>(a) * facts.cluster_length)
        problem(text("reclaimed %u clusters (%llu bytes)%s; the unused reserved files hold %u", a,
                     bytes, stage, unused_clusters));
      continue;
    }
    if (sscanf(line.c_str(), "Free cluster summary wrong (%u vs. really %u)", &a, &b) == 2) {
      free_seen = true;
      // A line naming equal counts is a problem as well.
      if (a != facts.fsinfo_free || b != really_free || a == b)
        problem(text("free cluster summary %u vs. %u%s; expected %u vs. %u", a, b, stage,
                     facts.fsinfo_free, really_free));
      else
        follow_up_allowed = true;
      continue;
    }
    if (sscanf(line.c_str(), "Label in boot sector is '%511[^']', but there is no volume label in root directory.",
               name) == 1) {
      if (facts.root_has_label || facts.label != name)
        problem("label line for '" + std::string(name) + "', the boot sector holds '" + facts.label + "'");
      else
        follow_up_allowed = true;
      continue;
    }
    // The layout writes 11 blanks for no label and refuses fewer characters
    // in a label than FAT readers do: the label lines name the card's own.
    if (sscanf(line.c_str(), "Label '%511[^']' stored in boot sector is not valid.", name) == 1 ||
        sscanf(line.c_str(), "Volume label '%511[^']' stored in root directory is not valid.", name) == 1 ||
        line == "Label '' stored in boot sector is not valid.") {
      if (line == "Label '' stored in boot sector is not valid.") name[0] = '\0';
      if (facts.label != name)
        problem("label line for '" + std::string(name) + "', the boot sector holds '" + facts.label + "'");
      else
        follow_up_allowed = true;
      continue;
    }
    // Only the text after the last ": " is parsed, whatever comes before it.
    size_t colon = line.rfind(": ");
    if (colon != std::string::npos &&
        sscanf(line.c_str() + colon + 2, "%u files, %u/%u clusters", &a, &b, &c) == 3) {
      summary_seen = true;
      uint32_t files = facts.entries_in_use + (normalised ? facts.unused_files() : 0);
      // Used clusters are those neither free nor held by unused reserved files; on the normalised
      // copy those files are added to the file count.
      uint32_t used = facts.data_clusters - facts.free_clusters - unused_clusters;
      if (a != files || b != used || c != facts.data_clusters)
        problem(text("summary %u files, %u/%u clusters%s; expected %u files, %u/%u clusters", a, b,
                     c, stage, files, used, facts.data_clusters));
      continue;
    }
    // Any line that no pattern took.
    problem(std::string("unexpected") + (normalised ? " on the normalised copy" : "") + ": " + line);
  }

  for (const auto& [n, left] : orphans_expected) {
    if (left > 0) problem("did not report the deleted entry \"" + n + "\"" + stage);
  }
  if (fillers_left > 0)
    problem(text("did not report %u of the %u filler long-name slots%s", fillers_left,
                 facts.filler_slots, stage));
  if (unused_clusters > 0 && !reclaimed_seen)
    problem(text("did not reclaim the %u clusters of the unused reserved files", unused_clusters));
  if (facts.fsinfo_free != really_free && !free_seen)
    problem(text("did not correct the free cluster summary %u to %u%s", facts.fsinfo_free,
                 really_free, stage));
  if (!summary_seen) problem(std::string("no summary line") + stage);
  // Exit codes 0 and 1 both pass.
  if (exit_code != 0 && exit_code != 1) problem(text("exit status %d%s", exit_code, stage));
  return problems;
}

}  // namespace plixverify
