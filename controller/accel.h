// G-sensor readings (raw sensor units), read from the input device's
// "value" attribute.
#pragma once

extern int AccelReadX, AccelReadY, AccelReadZ;
