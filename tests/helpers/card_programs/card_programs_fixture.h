// card_speed_test, card_prepare and config_loader run in process on a board
// tree with the fake clock. The card tools are the tree's fakes: fsck.plix
// prints "/.fake/fsck.plix.txt", plix.fuse makes the three movie folders,
// and mkfs.plix keeps a copy of the "/data/plix.cfg" it was given and, when
// "/.fake/mkfs.makes-layout" exists, leaves a card the checker passes.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board_tree.h"

class CardProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  testsupport::BoardTree& tree() { return *tree_; }
  // A card the checker passes (layout present) or not.
  void card_layout(bool present);
  // The format leaves the layout behind.
  void format_makes_layout();
  // The kernel's size line of a card of this many GiB.
  static void card_size_gb(const std::string& size_text);
  // pkt_cfg with the model's factory record and the model in the run values.
  static void publish_model(int model);
  // The model's factory record.
  static std::string factory_record(int model);

  // Runs a program's main with its arguments; `on_sleep` sees every sleep
  // of the program (microseconds). Returns the console output.
  static std::string run(int (*main_fn)(int, char**), std::vector<std::string> args,
                         const std::function<void(uint64_t)>& on_sleep = nullptr);
  // Runner journal lines that start with prefix, in order.
  static std::vector<std::string> journal_of(const std::string& prefix);
  static int index_of(const std::string& line);  // -1 when not run

 private:
  std::unique_ptr<testsupport::BoardTree> tree_;
};
