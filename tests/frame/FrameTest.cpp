// The frame every deliverable shares: what each registers and in which
// order, the interface version, class and member flags, the version gate,
// the failure of a missing host entry, and the single export.
#include <cstdio>

#include "TestHost.h"

namespace vttest {
namespace {

using vthost::Registration;

// Names are compared as whole vectors in registration order, so a swapped or extra row fails just
// as a missing one does.
TEST_F(HostTest, RegistrationRowsOfTheFoundationDeliverables) {
  Load({"Formary133", "VTEncryptionInterfaces", "VTZComp"});
  for (const char* d : {"Formary133", "VTEncryptionInterfaces", "VTZComp"}) EXPECT_EQ(host->announcedVersion(d), 13);

  EXPECT_EQ(RegistrationNames(*host, "Formary133"),
            (std::vector<std::string>{"IStreamWriter", "IStreamReader", "IBinaryStreamReader", "IBinaryStreamWriter",
                                      "IBlockReader", "IBlockWriter", "IProgressHandler", "IProgressHandlerV2",
                                      "IRawBitmapProcessor", "IRawBitmapProcessorAsync"}));
  for (const Registration& r : host->registrations("Formary133")) EXPECT_EQ(r.kind, Registration::Interface);

  const auto& enc = host->registrations("VTEncryptionInterfaces");
  EXPECT_EQ(RegistrationNames(*host, "VTEncryptionInterfaces"),
            (std::vector<std::string>{"IHashAlgorithm", "IEncryptionAlgorithm", "IEncryptionBlockAlgorithm",
                                      "ZipEngineHandle"}));
  // Asserted rather than expected, because enc[3] is read next and a shorter list would be indexed
  // past its end.
  ASSERT_EQ(enc.size(), 4u);
  EXPECT_EQ(enc[3].kind, Registration::Class);

  EXPECT_EQ(RegistrationNames(*host, "VTZComp"), (std::vector<std::string>{"ZCompression"}));

  const vthost::ClassInfo* z = host->findClass("ZCompression");
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->def->version, 13);
  EXPECT_EQ(z->def->flags, kClassFlagConsoleSafe);
  EXPECT_EQ(z->def->dataSize, 8) << "ErrorValue is a 64-bit Integer";
  EXPECT_EQ(z->super, nullptr);
  for (const auto& m : z->methods) EXPECT_EQ(m.flags, 4) << m.text;
  ASSERT_EQ(z->sharedMethods.size(), 1u);
  EXPECT_EQ(z->sharedMethods[0].flags, 4);
  ASSERT_EQ(z->properties.size(), 1u);
  EXPECT_EQ(z->properties[0].rec->setter, nullptr) << "ErrorValue is read-only";

  const vthost::ClassInfo* handle = host->findClass("ZipEngineHandle");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->def->flags, kClassFlagConsoleSafe);
  ASSERT_EQ(handle->methods.size(), 1u);
  EXPECT_EQ(handle->methods[0].text, "Constructor()");
  // Differs from the 4 that ZCompression's methods carry, so the flags are checked class by class.
  EXPECT_EQ(handle->methods[0].flags, 0x80);
}

// Reports a version just under 5.5, while Host55Test sits on the boundary itself; together they
// pin where the gate opens.
class OldHostTest : public HostTest {
  double HostVersion() const override { return 5.4; }
};

// The two ungated deliverables act as controls: they still register their ten rows and one row on
// the same host, so the empty list comes from the gate and not from a host that takes no
// registrations.
TEST_F(OldHostTest, GatedDeliverablesStaySilentBelow55) {
  Load({"Formary133", "VTEncryptionInterfaces", "VTZComp"});
  EXPECT_TRUE(host->registrations("VTEncryptionInterfaces").empty());
  EXPECT_EQ(host->findClass("ZipEngineHandle"), nullptr);
  EXPECT_EQ(host->registrations("Formary133").size(), 10u) << "no gate";
  EXPECT_EQ(host->registrations("VTZComp").size(), 1u) << "no gate";
}

// Exactly 5.5, so a gate written as "greater than 5.5" would fail here.
class Host55Test : public HostTest {
  double HostVersion() const override { return 5.5; }
};

TEST_F(Host55Test, GateOpensAt55) {
  Load({"VTEncryptionInterfaces"});
  EXPECT_EQ(host->registrations("VTEncryptionInterfaces").size(), 4u);
}

TEST_F(HostTest, HostWithoutVersionEntryGetsNothingFromGatedDeliverables) {
  // Hidden before Load, because the deliverable has to find the entry missing while it registers.
  // An unknown version then counts like one that is too old.
  host->hideEntry("REALGetRBVersion");
  Load({"VTEncryptionInterfaces"});
  EXPECT_TRUE(host->registrations("VTEncryptionInterfaces").empty());
}

// One missing entry must leave nothing half registered: neither a row in the list nor a class that
// can be found by name.
TEST_F(HostTest, MissingRequiredHostEntryRegistersNothing) {
  host->hideEntry("REALBuildString");
  Load({"VTZComp"});
  EXPECT_TRUE(host->registrations("VTZComp").empty());
  EXPECT_EQ(host->findClass("ZCompression"), nullptr);
}

TEST_F(HostTest, MissingOrBrokenDeliverableIsAProblemNotACrash) {
  // The failed load below records a problem on purpose, so the fixture's expectation of none is
  // switched off first.
  expectNoProblems = false;
  EXPECT_FALSE(host->load("NoSuchDeliverable"));
  EXPECT_NE(Problems().find("NoSuchDeliverable: cannot load"), std::string::npos);
}

// A plain TEST, since nothing is loaded: the symbol table is read from the file on disk.
TEST(Exports, OnlyREALPluginMain) {
  for (const char* d : {"Formary133", "VTEncryptionInterfaces", "VTZComp"}) {
    // The -D option lists dynamic symbols and --defined-only drops the imported ones, which leaves
    // the exports.
    std::string cmd = "nm -D --defined-only '" + Host::pluginPath(d) + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> symbols;
    char line[512];
    while (fgets(line, sizeof line, p)) {
      std::string s(line);
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
      // The name follows the last blank of an nm line, after address and type letter. Without a
      // blank, rfind gives npos, and npos + 1 wraps to 0, so the whole line is kept.
      symbols.push_back(s.substr(s.rfind(' ') + 1));
    }
    // Carries the exit status of nm, so a file it cannot read is reported with its command and not
    // just as an empty symbol list.
    EXPECT_EQ(pclose(p), 0) << cmd;
    EXPECT_EQ(symbols, (std::vector<std::string>{"REALPluginMain"})) << d;
  }
}

}  // namespace
}  // namespace vttest
