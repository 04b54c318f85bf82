#include "import/rejects.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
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

}  // namespace

std::string rejects_memo_path(const std::string& path,
                              xbase_memo_format format) {
  const std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    dot = path.size();
  }
  bool upper = false;
  for (std::size_t k = dot; k < path.size(); k++) {
    if (path[k] >= 'A' && path[k] <= 'Z') upper = true;
  }
  const char* ext = format == XBASE_MEMO_FPT ? (upper ? ".FPT" : ".fpt")
                                             : (upper ? ".DBT" : ".dbt");
  return path.substr(0, dot) + ext;
}

namespace {

// Writes an empty memo file of format beside the reject file: the header
// copied from the source announces one (a Visual FoxPro table without memo
// fields keeps its .fpt), and readers look for it. Block 0, of 512 bytes,
// is the header; block 1 is the next free one.
int write_empty_memo(reject_file* rejects, xbase_memo_format format) {
  std::string temp;
  if (output_begin(rejects_memo_path(rejects->path, format), &temp) != 0) {
    return -1;
  }
  unsigned char header[512] = {};
  if (format == XBASE_MEMO_FPT) {
    header[3] = 1;     // next free block, big-endian
    header[6] = 0x02;  // block size 512, big-endian
  } else {
    header[0] = 1;  // next free block, little-endian
    if (format == XBASE_MEMO_DBT4) header[21] = 0x02;  // block size 512
  }
  const int fd = open(temp.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  int status = write_at(fd, header, sizeof header, 0);
  if (close(fd) != 0) status = -1;
  return status;
}

// Copies the source's memo file whole beside the reject file, so that the
// block numbers of the records copied point at their texts there too. It
// is put in place with the reject file.
int copy_memo(reject_file* rejects) {
  const xbase_memo* memo = rejects->source->memo.get();
  std::string temp;
  if (output_begin(rejects_memo_path(rejects->path, memo->format), &temp) !=
      0) {
    return -1;
  }
  const int fd = open(temp.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  constexpr std::size_t CHUNK = 1 << 20;
  std::unique_ptr<unsigned char[]> buffer(
      new (std::nothrow) unsigned char[CHUNK]);
  int status = buffer ? 0 : -1;
  for (off_t pos = 0; status == 0;) {
    const ssize_t got = pread(memo->fd, buffer.get(), CHUNK, pos);
    if (got < 0) status = -1;
    if (got <= 0) break;
    if (write_at(fd, buffer.get(), static_cast<std::size_t>(got), pos) != 0) {
      status = -1;
    }
    pos += got;
  }
  if (close(fd) != 0) status = -1;
  return status;
}

// Makes both files: the header and descriptors copied from the source
// (and its memo file, when it has one).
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
  if (source->memo && copy_memo(rejects) != 0) return fail(rejects);
  // A header that announces a memo file the fields do not use.
  const bool announced =
      source->has_memo != 0 ||
      (source->version && source->version->memo == XBASE_MEMO_FPT &&
       (bytes[28] & 0x02) != 0);
  if (!source->memo && announced && source->version &&
      write_empty_memo(rejects, source->version->memo) != 0) {
    return fail(rejects);
  }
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
