// mevserver: the phone-app server. No arguments; MEVSERVER_PORT overrides
// the port for tests.
#include "mev_server.h"

int main() { return mevserver_main(); }
