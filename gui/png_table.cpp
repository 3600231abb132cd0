/*
 * Returns the page of the first group whose two ranges hold rec, else 0.
 */
#include "png_table.h"

int Png_Page_of_Record(int rec) {
  for (const PngGroup& g : Png_Groups)
    for (int i = 0; i < 2; ++i)
      if (rec >= g.first[i] && rec <= g.last[i]) return g.page;
  return 0;
}
