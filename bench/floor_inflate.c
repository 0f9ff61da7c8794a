/* The inflate floor: reads a PNG, puts its IDAT data together and inflates it with ISA-L
 * (checking the Adler-32) into one reused buffer, and exits. No unfiltering, no pixels:
 * the least any reader of the map must do. Timed as a whole process next to
 * plantscatter-cli. */
#include <isa-l/igzip_lib.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint32_t be32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s MAP.png\n", argv[0]);
    return 2;
  }
  FILE* file = fopen(argv[1], "rb");
  if (!file) {
    perror(argv[1]);
    return 1;
  }
  fseek(file, 0, SEEK_END);
  const long size = ftell(file);
  fseek(file, 0, SEEK_SET);
  uint8_t* bytes = malloc((size_t)size);
  uint8_t* data = malloc((size_t)size);
  if (!bytes || !data || fread(bytes, 1, (size_t)size, file) != (size_t)size) {
    fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 1;
  }
  fclose(file);
  size_t data_size = 0;
  for (size_t at = 8; at + 12 <= (size_t)size;) {
    const uint32_t length = be32(bytes + at);
    if (length > (size_t)size - at - 12) break;
    if (memcmp(bytes + at + 4, "IDAT", 4) == 0) {
      memcpy(data + data_size, bytes + at + 8, length);
      data_size += length;
    }
    at += (size_t)length + 12;
  }
  free(bytes);

  static struct inflate_state state;
  isal_inflate_init(&state);
  state.crc_flag = ISAL_ZLIB;
  state.next_in = data;
  state.avail_in = (uint32_t)data_size;
  static uint8_t out[1 << 20];
  uint64_t total = 0;
  unsigned sum = 0;
  while (state.block_state != ISAL_BLOCK_FINISH) {
    state.next_out = out;
    state.avail_out = sizeof out;
    if (isal_inflate(&state) != ISAL_DECOMP_OK) {
      fprintf(stderr, "%s: damaged image data\n", argv[1]);
      return 1;
    }
    const size_t got = sizeof out - state.avail_out;
    if (got == 0 && state.block_state != ISAL_BLOCK_FINISH) {
      fprintf(stderr, "%s: truncated image data\n", argv[1]);
      return 1;
    }
    total += got;
    sum += out[0];
  }
  free(data);
  /* Use the output so that nothing can be skipped. */
  return total == 0 || sum == 0xffffffffu;
}
