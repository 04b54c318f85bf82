// Files named by the user: checks before they are read, what names a file,
// and outputs written beside their paths.
//
// Outputs. A file the run writes is made under a temporary name in the
// folder of its path (a prefix and six random characters) and renamed onto
// the path only when the run is complete: the rename is atomic within one
// folder, so the path holds either what it held before or the complete new
// file. A symbolic link at the path is replaced by the new file, never
// followed; anything at the path that is not a regular file or a link is
// refused, and so is a file the user may not write. An existing file's
// permission bits carry over to the new one; a new file gets 0644 less the
// umask. While a temporary file exists its path is registered with
// common/cleanup.h, so SIGINT, SIGTERM and SIGHUP remove it too.
#ifndef COMMON_FILES_H
#define COMMON_FILES_H

#include <sys/types.h>

#include <string>

// False when path names something that is not a regular file (a FIFO, a
// directory, a device). Looks without blocking: opens non-blocking, then
// asks the open file. A path that cannot be opened at all counts as
// regular here; its open fails where it is read, with that message.
bool is_regular_file(const char* path);

// Opens path read-only without waiting for a writer (a FIFO) and keeps it
// open only when it is a regular file, then in blocking mode. Returns the
// descriptor, or -1 with errno set (EINVAL: not a regular file).
int open_regular_file(const char* path);

// What a path names: the file's device and inode when it exists, and its
// absolute name (the real path of its folder and its last part; the path
// as given when the folder cannot be resolved). With follow_links a
// symbolic link names the file it points at (what reading the path
// reads), else itself (what renaming onto the path replaces).
struct file_identity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;
};

// The identity of path.
file_identity file_identity_of(const std::string& path,
                               bool follow_links = true);

// True when a and b are one file: the same inode when both exist, else
// the same absolute name.
bool same_file(const file_identity& a, const file_identity& b);

// The permission bits for a file that replaces path: those of the regular
// file there, else 0644 less the umask. Returns 0 with *mode set, or -1
// when path holds something else than nothing, a regular file the user may
// write or a symbolic link (errno says why).
int output_target_mode(const std::string& path, mode_t* mode);

// Makes an empty file of a new name, prefix and six random characters, in
// the folder of path, with mode, and registers it with common/cleanup.h.
// The three signals wait while it is made and registered, so none can leave
// it behind unnoticed. Returns 0 with *temp set, or -1.
int make_temporary_beside(const std::string& path, const char* prefix,
                          mode_t mode, std::string* temp);

// Renames temp onto path (the file is flushed to disk first) and forgets
// its registration. Returns 0, or -1 with temp left as it is.
int rename_into_place(const std::string& temp, const std::string& path);

// Removes the temporary file temp and forgets its registration.
void remove_temporary(const std::string& temp);

// The outputs of the importer's run, put in place together at its end.
//
// Checks path (output_target_mode) and makes its temporary file beside it,
// to be renamed onto path by outputs_commit. Returns 0 with *temp set, or
// -1 (nothing made).
int output_begin(const std::string& path, std::string* temp);

// Renames every temporary file of output_begin onto its path, in the
// order they were begun. Returns 0, or -1 after printing which could not be
// put in place (that one and the later ones are removed).
int outputs_commit();

// Removes the temporary files of output_begin that were not put in place.
void outputs_discard();

// Removes, when it ends, the outputs that the run did not put in place.
struct outputs_guard {
  outputs_guard() = default;
  ~outputs_guard() { outputs_discard(); }
  outputs_guard(const outputs_guard&) = delete;
  outputs_guard& operator=(const outputs_guard&) = delete;
};

#endif  // COMMON_FILES_H
