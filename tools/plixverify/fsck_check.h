// Judging the report of "fsck.fat -n" on a layout partition: the layout's
// inherent findings are allowed only with the numbers the verifier's own
// reading predicts; every other line is a problem.
#pragma once
#include <string>
#include <vector>

#include "layout_check.h"

namespace plixverify {

// normalised: the copy with every unused reserved file brought back, on
// which nothing but the label line may be reported (and, on a used card,
// the other deleted entries and the estimated free count).
std::vector<std::string> judge_fsck(const std::string& output, int exit_code,
                                    const LayoutFacts& facts, bool normalised);

}  // namespace plixverify
