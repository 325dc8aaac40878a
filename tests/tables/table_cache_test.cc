// The local column cache (scrambled, with MD5 digests) and the plain archive.

#include <openssl/evp.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "table_fixture.h"
#include "util/func.h"

namespace ab::test {
namespace {

// Reads the whole file as bytes. A file that cannot be opened gives an empty result, so the size
// and content checks fail instead of throwing.
Bytes ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Hashes the payload with OpenSSL's MD5 into a 16-byte buffer and hex-encodes all 16 bytes. The
// result is compared with the digest stored in the cache file's prefix.
std::string Md5Hex(const Bytes& data) {
  uint8_t digest[16];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  return BytesToHex({digest, 16});
}

// Builds two rows, numbered 3 and 4, with three fields after n_abs and p_d. Memo is type 24 and
// null in its second row. The type-15 field has a dictionary key above 0xFFFF and a text longer
// than its 6-byte slot. The archive test checks how both of these are cut. The last field is a
// type-7 real.
TableData Cached() {
  FieldData coded = IntField("c", {1, 2}, 15);
  coded.TextWidth = 6;
  coded.Dictionary = {{1, "one"}, {0x10002, "two-long"}};
  return MakeTable(
      "obj", {3, 4}, {0, 0},
      {TextField("memo", 24, 4, {"hi", std::nullopt}), coded, RealField("d", 7, {0.25, -8})});
}

// Cache tests use two setups. The first table loads a raw file and writes the cache. A second,
// freshly registered table then reads back what the first left on disk.
class TableCacheTest : public TableTest {
 protected:
  // Registers "obj" with the cache and archive on and loads Cached() from a file.
  TBaseClient& LoadCached(TBaseC& tables) {
    AddTable(tables, Dir(), "obj", "", "", true, true);
    TBaseClient& t = *tables[0];
    // The file is in the raw form, so it is not parsed as the text form.
    t.RawFile = true;
    EXPECT_EQ(t.LoadFromFile(WriteFile("obj.dat", BuildRawTable(Cached()))),
              TableLoadResult::kLoaded);
    return t;
  }
  // Column caches are named after their fields, and the structure cache is named after the table.
  // Both live in temp/<table> under the test directory.
  std::filesystem::path CacheFile(const std::string& name) { return Dir() / "temp" / "obj" / name; }
};

TEST_F(TableCacheTest, CacheReadBackGivesSameColumnsAndDigests) {
  TBaseC first;
  TBaseClient& loaded = LoadCached(first);

  TBaseC second;
  // The last flag differs from LoadCached. Nothing is loaded from a file here, so any columns this
  // table gets come from the cache the first table wrote.
  AddTable(second, Dir(), "obj", "", "", true, false);
  TBaseClient& t = *second[0];
  // This call comes before the field checks because it is what fills the second table's fields
  // from the cache. The request is kept for the final comparison.
  std::string request = t.BuildLoadRequest();
  ASSERT_EQ(t.Fields.size(), loaded.Fields.size());
  std::string md5s;
  for (size_t k = 0; k < t.Fields.size(); ++k) {
    const FieldGFB& a = *loaded.Fields[k];
    const FieldGFB& b = *t.Fields[k];
    SCOPED_TRACE(a.FieldName);
    EXPECT_EQ(b.FieldType, a.FieldType);
    EXPECT_TRUE(b.Present);
    EXPECT_EQ(b.Data.Ints, a.Data.Ints);
    EXPECT_EQ(b.Data.Bytes, a.Data.Bytes);
    EXPECT_EQ(b.Data.Words, a.Data.Words);
    EXPECT_EQ(b.Data.Cardinals, a.Data.Cardinals);
    EXPECT_EQ(b.Data.Strings, a.Data.Strings);
    EXPECT_EQ(b.Data.Doubles, a.Data.Doubles);
    // A 16-byte MD5 written as hex gives 32 characters.
    ASSERT_EQ(b.Md5.size(), 32u);
    // Builds the expected "md5" object as name:digest pairs in field order. Only the first pair
    // has no leading comma.
    md5s += (md5s.empty() ? "\"" : ",\"") + a.FieldName + "\":\"" + b.Md5 + "\"";
  }
  // The cache gives columns but no row count, so the table stays unloaded until the server's
  // answer arrives.
  EXPECT_EQ(t.RowCount(), 0);  // rows come with the server's answer
  EXPECT_FALSE(t.Loaded);
  EXPECT_EQ(request,
            R"({"$c$":"database","command":"gettableraw","refresh":1,"name":"obj","md5":{)" + md5s +
                R"(},"filter":{}})");
}

TEST_F(TableCacheTest, CacheFileLayoutIsScrambledDigestAndPayload) {
  TBaseC tables;
  LoadCached(tables);
  // n_abs: payload is the column; type-15 "c": type, count, entries, codes.
  struct Case {
    const char* file;
    uint8_t type;
    Bytes payload;
  };
  const Case cases[] = {
      {"n_abs.cache", 1, {3, 0, 0, 0, 4, 0, 0, 0}},
      {"c.cache", 15, {15, 2, 0,   1,   0,   0,   0,   3,   'o', 'n', 'e', 2, 0, 1,
                       0,  8, 't', 'w', 'o', '-', 'l', 'o', 'n', 'g', 1,   0, 2, 0}},
      {"memo.cache", 24, {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 2, 'h', 'i'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Each column file has three parts. Two leading bytes come first, then the type byte at index
    // 2, then the 16-byte digest at indexes 3 to 18, then the payload from index 19. That makes 19
    // the smallest valid size.
    Bytes file = ReadAll(CacheFile(c.file));
    ASSERT_GE(file.size(), 19u);
    Bytes plain = file;
    // Scrambling the file again with argument 1 gives back the plain bytes. The test relies on
    // this to read the layout.
    Scramble(plain, 1);
    // Bytes from index 2 on must differ from the plain form, so the column is never stored
    // readable on disk.
    EXPECT_NE(Bytes(file.begin() + 2, file.end()), Bytes(plain.begin() + 2, plain.end()));
    EXPECT_EQ(plain[2], c.type);
    EXPECT_EQ(BytesToHex({plain.data() + 3, 16}), Md5Hex(c.payload));
    EXPECT_EQ(Bytes(plain.begin() + 19, plain.end()), c.payload);
  }
  Bytes structure = ReadAll(CacheFile("obj.cacheb"));
  Scramble(structure, 1);
  // The structure cache is two leading bytes plus the raw header and all five descriptors. These
  // are n_abs, p_d, memo, c and d, with no blocks.
  ASSERT_EQ(structure.size(), 2 + kTableHeaderSize + 5 * kDescriptorSize);
  Bytes raw = BuildRawTable(Cached());
  // The raw image is longer because it also holds blocks. Only its prefix is compared, which is
  // the header and descriptors.
  EXPECT_TRUE(std::equal(structure.begin() + 2, structure.end(), raw.begin()));
}

TEST_F(TableCacheTest, ArchiveHoldsPlainColumns) {
  TBaseC tables;
  LoadCached(tables);
  std::filesystem::path arh = Dir() / "arh" / "obj";
  // Archive files are not scrambled. The codes 1 and 2 are stored as two-byte values.
  EXPECT_EQ(ReadAll(arh / "c.ffb"), (Bytes{1, 0, 2, 0}));
  // Keys cut to 2 bytes, texts in 6-byte slots (cut to 5 characters).
  EXPECT_EQ(ReadAll(arh / "c.ffs"),
            (Bytes{1, 0, 3, 'o', 'n', 'e', 0, 0, 2, 0, 5, 't', 'w', 'o', '-', 'l'}));
  // Only "hi" is stored, so the null second row adds nothing to the variable-length file.
  EXPECT_EQ(ReadAll(arh / "memo.ffv"), (Bytes{2, 'h', 'i'}));
  // Only the size is checked: two rows of 8 bytes each.
  EXPECT_EQ(ReadAll(arh / "d.ffb").size(), 16u);
}

TEST_F(TableCacheTest, UnopenableColumnCacheStopsTheLoad) {
  TBaseC first;
  LoadCached(first);
  // A directory where memo's cache should be: it exists but cannot be opened as a file.
  std::filesystem::remove(CacheFile("memo.cache"));
  // memo.cache is replaced with a directory, so the path exists but cannot be opened as a file.
  std::filesystem::create_directory(CacheFile("memo.cache"));
  TBaseC second;
  AddTable(second, Dir(), "obj", "", "", true, false);
  TBaseClient& t = *second[0];
  // With a single attempt, the failed open is not retried before the load gives up.
  t.OpenSharedAttempts = 1;
  t.LoadCache();
  // Fields are read from the cache in descriptor order. memo is added but gets no digest, and c
  // and d after it are never added.
  ASSERT_EQ(t.Fields.size(), 3u);  // n_abs, p_d, memo: the rest is not reached
  EXPECT_FALSE(t.Fields[0]->Md5.empty());
  EXPECT_FALSE(t.Fields[1]->Md5.empty());
  EXPECT_TRUE(t.Fields[2]->Md5.empty());
}

// A column cache cut short (a stop while it was written) or changed on disk no longer matches
// its digest: the load request then claims no column, so the server sends the whole table.
TEST_F(TableCacheTest, ACacheThatFailsItsDigestIsNoCache) {
  const struct {
    const char* name;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"last byte cut off", [](Bytes& b) { b.pop_back(); }},
      {"payload byte changed", [](Bytes& b) { b[20] ^= 0x5A; }},
      {"payload only half there", [](Bytes& b) { b.resize(19 + (b.size() - 19) / 2); }},
  };
  // Each case starts from a fresh first load, so damage from one case does not carry into the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBaseC first;
    LoadCached(first);
    Bytes memo = ReadAll(CacheFile("memo.cache"));
    c.damage(memo);
    // The stream is truncated first, so a shorter damaged copy fully replaces the old file.
    std::ofstream(CacheFile("memo.cache"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(memo.data()), static_cast<std::streamsize>(memo.size()));
    TBaseC second;
    AddTable(second, Dir(), "obj", "", "", true, false);
    TBaseClient& t = *second[0];
    // One failed column empties the whole claim, not just memo's entry. The loop below shows that
    // no field keeps a digest or data.
    EXPECT_EQ(t.BuildLoadRequest(),
              R"({"$c$":"database","command":"gettableraw","refresh":1,"name":"obj","md5":{},)"
              R"("filter":{}})");
    for (const auto& f : t.Fields) {
      EXPECT_TRUE(f->Md5.empty()) << f->FieldName;
      EXPECT_FALSE(f->Present) << f->FieldName;
      EXPECT_TRUE(f->Data.Ints.empty() && f->Data.Bytes.empty()) << f->FieldName;
    }
  }
}

TEST_F(TableCacheTest, FieldNamesCannotLeaveTheCacheDirectory) {
  TableData d = Cached();
  // With this name, a path built naively from cache/obj would resolve two levels up to the test
  // directory itself.
  d.Fields[2].Name = "../../evil";
  TBaseC tables;
  AddTable(tables, Dir(), "obj", "", "", true, true);
  TBaseClient& t = *tables[0];
  t.RawFile = true;
  t.LoadFromFile(WriteFile("obj.dat", BuildRawTable(d)));
  // These are exactly where a cache or archive file for that name would land if the name were
  // joined to the paths unchanged.
  EXPECT_FALSE(std::filesystem::exists(Dir() / "evil.cache"));
  EXPECT_FALSE(std::filesystem::exists(Dir() / "evil.ffb"));
  // Caching still ran for the other fields, so these checks are not passing merely because nothing
  // was written.
  EXPECT_TRUE(std::filesystem::exists(CacheFile("n_abs.cache")));
}

TEST_F(TableCacheTest, FileOfAnotherTableKeepsTheStructureCache) {
  TBaseC tables;
  TBaseClient& t = LoadCached(tables);
  Bytes before = ReadAll(CacheFile("obj.cacheb"));
  TableData other = Cached();
  other.Name = "other";
  // A file for another table still reports kLoaded, but the structure cache written for obj stays
  // byte for byte the same.
  EXPECT_EQ(t.LoadFromFile(WriteFile("o.dat", BuildRawTable(other))), TableLoadResult::kLoaded);
  EXPECT_EQ(ReadAll(CacheFile("obj.cacheb")), before);
}

TEST_F(TableCacheTest, NoCacheWithoutTheOption) {
  // Empty registers the table without the cache option, so loading writes neither temp/obj nor
  // arh.
  auto t = Empty("obj");
  t->LoadFromFile(WriteFile("obj.dat", BuildRawTable(Cached())));
  EXPECT_FALSE(std::filesystem::exists(Dir() / "temp" / "obj"));
  EXPECT_FALSE(std::filesystem::exists(Dir() / "arh"));
  t->LoadCache();  // does nothing
  // LoadCache leaves the five fields from the file load as they are.
  EXPECT_EQ(t->Fields.size(), 5u);
}

}  // namespace
}  // namespace ab::test
