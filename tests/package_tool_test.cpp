// korvel-tool's office commands, driven as the office runs them: keys,
// signing archives made by Info-ZIP's zip and Python's zipfile or with the
// OpenSSL command line alone, and the utility's check of what was signed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/cp1251.h"
#include "installation.h"
#include "packages/digest.h"
#include "packages/office_key.h"
#include "packages/package_intake.h"
#include "packages/package_maker.h"
#include "packages/package_signer.h"
#include "packages/signature.h"
#include "packages/testing/office_keys.h"

namespace korvel::testing {
namespace {

using ::testing::HasSubstr;
using namespace korvel::literals;

ProgramResult Tool(const std::vector<std::string>& args) { return RunProgram(ToolProgram(), args); }

ProgramResult Shell(const std::string& command) { return RunProgram("/bin/sh", {"-c", command}); }

class OfficeTools : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = SystemHost().CurrentDirectory();
    ASSERT_EQ(Tool({"keygen", priv(), pub()}).exit_code, 0);
    ASSERT_EQ(Tool({"keygen", dir_ / "other.pem", dir_ / "other.pub"}).exit_code, 0);
    WriteFile(dir_ / "payload/Scripts/Numbers/1521.sql", "select 1 from rdb$database;\r\n");
    WriteFile(dir_ / "payload/bin/data.bin", std::string(100000, 'd'));
    // What zip and Python pack: the payload with a hand-written manifest.
    WriteFile(dir_ / "zipdir/Scripts/Numbers/1521.sql", "select 1 from rdb$database;\r\n");
    WriteFile(dir_ / "zipdir/bin/data.bin", std::string(100000, 'd'));
    WriteFile(dir_ / "zipdir/contents.xml",
              "<?xml version=\"1.0\"?>\r\n<PACKAGE TYPE=\"41\" PRED_ID=\"1\" TO=\"5\" OLD_VERNO=\"1520\" "
              "NEW_VERNO=\"1521\">\r\n<FILES>\r\n<FILE NAME=\"Scripts\\Numbers\\1521.sql\" SIZE=\"29\"/>\r\n"
              "<FILE NAME=\"bin\\data.bin\" SIZE=\"100000\"/>\r\n</FILES>\r\n</PACKAGE>\r\n");
  }
  void TearDown() override { SystemHost().SetCurrentDirectory(saved_cwd_); }

  std::string priv() const { return dir_ / "office.pem"; }
  std::string pub() const { return dir_ / "office.pub"; }
  std::string payload() const { return dir_ / "payload"; }
  std::string zipdir() const { return dir_ / "zipdir"; }

  // The utility's intake of a package file in the test directory: its
  // message, or "accepted" when the payload arrived whole.
  std::string Intake(const std::string& path) {
    const packages::Ed25519SignatureVerifier verifier(ReadFile(pub()));
    packages::PackageIntake intake(SystemHost(), verifier, [](std::string_view) {});
    intake.InDir = host::ExtractFilePath(path);
    intake.TmpDir = dir_ / "TMP/";
    intake.PredId = 1;
    intake.NodeId = 5;
    intake.CurVersion = 1520;
    SystemHost().ForceDirectoriesOrFail(intake.TmpDir);
    try {
      intake.CheckPackage(host::ExtractFileName(path), packages::kUpdatePackageType);
    } catch (const Exception& e) {
      return cp1251::ToUtf8(e.Message());
    }
    const bool whole = intake.NewVersion == 1521 && ReadFile(dir_ / "TMP/bin/data.bin") == std::string(100000, 'd') &&
                       SystemHost().FileExists(dir_ / "TMP/Scripts/Numbers/1521.sql");
    return whole ? "accepted" : "payload incomplete";
  }
  bool Accepted(const std::string& path) { return Intake(path) == "accepted"; }

  void ExpectRefused(const std::string& path) {
    const ProgramResult result = Tool({"verify", pub(), path});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.output, HasSubstr("Подпись не прошла проверку!"));
    EXPECT_EQ(Intake(path), "Подпись не прошла проверку!");
  }

  TempDir dir_;
  std::string saved_cwd_;
};

TEST_F(OfficeTools, KeygenWritesPemFilesAndNeverOverwrites) {
  EXPECT_THAT(ReadFile(priv()), HasSubstr("-----BEGIN PRIVATE KEY-----"));
  EXPECT_THAT(ReadFile(pub()), HasSubstr("-----BEGIN PUBLIC KEY-----"));
  const std::string before = ReadFile(priv());
  EXPECT_EQ(Tool({"keygen", priv(), dir_ / "new.pub"}).exit_code, 1);
  EXPECT_EQ(ReadFile(priv()), before);
  EXPECT_FALSE(SystemHost().FileExists(dir_ / "new.pub"));
  if (host::kWindows) return;  // the rest asks the OpenSSL command line
  const ProgramResult text = Shell("openssl pkey -in '" + priv() + "' -text -noout");
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_THAT(text.output, HasSubstr("ED25519 Private-Key"));
  // The public key is exactly what openssl derives from the private one.
  EXPECT_EQ(Shell("openssl pkey -in '" + priv() + "' -pubout").output, ReadFile(pub()));
}

TEST_F(OfficeTools, KeygenLeavesNeitherKeyWhenTheSecondWriteFails) {
  const ProgramResult result = Tool({"keygen", dir_ / "lone.pem", dir_ / "no-such-dir/lone.pub"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.error, HasSubstr(dir_ / "no-such-dir/lone.pub"));
  EXPECT_FALSE(SystemHost().FileExists(dir_ / "lone.pem"));
  EXPECT_FALSE(SystemHost().FileExists(dir_ / "lone.pem.part"));
}

TEST_F(OfficeTools, SignRefusesAKeyOfAnotherKindBeforeTouchingTheFile) {
  WriteFile(dir_ / "rsa.pem", packages::testing::kRsaPrivatePem);
  WriteFile(dir_ / "a.upd", "PK" + std::string(500, 'z'));
  WriteFile(dir_ / "a.xml", "<?xml?>\n<R>\n</R>\n");
  for (const char* name : {"a.upd", "a.xml"}) {
    const std::string before = ReadFile(dir_ / name);
    const ProgramResult result = Tool({"sign", dir_ / "rsa.pem", dir_ / name});
    EXPECT_EQ(result.exit_code, 1) << name;
    EXPECT_THAT(result.error, HasSubstr(dir_ / "rsa.pem" + ": the private key is RSA of 1024 bits, not Ed25519"));
    EXPECT_EQ(ReadFile(dir_ / name), before) << name;
    // The file is still fit to be signed with the right key.
    EXPECT_EQ(Tool({"sign", priv(), dir_ / name}).exit_code, 0) << name;
    EXPECT_EQ(Tool({"verify", pub(), dir_ / name}).exit_code, 0) << name;
  }
  // pack refuses the key as well, and verify a public key of that kind.
  WriteFile(dir_ / "rsa.pub", packages::testing::kRsaPublicPem);
  const ProgramResult pack = Tool({"pack", "--key", dir_ / "rsa.pem", "--type", "42", "--pred", "1", "--to", "5",
                                   payload(), dir_ / "x.upp"});
  EXPECT_EQ(pack.exit_code, 1);
  EXPECT_THAT(pack.error, HasSubstr(dir_ / "rsa.pem"));
  EXPECT_FALSE(SystemHost().FileExists(dir_ / "x.upp"));
  const ProgramResult verify = Tool({"verify", dir_ / "rsa.pub", dir_ / "a.upd"});
  EXPECT_EQ(verify.exit_code, 1);
  EXPECT_THAT(verify.error, HasSubstr(dir_ / "rsa.pub" + ": "));
}

// The block of commands that follows `heading` in the README, as written.
std::string ReadmeCommands(const std::string& heading) {
  const std::string readme = ReadFile(KORVEL_README);
  const std::size_t at = readme.find(heading);
  const std::size_t start = readme.find("```sh\n", at == std::string::npos ? readme.size() : at);
  if (start == std::string::npos) return "";
  const std::size_t end = readme.find("```", start + 6);
  return readme.substr(start + 6, end - start - 6);
}

TEST_F(OfficeTools, PackageSignedWithTheOpensslCommandsOfTheReadmeIsAccepted) {
  if (host::kWindows) GTEST_SKIP() << "the commands are run by a POSIX shell";
  const std::string commands = ReadmeCommands("Signing with OpenSSL alone");
  ASSERT_THAT(commands, HasSubstr("openssl pkeyutl -sign -rawin"));
  // A key pair made by openssl itself, and an archive made by zip.
  const std::string work = dir_ / "openssl";
  ASSERT_EQ(Shell("mkdir '" + work + "' && cd '" + work + "' && openssl genpkey -algorithm ed25519 -out office.pem && "
                  "openssl pkey -in office.pem -pubout -out Korvel.pub && cd '" + zipdir() + "' && zip -q -r '" +
                  work + "/package.upd' .")
                .exit_code,
            0);
  const std::string unsigned_bytes = ReadFile(work + "/package.upd");
  const ProgramResult signed_result = Shell("cd '" + work + "' && set -e\n" + commands);
  ASSERT_EQ(signed_result.exit_code, 0) << signed_result.error;
  EXPECT_EQ(ReadFile(work + "/package.upd").size(), unsigned_bytes.size() + 108);
  EXPECT_EQ(Tool({"verify", work + "/Korvel.pub", work + "/package.upd"}).exit_code, 0);
  WriteFile(pub(), ReadFile(work + "/Korvel.pub"));
  EXPECT_EQ(Intake(work + "/package.upd"), "accepted");
  // korvel-tool signs the same bytes alike: Ed25519 is deterministic.
  WriteFile(dir_ / "same.upd", unsigned_bytes);
  ASSERT_EQ(Tool({"sign", work + "/office.pem", dir_ / "same.upd"}).exit_code, 0);
  EXPECT_EQ(ReadFile(dir_ / "same.upd").substr(0, unsigned_bytes.size() + 99),
            ReadFile(work + "/package.upd").substr(0, unsigned_bytes.size() + 99));
}

TEST_F(OfficeTools, InfoZipArchiveSignedIsAcceptedAndTamperingIsRefused) {
  if (host::kWindows) GTEST_SKIP() << "the archive is made by a POSIX system's own tools";
  const std::string upd = dir_ / "a.upd";
  ASSERT_EQ(Shell("cd '" + zipdir() + "' && zip -q -r '" + upd + "' .").exit_code, 0);
  const ProgramResult signed_result = Tool({"sign", priv(), upd});
  ASSERT_EQ(signed_result.exit_code, 0) << signed_result.output;
  const ProgramResult verified = Tool({"verify", pub(), upd});
  EXPECT_EQ(verified.exit_code, 0);
  EXPECT_THAT(verified.output, HasSubstr("signature valid"));
  EXPECT_TRUE(Accepted(upd));

  const std::string good = ReadFile(upd);
  // Any byte before the trailer.
  for (std::size_t pos : {std::size_t{0}, std::size_t{3}, good.size() / 2, good.size() - 109}) {
    std::string bad = good;
    bad[pos] = static_cast<char>(bad[pos] ^ 0x20);
    WriteFile(dir_ / "bad.upd", bad);
    ExpectRefused(dir_ / "bad.upd");
  }
  // A changed signature, a truncated or over-long field, a signature of
  // another digest (by the office's own key), a trailer moved by one byte.
  const std::size_t field = good.size() - 108;
  std::string changed_signature = good;
  changed_signature[field + 20] = changed_signature[field + 20] == 'A' ? 'B' : 'A';
  std::string truncated = good;
  truncated.replace(field + 5 + 80, 8, "==");
  truncated.resize(good.size(), '\0');
  std::string over_long = good;
  over_long.replace(field + 5, 0, "AAAA");
  over_long.resize(good.size());
  std::string other_digest = good.substr(0, field) +
                             packages::MakeTrailer(packages::SignatureSigner(ReadFile(priv()))
                                                       .SignDigestText(packages::DigestText("another content")));
  std::string shifted = good.substr(0, field - 1) + good.substr(field) + "X";
  for (const std::string& bad : {changed_signature, truncated, over_long, other_digest, shifted}) {
    WriteFile(dir_ / "bad.upd", bad);
    ExpectRefused(dir_ / "bad.upd");
  }
  // A trailer without "==".
  std::string no_padding = good;
  no_padding.replace(no_padding.rfind("=="), 2, "AA");
  WriteFile(dir_ / "nopad.upd", no_padding);
  ExpectRefused(dir_ / "nopad.upd");
  // Read-only.
  WriteFile(dir_ / "ro.upd", good);
  host::FileAttributes read_only;
  read_only.read_only = true;
  SystemHost().SetAttributes(dir_ / "ro.upd", read_only);
  ExpectRefused(dir_ / "ro.upd");
  EXPECT_THAT(Tool({"verify", pub(), dir_ / "ro.upd"}).error, HasSubstr("read-only"));
  // Signed a second time: refused, the file unchanged.
  EXPECT_EQ(Tool({"sign", priv(), upd}).exit_code, 1);
  EXPECT_EQ(ReadFile(upd), good);
}

TEST_F(OfficeTools, PythonZipfileArchiveSignedIsAcceptedAnotherKeyIsRefused) {
  if (host::kWindows) GTEST_SKIP() << "the archive is made by a POSIX system's own tools";
  const std::string upd = dir_ / "p.upd";
  const std::string script =
      "import os, sys, zipfile\n"
      "root, out = sys.argv[1], sys.argv[2]\n"
      "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for d, _, files in os.walk(root):\n"
      "        for f in files:\n"
      "            p = os.path.join(d, f)\n"
      "            z.write(p, os.path.relpath(p, root).replace(os.sep, '\\\\'))\n";
  WriteFile(dir_ / "pack.py", script);
  ASSERT_EQ(RunProgram("python3", {dir_ / "pack.py", zipdir(), upd}).exit_code, 0);
  WriteFile(dir_ / "other.upd", ReadFile(upd));
  ASSERT_EQ(Tool({"sign", priv(), upd}).exit_code, 0);
  EXPECT_EQ(Tool({"verify", pub(), upd}).exit_code, 0);
  EXPECT_TRUE(Accepted(upd));

  ASSERT_EQ(Tool({"sign", dir_ / "other.pem", dir_ / "other.upd"}).exit_code, 0);
  EXPECT_EQ(Tool({"verify", dir_ / "other.pub", dir_ / "other.upd"}).exit_code, 0);
  ExpectRefused(dir_ / "other.upd");
}

TEST_F(OfficeTools, PackMakesAPackageTheUtilityAccepts) {
  const std::string upd = dir_ / "001521.upd";
  const ProgramResult packed = Tool({"pack", "--key", priv(), "--type", "41", "--pred", "1", "--to", "5", "--old",
                                     "1520", "--new", "1521", "--module", "5", "--module", "2", payload(), upd});
  ASSERT_EQ(packed.exit_code, 0) << packed.output;
  EXPECT_THAT(packed.output, HasSubstr("2 payload files, signed"));
  EXPECT_EQ(Tool({"verify", pub(), upd}).exit_code, 0);
  EXPECT_EQ(Intake(upd), "accepted");
  // The same package for another pharmacy, or refused options.
  ASSERT_EQ(Tool({"pack", "--key", priv(), "--type", "41", "--pred", "1", "--to", "6", "--old", "1520", "--new",
                  "1521", payload(), dir_ / "other.upd"})
                .exit_code,
            0);
  EXPECT_EQ(Intake(dir_ / "other.upd"), "Пакет предназначен для другой аптеки NODE_ID=6");
  // Usage errors: no --old for an update package, a type that is no
  // package's.
  EXPECT_EQ(Tool({"pack", "--key", priv(), "--type", "41", "--pred", "1", "--to", "5", "--new", "1521", payload(),
                  dir_ / "x.upd"})
                .exit_code,
            2);
  for (const char* type : {"40", "43"}) {
    EXPECT_EQ(Tool({"pack", "--key", priv(), "--type", type, "--pred", "1", "--to", "5", payload(), dir_ / "x.upd"})
                  .exit_code,
              2)
        << type;
  }
  EXPECT_EQ(Tool({"pack", "--key", priv(), "--type", "x", "--pred", "1", "--to", "5", payload(), dir_ / "x.upd"})
                .exit_code,
            2);
  EXPECT_EQ(Tool({"pack", "--type", "42", "--pred", "1", "--to", "5", payload(), dir_ / "x.upd"}).exit_code, 2);
  EXPECT_EQ(Tool({"pack", "--key", priv(), "--type", "42", "--pred", "1", "--to", "5", zipdir(), dir_ / "x.upd"})
                .exit_code,
            1);
  EXPECT_FALSE(SystemHost().FileExists(dir_ / "x.upd"));
  EXPECT_FALSE(SystemHost().FileExists(dir_ / "x.upd.part"));
}

TEST_F(OfficeTools, PackForAChainWritesWhatSinglePacksWrite) {
  const auto pack = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"pack", "--key", priv(), "--type", "41", "--old", "1520", "--new", "1521"});
    return Tool(args);
  };
  // A bad line is refused with its number before anything is written.
  for (const auto& [list, message] : std::initializer_list<std::pair<const char*, const char*>>{
           {"1;5\n1;6\n# x\n1;x\n", "chain.txt:4: not CHAIN;PHARMACY (two numbers): 1;x"},
           {"1;5\n\n001;005\n", "chain.txt:3: pharmacy 001;005 is listed already on line 1"},
       }) {
    WriteFile(dir_ / "chain.txt", list);
    const ProgramResult refused = pack({"--for", dir_ / "chain.txt", payload(), dir_ / "chain"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(ConsoleUtf8(refused.error), HasSubstr(message));
    EXPECT_FALSE(SystemHost().DirectoryExists(dir_ / "chain"));
  }
  EXPECT_EQ(pack({"--for", dir_ / "chain.txt", "--to", "5", payload(), dir_ / "chain"}).exit_code, 2);

  WriteFile(dir_ / "chain.txt", "# the chain\r\n1;5\r\n1;6\r\n\r\n12;100\r\n");
  const ProgramResult packed = pack({"--for", dir_ / "chain.txt", payload(), dir_ / "chain"});
  ASSERT_EQ(packed.exit_code, 0) << packed.error;
  EXPECT_EQ(ConsoleUtf8(packed.output), dir_ / "chain" + ": 3 packages of type 41, 2 payload files each, signed\n")
      << "no progress line off a terminal";
  for (const auto& [chain, pharmacy] : {std::pair{"1", "5"}, {"1", "6"}, {"12", "100"}}) {
    const std::string name = packages::PharmacyFileName({std::stoi(chain), std::stoi(pharmacy)}, ".upd");
    ASSERT_EQ(pack({"--pred", chain, "--to", pharmacy, payload(), dir_ / name}).exit_code, 0);
    EXPECT_EQ(ReadFile(dir_ / ("chain/" + name)), ReadFile(dir_ / name)) << name;
  }
  EXPECT_EQ(Intake(dir_ / "chain/0001005.upd"), "accepted");
  EXPECT_EQ(Intake(dir_ / "chain/0001006.upd"), "Пакет предназначен для другой аптеки NODE_ID=6");
}

TEST_F(OfficeTools, PackRefusesWhatTheUtilityWouldRefuseNamingTheFile) {
  const auto pack = [this](const std::string& dir, const std::string& out) {
    return Tool({"pack", "--key", priv(), "--type", "42", "--pred", "1", "--to", "5", dir, out});
  };
  const auto expect_refused = [&](const std::string& dir, const std::string& out, const std::string& named) {
    const ProgramResult result = pack(dir, out);
    EXPECT_EQ(result.exit_code, 1) << named;
    EXPECT_THAT(result.error, HasSubstr(named));
    EXPECT_FALSE(SystemHost().FileExists(out)) << named;
    EXPECT_FALSE(SystemHost().FileExists(out + ".part")) << named;
  };
  // Names the intake refuses to unpack (a device name, a stream), which
  // only a POSIX file system can hold.
  if (!host::kWindows) {
    WriteFile(dir_ / "dev/bin/NUL.txt", "x");
    expect_refused(dir_ / "dev", dir_ / "dev.upp", "NUL.txt");
    WriteFile(dir_ / "stream/a:b", "x");
    expect_refused(dir_ / "stream", dir_ / "stream.upp", "a:b");
    // Two names the utility's file system cannot tell apart.
    WriteFile(dir_ / "twins/bin/twin.txt", "1");
    WriteFile(dir_ / "twins/bin/TWIN.txt", "2");
    expect_refused(dir_ / "twins", dir_ / "twins.upp", "twin.txt");
    // Links, to a file and to a directory.
    WriteFile(dir_ / "linked/a.txt", "x");
    ASSERT_EQ(Shell("ln -s '" + payload() + "/bin/data.bin' '" + dir_ / "linked/link.bin'").exit_code, 0);
    expect_refused(dir_ / "linked", dir_ / "linked.upp", dir_ / "linked/link.bin");
    ASSERT_EQ(Shell("rm '" + dir_ / "linked/link.bin' && ln -s '" + payload() + "/bin' '" + dir_ / "linked/bin'")
                  .exit_code,
              0);
    expect_refused(dir_ / "linked", dir_ / "linked.upp", dir_ / "linked/bin");
  }
  // The package inside its own payload, also named by a relative path.
  expect_refused(payload(), payload() + "/self.upp", "self.upp");
  SystemHost().SetCurrentDirectory(payload());
  expect_refused(".", "bin/self.upp", "bin/self.upp");
  SystemHost().SetCurrentDirectory(dir_.path());
  // What passes is still packed.
  EXPECT_EQ(pack(payload(), dir_ / "fine.upp").exit_code, 0);
}

TEST_F(OfficeTools, EveryFailureNamesItsFile) {
  const std::string missing_key = dir_ / "missing.pem";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sign", missing_key, payload() + "/bin/data.bin"},
        std::vector<std::string>{"verify", missing_key, payload() + "/bin/data.bin"},
        std::vector<std::string>{"pack", "--key", missing_key, "--type", "42", "--pred", "1", "--to", "5", payload(),
                                 dir_ / "x.upp"}}) {
    const ProgramResult result = Tool(args);
    EXPECT_EQ(result.exit_code, 1) << args[0];
    EXPECT_THAT(result.error, HasSubstr(missing_key + ": ")) << args[0];
  }
  const std::string missing = dir_ / "missing.upd";
  EXPECT_THAT(Tool({"sign", priv(), missing}).error, HasSubstr(missing));
  EXPECT_THAT(Tool({"verify", pub(), missing}).error, HasSubstr(missing));
  const ProgramResult no_dir = Tool({"pack", "--key", priv(), "--type", "42", "--pred", "1", "--to", "5", payload(),
                                     dir_ / "no-such-dir/x.upp"});
  EXPECT_EQ(no_dir.exit_code, 1);
  EXPECT_THAT(no_dir.error, HasSubstr(dir_ / "no-such-dir/x.upp"));
}

TEST_F(OfficeTools, TextFilesAreSignedInLineTwo) {
  const std::string xml = dir_ / "local.xml";
  WriteFile(xml, "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<VARS N=\""_cp + "Значение"_cp + "\">\n</VARS>\n");
  ASSERT_EQ(Tool({"sign", priv(), xml}).exit_code, 0);
  EXPECT_EQ(Tool({"verify", pub(), xml}).exit_code, 0);
  EXPECT_THAT(ReadFile(xml), HasSubstr("\" key=\""));
  WriteFile(dir_ / "changed.xml", ReadFile(xml) + "\n");
  EXPECT_EQ(Tool({"verify", pub(), dir_ / "changed.xml"}).exit_code, 1);
  // A file whose line 2 cannot carry the signature is refused unchanged.
  WriteFile(dir_ / "bad.xml", "<?xml?>\n<R/>\n");
  const ProgramResult refused = Tool({"sign", priv(), dir_ / "bad.xml"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(ReadFile(dir_ / "bad.xml"), "<?xml?>\n<R/>\n");
}

// pack writes only where a package or nothing lies, and replaces a package
// whole; the versions must make sense for the type.
TEST_F(OfficeTools, PackNeverOverwritesItsKeyOrAFileThatIsNoPackage) {
  const std::vector<std::string> pack = {"pack", "--key", priv(), "--type", "42", "--pred", "1", "--to", "5"};
  const auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = pack;
    args.insert(args.end(), extra.begin(), extra.end());
    return Tool(args);
  };
  WriteFile(dir_ / "notes.txt", "not a package");
  SystemHost().ForceDirectoriesOrFail(dir_ / "outdir");
  const std::string key = ReadFile(priv());
  const struct {
    std::vector<std::string> extra;
    int exit_code;
    std::string error;
  } cases[] = {
      {{payload(), priv()}, 1, ": this is the signing key --key; pack never writes over its key"},
      {{payload(), dir_ / "notes.txt"}, 1, ": exists and is no package (no ZIP archive)"},
      {{payload(), dir_ / "outdir"}, 1, ": a directory; OUT names the package file to write"},
      {{"--type=41", "--old", "1521", "--new=1520", payload(), dir_ / "x.upd"}, 2, "pack: --new 1520 must be above --old 1521"},
      {{"--old", "1520", payload(), dir_ / "x.upp"}, 2, "pack: a private update (--type 42) has no versions"},
      {{payload(), dir_ / "x.upp", "--key"}, 2, "pack: --key needs a value"},
  };
  for (const auto& c : cases) {
    const ProgramResult result = run(c.extra);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.error;
    EXPECT_THAT(result.error, HasSubstr(c.error));
  }
  EXPECT_EQ(ReadFile(priv()), key);
  EXPECT_EQ(ReadFile(dir_ / "notes.txt"), "not a package");
  EXPECT_FALSE(SystemHost().FileExists(dir_ / "x.upp"));
  // An existing package is replaced, by one that passes the check.
  WriteFile(dir_ / "old.upp", "PK\x05\x06 an old archive");
  ASSERT_EQ(run({payload(), dir_ / "old.upp"}).exit_code, 0);
  EXPECT_EQ(Tool({"verify", pub(), dir_ / "old.upp"}).exit_code, 0);
  if (!host::kWindows) {
    ASSERT_EQ(Shell("mkfifo '" + cp1251::ToUtf8(payload()) + "/fifo'").exit_code, 0);
    const ProgramResult fifo = run({payload(), dir_ / "fifo.upp"});
    EXPECT_EQ(fifo.exit_code, 1);
    EXPECT_THAT(fifo.error, HasSubstr("fifo: cannot be read, so it cannot be packed"));
  }
}

// keygen and verify: one name for both keys, a key that cannot be made
// named as the user gave it, and why a signature fails.
TEST_F(OfficeTools, KeygenRefusalsAndWhyVerifySaysNo) {
  const ProgramResult same = Tool({"keygen", dir_ / "k.pem", dir_ / "k.pem"});
  EXPECT_EQ(same.exit_code, 2);
  EXPECT_THAT(same.error, HasSubstr("keygen: PRIVATE.pem and PUBLIC.pem name the same file"));
  const ProgramResult nowhere = Tool({"keygen", dir_ / "no/k.pem", dir_ / "k.pub"});
  EXPECT_EQ(nowhere.exit_code, 1);
  EXPECT_EQ(nowhere.error.rfind(dir_ / "no/k.pem" + ": ", 0), 0u) << nowhere.error;
  EXPECT_THAT(nowhere.error, ::testing::Not(HasSubstr(".part")));

  const std::string signed_xml = dir_ / "signed.xml";
  WriteFile(signed_xml, "<?xml version=\"1.0\"?>\n<R N=\"1\">\n</R>\n");
  ASSERT_EQ(Tool({"sign", dir_ / "other.pem", signed_xml}).exit_code, 0);
  WriteFile(dir_ / "plain.xml", "<?xml version=\"1.0\"?>\n<R N=\"1\">\n</R>\n");
  WriteFile(dir_ / "bad.xml", "<?xml version=\"1.0\"?>\n<R key=\"abc==\">\n");
  const struct {
    std::string file, reason;
  } cases[] = {
      {dir_ / "plain.xml", "no signature field"},
      {dir_ / "bad.xml", "the signature field cannot be a signature"},
      {signed_xml, "the signature does not verify with this key over this content"},
  };
  for (const auto& c : cases) {
    const ProgramResult result = Tool({"verify", pub(), c.file});
    EXPECT_EQ(result.exit_code, 1) << c.reason;
    EXPECT_EQ(ConsoleUtf8(result.output), c.file + ": Подпись не прошла проверку!\n");
    EXPECT_THAT(result.error, HasSubstr("verify: " + c.file + ": " + c.reason));
  }
  // korvel-tool alone is a usage error: its usage on standard error.
  const ProgramResult bare = Tool({});
  EXPECT_EQ(bare.exit_code, 2);
  EXPECT_EQ(bare.output, "");
  EXPECT_THAT(bare.error, HasSubstr("Usage: korvel-tool COMMAND"));
}

TEST_F(OfficeTools, WrongArgumentsAndHelp) {
  EXPECT_EQ(Tool({"verify", pub()}).exit_code, 2);
  EXPECT_EQ(Tool({"sign"}).exit_code, 2);
  for (const char* command : {"keygen", "sign", "verify", "pack"}) {
    const ProgramResult help = Tool({command, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_THAT(help.output, HasSubstr(std::string("Usage: korvel-tool ") + command));
  }
  EXPECT_EQ(Tool({"verify", pub(), dir_ / "missing.upd"}).exit_code, 1);
}

}  // namespace
}  // namespace korvel::testing
