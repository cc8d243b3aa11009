// korvel-tool's office commands, driven as the office runs them: keys,
// signing archives made by Info-ZIP's zip and Python's zipfile, and the
// utility's check of what was signed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/cp1251.h"
#include "installation.h"
#include "packages/package_intake.h"
#include "packages/signature.h"

namespace korvel::testing {
namespace {

using ::testing::HasSubstr;
using namespace korvel::literals;

ProgramResult Tool(const std::vector<std::string>& args) { return RunProgram(KORVEL_TOOL, args); }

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
    const packages::RsaSignatureDecryptor decryptor(ReadFile(pub()));
    packages::PackageIntake intake(SystemHost(), decryptor, [](std::string_view) {});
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
}

TEST_F(OfficeTools, InfoZipArchiveSignedIsAcceptedAndTamperingIsRefused) {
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
  EXPECT_THAT(Tool({"verify", pub(), dir_ / "ro.upd"}).output, HasSubstr("read-only"));
  // Signed a second time: refused, the file unchanged.
  EXPECT_EQ(Tool({"sign", priv(), upd}).exit_code, 1);
  EXPECT_EQ(ReadFile(upd), good);
}

TEST_F(OfficeTools, PythonZipfileArchiveSignedIsAcceptedAnotherKeyIsRefused) {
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
  EXPECT_EQ(Tool({"pack", "--key", priv(), "--type", "41", "--pred", "1", "--to", "5", payload(), dir_ / "x.upd"})
                .exit_code,
            1);
  EXPECT_EQ(Tool({"pack", "--key", priv(), "--type", "43", "--pred", "1", "--to", "5", payload(), dir_ / "x.upd"})
                .exit_code,
            1);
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
