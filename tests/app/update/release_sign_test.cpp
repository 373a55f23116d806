/*
 * Tests release signing from the bottom up: the Ed25519 and SHA-256 helpers against published
 * vectors, then `sign_release`, then the two commands with their exit codes and streams. Signing
 * takes the seed from the environment, checks that its public half is the release key, and signs a
 * message made of the version, the file name and the archive's hash. The release key, the
 * environment variable and the working folder belong to the whole process, so tests change them
 * through scoped guards or put them back by hand. The key generation tests close the loop by
 * signing with a freshly written seed and verifying with the printed public key.
 */
#include "app/update/release_sign.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "domain/release.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Turns each pair of digits into one byte, so "af82" becomes the bytes 0xAF and 0x82. Empty text
// gives an empty message, which the first vector needs; an odd last digit would be dropped, and
// `std::stoi` throws if a pair doesn't start with a hex digit.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// RFC 8032, section 7.1, tests 1 to 3.
struct Vector {
  const char* seed;
  const char* public_key;
  // The message alone is decoded before use. The seed, public key and signature go to the
  // functions as hex text: 64, 64 and 128 digits.
  const char* message_hex;
  const char* signature;
};
// The messages are 0, 1 and 2 bytes long. Other tests pick entries by index: 2 is the release key
// of the fixture, 0 a valid key that doesn't match it, and 1 the base for malformed input, so the
// order matters.
constexpr Vector RFC8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
     "655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
     "b00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
     "c027beceea1ec40a"},
};

// The cast to `unsigned char` is needed because `std::toupper` is undefined for negative values
// other than EOF.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(ReleaseSign, Rfc8032Vectors) {
  for (const auto& v : RFC8032) {
    auto message = from_hex(v.message_hex);
    EXPECT_EQ(ed25519_public_hex(v.seed), v.public_key);
    EXPECT_EQ(ed25519_sign_hex(v.seed, message), v.signature);
    // Surrounding white space and upper-case digits don't change the key: the signature must be
    // the same as from the plain seed. Verifying allows the same for both of its hex texts.
    EXPECT_EQ(ed25519_sign_hex(fmt::format(" {}\n", upper(v.seed)), message), v.signature);
    EXPECT_TRUE(verify_release_signature(v.public_key, message, v.signature));
    EXPECT_TRUE(verify_release_signature(fmt::format(" {}\t", upper(v.public_key)), message,
                                         fmt::format("\n{} ", upper(v.signature))));
    EXPECT_FALSE(verify_release_signature(v.public_key, message + "x", v.signature));
  }
}

TEST(ReleaseSign, MalformedKeysAndSignatures) {
  const auto& v = RFC8032[1];
  std::string msg = from_hex(v.message_hex);
  std::string seed = v.seed;
  // In turn: 63 digits, 65 digits, 64 characters with one that isn't hex, and nothing at all. The
  // third has the right length, so a length check alone would let it through.
  for (const std::string& bad : {seed.substr(1), seed + "0", fmt::format("g{}", seed.substr(1)), std::string()}) {
    EXPECT_FALSE(ed25519_public_hex(bad)) << bad;
    EXPECT_FALSE(ed25519_sign_hex(bad, msg)) << bad;
  }
  std::string pk = v.public_key;
  std::string sig = v.signature;
  // Cutting two digits removes one whole byte. What is left is still well-formed hex, so the
  // length has to be what refuses it.
  EXPECT_FALSE(verify_release_signature(pk.substr(2), msg, sig));
  EXPECT_FALSE(verify_release_signature(pk, msg, sig.substr(2)));
  EXPECT_FALSE(verify_release_signature(pk, msg, sig + "00"));
  EXPECT_FALSE(verify_release_signature(pk, msg, ""));
  EXPECT_FALSE(verify_release_signature("", msg, sig));
  // A key text that is no point on the curve.
  EXPECT_FALSE(verify_release_signature(std::string(62, 'f') + "7f", msg, sig));
  // A flipped signature bit.
  std::string flipped = sig;
  // The signature starts with '9', which becomes '8': binary 1001 to 1000, a single bit. The other
  // branch makes sure the digit changes even if the vector is replaced.
  flipped[0] = flipped[0] == '9' ? '8' : '9';
  EXPECT_FALSE(verify_release_signature(pk, msg, flipped));
}

TEST(ReleaseSign, Sha256) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The seed and the release key come from the same vector, so signing is accepted unless a test
// swaps one of them. `dir` has to stay above `zip`, because members are initialised in the order
// of declaration. The archive needn't be a real zip: its bytes are hashed, not unpacked.
struct ReleaseSignFile : ::testing::Test {
  TempDir dir{"sign"};
  fs::path zip = dir / "Varnholt-0.6.9.zip";
  std::string seed = RFC8032[2].seed;
  ScopedReleaseKey release_key{RFC8032[2].public_key};
  void SetUp() override { test::write_file(zip, "PK archive bytes"); }
};

TEST_F(ReleaseSignFile, SignsTheReleaseMessage) {
  ScopedEnv key("KESTRIN_SIGNING_KEY", seed);
  auto sig = sign_release("0.6.9", zip);
  ASSERT_TRUE(sig) << sig.error();
  // The expected message is put together here from the bare file name and the hash of the known
  // content. The folder isn't part of it, so the same archive can be signed from any place.
  auto message = domain::release_signing_message("0.6.9", "Varnholt-0.6.9.zip", sha256_hex("PK archive bytes"));
  EXPECT_EQ(*sig, *ed25519_sign_hex(seed, message));
  EXPECT_TRUE(verify_release_signature(RFC8032[2].public_key, message, *sig));
  EXPECT_EQ(sign_release("0.6.9", zip), sig);  // deterministic

  {
    // This value hides the outer one until the block ends. It has the spaces and line ending that
    // a pasted key may bring along.
    ScopedEnv messy("KESTRIN_SIGNING_KEY", "  " + upper(seed) + "\r\n");
    EXPECT_EQ(sign_release("0.6.9", zip), sig);
  }
  // The version is taken as typed, and the file name is part of the message.
  EXPECT_NE(sign_release("v0.6.9", zip), sig);
  // The copy has the same bytes and so the same hash; only the name can make its signature differ.
  fs::copy_file(zip, dir / "renamed.zip");
  auto other = sign_release("0.6.9", dir / "renamed.zip");
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *sig);
}

TEST_F(ReleaseSignFile, Refusals) {
  std::string not_release_key = RFC8032[0].seed;
  // No key means the variable is unset, and bytes that aren't valid UTF-8 get the same answer. An
  // empty string is different: the variable is set, so the complaint is about its length. The
  // archive errors come with a good key, so the key can't be what stops them.
  struct Case {
    std::optional<std::string> key;
    fs::path archive;
    std::string want;
  } cases[] = {
      {std::nullopt, zip, "KESTRIN_SIGNING_KEY is not set."},
      {std::string("\xff\xfe"), zip, "KESTRIN_SIGNING_KEY is not set."},
      {seed, dir / "missing.zip", (dir / "missing.zip").string() + ": No such file or directory"},
      {seed, dir.path(), dir.path().string() + ": Is a directory"},
      {seed.substr(1), zip, "KESTRIN_SIGNING_KEY isn't a 64-character hex key."},
      {seed + "a", zip, "KESTRIN_SIGNING_KEY isn't a 64-character hex key."},
      {fmt::format("g{}", seed.substr(1)), zip, "KESTRIN_SIGNING_KEY isn't a 64-character hex key."},
      {"", zip, "KESTRIN_SIGNING_KEY isn't a 64-character hex key."},
      {not_release_key, zip, "This key doesn't match the public key built into the app."},
  };
  for (const auto& c : cases) {
    ScopedEnv key("KESTRIN_SIGNING_KEY", c.key);
    auto r = sign_release("0.6.9", c.archive);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error(), c.want);
    // The key text never shows up in an error.
    if (c.key && c.key->size() > 10) {
      // Looks for 40 characters from the second one on, so a partly quoted key is found as well.
      // The size condition keeps the empty key out, for which `substr(1)` would throw.
      EXPECT_EQ(r.error().find(c.key->substr(1, 40)), std::string::npos);
    }
  }
}

// The exit status tells the failures apart: 2 for wrong usage, 1 for a refused signing, 0 for
// success. Errors go to `err` alone and the signature to `out` alone, so the output can be piped
// on.
TEST_F(ReleaseSignFile, SignCommandStreamsAndStatus) {
  std::ostringstream out, err;
  EXPECT_EQ(run_sign_command({"0.6.9"}, out, err), 2);
  EXPECT_EQ(err.str(), "usage: kestrin sign <version> <zip>  (key in KESTRIN_SIGNING_KEY)\n");
  EXPECT_EQ(out.str(), "");

  // The streams are shared by all three runs and add up, so they are emptied before each new one.
  out.str(""), err.str("");
  {
    ScopedEnv key("KESTRIN_SIGNING_KEY", RFC8032[0].seed);
    EXPECT_EQ(run_sign_command({"0.6.9", zip.string()}, out, err), 1);
    EXPECT_EQ(err.str(), "This key doesn't match the public key built into the app.\n");
    EXPECT_EQ(out.str(), "");
  }

  out.str(""), err.str("");
  ScopedEnv key("KESTRIN_SIGNING_KEY", seed);
  EXPECT_EQ(run_sign_command({"0.6.9", zip.string(), "ignored"}, out, err), 0);
  EXPECT_EQ(out.str(), *sign_release("0.6.9", zip) + "\n");
  EXPECT_EQ(err.str(), "");
}

TEST(ReleaseSign, BuiltInKeyIsUsedWithoutOverride) {
  // The build's key: empty (no key configured) or a 64-digit key; a test key replaces it only for its scope.
  auto built_in = release_public_key();
  EXPECT_TRUE(built_in.empty() || built_in.size() == 64) << built_in;
  {
    ScopedReleaseKey k(RFC8032[0].public_key);
    EXPECT_EQ(release_public_key(), RFC8032[0].public_key);
  }
  // The override ends with its block, after which the build's own key is answered again.
  EXPECT_EQ(release_public_key(), built_in);
}

// The order of a directory iterator is unspecified, so the names are sorted to make two listings
// comparable. A symlink is listed by its own name, even when its target is missing.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReleaseSign, KeygenThenSignVerifiesWithPrintedKey) {
  TempDir dir("keygen");
  auto key_file = dir / "signing-key.txt";
  std::ostringstream out, err;
  ASSERT_EQ(run_keygen_command({key_file.string(), "ignored"}, out, err), 0) << err.str();
  EXPECT_EQ(err.str(), "");

  auto seed = test::read_file(key_file);
  // Exactly 64 characters also means that no line break follows the seed in the file.
  ASSERT_EQ(seed.size(), 64u);
  EXPECT_EQ(seed.find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
  // The mask leaves the permission bits alone: the owner may read and write, group and others have
  // no access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The public key is worked out again from the file, so the printed one is proved to belong to
  // the seed that was saved.
  auto public_key = *ed25519_public_hex(seed);
  EXPECT_EQ(out.str(), "Private key written to " + key_file.string() +
                           ". Keep it secret; never commit it.\nPublic key: " + public_key + "\n");
  // The seed itself is never printed.
  EXPECT_EQ(out.str().find(seed), std::string::npos);

  // A release built with that public key accepts what the key signs.
  ScopedReleaseKey release_key(public_key);
  test::write_file(dir / "Varnholt-1.0.0.zip", "zip");
  ScopedEnv env("KESTRIN_SIGNING_KEY", seed);
  auto sig = sign_release("1.0.0", dir / "Varnholt-1.0.0.zip");
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_TRUE(verify_release_signature(
      public_key, domain::release_signing_message("1.0.0", "Varnholt-1.0.0.zip", sha256_hex("zip")), *sig));

  // Two keys are never the same.
  auto second = generate_signing_key(dir / "second.txt");
  ASSERT_TRUE(second);
  EXPECT_NE(*second, public_key);
}

TEST(ReleaseSign, KeygenDefaultPathIsInWorkingFolder) {
  TempDir dir("keygen-cwd");
  // The working folder is put back before anything is asserted. A failed `ASSERT_EQ` returns at
  // once and would otherwise leave later tests in a temporary folder that has been removed.
  auto old = fs::current_path();
  fs::current_path(dir.path());
  std::ostringstream out, err;
  int rc = run_keygen_command({}, out, err);
  fs::current_path(old);
  ASSERT_EQ(rc, 0) << err.str();
  EXPECT_TRUE(out.str().starts_with("Private key written to signing-key.txt. Keep it secret; never commit it.\n"));
  EXPECT_EQ(test::read_file(dir / "signing-key.txt").size(), 64u);
}

TEST(ReleaseSign, KeygenNeverReplacesOrFollows) {
  TempDir dir("keygen-refuse");
  auto existing = dir / "signing-key.txt";
  test::write_file(existing, "the first key");
  auto link = dir / "link-key.txt";
  auto elsewhere = dir / "elsewhere.txt";
  fs::create_symlink(elsewhere, link);  // dangling: following it would create elsewhere.txt
  fs::create_directory(dir / "folder");
  // Taken once the three obstacles exist, so comparing with it later also shows up a stray
  // temporary file.
  auto before = listing(dir.path());

  // A file, a dangling link and a folder all count as existing, with the same message. A check
  // that follows links would find nothing behind the second one.
  for (const auto& path : {existing, link, dir / "folder"}) {
    std::ostringstream out, err;
    EXPECT_EQ(run_keygen_command({path.string()}, out, err), 1);
    EXPECT_EQ(err.str(), path.string() + " already exists; not overwriting a key.\n");
    EXPECT_EQ(out.str(), "");
  }
  EXPECT_EQ(test::read_file(existing), "the first key");
  // `fs::exists` follows links, so the target is asked for by its own path; the next check looks
  // at the link itself.
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(listing(dir.path()), before);

  // A folder that can't be written to: the system's text, and nothing left behind.
  auto missing = generate_signing_key(dir / "no-such-folder" / "key.txt");
  ASSERT_FALSE(missing);
  // `generate_signing_key` gives the bare system text here, without the path in front that
  // `sign_release` puts into its archive errors.
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_EQ(listing(dir.path()), before);
}

}  // namespace
}  // namespace kestrin::app
