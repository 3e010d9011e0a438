/* The least a filter process does: start, read the file, touch every byte. */
#include <stdio.h>

int main(int argc, char** argv) {
  unsigned long sum = 0;
  for (int i = 1; i < argc; ++i) {
    FILE* file = fopen(argv[i], "rb");
    if (file == NULL) return 1;
    static unsigned char buffer[1 << 16];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
      for (size_t j = 0; j < got; ++j) sum += buffer[j];
    }
    fclose(file);
  }
  printf("%lu\n", sum);
  return 0;
}
