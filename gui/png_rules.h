// Placement rules of the GUI images: the rectangles fixed by the screen
// layout (full-screen pictures, popups, titles, menu cells, ...). The image
// generator checks the manifest with them at build time and the tests check
// the filled table, so the table and the images cannot drift apart.
#pragma once
#include <istream>
#include <string>
#include <vector>

struct PngRuleRecord {
  int record;
  std::string group;  // fill suffix ("ID010_Common")
  std::string name;
  int x, y, w, h;
};

// One message per record that breaks a rule ("rule 3: Audio_Title ...").
std::vector<std::string> Png_Rule_Errors(const std::vector<PngRuleRecord>& records);

// The image manifest (png_manifest.txt): group lines
//   group <fill suffix> <page index> <folder> <first-last>[,<first-last>]
// and record lines
//   <record> <fill suffix> <page index> <folder> <name> <x> <y> <w> <h>
namespace png_manifest {

struct Group {
  std::string fill;
  int page = 0;
  std::string folder;
  std::vector<std::pair<int, int>> ranges;
  int number = 0;  // 1..25 in table order
};

struct Record {
  int num = 0;
  std::string fill;
  int page = 0;
  std::string folder;
  std::string name;
  int x = 0, y = 0, w = 0, h = 0;
};

struct Manifest {
  std::vector<Group> groups;
  std::vector<Record> records;
};

// Reads the lines; malformed ones add an error.
void parse(std::istream& in, Manifest* m, std::vector<std::string>* errors);
const Group* find_group(const Manifest& m, const std::string& fill);
// Repeated names or numbers, records outside their group's range or
// missing from it, empty rectangles, and placement rule faults.
void check(const Manifest& m, std::vector<std::string>* errors);

}  // namespace png_manifest
