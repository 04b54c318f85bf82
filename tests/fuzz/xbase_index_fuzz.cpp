// Fuzz target: any bytes as an index file of each format. Reading must
// refuse or accept without a memory fault; every tag accepted has a name
// and a key expression, each terminated inside its room.
#include <cstdint>
#include <cstring>

#include "tests/fuzz/fuzz_file.h"
#include "xbase/xbase_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  memory_file file;
  file.write_all(data, size);
  for (xbase_index_format format :
       {XBASE_INDEX_NDX, XBASE_INDEX_NTX, XBASE_INDEX_IDX, XBASE_INDEX_CDX,
        XBASE_INDEX_MDX}) {
    int why = -1;
    xbase_index* index =
        xbase_index_open_as(file.path.c_str(), format, "fuzz.idx", &why);
    if (index == xbase_fail<xbase_index>()) {
      fuzz_check(why == XBASE_INDEX_DAMAGED || why == XBASE_INDEX_SYSTEM,
                 "reason of a refusal");
      continue;
    }
    fuzz_check(why == XBASE_INDEX_OK && index->format == format, "result");
    for (std::size_t i = 0; i < index->tag_count; i++) {
      const xbase_tag& tag = index->tags[i];
      fuzz_check(
          std::memchr(tag.name, '\0', sizeof tag.name) != nullptr &&
              std::memchr(tag.key, '\0', sizeof tag.key) != nullptr &&
              std::memchr(tag.filter, '\0', sizeof tag.filter) != nullptr,
          "text without terminator");
      fuzz_check(tag.name[0] != '\0' && tag.key[0] != '\0', "empty tag");
    }
    delete index;
  }
  return 0;
}
