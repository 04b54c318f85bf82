#include "import/rejects.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>

#include "common/files.h"

namespace {

// Writes all size bytes at pos. Returns 0, or -1.
int write_at(int fd, const unsigned char* bytes, std::size_t size, off_t pos) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put =
        pwrite(fd, bytes + done, size - done, pos + static_cast<off_t>(done));
    if (put <= 0) return -1;
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

int fail(reject_file* rejects) {
  if (!rejects->failed) {
    fprintf(stderr, "Error writing the rejected records to %s\n",
            rejects->path.c_str());
  }
  rejects->failed = true;
  return -1;
}

// Makes both files: the header and descriptors copied from the source.
int open_files(reject_file* rejects) {
  const xbase_table* source = rejects->source;
  const std::size_t header = static_cast<std::size_t>(source->header_length);
  std::unique_ptr<unsigned char[]> bytes(
      new (std::nothrow) unsigned char[header]);
  if (!bytes) return fail(rejects);
  if (pread(source->fd, bytes.get(), header, 0) !=
      static_cast<ssize_t>(header)) {
    return fail(rejects);
  }
  put_le32(bytes.get() + 4, 0);
  // Both are written beside their paths and put in place at the end of a
  // complete run (common/files.h): a failed run leaves older files as they
  // were, and a link at either path is replaced, never followed.
  std::string temp, log_temp;
  if (output_begin(rejects->path, &temp) != 0 ||
      output_begin(rejects->path + ".log", &log_temp) != 0) {
    return fail(rejects);
  }
  rejects->fd = open(temp.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (rejects->fd < 0) return fail(rejects);
  rejects->log = fopen(log_temp.c_str(), "w");
  if (!rejects->log) return fail(rejects);
  if (write_at(rejects->fd, bytes.get(), header, 0) != 0) return fail(rejects);
  return 0;
}

}  // namespace

int rejects_add(reject_file* rejects, const xbase_record& record,
                const char* message) {
  if (rejects->failed) return -1;
  if (rejects->fd < 0 && open_files(rejects) != 0) return -1;
  const std::size_t length = rejects->source->record_length;
  const off_t pos =
      static_cast<off_t>(rejects->source->header_length +
                         static_cast<std::int64_t>(rejects->count) * length);
  if (write_at(rejects->fd, record.bytes, length, pos) != 0) {
    return fail(rejects);
  }
  rejects->count++;
  if (fprintf(rejects->log, "record %u: %s\n", record.number, message) < 0) {
    return fail(rejects);
  }
  return 0;
}

int rejects_close(reject_file* rejects) {
  if (rejects->fd < 0) return rejects->failed ? -1 : 0;
  int status = rejects->failed ? -1 : 0;
  unsigned char count[4];
  put_le32(count, rejects->count);
  const unsigned char end = 0x1A;
  const off_t pos =
      static_cast<off_t>(rejects->source->header_length +
                         static_cast<std::int64_t>(rejects->count) *
                             rejects->source->record_length);
  if (status == 0 && (write_at(rejects->fd, count, 4, 4) != 0 ||
                      write_at(rejects->fd, &end, 1, pos) != 0)) {
    status = fail(rejects);
  }
  if (close(rejects->fd) != 0 && status == 0) status = fail(rejects);
  rejects->fd = -1;
  if (rejects->log && fclose(rejects->log) != 0 && status == 0) {
    status = fail(rejects);
  }
  rejects->log = nullptr;
  return status;
}
