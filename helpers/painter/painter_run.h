// One run of the page painter: attach the areas, take the packet (from
// s_to_u, or from pkt_gui patched with the command line), draw its page,
// detach. Always 0.
#pragma once

int Page_Painter_Run(int argc, char** argv);
