// korvel-tool's office commands, driven as the office runs them: keys,
// signing archives made by Info-ZIP's zip and Python's zipfile, and the
// utility's check of what was signed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/cp1251.h"
#include "installation.h"
#include "packages/file_checker.h"
#include "packages/signature.h"
#include "packages/zip_archive.h"

namespace korvel::testing {
namespace {

using ::testing::HasSubstr;
using namespace korvel::literals;

ProgramResult Tool(const std::vector<std::string>& args) { return RunProgram(KORVEL_TOOL, args); }

ProgramResult Shell(const std::string& command) { return RunProgram("/bin/sh", {"-c", command}); }

class OfficeTools : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Tool({"keygen", priv(), pub()}).exit_code, 0);
    ASSERT_EQ(Tool({"keygen", dir_ / "other.pem", dir_ / "other.pub"}).exit_code, 0);
    WriteFile(dir_ / "payload/contents.xml", "<?xml version=\"1.0\"?>\r\n<PACKAGE TYPE=\"41\"/>\r\n");
    WriteFile(dir_ / "payload/Scripts/Numbers/1521.sql", "select 1 from rdb$database;\r\n");
    WriteFile(dir_ / "payload/bin/data.bin", std::string(100000, 'd'));
  }

  std::string priv() const { return dir_ / "office.pem"; }
  std::string pub() const { return dir_ / "office.pub"; }
  std::string payload() const { return dir_ / "payload"; }

  // The utility's own check and extraction of a package file.
  bool Accepted(const std::string& path) {
    const packages::RsaSignatureDecryptor decryptor(ReadFile(pub()));
    packages::TFileCheker checker(SystemHost(), decryptor, path);
    if (!checker.Check()) return false;
    std::unique_ptr<host::File> file = checker.TakeCheckedFile();
    TempDir out;
    const int count = packages::ExtractArchive(SystemHost(), *file, out.path());
    return count == 3 && ReadFile(out / "bin/data.bin") == std::string(100000, 'd') &&
           SystemHost().FileExists(out / "Scripts/Numbers/1521.sql");
  }

  void ExpectRefused(const std::string& path) {
    const ProgramResult result = Tool({"verify", pub(), path});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.output, HasSubstr("Подпись не прошла проверку!"));
    EXPECT_FALSE(Accepted(path));
  }

  TempDir dir_;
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
  ASSERT_EQ(Shell("cd '" + payload() + "' && zip -q -r '" + upd + "' .").exit_code, 0);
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
  ASSERT_EQ(RunProgram("python3", {dir_ / "pack.py", payload(), upd}).exit_code, 0);
  WriteFile(dir_ / "other.upd", ReadFile(upd));
  ASSERT_EQ(Tool({"sign", priv(), upd}).exit_code, 0);
  EXPECT_EQ(Tool({"verify", pub(), upd}).exit_code, 0);
  EXPECT_TRUE(Accepted(upd));

  ASSERT_EQ(Tool({"sign", dir_ / "other.pem", dir_ / "other.upd"}).exit_code, 0);
  EXPECT_EQ(Tool({"verify", dir_ / "other.pub", dir_ / "other.upd"}).exit_code, 0);
  ExpectRefused(dir_ / "other.upd");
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
  for (const char* command : {"keygen", "sign", "verify"}) {
    const ProgramResult help = Tool({command, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_THAT(help.output, HasSubstr(std::string("Usage: korvel-tool ") + command));
  }
  EXPECT_EQ(Tool({"verify", pub(), dir_ / "missing.upd"}).exit_code, 1);
}

}  // namespace
}  // namespace korvel::testing
