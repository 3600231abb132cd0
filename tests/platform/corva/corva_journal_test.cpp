// The stand-in's journal in a process that has never reset it, as in a
// recorder program: every line goes to the journal file and none stays in
// memory, however long the program runs. Its own binary, since the first
// reset of a process is what turns the in-memory copy on.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "corva.h"
#include "corva_sim.h"
#include "device_tree.h"

namespace {

size_t linesWith(const std::string& text, const std::string& what) {
  std::istringstream in(text);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(what) != std::string::npos;
  return n;
}

class JournalOfAProgram : public testsupport::DeviceTreeTest {
 protected:
  void TearDown() override {
    unsetenv("CORVA_SIM_JOURNAL");
    corva::sim::reset();
    DeviceTreeTest::TearDown();
  }
};

TEST_F(JournalOfAProgram, GoesToTheFileOnlyUntilATestResetsTheStandIn) {
  tree()->write("/tmp/.keep", "");
  setenv("CORVA_SIM_JOURNAL", "/tmp/corva.journal", 1);
  ASSERT_EQ(corva::initialize({{"plix-qsize-max", "40960"}}), 0);
  // About a minute of a driving recorder's journal.
  constexpr int kCalls = 2000;
  for (int i = 0; i < kCalls; ++i) corva::configCameras({{"front-fps", std::to_string(i % 60)}});
  EXPECT_EQ(linesWith(tree()->read("/tmp/corva.journal"), "configCameras {front-fps="), size_t{kCalls});
  EXPECT_TRUE(corva::sim::journal().empty()) << corva::sim::journal().size() << " lines held in memory";

  // A test that resets the stand-in reads its journal back.
  unsetenv("CORVA_SIM_JOURNAL");
  corva::sim::reset();
  ASSERT_EQ(corva::initialize({{"plix-qsize-max", "40960"}}), 0);
  corva::configCameras({{"front-fps", "30"}});
  std::string kept;
  for (const std::string& line : corva::sim::journal()) kept += line + "\n";
  EXPECT_EQ(linesWith(kept, "configCameras"), 1u) << kept;
  EXPECT_EQ(linesWith(kept, "configCameras {front-fps=30}"), 1u) << kept;
}

}  // namespace
