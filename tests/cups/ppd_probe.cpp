// SPDX-License-Identifier: Apache-2.0
// Asks libcups, not our own code, what a PPD's custom paper size is.
//   ppd_probe FILE     reads FILE
//   ppd_probe -q NAME  reads the PPD the scheduler serves for queue NAME
// Prints the size as ppdPageSize gives it and the PageSize and PageRegion
// choices, one line each; exits 1 when libcups cannot read the file.

#include <cups/cups.h>
#include <cups/ppd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void print_choice(ppd_file_t* ppd, const char* option) {
  ppd_choice_t* choice = ppdFindChoice(ppdFindOption(ppd, option), "SELECTPAPERXXMM");
  if (choice == nullptr) {
    std::printf("%s none\n", option);
    return;
  }
  std::printf("%s text=%s code=%s\n", option, choice->text, choice->code ? choice->code : "");
}

}  // namespace

int main(int argc, char* argv[]) {
  std::string path;
  bool fetched = false;
  if (argc == 3 && std::strcmp(argv[1], "-q") == 0) {
    const char* served = cupsGetPPD(argv[2]);
    if (served == nullptr) {
      std::fprintf(stderr, "cupsGetPPD %s: %s\n", argv[2], cupsLastErrorString());
      return 1;
    }
    path = served;
    fetched = true;
  } else if (argc == 2) {
    path = argv[1];
  } else {
    std::fprintf(stderr, "usage: ppd_probe FILE | ppd_probe -q QUEUE\n");
    return 2;
  }

  ppd_file_t* ppd = ppdOpenFile(path.c_str());
  if (fetched) ::unlink(path.c_str());
  if (ppd == nullptr) {
    int line = 0;
    const ppd_status_t status = ppdLastError(&line);
    std::fprintf(stderr, "ppdOpenFile %s: %s on line %d\n", path.c_str(), ppdErrorString(status),
                 line);
    return 1;
  }
  ppd_size_t* size = ppdPageSize(ppd, "SELECTPAPERXXMM");
  if (size == nullptr) {
    std::printf("size none\n");
  } else {
    std::printf("size %.2f %.2f area %.2f %.2f %.2f %.2f\n", size->width, size->length, size->left,
                size->bottom, size->right, size->top);
  }
  print_choice(ppd, "PageSize");
  print_choice(ppd, "PageRegion");
  ppdClose(ppd);
  return 0;
}
