// SPDX-License-Identifier: Apache-2.0
// The least a safe store of a file can do, as a floor to time the tool
// against: copy FILE in 1 MiB chunks to a new file in the same directory,
// give it FILE's owner, group and mode, sync it, rename it over FILE and
// sync the directory; then, as a set run keeps its length, write LIST, a
// line, the same durable way in its own directory (a pass of the watch
// keeps nothing: without LIST). No parsing, no edits, no checks beyond
// errors.
//   safe_store_floor FILE [LIST]
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int fail(const char* what) {
  perror(what);
  return 1;
}

// LIST written whole: a new file beside it, synced, renamed over it, and
// its directory synced.
static int store_list(const char* list) {
  char copy[4096];
  snprintf(copy, sizeof copy, "%s", list);
  const char* dir_path = dirname(copy);
  char new_path[4200];
  snprintf(new_path, sizeof new_path, "%s/.floor.new", dir_path);
  static const char line[] = "Q 100\n";
  int out = open(new_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return fail("create list");
  if (write(out, line, sizeof line - 1) != (ssize_t)(sizeof line - 1)) return fail("write list");
  if (fsync(out) != 0) return fail("fsync list");
  if (close(out) != 0) return fail("close list");
  if (rename(new_path, list) != 0) return fail("rename list");
  int dir = open(dir_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail("open list directory");
  if (fsync(dir) != 0) return fail("fsync list directory");
  close(dir);
  return 0;
}

int main(int argc, char* argv[]) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: safe_store_floor FILE [LIST]\n");
    return 2;
  }
  const char* path = argv[1];
  char copy[4096];
  snprintf(copy, sizeof copy, "%s", path);
  const char* dir_path = dirname(copy);
  char new_path[4200];
  snprintf(new_path, sizeof new_path, "%s/.floor.new", dir_path);

  int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail("open");
  struct stat info;
  if (fstat(in, &info) != 0) return fail("fstat");
  int out = open(new_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return fail("create");
  static char buffer[1 << 20];
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0) return fail("read");
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      ssize_t written = write(out, buffer + done, (size_t)(got - done));
      if (written < 0) return fail("write");
      done += written;
    }
  }
  if (fchown(out, info.st_uid, info.st_gid) != 0) return fail("fchown");
  if (fchmod(out, info.st_mode & 07777) != 0) return fail("fchmod");
  if (fsync(out) != 0) return fail("fsync");
  if (close(out) != 0) return fail("close");
  close(in);
  if (rename(new_path, path) != 0) return fail("rename");
  int dir = open(dir_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail("open directory");
  if (fsync(dir) != 0) return fail("fsync directory");
  close(dir);
  return argc == 3 ? store_list(argv[2]) : 0;
}
