// SPDX-License-Identifier: Apache-2.0
// The driver filter of the test queues: reads the CUPS raster stream that
// CUPS's own filters made of a job and reports each page's size, in points,
// into the scheduler's log. Prints nothing to a printer.
//   rastertozorvex JOB USER TITLE COPIES OPTIONS [FILE]   (as CUPS runs filters)

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char* argv[]) {
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "ERROR: usage: rastertozorvex job user title copies options [file]\n");
    return 1;
  }
  const int fd = argc == 7 ? ::open(argv[6], O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
  if (fd < 0) {
    std::perror("ERROR: rastertozorvex");
    return 1;
  }
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
  cups_page_header2_t header;
  int pages = 0;
  while (cupsRasterReadHeader2(raster, &header) != 0) {
    std::vector<unsigned char> line(header.cupsBytesPerLine);
    for (unsigned y = 0; y < header.cupsHeight; ++y) {
      if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) == 0) break;
    }
    ++pages;
    // The scheduler logs INFO lines; the tests read them there.
    std::fprintf(stderr, "INFO: zorvex page %d PageSize %ux%u cupsHeight %u\n", pages,
                 header.PageSize[0], header.PageSize[1], header.cupsHeight);
  }
  cupsRasterClose(raster);
  if (fd != STDIN_FILENO) ::close(fd);
  return pages > 0 ? 0 : 1;
}
