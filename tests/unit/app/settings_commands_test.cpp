/*
 * Runs the settings and optional-mod commands and compares two things: the reply and what ended up
 * in settings.json. Fixture tests mostly go through the command table with JSON arguments, so
 * argument checking is covered too; a few tests call the command bodies directly with typed
 * values. Calls inside one test share an app and its store, so later steps depend on earlier ones.
 * Where a test needs a given file or a failing folder, it sets that up before the first command
 * touches the store.
 */
#include "app/settings_commands.hpp"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/command_registry.hpp"
#include "app/dispatcher.hpp"
#include "core/settings_store.hpp"
#include "platform/system.hpp"
#include "support/headless_app.hpp"

namespace vm::app {
namespace {

namespace fs = std::filesystem;

// The single reply of a command: `ok` tells whether it resolved or was refused, and `value` holds
// the result or the error text.
struct Answer {
  bool ok = false;
  Json value;
};

// Reports a memory size chosen by the test, so the conversion to megabytes can be checked with
// exact numbers on any machine.
class FixedMemorySystem : public platform::System {
 public:
  explicit FixedMemorySystem(std::uint64_t bytes) : bytes_(bytes) {}
  std::uint64_t total_memory_bytes() override { return bytes_; }
  Status open_uri(std::string_view) override { return {}; }
  std::optional<fs::path> current_exe() override { return std::nullopt; }

 private:
  std::uint64_t bytes_;
};

// Settings commands called the way the page calls them, through the table.
class SettingsCommandsTest : public ::testing::Test {
 protected:
  SettingsCommandsTest() { register_all_commands(table); }

  // The callback writes into locals by reference, so the reply has to arrive before
  // dispatch_command returns. Counting replies catches a command that answers twice as well as one
  // that does not answer.
  Answer call(const std::string& name, Json args = Json::object()) {
    Answer answer;
    int replies = 0;
    bool handled = dispatch_command(table, app.handle(),
                                    CommandCall{name, ArgPayload{false, std::move(args)}, "main",
                                                [&](bool ok, Json value) {
                                                  ++replies;
                                                  answer = {ok, std::move(value)};
                                                }});
    EXPECT_TRUE(handled) << name;
    EXPECT_EQ(replies, 1) << name;
    return answer;
  }
  // For steps that must succeed. A refusal marks the test as failed and prints the error, but the
  // test goes on with the error value as the result.
  Json ok(const std::string& name, Json args = Json::object()) {
    Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.value.dump();
    return a.value;
  }

  fs::path settings_file() const { return app.data_dir() / "settings.json"; }
  // Reads and parses the file anew on each call, so it shows what reached the disk rather than
  // what the store holds in memory.
  Json file_content() const { return Json::parse(app.dir().read("data/settings.json")); }
  void write_file(std::string_view text) { app.dir().write("data/settings.json", text); }

  test::HeadlessApp app;
  CommandTable table;
};

TEST(GameMemoryRuleTest, ClampsAndRoundsToTheNearestStep) {
  // Steps are 512 wide inside 1024 to 65536. 1279 lies 255 above 1024 and goes down; 1280 lies 256
  // above, exactly half a step, and goes up to 1536. 3000 is nearer to 3072 than to 2560. The
  // largest 32-bit value guards against wrap-around: adding half a step to it in 32 bits would
  // give 255, which would then clamp to 1024 instead of 65536.
  const std::pair<std::uint32_t, std::uint32_t> table[] = {
      {0, 1024},        {1023, 1024},     {1279, 1024},  {1280, 1536},     {3000, 3072},
      {3072, 3072},     {65535, 65536},   {65536, 65536}, {100000, 65536}, {4000000, 65536},
      {4294967295u, 65536},
  };
  for (auto [requested, stored] : table) EXPECT_EQ(normalize_ram_mb(requested), stored) << requested;
}

TEST_F(SettingsCommandsTest, SaveSettingsStoresTheRoundedMemory) {
  // The same rule seen through the command: 0 is a valid argument that is raised to 1024, not a
  // sign that no value was given.
  const std::pair<std::uint32_t, int> rounding[] = {
      {0, 1024}, {1279, 1024}, {1280, 1536}, {3000, 3072}, {65535, 65536}, {4000000, 65536}, {100000, 65536}};
  for (auto [requested, stored] : rounding) {
    EXPECT_EQ(ok("save_settings", {{"ramMb", requested}}), Json(nullptr));
    EXPECT_EQ(file_content()["ram_mb"], Json(stored)) << requested;
    EXPECT_EQ(ok("load_settings")["ram_mb"], Json(stored)) << requested;
  }
  // Nothing here called mark_settings_initialized; saving settings sets the flag by itself.
  EXPECT_EQ(file_content()["settings_initialized"], Json(true));
}

TEST_F(SettingsCommandsTest, InstallDirIsTrimmedAndBlankKeepsThePrevious) {
  // The trailing U+3000 is a wide space outside ASCII, so trimming has to know Unicode white space
  // and not just blanks and tabs. The blank inside a name would stay.
  ok("save_settings", {{"ramMb", 4096u}, {"installDir", " \t/home/p/Games/Vorn \u3000"}});
  EXPECT_EQ(file_content()["install_dir"], Json("/home/p/Games/Vorn"));

  // A folder that trims to nothing, here also by a no-break space, counts as not given, just like
  // null. The memory of the same call is still saved.
  for (const Json& keep : {Json("   "), Json(""), Json("\u00a0\n"), Json(nullptr)}) {
    ok("save_settings", {{"ramMb", 2048u}, {"installDir", keep}});
    EXPECT_EQ(file_content()["install_dir"], Json("/home/p/Games/Vorn")) << keep.dump();
  }
  // Here the key is left out altogether. Comparing the dumped text also pins which keys the page
  // receives, not only their values.
  ok("save_settings", {{"ramMb", 2048u}});
  EXPECT_EQ(ok("load_settings").dump(), R"({"has_settings":true,"install_dir":"/home/p/Games/Vorn","ram_mb":2048})");
}

// A folder the game can be started from is stored byte for byte; one it
// cannot is refused by name, and nothing of the call is stored.
TEST_F(SettingsCommandsTest, InstallFolderJavaCannotUseIsRefusedByName) {
  // Quotes, a backslash, `$`, `#`, `=` and Cyrillic letters must come back unchanged, so no
  // escaping or normalising may creep in between the argument and the file.
  const std::vector<std::string> usable = {
      "/home/Олена/Ігри \"Ворн\" 'тест' back\\slash $HOME #1",
      "/home/p/Ігри=Ворн",
      "/srv/games with spaces/(1)",
  };
  for (const auto& folder : usable) {
    ok("save_settings", {{"ramMb", 4096u}, {"installDir", folder}});
    EXPECT_EQ(file_content()["install_dir"], Json(folder));
  }
  // The last accepted folder is what must still be stored after all the refusals below.
  const std::string stored = usable.back();
  const std::string separator = R"( (Java cannot run from a folder whose path holds ":"))";
  const std::string not_text = " (its name is not UTF-8 text, so Java cannot be given its path)";
  // "  /g:1  " is reported as "/g:1", so trimming comes before the check. Replacement characters
  // are valid UTF-8 yet still refused, because the real name can no longer be recovered from them.
  // In the last case each of the four stray bytes becomes one U+FFFD in the message, which keeps
  // the error itself valid text.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"/home/p/Ігри: Ворн", "Install folder refused: /home/p/Ігри: Ворн" + separator},
      {"  /g:1  ", "Install folder refused: /g:1" + separator},
      // The page's form of a name that was not text.
      {"/home/\xEF\xBF\xBD\xEF\xBF\xBD/games", "Install folder refused: /home/\uFFFD\uFFFD/games" + not_text},
      {"/home/\xC8\xE3\xF0\xFB", "Install folder refused: /home/\uFFFD\uFFFD\uFFFD\uFFFD" + not_text},
  };
  for (const auto& [folder, text] : refused) {
    // Whole file texts are compared, and 8192 differs from the stored 4096, so a save that kept
    // the memory and dropped only the folder would be noticed.
    const std::string before = app.dir().read("data/settings.json");
    // The body itself: the page's JSON cannot carry bytes that are not text.
    auto answer = save_settings(app.handle(), 8192, folder);
    ASSERT_FALSE(answer) << folder;
    EXPECT_EQ(answer.error(), text);
    EXPECT_EQ(app.dir().read("data/settings.json"), before) << folder;
  }
  EXPECT_EQ(ok("load_settings")["install_dir"], Json(stored));
  EXPECT_EQ(ok("load_settings")["ram_mb"], Json(4096));
}

TEST_F(SettingsCommandsTest, HasSettingsRules) {
  // With nothing stored, the absent values are answered as null rather than left out. Marking
  // alone then turns has_settings true while both values stay null.
  EXPECT_EQ(ok("load_settings").dump(), R"({"has_settings":false,"install_dir":null,"ram_mb":null})");
  EXPECT_EQ(ok("mark_settings_initialized"), Json(nullptr));
  EXPECT_EQ(ok("load_settings").dump(), R"({"has_settings":true,"install_dir":null,"ram_mb":null})");
}

TEST(SettingsHasSettingsTest, StoredKeysDecide) {
  struct Case {
    const char* file;
    const char* answer;
  };
  // A stored ram_mb or install_dir key is enough for has_settings, even with a value of the wrong
  // type, and that value is handed on as it is. The settings_initialized key counts only by its
  // value: neither false nor the text "yes" is accepted as true.
  const Case cases[] = {
      {R"({"ram_mb": 2048})", R"({"has_settings":true,"install_dir":null,"ram_mb":2048})"},
      {R"({"ram_mb": "odd"})", R"({"has_settings":true,"install_dir":null,"ram_mb":"odd"})"},
      {R"({"install_dir": 5})", R"({"has_settings":true,"install_dir":5,"ram_mb":null})"},
      {R"({"settings_initialized": false})", R"({"has_settings":false,"install_dir":null,"ram_mb":null})"},
      {R"({"settings_initialized": "yes"})", R"({"has_settings":false,"install_dir":null,"ram_mb":null})"},
      {R"({"user": {}})", R"({"has_settings":false,"install_dir":null,"ram_mb":null})"},
  };
  for (const auto& c : cases) {
    // A new app for each case, with the file written before the first command, so no case sees
    // what an earlier store holds in memory.
    test::HeadlessApp app;
    app.dir().write("data/settings.json", c.file);
    EXPECT_EQ(load_settings(app.handle()).dump(), c.answer) << c.file;
  }
}

TEST_F(SettingsCommandsTest, StoreThatCannotOpen) {
  // Replaced before any command runs, because the store must fail at its first opening.
  app.handle().app_data_dir = []() -> Result<fs::path> { return fail_text("no home folder"); };
  // Loading still resolves, but with an empty object. That differs from an empty store, which
  // answers all three keys.
  EXPECT_EQ(ok("load_settings"), Json::object());
  for (auto [name, args] : std::vector<std::pair<std::string, Json>>{
           {"save_settings", {{"ramMb", 2048u}}},
           {"mark_settings_initialized", Json::object()},
           {"load_optional_mods", {{"packId", "p"}}},
           {"save_optional_mods", {{"packId", "p"}, {"fileIds", {"a"}}}}}) {
    Answer a = call(name, args);
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.value, Json("Store error: no home folder")) << name;
  }
  // This query resolves with an empty text even though the folder lookup fails.
  EXPECT_EQ(ok("get_default_install_dir"), Json(""));
}

TEST_F(SettingsCommandsTest, OptionalModsAreFilteredAndKeptInOrder) {
  // One id is a byte over the limit of 128 and the other exactly at it.
  const std::string long_id(129, 'a'), max_id(128, 'b');
  // Ids are trimmed first and then filtered: the padded "mod-a" becomes equal to the second one,
  // and both stay, since duplicates are not removed.
  ok("save_optional_mods", {{"packId", "pack-1"}, {"fileIds", {"  mod-a  ", "mod-a", "", "mod-b", max_id}}});
  EXPECT_EQ(ok("load_optional_mods", {{"packId", "pack-1"}}), Json({"mod-a", "mod-a", "mod-b", max_id}));
  EXPECT_EQ(file_content()["optional_mods"]["pack-1"], Json({"mod-a", "mod-a", "mod-b", max_id}));

  ok("save_optional_mods", {{"packId", "pack-2"}, {"fileIds", {"x"}}});
  // Only blanks and over-long ids: the pack's entry goes, the others stay.
  ok("save_optional_mods", {{"packId", "pack-1"}, {"fileIds", {" ", "\t\n", long_id, " " + long_id + " "}}});
  // A pack without an entry loads as an empty list, so the caller needs no separate case for it.
  EXPECT_EQ(ok("load_optional_mods", {{"packId", "pack-1"}}), Json::array());
  EXPECT_EQ(file_content()["optional_mods"].dump(), R"({"pack-2":["x"]})");

  // Removing the last pack leaves an empty object behind; the optional_mods key itself stays in
  // the file.
  ok("save_optional_mods", {{"packId", "pack-2"}, {"fileIds", Json::array()}});
  EXPECT_EQ(file_content()["optional_mods"], Json::object());
}

TEST(OptionalModsTest, UnexpectedStoredValuesAnswerWhatIsUsable) {
  struct Case {
    const char* file;
    Json answer;
  };
  // A value of the wrong shape at either level gives an empty list, not an error. Inside a real
  // list only the entries that are not text are skipped, so "a" and "b" survive around 1, null and
  // the nested list.
  const Case cases[] = {
      {R"({"optional_mods": "text"})", Json::array()},
      {R"({"optional_mods": {"p": {"a": 1}}})", Json::array()},
      {R"({"optional_mods": {"p": "a"}})", Json::array()},
      {R"({"optional_mods": {"other": ["a"]}})", Json::array()},
      {R"({"optional_mods": {"p": ["a", 1, null, "b", ["c"]]}})", Json({"a", "b"})},
  };
  for (const auto& c : cases) {
    test::HeadlessApp app;
    app.dir().write("data/settings.json", c.file);
    auto answer = load_optional_mods(app.handle(), "p");
    ASSERT_TRUE(answer) << c.file;
    EXPECT_EQ(*answer, c.answer) << c.file;
  }
}

TEST(OptionalModsTest, SavingOverANonObjectStartsAfresh) {
  test::HeadlessApp app;
  app.dir().write("data/settings.json", R"({"optional_mods": [1, 2]})");
  // The stored array cannot hold a pack name as key, so it is replaced by an object and its old
  // content is dropped.
  ASSERT_TRUE(save_optional_mods(app.handle(), "p", {"a"}));
  EXPECT_EQ(Json::parse(app.dir().read("data/settings.json"))["optional_mods"].dump(), R"({"p":["a"]})");
}

TEST_F(SettingsCommandsTest, ListArgumentWithANumberIsRefused) {
  // One bad element refuses the whole call while the arguments are read, before the command body
  // runs. That is why no settings file exists afterwards.
  Answer a = call("save_optional_mods", {{"packId", "p"}, {"fileIds", {"a", 5}}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value,
            Json("invalid args `fileIds` for command `save_optional_mods`: invalid type: integer `5`, expected a string"));
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(SettingsCommandsTest, FailedSaveIsRolledBackInMemory) {
  ok("save_settings", {{"ramMb", 2048u}, {"installDir", "/first"}});
  // The data folder becomes a file: the next write cannot succeed.
  fs::remove_all(app.data_dir());
  // A path below a plain file cannot be created whatever the user's permissions are, so the
  // failure does not depend on who runs the test.
  app.dir().write("data", "not a folder");

  Answer a = call("save_settings", {{"ramMb", 8192u}, {"installDir", "/second"}});
  EXPECT_FALSE(a.ok);
  ASSERT_TRUE(a.value.is_string());
  EXPECT_THAT(a.value.get<std::string>(), ::testing::StartsWith("Save error: "));
  Answer mods = call("save_optional_mods", {{"packId", "p"}, {"fileIds", {"a"}}});
  EXPECT_THAT(mods.value.get<std::string>(), ::testing::StartsWith("Save error: "));
  // The file is gone by now, so this answer comes from memory and shows that 8192 and "/second"
  // were taken back there.
  EXPECT_EQ(ok("load_settings").dump(), R"({"has_settings":true,"install_dir":"/first","ram_mb":2048})");

  // A later successful save by another command does not write the refused change.
  fs::remove(app.data_dir());
  fs::create_directories(app.data_dir());
  // Marking writes the store's whole content into the empty folder. The values checked below can
  // therefore only come from memory, and a change left over from the failed saves would appear in
  // this new file.
  ok("mark_settings_initialized");
  Json file = file_content();
  EXPECT_EQ(file["ram_mb"], Json(2048));
  EXPECT_EQ(file["install_dir"], Json("/first"));
  EXPECT_FALSE(file.contains("optional_mods"));
}

TEST_F(SettingsCommandsTest, CorruptFileIsMovedAsideAndReplaced) {
  // Cut off after the comma, so it does not parse, although a usable-looking ram_mb is in it. None
  // of it is salvaged: the answer is that of an empty store.
  write_file("{\"ram_mb\": 2048,");
  EXPECT_EQ(ok("load_settings").dump(), R"({"has_settings":false,"install_dir":null,"ram_mb":null})");
  ok("save_settings", {{"ramMb", 3000u}});
  EXPECT_EQ(file_content()["ram_mb"], Json(3072));

  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(app.data_dir())) {
    // rfind with start position 0 can match only at the beginning, which makes it a prefix test;
    // what follows the prefix is left open.
    if (entry.path().filename().string().rfind("settings.json.corrupt-", 0) == 0) aside.push_back(entry.path());
  }
  // Exactly one copy: the save after the load must not set another file aside.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(app.dir().read(fs::relative(aside[0], app.dir().path()).string()), "{\"ram_mb\": 2048,");
}

TEST_F(SettingsCommandsTest, SystemFacts) {
  EXPECT_EQ(ok("get_default_install_dir"), Json(app.data_dir().string()));
  EXPECT_EQ(ok("get_system_memory_mb"), Json(0));  // no system: the query fails
  // One byte short of 16 GiB plus 1 MiB. Dividing by 1048576 and dropping the rest gives 16384,
  // while rounding to the nearest would give 16385.
  FixedMemorySystem system((16ull << 30) + (1ull << 20) - 1);
  app.handle().system = &system;
  EXPECT_EQ(ok("get_system_memory_mb"), Json(16384));
}

TEST(FilterOptionalFileIdsTest, TrimsAndKeepsLengthsOneTo128Bytes) {
  std::string two_byte_64;
  for (int i = 0; i < 64; ++i) two_byte_64 += "\u0436";  // 128 bytes
  // The limit counts bytes, not characters: 64 two-byte letters make 128 bytes and pass, and one
  // more "x" makes 129 and is dropped. The U+2003 space trims to nothing, and the second "a"
  // stays.
  EXPECT_EQ(filter_optional_file_ids({" a ", "", "\u2003", two_byte_64, two_byte_64 + "x", "a"}),
            (std::vector<std::string>{"a", two_byte_64, "a"}));
}

}  // namespace
}  // namespace vm::app
