// The start of a controller-family program inside a fuzz target: its shared
// areas on the heap stand-ins, created, looked up and attached as the
// programs do at start (call after fuzztree::init).
#pragma once

#include "config_record.h"

namespace fuzztree {

void attach_areas();
// attach_areas, then the utilities' start values (Init_Value_Util) as the
// GPS daemon and the controller set them.
void start_program();
// The board model 3 in the model words and tables, its factory record in
// *factory.
void use_model3(_CONFIG_DATA* factory);

}  // namespace fuzztree
