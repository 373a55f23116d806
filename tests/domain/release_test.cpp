/*
 * Checks the steps of an update, from reading a version and a release manifest to choosing the
 * asset addresses, comparing their origin with the manifest's, finding the digest, building the
 * signed message and vetting the archive's entry names. The functions are called apart from each
 * other on small inputs, without network or files. Input that can't be used gives an empty
 * optional or false instead of an exception. Only archive_entry_problem turns this round: there an
 * empty result means that the name is fine.
 */
#include "domain/release.hpp"

#include <gtest/gtest.h>

namespace kestrin::domain {
namespace {

using nlohmann::json;

// Blanks around the text and leading v's of either case are dropped, a suffix from "-" or "+" is
// cut off, and missing parts count as zero, so "vV1.2" is 1.2.0. Each of the first three parts
// present must be plain digits: "1.2.x" fails where "0.6.8.x" passes. A part may go up to
// UINT64_MAX; one more gives nothing instead of wrapping to 0.
TEST(Release, ParseVersion) {
  struct Case {
    const char* text;
    std::optional<Version> want;
  } cases[] = {
      {"0.6.8", Version{0, 6, 8}},
      {"  v0.6.8\n", Version{0, 6, 8}},
      {"vV1.2", Version{1, 2, 0}},
      {"7", Version{7, 0, 0}},
      {"0.6.8-rc1", Version{0, 6, 8}},
      {"1.2.3+build.7", Version{1, 2, 3}},
      {"0.6.8.1", Version{0, 6, 8}},
      {"0.6.8.x", Version{0, 6, 8}},  // parts after the third are not read
      {"18446744073709551615.0.1", Version{UINT64_MAX, 0, 1}},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"v", std::nullopt},
      {"-rc1", std::nullopt},
      {"1..2", std::nullopt},
      {"1.", std::nullopt},
      {".1", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.+2", std::nullopt},
      {"x1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.want) << c.text;
}

// Tag and version are separate because a tag may be written loosely while the zip's name carries
// the full three-part version. The digest must stay the second asset, since ManifestRefusals
// removes it by index.
json manifest_for(const std::string& tag, const std::string& version) {
  std::string zip = "Varnholt-" + version + ".zip";
  return json{{"tag_name", tag},
              {"body", "Fixes"},
              {"signature", "ab"},
              {"assets",
               json::array({{{"name", zip}, {"browser_download_url", "https://u/" + zip}},
                            {{"name", zip + ".sha256"}, {"browser_download_url", "https://u/" + zip + ".sha256"}}})}};
}

TEST(Release, ManifestOffersOnlyNewerVersions) {
  struct Case {
    const char* tag;
    const char* offered;  // "" = nothing
  } cases[] = {
      {"v0.6.8", ""},  {"0.6.8-rc1", ""},  {"0.6.8.1", ""},  {"0.6.7", ""},  {"0.5.99", ""},
      {"garbage", ""}, {"0.6.9", "0.6.9"}, {"0.7", "0.7.0"}, {"1", "1.0.0"}, {"V0.6.10-beta", "0.6.10"},
  };
  for (const auto& c : cases) {
    // The assets are named after the normalised version: tag "0.7" has to find Varnholt-0.7.0.zip.
    // Rows that offer nothing still need some name, and 0.6.9 fills the gap.
    std::string version = *c.offered ? c.offered : "0.6.9";
    auto r = parse_release_manifest(manifest_for(c.tag, version), "0.6.8");
    if (*c.offered == '\0') {
      EXPECT_FALSE(r) << c.tag;
      continue;
    }
    // Must be an ASSERT, as the lines below dereference the result.
    ASSERT_TRUE(r) << c.tag;
    EXPECT_EQ(r->version, c.offered);
    EXPECT_EQ(r->zip_url, "https://u/Varnholt-" + version + ".zip");
    EXPECT_EQ(r->sha256_url, "https://u/Varnholt-" + version + ".zip.sha256");
    EXPECT_EQ(r->notes, "Fixes");
    EXPECT_EQ(r->signature, "ab");
  }
}

TEST(Release, ManifestRefusals) {
  // This manifest is accepted as it stands, so each refusal below comes from the one thing changed
  // in its copy.
  auto base = manifest_for("0.6.9", "0.6.9");
  for (const char* flag : {"draft", "prerelease"}) {
    // A fresh copy for each flag, or "draft" would still be set while "prerelease" is tested.
    auto m = base;
    m[flag] = true;
    EXPECT_FALSE(parse_release_manifest(m, "0.6.8")) << flag;
    m[flag] = "true";  // only the boolean counts
    EXPECT_TRUE(parse_release_manifest(m, "0.6.8")) << flag;
  }
  auto no_digest = base;
  // Index 1 is the .sha256 entry. A zip without its digest is not offered.
  no_digest["assets"].erase(1);
  EXPECT_FALSE(parse_release_manifest(no_digest, "0.6.8"));
  auto numeric_tag = base;
  numeric_tag["tag_name"] = 1;
  EXPECT_FALSE(parse_release_manifest(numeric_tag, "0.6.8"));
  // With an installed version that can't be read there is nothing to compare against, so even a
  // good manifest offers nothing.
  EXPECT_FALSE(parse_release_manifest(base, "not a version"));
  EXPECT_FALSE(parse_release_manifest(json::array(), "0.6.8"));

  // Notes and signature are optional: missing or of the wrong type, they become empty strings and
  // the release is still offered. A caller that needs a signature has to check for the empty one
  // itself.
  auto bare = base;
  bare.erase("body");
  bare["signature"] = 5;
  auto r = parse_release_manifest(bare, "0.6.8");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->notes, "");
  EXPECT_EQ(r->signature, "");
}

TEST(Release, AssetUrlTakesFirstExactMatch) {
  // The first name has a trailing blank and doesn't match. The second matches but its address is a
  // number, so the search goes on to the third instead of giving up.
  json m = {{"assets", json::array({{{"name", "A.zip "}, {"browser_download_url", "x"}},
                                    {{"name", "A.zip"}, {"browser_download_url", 3}},
                                    {{"name", "A.zip"}, {"browser_download_url", "first"}},
                                    {{"name", "A.zip"}, {"browser_download_url", "second"}}})}};
  EXPECT_EQ(release_asset_url(m, "A.zip"), "first");
  EXPECT_FALSE(release_asset_url(m, "a.zip"));
  EXPECT_FALSE(release_asset_url(json{{"assets", "A.zip"}}, "A.zip"));
}

TEST(Release, UpdateOrigins) {
  EXPECT_EQ(url_origin("https://h.example:8443/x?y#z"),
            (std::pair<std::string, std::string>{"https", "h.example:8443"}));
  EXPECT_EQ(url_origin("http://h?q"), (std::pair<std::string, std::string>{"http", "h"}));
  EXPECT_FALSE(url_origin("h.example/x"));
  EXPECT_FALSE(url_origin("https:///x"));
  EXPECT_FALSE(url_origin("https://user@h/x"));

  struct Case {
    const char* address;
    const char* base;
    bool want;
  } cases[] = {
      {"https://u.example/a.zip", "https://u.example/releases/latest.json", true},
      {"https://u.example/a.zip", "http://u.example/releases/latest.json", true},
      {"https://other.example/a.zip", "https://u.example/latest.json", false},
      {"https://u.example:444/a.zip", "https://u.example/latest.json", false},
      {"HTTPS://u.example/a.zip", "https://u.example/latest.json", false},
      {"http://u.example/a.zip", "http://u.example/latest.json", false},
      {"http://127.0.0.1:8080/a.zip", "http://127.0.0.1:8080/latest.json", true},
      {"http://localhost:8080/a.zip", "http://localhost:8080/latest.json", true},
      {"http://127.0.0.1:8080/a.zip", "http://127.0.0.1:8081/latest.json", false},
      {"http://127.0.0.1:8080/a.zip", "https://127.0.0.1:8080/latest.json", false},
      {"http://127.0.0.1/a.zip", "http://127.0.0.1/latest.json", false},
      {"http://127.0.0.1:/a.zip", "http://127.0.0.1:/latest.json", false},
      {"http://127.0.0.1:80x/a.zip", "http://127.0.0.1:80x/latest.json", false},
      {"https://u.example/a.zip", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_update_origin(c.address, c.base), c.want) << c.address << " " << c.base;
}

TEST(Release, FindSha256Hex) {
  std::string lower(64, 'a');
  std::string upper(64, 'A');
  EXPECT_EQ(find_sha256_hex(upper + "  Varnholt-0.6.9.zip\n"), lower);
  // Only a run of exactly 64 hex digits counts. The 63 b's are too short and the next run has 65,
  // which must not be cut down to its first 64, so the third is taken.
  EXPECT_EQ(find_sha256_hex("sha256: " + std::string(63, 'b') + " " + lower + "b " + lower + "\n"), lower);
  EXPECT_FALSE(find_sha256_hex(std::string(63, 'a') + "g"));
  EXPECT_FALSE(find_sha256_hex(""));
}

TEST(Release, SigningMessageBytes) {
  // Every field ends in a newline, the last too, and the digest is put in lower case. A signature
  // covers these exact bytes, so any change here makes existing signatures fail.
  EXPECT_EQ(release_signing_message("0.6.9", "Varnholt-0.6.9.zip", std::string(64, 'C')),
            "kestrin-release-v1\n0.6.9\nVarnholt-0.6.9.zip\n" + std::string(64, 'c') + "\n");
}

TEST(Release, ArchiveEntryNames) {
  // Only a part that is exactly ".." is refused, not one that merely begins or ends with dots. A
  // closing slash is allowed, and a backslash counts as an ordinary character.
  for (const char* ok : {"Varnholt", "lib/x.so", "lib/", "a/b/c.txt", "..x", "x..", "a\\b"}) {
    EXPECT_FALSE(archive_entry_problem(ok)) << ok;
  }
  // Empty and "." parts are refused as well, and so is "a/..", although it wouldn't climb above
  // the folder.
  for (const char* bad : {"", "/abs", "/", "../x", "a/../../x", "a/..", "..", "./x", "a//b", "a/./b"}) {
    EXPECT_TRUE(archive_entry_problem(bad)) << bad;
  }
  EXPECT_EQ(archive_entry_problem("../x"), "the entry ../x points outside the update folder");
  EXPECT_EQ(archive_entry_problem("/abs"), "the entry /abs has an absolute path");
}

}  // namespace
}  // namespace kestrin::domain
