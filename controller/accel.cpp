#include "accel.h"

int AccelReadX = 0, AccelReadY = 0, AccelReadZ = 0;
