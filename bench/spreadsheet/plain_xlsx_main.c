/* plain_xlsx COLUMNS ROWS FILE [constant]: the baseline as a process of its own. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plain_xlsx.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: plain_xlsx COLUMNS ROWS FILE [constant]\n");
    return 2;
  }
  int constant = argc > 4 && strcmp(argv[4], "constant") == 0;
  return plain_xlsx_write(atoi(argv[1]), atoi(argv[2]), argv[3], constant);
}
