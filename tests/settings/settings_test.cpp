/*
 * Checks the settings service against its encrypted settings file. Each test writes a file through
 * the storage layer, or leaves it absent, then builds a Service over that path and compares Get()
 * with an expected Data. Loading normalises each field on its own (trimming, accepted spellings,
 * clamping), but falls back to the defaults for the whole record when a field has the wrong type
 * or the top level is not an object. Set and the narrower updaters change the record in memory and
 * then rewrite the whole file, so a failed save still leaves the new values readable through
 * Get(). The master key is reset around every test, so each one starts with no key cached.
 */
#include "settings/settings.h"

#include <functional>

#include <gtest/gtest.h>

#include "storage/master_key.h"
#include "storage/storage.h"
#include "support/temp_data_dir.h"

namespace orvo::settings {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  // Resetting on both sides keeps a key cached by one test from being used against the next test's
  // temporary directory.
  void SetUp() override { storage::ResetMasterKeyForTesting(); }
  void TearDown() override { storage::ResetMasterKeyForTesting(); }

  std::string path() const { return storage::DataPath("settings.enc"); }
  // ASSERT_TRUE can stand here only because the helper returns void. A failed write ends this
  // helper early, and the failure is still recorded on the test.
  void writeFile(const ordered_json& j) { ASSERT_TRUE(storage::WriteJSON(path(), j)); }
  // Because this helper returns a value it can only use EXPECT. On a failed read it records the
  // error and returns an empty json, so the caller's comparisons fail too instead of aborting.
  ordered_json readFile() {
    ordered_json j;
    auto st = storage::ReadJSON(path(), j);
    EXPECT_TRUE(st) << st.error().message();
    return j;
  }

  test::TempDataDir dir_;
};

TEST_F(SettingsTest, LoadNormalisesWhatTheFileHolds) {
  struct Case {
    const char* name;
    std::string file;
    std::function<void(Data&)> want;  // applied to the defaults
  } cases[] = {
      {"only mode", R"({"mode":"proxy"})",
       [](Data& d) {
         d.Mode = "proxy";
         // A file without selectedIndex reads as 0, while a stored -1 reads back as the default
         // record. That is why every later case spells out "selectedIndex":-1.
         d.SelectedIndex = 0;
       }},
      {"index -7", R"({"selectedIndex":-7})", [](Data& d) { d.SelectedIndex = -1; }},
      {"index 0", R"({"selectedIndex":0})", [](Data& d) { d.SelectedIndex = 0; }},
      {"index 12", R"({"selectedIndex":12})", [](Data& d) { d.SelectedIndex = 12; }},
      {"routing custom", R"({"selectedIndex":-1,"routingMode":"custom"})",
       [](Data& d) { d.RoutingMode = "custom_direct"; }},
      {"routing Custom", R"({"selectedIndex":-1,"routingMode":"Custom"})", [](Data&) {}},
      {"routing with blanks", R"({"selectedIndex":-1,"routingMode":" disabled"})", [](Data&) {}},
      {"routing custom_proxy", R"({"selectedIndex":-1,"routingMode":"custom_proxy"})",
       [](Data& d) { d.RoutingMode = "custom_proxy"; }},
      {"mode proxy+tun", R"({"selectedIndex":-1,"mode":"proxy+tun"})", [](Data& d) { d.Mode = "tun+proxy"; }},
      {"mode with blanks", R"({"selectedIndex":-1,"mode":" tun + proxy "})",
       [](Data& d) { d.Mode = "tun+proxy"; }},
      {"mode TUN", R"({"selectedIndex":-1,"mode":"TUN"})", [](Data&) {}},
      {"mode PROXY", R"({"selectedIndex":-1,"mode":"PROXY+tun"})", [](Data&) {}},
      {"mode empty", R"({"selectedIndex":-1,"mode":""})", [](Data&) {}},
      {"stack system", R"({"selectedIndex":-1,"tunStack":" system "})",
       [](Data& d) { d.TunStack = "system"; }},
      {"stack other", R"({"selectedIndex":-1,"tunStack":"lwip"})", [](Data&) {}},
      {"family ipv6", R"({"selectedIndex":-1,"preferredIp":"ipv6 "})",
       [](Data& d) { d.PreferredIP = "ipv6"; }},
      {"family IPV6", R"({"selectedIndex":-1,"preferredIp":"IPV6"})", [](Data&) {}},
      {"locale EN", R"({"selectedIndex":-1,"locale":"EN "})", [](Data& d) { d.Locale = "en"; }},
      {"locale de", R"({"selectedIndex":-1,"locale":"de"})", [](Data&) {}},
      {"app routing proxy", R"({"selectedIndex":-1,"appRoutingMode":"proxy"})",
       [](Data& d) { d.AppRoutingMode = "proxy"; }},
      {"app routing Proxy", R"({"selectedIndex":-1,"appRoutingMode":"Proxy"})", [](Data&) {}},
      {"provider trimmed", R"({"selectedIndex":-1,"provider_id":"  p1 \n"})",
       [](Data& d) { d.ProviderID = "p1"; }},
      {"collapsed",
       R"({"selectedIndex":-1,"collapsedSources":{" p1 ":[" a ","a","","b"],"p2":[" "],"":["x"]}})",
       [](Data& d) {
         // Names and keys are trimmed, and duplicates and blanks are dropped with the first order
         // kept. " a " and "a" become one "a", and "" is dropped. The empty provider key and p2,
         // whose only name was blank, disappear altogether.
         d.CollapsedSources = CollapsedMap{{"p1", {"a", "b"}}};
       }},
      {"collapsed all empty", R"({"selectedIndex":-1,"collapsedSources":{"p2":[" "]}})", [](Data&) {}},
      {"errors only false", R"({"selectedIndex":-1,"logsErrorsOnly":false})",
       [](Data& d) { d.LogsErrorsOnly = false; }},
      {"errors only null", R"({"selectedIndex":-1,"logsErrorsOnly":null})", [](Data&) {}},
      {"key case ignored", R"({"selectedIndex":-1,"MODE":"proxy"})", [](Data& d) { d.Mode = "proxy"; }},
      {"unknown keys ignored", R"({"selectedIndex":-1,"extra":[1,2]})", [](Data&) {}},
      {"wrong type gives defaults", R"({"mode":"proxy","selectedIndex":"3"})", [](Data&) {}},
      {"fraction gives defaults", R"({"mode":"proxy","selectedIndex":1.5})", [](Data&) {}},
      {"not an object gives defaults", R"(["mode"])", [](Data&) {}},
  };
  // Each case overwrites the same file and loads it with a fresh Service, so nothing carries over
  // from one case to the next.
  for (const auto& c : cases) {
    writeFile(ordered_json::parse(c.file));
    Data want;
    // The expected record starts from Data's defaults and only the lambda's changes are applied to
    // it.
    c.want(want);
    EXPECT_EQ(Service(path()).Get(), want) << c.name;
  }
}

TEST_F(SettingsTest, MissingOrUnreadableFileGivesDefaultsAndWritesNothing) {
  // With no file, Get() yields the defaults and nothing is written, not even a default file.
  EXPECT_EQ(Service(path()).Get(), Data{});
  EXPECT_FALSE(test::FileExists(path()));

  // The bytes start like a container header but cannot be decrypted. The service falls back to the
  // defaults and leaves the unreadable file byte for byte as it was.
  test::WriteFileOrDie(path(), "ORVO\x01garbage-garbage-garbage");
  EXPECT_EQ(Service(path()).Get(), Data{});
  EXPECT_EQ(test::ReadFileOrEmpty(path()), "ORVO\x01garbage-garbage-garbage");
}

TEST_F(SettingsTest, SetNormalisesAndWritesTheWholeRecordInOrder) {
  Service svc(path());
  Data in;
  in.Mode = "proxy + tun";
  // -3 clamps to -1, which equals the default, so the expected record leaves SelectedIndex alone.
  in.SelectedIndex = -3;
  in.ProviderID = " p9 ";
  in.Locale = "EN";
  in.RoutingMode = "custom";
  in.TunStack = "mixed";
  // Both the " p9" key and " s1 " trim to values that are already present, so the map collapses to
  // p9 with the single name s1.
  in.CollapsedSources = CollapsedMap{{" p9", {"s1", " s1 "}}};
  // An unset flag reads back as the default and is written to the file as true.
  in.LogsErrorsOnly.reset();
  ASSERT_TRUE(svc.Set(in));

  Data want;
  want.Mode = "tun+proxy";
  want.ProviderID = "p9";
  want.Locale = "en";
  want.RoutingMode = "custom_direct";
  want.TunStack = "mixed";
  want.CollapsedSources = CollapsedMap{{"p9", {"s1"}}};
  EXPECT_EQ(svc.Get(), want);
  EXPECT_EQ(Service(path()).Get(), want);

  ordered_json file = readFile();
  std::vector<std::string> keys;
  for (auto it = file.begin(); it != file.end(); ++it) keys.push_back(it.key());
  // The file's member order is fixed as listed, whatever the record holds.
  EXPECT_EQ(keys, (std::vector<std::string>{"mode", "selectedIndex", "provider_id", "locale", "routingMode",
                                            "appRoutingMode", "tunStack", "preferredIp", "collapsedSources",
                                            "logsErrorsOnly"}));
  EXPECT_EQ(file["collapsedSources"], ordered_json::parse(R"({"p9":["s1"]})"));
  EXPECT_EQ(file["logsErrorsOnly"], true);

  // When there are no collapsed sources, the field is still written, as null, rather than left
  // out.
  ASSERT_TRUE(svc.Set(Data{}));
  EXPECT_TRUE(readFile()["collapsedSources"].is_null());
}

TEST_F(SettingsTest, FailedSaveKeepsTheNewRecordInMemory) {
  test::TempDir tmp;
  test::WriteFileOrDie(tmp.Join("file"), "x");
  Service svc(tmp.Join("file") + "/settings.enc");  // its directory can never be created
  Data d;
  d.Mode = "proxy";
  // Set reports the failed write, yet the new record is already what Get() returns.
  EXPECT_FALSE(svc.Set(d));
  EXPECT_EQ(svc.Get().Mode, "proxy");
  // UpdateLocale behaves the same way: it returns false for the save while the in-memory locale
  // has changed.
  EXPECT_FALSE(svc.UpdateLocale("en"));
  EXPECT_EQ(svc.Get().Locale, "en");
}

TEST_F(SettingsTest, UpdateLocaleStoresOnlyTheLanguage) {
  Service svc(path());
  Data d;
  d.Mode = "proxy";
  ASSERT_TRUE(svc.Set(d));
  // " EN" is trimmed and lower-cased to "en". Only the locale changes, and the mode stored by the
  // earlier Set survives the rewrite.
  ASSERT_TRUE(svc.UpdateLocale(" EN"));
  EXPECT_EQ(Service(path()).Get().Locale, "en");
  EXPECT_EQ(Service(path()).Get().Mode, "proxy");

  ASSERT_TRUE(svc.UpdateLocale("de"));
  EXPECT_EQ(svc.Get().Locale, "");
  EXPECT_EQ(Service(path()).Get().Locale, "ru");
}

TEST_F(SettingsTest, ClearUserScopedKeepsTheDeviceChoices) {
  Service svc(path());
  Data d;
  d.Mode = "tun+proxy";
  d.SelectedIndex = 4;
  d.ProviderID = "p1";
  d.Locale = "en";
  d.RoutingMode = "custom_proxy";
  d.AppRoutingMode = "direct";
  d.TunStack = "system";
  d.PreferredIP = "auto";
  d.CollapsedSources = CollapsedMap{{"p1", {"a"}}};
  d.LogsErrorsOnly = false;
  ASSERT_TRUE(svc.Set(d));
  ASSERT_TRUE(svc.ClearUserScoped());

  // Only SelectedIndex, ProviderID and CollapsedSources are cleared. Mode, locale, both routing
  // modes, stack, IP preference and the log flag survive, both in memory and in a fresh load.
  Data want = d;
  want.SelectedIndex = -1;
  want.ProviderID.clear();
  want.CollapsedSources.reset();
  EXPECT_EQ(svc.Get(), want);
  EXPECT_EQ(Service(path()).Get(), want);
}

TEST_F(SettingsTest, EmptyPathKeepsSettingsInMemoryOnly) {
  // An empty path makes Set succeed without touching the disk. Neither a settings file nor a key
  // file appears.
  Service svc("");
  Data d;
  d.TunStack = "system";
  ASSERT_TRUE(svc.Set(d));
  EXPECT_EQ(svc.Get().TunStack, "system");
  EXPECT_FALSE(test::FileExists(path()));
  EXPECT_FALSE(test::FileExists(dir_.dataPath("key.dat")));
}

}  // namespace
}  // namespace orvo::settings
