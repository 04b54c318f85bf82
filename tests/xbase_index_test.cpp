// Tag directories of index files: the sample files of real applications and
// independent writers, read by us and by Perl's XBase module; and damaged
// files built in code.
#include "xbase/xbase_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace {

const std::string FIXTURES = XB_INDEX_FIXTURES;

bool have_fixtures() { return !files_in(FIXTURES).empty(); }

// One tag as a line: name, key, filter and flags (u unique, c candidate, d
// descending).
std::string tag_line(const xbase_tag& tag) {
  std::string flags;
  if (tag.unique) flags += 'u';
  if (tag.candidate) flags += 'c';
  if (tag.descending) flags += 'd';
  return std::string(tag.name) + "=" + tag.key +
         (tag.filter[0] ? std::string(" FOR ") + tag.filter : "") +
         (flags.empty() ? "" : " " + flags);
}

std::string tags_of(const std::string& path) {
  int why = -1;
  xbase_index* index = xbase_index_open(path.c_str(), &why);
  if (index == xbase_fail<xbase_index>()) {
    return "refused " + std::to_string(why);
  }
  std::string text;
  for (std::size_t i = 0; i < index->tag_count; i++) {
    text += (i ? "; " : "") + tag_line(index->tags[i]);
  }
  delete index;
  return text;
}

// What the samples hold, as the files' own layouts define it.
const struct {
  const char* file;
  const char* tags;
} SAMPLES[] = {
    {"foxprodb/calls.CDX", "CALL_ID=call_id c; CONTACT_ID=contact_id"},
    {"foxprodb/contacts.CDX",
     "CONTACT_ID=contact_id c; TYPE_ID=contact_type_id"},
    {"foxprodb/setup.CDX", "KEY_NAME=key_name c"},
    {"foxprodb/types.CDX", "TYPE_ID=contact_type_id c"},
    {"northwind_small/Categories.CDX",
     "CATEGORYID=categoryid c; CATEGORYNM=UPPER(categoryname)"},
    {"northwind_small/region.cdx", "REGIONID=regionid c"},
    {"northwind_small/shippers.cdx", "SHIPPERID=shipperid c"},
    {"northwind_small/suppliers.cdx",
     "COMPANYNAM=UPPER(companyname); POSTALCODE=postalcode; "
     "SUPPLIERID=supplierid c"},
    {"issue115/issue115.cdx",
     "COD=cod FOR .NOT.DELETED() c; DENUMIRE=denumire"},
    {"tdbf_db4/tdbf_db4_mdx.mdx",
     "CODE=CODE; NAMECITY=NAME+CITY; STRAMT=STR(AMOUNT,10,2); "
     "LCITY=LOWER(CITY); NAME3=SUBSTR(NAME,1,3)"},
    {"testdata/testdata.mdx", "LASTNAME=LASTNAME"},
    {"testntx2/TESTNTX2.NTX", "TESTNTX2.NTX=ID"},
    {"explorer_orders/Ordcust.ntx", "ORDCUST=custnum"},
    {"explorer_orders/Ordernum.ntx", "Ordernum.ntx=ordernum"},
    {"ndx_num/ndx-num.ndx", "ndx-num.ndx=field1"},
    {"tdbf_db3/tdbf_db3_code.ndx", "tdbf_db3_code.ndx=CODE u"},
    {"tdbf_db3/tdbf_db3_name.ndx", "tdbf_db3_name.ndx=UPPER(NAME)"},
    {"perl_idx2/perl_idx2.idx", "perl_idx2.idx=NAME"},
    {"perl_idx2/perl_idx2_no.idx", "perl_idx2_no.idx=CUSTNO"},
};

TEST(XbaseIndex, ReadsTheTagsOfEverySample) {
  if (!have_fixtures()) GTEST_SKIP() << "no index samples";
  for (const auto& sample : SAMPLES) {
    SCOPED_TRACE(sample.file);
    EXPECT_EQ(sample.tags, tags_of(FIXTURES + "/" + sample.file));
  }
}

// Perl's XBase module on one index file: a line per tag with name, key,
// FOR filter and unique flag, as far as it reads them (no key expressions
// of .mdx tags; .ntx keys in capitals).
const char PERL_TAGS[] = R"(
use XBase::Index;
my ($f) = @ARGV;
my @o = (type => 'C');
my $idx = XBase::Index->new($f, @o) or die XBase::Index->errstr;
my @tags = grep { defined && length } eval { $idx->tags };
for my $t (@tags ? @tags : (undef)) {
  my $i = defined $t ? XBase::Index->new($f, @o, tag => $t) : $idx;
  die XBase::Index->errstr unless $i;
  my $u = $i->{unique} || ($i->{index_options} || 0) & 1
          || ($i->{active} && $i->{active}{unique}) ? 1 : 0;
  my $k = $i->{key_string}; $k = '' unless defined $k; $k =~ s/\s+$//;
  my $for = $i->{for_string}; $for = $i->{for_expression} unless defined $for;
  $for = '' unless defined $for; $for =~ s/[\s\0]+$//;
  print join("\t", defined $t ? $t : '-', $k, $for, $u), "\n";
}
)";

std::string upper(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(XbaseIndex, AgreesWithPerlXBaseOnEverySample) {
  if (!have_fixtures()) GTEST_SKIP() << "no index samples";
  for (const auto& sample : SAMPLES) {
    SCOPED_TRACE(sample.file);
    const std::string path = FIXTURES + "/" + sample.file;
    // The key type the module asks for plays no part in the directory.
    run_result r =
        run_program({"/usr/bin/perl", "-MXBase", "-e", PERL_TAGS, path});
    ASSERT_EQ(0, r.status) << r.err;
    xbase_index* index = xbase_index_open(path.c_str());
    ASSERT_NE(xbase_fail<xbase_index>(), index);
    std::istringstream lines(r.out);
    std::string line;
    std::vector<std::string> theirs, ours;
    while (std::getline(lines, line)) theirs.push_back(line);
    const bool single =
        index->format != XBASE_INDEX_CDX && index->format != XBASE_INDEX_MDX;
    for (std::size_t i = 0; i < index->tag_count; i++) {
      const xbase_tag& t = index->tags[i];
      ours.push_back(std::string(single ? "-" : t.name) + "\t" +
                     (index->format == XBASE_INDEX_MDX ? "" : t.key) + "\t" +
                     t.filter + "\t" + (t.unique ? "1" : "0"));
    }
    delete index;
    // The module lists the tags of a .cdx and an .mdx in its own order.
    std::sort(theirs.begin(), theirs.end());
    std::sort(ours.begin(), ours.end());
    ASSERT_EQ(theirs.size(), ours.size()) << r.out;
    for (std::size_t i = 0; i < ours.size(); i++) {
      EXPECT_EQ(upper(theirs[i]), upper(ours[i]));
    }
  }
}

// A compound index in bytes: a header whose directory is one leaf of the
// tag names given, each pointing at its own tag header.
std::string cdx_image(const std::vector<std::string>& names,
                      const std::string& key) {
  const std::size_t tags = names.size();
  std::string bytes(1024 + 512 + 1024 * tags, '\0');
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put_le32(reinterpret_cast<unsigned char*>(&bytes[at]), v);
  };
  put32(0, 1024);      // the directory's root
  bytes[12] = 10;      // key length of the directory
  bytes[14] = '\xE0';  // compact, compound
  // The leaf: root and leaf, one entry of 4 bytes per tag: record number
  // (16 bits), duplicate and trailing counts (8 bits each).
  bytes[1024] = 3;
  bytes[1026] = static_cast<char>(tags);
  put32(1028, 0xFFFFFFFFu);
  put32(1032, 0xFFFFFFFFu);
  bytes[1024 + 20] = 16;
  bytes[1024 + 21] = 8;
  bytes[1024 + 22] = 8;
  bytes[1024 + 23] = 4;
  std::size_t end = 1536;
  for (std::size_t i = 0; i < tags; i++) {
    const std::size_t header = 1536 + 1024 * i;
    const std::size_t at = 1024 + 24 + 4 * i;
    bytes[at] = static_cast<char>(header & 0xFF);
    bytes[at + 1] = static_cast<char>(header >> 8);
    bytes[at + 2] = 0;
    bytes[at + 3] = static_cast<char>(10 - names[i].size());
    end -= names[i].size();
    bytes.replace(end, names[i].size(), names[i]);
    bytes[header + 14] = '\x64';
    bytes.replace(header + 512, key.size(), key);
  }
  return bytes;
}

TEST(XbaseIndex, ReadsABuiltCompoundIndex) {
  scoped_file file("built.cdx");
  ASSERT_TRUE(write_bytes(file.path, cdx_image({"FIRST", "SECOND"}, "a+b")));
  EXPECT_EQ("FIRST=a+b c; SECOND=a+b c", tags_of(file.path));
  // An expression fills its whole pool of 220 bytes and more: kept whole.
  const std::string long_key = "UPPER(" + std::string(220, 'x') + ")";
  ASSERT_TRUE(write_bytes(file.path, cdx_image({"LONG"}, long_key)));
  EXPECT_EQ("LONG=" + long_key + " c", tags_of(file.path));
}

TEST(XbaseIndex, RefusesDamagedFilesWithoutReadingPastThem) {
  const std::string good = cdx_image({"FIRST", "SECOND"}, "a");
  struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut inside the second tag header", good.substr(0, good.size() - 100)},
      {"cut inside the directory", good.substr(0, 1300)},
      {"directory root past the end", good},
      {"leaf that is its own right sibling", good},
      {"interior node that is its own child", good},
      {"tag header past the end", good},
      {"more keys than the leaf holds", good},
  };
  put_le32(reinterpret_cast<unsigned char*>(&cases[2].bytes[0]), 1u << 30);
  put_le32(reinterpret_cast<unsigned char*>(&cases[3].bytes[1032]), 1024);
  cases[4].bytes[1024] = 0;
  cases[4].bytes[1024 + 12 + 10 + 4] = 0;
  cases[4].bytes[1024 + 12 + 10 + 5] = 0;
  cases[4].bytes[1024 + 12 + 10 + 6] = 4;
  cases[4].bytes[1024 + 12 + 10 + 7] = 0;
  cases[5].bytes[1024 + 24 + 1] = '\x7F';
  cases[6].bytes[1026] = 120;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scoped_file file("bad.cdx");
    ASSERT_TRUE(write_bytes(file.path, c.bytes));
    EXPECT_EQ("refused " + std::to_string(XBASE_INDEX_DAMAGED),
              tags_of(file.path));
  }
  // A header cut short in each single-key format.
  for (const char* name : {"cut.ndx", "cut.ntx", "cut.idx", "cut.mdx"}) {
    SCOPED_TRACE(name);
    scoped_file file(name);
    ASSERT_TRUE(write_bytes(file.path, std::string(100, 'A')));
    EXPECT_EQ("refused " + std::to_string(XBASE_INDEX_DAMAGED),
              tags_of(file.path));
  }
}

// One tag of a dBASE IV/5/7 production index built in bytes.
struct mdx_tag {
  std::string name;
  std::string key;
  unsigned char format;  // key format: 0x08 descending, 0x20 distinct, ...
  unsigned char unique;  // unique flag: 0x01 unique, 0x21 distinct
  std::string filter;    // the FOR expression; empty: none
};

// A production index in bytes: the file header, one slot of 32 bytes per
// tag, and each tag's header in a block of its own (pages 4, 6, ...).
std::string mdx_image(const std::vector<mdx_tag>& tags) {
  std::string bytes(2048 + 1024 * tags.size(), '\0');
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    put_le16(reinterpret_cast<unsigned char*>(&bytes[at]), v);
  };
  bytes[0] = 2;
  put16(20, 2);
  put16(22, 1024);
  bytes[24] = 1;
  bytes[25] = 48;
  bytes[26] = 32;
  put16(28, static_cast<std::uint16_t>(tags.size()));
  for (std::size_t i = 0; i < tags.size(); i++) {
    const mdx_tag& tag = tags[i];
    const std::size_t slot = 544 + 32 * i;
    const std::size_t page = 4 + 2 * i;
    put_le32(reinterpret_cast<unsigned char*>(&bytes[slot]),
             static_cast<std::uint32_t>(page));
    bytes.replace(slot + 4, tag.name.size(), tag.name);
    bytes[slot + 20] = 'C';
    const std::size_t header = page * 512;
    bytes[header + 8] = static_cast<char>(tag.format);
    bytes[header + 9] = 'C';
    bytes[header + 23] = static_cast<char>(tag.unique);
    bytes.replace(header + 24, tag.key.size(), tag.key);
    bytes[header + 245] = tag.filter.empty() ? 0 : 1;
    bytes[header + 246] = 1;
    bytes.replace(header + 762, tag.filter.size(), tag.filter);
  }
  return bytes;
}

TEST(XbaseIndex, ReadsFiltersAndDistinctTagsOfABuiltMdx) {
  scoped_file file("built.mdx");
  ASSERT_TRUE(
      write_bytes(file.path, mdx_image({
                                 {"PLAIN", "CODE", 0x10, 0x00, ""},
                                 {"UNIQ", "CODE", 0x50, 0x01, ""},
                                 {"DIST", "UPPER(NAME)", 0x70, 0x21, ""},
                                 {"DESC", "NAME", 0x18, 0x00, ""},
                                 {"FILT", "CODE", 0x10, 0x00, "CITY=\"p\""},
                                 {"BOTH", "NAME", 0x70, 0x21, ".NOT.DELETED()"},
                             })));
  EXPECT_EQ(
      "PLAIN=CODE; UNIQ=CODE u; DIST=UPPER(NAME) c; DESC=NAME d; "
      "FILT=CODE FOR CITY=\"p\"; BOTH=NAME FOR .NOT.DELETED() c",
      tags_of(file.path));

  // A header that announces a filter it does not hold, or whose second
  // page the file does not hold.
  std::string empty = mdx_image({{"FILT", "CODE", 0x10, 0x00, "X"}});
  empty[2048 + 762] = '\0';
  const std::string whole = mdx_image({{"FILT", "CODE", 0x10, 0x00, "X"}});
  for (const std::string& bytes : {empty, whole.substr(0, 2048 + 512)}) {
    ASSERT_TRUE(write_bytes(file.path, bytes));
    EXPECT_EQ("refused " + std::to_string(XBASE_INDEX_DAMAGED),
              tags_of(file.path));
  }
}

TEST(XbaseIndex, FindsTheProductionIndexThatTheHeaderAnnounces) {
  if (!have_fixtures()) GTEST_SKIP() << "no index samples";
  const struct {
    const char* table;
    int found;
    const char* index;
  } cases[] = {
      {"northwind_small/categories.dbf", 1, "northwind_small/Categories.CDX"},
      {"tdbf_db4/tdbf_db4_mdx.dbf", 1, "tdbf_db4/tdbf_db4_mdx.mdx"},
      // The header announces one that is not there.
      {"tdbf_db3/tdbf_db3_ndx.dbf", -1, "tdbf_db3/tdbf_db3_ndx.mdx"},
      {"explorer_orders/Orders.dbf", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string path = FIXTURES + "/" + c.table;
    xbase_table* table = xbase_open(path.c_str(), O_RDONLY);
    ASSERT_NE(xbase_fail<xbase_table>(), table);
    char found[4096];
    EXPECT_EQ(c.found,
              xbase_index_production(path.c_str(), table, found, sizeof found));
    EXPECT_EQ(*c.index ? FIXTURES + "/" + c.index : "", found);
    xbase_close(table);
  }
}

}  // namespace

namespace {

TEST(XbaseIndex, AutoincrementFieldsAndContainerNames) {
  if (!have_fixtures()) GTEST_SKIP() << "no index samples";
  const struct {
    const char* table;
    std::size_t field;
    int counts;
    std::int64_t next;
  } cases[] = {
      {"northwind_small/region.dbf", 0, 1, 5},
      {"northwind_small/region.dbf", 1, 0, 0},
      {"dbase7_autoinc/dBaseVII.dbf", 6, 1, 3},
      {"dbase7_autoinc/dBaseVII.dbf", 7, 0, 0},
      {"foxprodb/calls.dbf", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.table << " field " << c.field);
    xbase_table* table =
        xbase_open((FIXTURES + "/" + c.table).c_str(), O_RDONLY);
    ASSERT_NE(xbase_fail<xbase_table>(), table);
    std::int64_t next = 0;
    int step = 0;
    EXPECT_EQ(c.counts, xbase_autoincrement(table, c.field, &next, &step));
    EXPECT_EQ(c.next, next);
    if (c.counts) {
      EXPECT_EQ(1, step);
    }
    xbase_close(table);
  }

  const std::string path = FIXTURES + "/northwind_small/categories.dbf";
  xbase_table* table = xbase_open(path.c_str(), O_RDONLY);
  ASSERT_NE(xbase_fail<xbase_table>(), table);
  char container[4096];
  ASSERT_EQ(1, xbase_container_path(path.c_str(), table, container,
                                    sizeof container));
  EXPECT_EQ(FIXTURES + "/northwind_small/northwind.dbc", container);
  xbase_close(table);
  std::vector<std::string> names;
  std::string primary;
  ASSERT_EQ(0,
            xbase_container_names(container, "CATEGORIES", &names, &primary));
  EXPECT_EQ((std::vector<std::string>{"categoryid", "categoryname",
                                      "description", "picture"}),
            names);
  EXPECT_EQ("categoryid", primary);
  EXPECT_EQ(-1, xbase_container_names(container, "nothing", &names, &primary));
  // Tables of a container without a primary key, and with one.
  const std::string foxpro = FIXTURES + "/foxprodb/FOXPRO-DB-TEST.DBC";
  ASSERT_EQ(0,
            xbase_container_names(foxpro.c_str(), "calls", &names, &primary));
  EXPECT_EQ("", primary);
  ASSERT_EQ(0,
            xbase_container_names(foxpro.c_str(), "setup", &names, &primary));
  EXPECT_EQ("key_name", primary);
}

}  // namespace
