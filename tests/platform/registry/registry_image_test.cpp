/*
 * Tests storing a component's streamed image as a binary registry value and reading it back
 * through ReadImageFromRegistry and WriteImageToRegistry, always with the same key and value name.
 * TStoredThing is a small component with an integer and a string list published through its
 * TPublishedClass table. It counts its Loaded calls, so each test can tell whether reading reached
 * the component. The read result distinguishes a missing or empty value from a whole or a damaged
 * image. A value of another type and a write that runs out of room raise ERegistryException, while
 * a key that cannot be created makes the write return false.
 */
#include "platform/registry/registry_image.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <string>

#include "platform/registry/registry.h"
#include "platform/rtl/component.h"
#include "platform/rtl/string_list.h"
#include "support/user_store_sandbox.h"

namespace {

constexpr const char* kKey = "\\Software\\Maker\\App";

class TStoredThing : public TComponent {
 public:
  TStoredThing() : TComponent(nullptr) {}
  int Count() const { return FCount; }
  void SetCount(int v) { FCount = v; }
  TStringList* Lines() { return &FLines; }
  // Counts calls so tests can see whether a read finished loading the object.
  void Loaded() override {
    TComponent::Loaded();
    ++FLoadedCalls;
  }
  // Built once on the first call: Count with default 0 and Lines as a nested string list, on top
  // of the base component's properties.
  static const TPublishedClass& Table() {
    static const TPublishedClass table =
        TPublishedClassBuilder<TStoredThing>("TStoredThing", &TComponentPublishedClass())
            .Integer("Count", &TStoredThing::Count, &TStoredThing::SetCount, 0)
            .Object("Lines", &TStoredThing::Lines, TStringsPublishedClass())
            .Build();
    return table;
  }
  int FLoadedCalls = 0;

 private:
  int FCount = 0;
  TStringList FLines;
};

class RegistryImage : public ::testing::Test {
 protected:
  TImageReadResult Read(TStoredThing& thing) {
    return ReadImageFromRegistry(kKey, "Data", thing, TStoredThing::Table());
  }
  bool Write(TStoredThing& thing) {
    return WriteImageToRegistry(kKey, "Data", thing, TStoredThing::Table());
  }
  // Goes around the image writer so a test can store any type and bytes under the same key and
  // value name, creating the key if needed.
  void WriteRaw(DWORD type, const std::string& bytes) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    ASSERT_EQ(RegSetValueExA(reg.CurrentKey(), "Data", 0, type,
                             reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  TUserStoreSandbox FSandbox;
};

TEST_F(RegistryImage, MissingKeyOrEmptyValueLeavesTheObjectAlone) {
  TStoredThing thing;
  thing.SetCount(3);
  // Reading before the key exists and reading an empty value both report not found, and neither
  // changes Count nor calls Loaded.
  EXPECT_EQ(Read(thing), TImageReadResult::irNotFound);
  WriteRaw(REG_BINARY, "");
  EXPECT_EQ(Read(thing), TImageReadResult::irNotFound);
  EXPECT_EQ(thing.Count(), 3);
  EXPECT_EQ(thing.FLoadedCalls, 0);
}

TEST_F(RegistryImage, WrittenImageReadsBackIntoAnotherObject) {
  TStoredThing source;
  source.SetCount(42);
  source.Lines()->Add("one");
  ASSERT_TRUE(Write(source));
  // The value must exist as a file under the config folder's path for the key.
  std::ifstream file(FSandbox.ConfigFolder() + "/Software/Maker/App/Data.val");
  EXPECT_TRUE(file.good());

  TStoredThing target;
  EXPECT_EQ(Read(target), TImageReadResult::irWhole);
  EXPECT_EQ(target.Count(), 42);
  // The string list's text ends each line with CR LF.
  EXPECT_EQ(target.Lines()->Text(), "one\r\n");
  EXPECT_EQ(target.FLoadedCalls, 1);
}

TEST_F(RegistryImage, ValueOfAnotherTypeRaisesBeforeReading) {
  // Bytes that begin like an image but are stored as a string must be refused before the component
  // is touched.
  WriteRaw(REG_SZ, std::string("TPF0\0", 5));
  TStoredThing thing;
  EXPECT_THROW(Read(thing), ERegistryException);
  EXPECT_EQ(thing.FLoadedCalls, 0);
}

TEST_F(RegistryImage, DamagedImageIsReportedAndPartlyApplied) {
  TStoredThing source;
  source.SetCount(42);
  source.Lines()->Add("one");
  ASSERT_TRUE(Write(source));
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  // Reads the stored image back raw, then rewrites it without its last six bytes so the tail is
  // lost.
  std::string image(static_cast<std::size_t>(reg.GetDataSize("Data")), '\0');
  reg.ReadBinaryData("Data", image.data(), static_cast<int>(image.size()));
  WriteRaw(REG_BINARY, image.substr(0, image.size() - 6));

  TStoredThing target;
  EXPECT_EQ(Read(target), TImageReadResult::irDamaged);
  // Count comes before Lines in the table and is applied; Lines stays empty, Loaded still runs
  // once and the loading state is cleared.
  EXPECT_EQ(target.Count(), 42);
  EXPECT_EQ(target.Lines()->Count(), 0);
  EXPECT_EQ(target.FLoadedCalls, 1);
  EXPECT_FALSE(target.HasState(csLoading));
}

// A write that runs out of room half-way raises and keeps the previous image readable.
TEST_F(RegistryImage, FailedWriteKeepsThePreviousImage) {
  TStoredThing first;
  first.SetCount(1);
  ASSERT_TRUE(Write(first));

  TStoredThing second;
  second.SetCount(2);
  // Two thousand lines make the image far larger than the 8192-byte file-size limit set below.
  for (int i = 0; i < 2000; ++i) second.Lines()->Add("http://example.com/file" + std::to_string(i));
  struct sigaction ignore {
  }, old{};
  // The signal is ignored so that hitting the limit fails the write instead of ending the process;
  // the limit and handler are restored before any check.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 8192;
  setrlimit(RLIMIT_FSIZE, &small);
  bool raised = false;
  try {
    Write(second);
  } catch (const ERegistryException&) {
    raised = true;
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_TRUE(raised);

  TStoredThing target;
  EXPECT_EQ(Read(target), TImageReadResult::irWhole);
  EXPECT_EQ(target.Count(), 1);
  EXPECT_EQ(target.Lines()->Count(), 0);
}

TEST_F(RegistryImage, KeyThatCannotBeCreatedWritesNothing) {
  // A plain file named config in the sandbox root stands where the store's folder would be
  // created, so the write returns false rather than raising.
  std::ofstream(FSandbox.Root() + "/config") << "a file where the store's folder should be";
  TStoredThing thing;
  EXPECT_FALSE(Write(thing));
}

}  // namespace
