// Checks on files named by the user before they are read.
#ifndef COMMON_FILES_H
#define COMMON_FILES_H

// False when path names something that is not a regular file (a FIFO, a
// directory, a device). Looks without blocking: opens non-blocking, then
// asks the open file. A path that cannot be opened at all counts as
// regular here; its open fails where it is read, with that message.
bool is_regular_file(const char* path);

#endif  // COMMON_FILES_H
