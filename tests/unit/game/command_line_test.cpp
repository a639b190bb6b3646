/*
 * Checks how the Java command line of a game is put together. make_command_line_values parses the
 * manifest's argument lists from JSON text and fills their placeholders with player, token and
 * path values; build_java_arguments then lays everything out in a fixed order and, for Java 8,
 * asks a prefetch callback for server metadata. The class path comes from the pack's file list,
 * the player from the settings store. The builders manifest and inputs give several tests the same
 * values, so a change there moves expectations in all of those.
 */
#include "game/command_line.hpp"

#include <gtest/gtest.h>

#include "core/settings_store.hpp"
#include "support/headless_app.hpp"

namespace vm::game {
namespace {

using Strings = std::vector<std::string>;

TEST(ManifestArgList, ReadsOnlyAnArrayOfStrings) {
  // The text must be one array of strings and nothing else, apart from white space around it.
  // There is no partial result: a 5 as second element also discards the valid first one, and so
  // does a second array or a stray x after the closing bracket.
  struct Case {
    const char* text;
    Strings expected;
  } cases[] = {
      {R"(["-Xmx{ram}"])", {"-Xmx{ram}"}},
      {" \t\r\n[\"a\", \"b c\", \"\\\"q\\\" \\u00e9\"] \n", {"a", "b c", "\"q\" \xc3\xa9"}},
      {"[]", {}},
      {R"(["-Xmx{ram}", 5])", {}},
      {"-Xmx2G", {}},
      {"", {}},
      {"null", {}},
      {R"({"a": "b"})", {}},
      {"7", {}},
      {R"(["a"] ["b"])", {}},
      {R"(["a"] x)", {}},
      {R"(["a", null])", {}},
      {R"([["a"]])", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_manifest_arg_list(c.text), c.expected) << c.text;
}

TEST(Placeholders, FillInOrderSoLaterValuesAreNotRefilledByEarlierOnes) {
  // Each pair is applied once to the whole text, in list order. {username} becomes n{uuid}, which
  // the next pair turns into nu{username}; the username pair has already run, so that last
  // placeholder stays.
  std::vector<Placeholder> pairs = {{"username", "n{uuid}"}, {"uuid", "u{username}"}, {"ram", "4096m"}};
  EXPECT_EQ(substitute_placeholders("{username}", pairs), "nu{username}");
  EXPECT_EQ(substitute_placeholders("{uuid}", pairs), "u{username}");
  EXPECT_EQ(substitute_placeholders("-Xmx{ram} {ram}{ram}", pairs), "-Xmx4096m 4096m4096m");
  // Unknown names and a brace that is not closed are left as written.
  EXPECT_EQ(substitute_placeholders("{foo} {ram", pairs), "{foo} {ram");
  EXPECT_EQ(substitute_placeholders("", pairs), "");
}

TEST(AgentUrl, EveryApiPathGetsTheYggdrasilSuffix) {
  EXPECT_EQ(agent_url("http://127.0.0.1:47801/api/v1"), "http://127.0.0.1:47801/api/v1/yggdrasil");
  // The suffix is inserted by text match, so a second /api/v1 further along the path is extended
  // as well.
  EXPECT_EQ(agent_url("https://h/api/v1/x/api/v1"), "https://h/api/v1/yggdrasil/x/api/v1/yggdrasil");
  EXPECT_EQ(agent_argument("/i/authlib-injector.jar", "https://h/api/v1/yggdrasil"),
            "-javaagent:/i/authlib-injector.jar=https://h/api/v1/yggdrasil");
}

packs::PackFile file(std::string path, std::string type) {
  packs::PackFile f;
  f.path = std::move(path);
  f.file_type = std::move(type);
  return f;
}

TEST(Classpath, TakesLibraryAndClientFilesInManifestOrder) {
  // The expected list shows three rules: the type is compared with case, so Library is left out;
  // the order is that of the input; and a repeated file is kept twice.
  std::vector<packs::PackFile> files = {file("libraries/a.jar", "library"), file("mods/m.jar", "mod"),
                                        file("client.jar", "client"),       file("libraries/B.jar", "Library"),
                                        file("libraries/a.jar", "library")};
  auto cp = collect_classpath(files, "/inst/p1");
  ASSERT_TRUE(cp) << cp.error();
  EXPECT_EQ(*cp, (Strings{"/inst/p1/libraries/a.jar", "/inst/p1/client.jar", "/inst/p1/libraries/a.jar"}));
  EXPECT_EQ(join_classpath(*cp), "/inst/p1/libraries/a.jar:/inst/p1/client.jar:/inst/p1/libraries/a.jar");
  EXPECT_EQ(join_classpath({}), "");
}

TEST(Classpath, RefusesAnUnsafePathBeforeUsingIt) {
  for (const char* bad : {"../escape.jar", "/etc/x.jar", "libraries//a.jar", "libraries/./a.jar"}) {
    // The good entry in front shows that one bad path fails the whole list instead of being
    // skipped. The message has to name the path.
    auto cp = collect_classpath({file("libraries/ok.jar", "library"), file(bad, "library")}, "/inst/p1");
    ASSERT_FALSE(cp) << bad;
    EXPECT_NE(cp.error().find(bad), std::string::npos) << cp.error();
  }
  // Unsafe paths of files that are not on the class path are not its concern.
  EXPECT_TRUE(collect_classpath({file("../x.txt", "config")}, "/inst/p1"));
}

TEST(Player, NameAndUuidEachFallBackOnTheirOwn) {
  test::HeadlessApp app;
  EXPECT_EQ(player_name_and_uuid(app.handle()).name, "Player");
  EXPECT_EQ(player_name_and_uuid(app.handle()).uuid, "00000000-0000-0000-0000-000000000000");

  auto store = open_settings_store(app.handle());
  ASSERT_TRUE(store);
  // A field that is absent or not a string falls back alone: a username of 5 gives Player but
  // keeps u-1. If user is not an object, both fall back.
  struct Case {
    Json user;
    const char* name;
    const char* uuid;
  } cases[] = {
      {Json{{"username", "Alex"}, {"uuid", "u-1"}}, "Alex", "u-1"},
      {Json{{"username", "Alex"}}, "Alex", "00000000-0000-0000-0000-000000000000"},
      {Json{{"username", 5}, {"uuid", "u-1"}}, "Player", "u-1"},
      {Json::array({"Alex", "u-1"}), "Player", "00000000-0000-0000-0000-000000000000"},
      {Json("Alex"), "Player", "00000000-0000-0000-0000-000000000000"},
  };
  for (const auto& c : cases) {
    (*store)->set("user", c.user);
    auto player = player_name_and_uuid(app.handle());
    EXPECT_EQ(player.name, c.name) << c.user.dump();
    EXPECT_EQ(player.uuid, c.uuid) << c.user.dump();
  }
}

TEST(Player, UnopenableSettingsGiveTheDefaults) {
  AppHandle app;
  // Without a data folder the settings cannot be opened; the lookup hides this error from its
  // caller.
  app.app_data_dir = []() -> Result<fs::path> { return fail_text("no folder"); };
  auto player = player_name_and_uuid(app);
  EXPECT_EQ(player.name, "Player");
  EXPECT_EQ(player.uuid, "00000000-0000-0000-0000-000000000000");
}

// Both lists are passed as raw text, so a test can also supply one that does not parse.
packs::PackManifest manifest(std::uint8_t java, std::string jvm, std::string game) {
  packs::PackManifest m;
  m.java_version = java;
  m.main_class = "net.example.Main";
  m.jvm_args = std::move(jvm);
  m.game_args = std::move(game);
  return m;
}

CommandLineInputs inputs() {
  CommandLineInputs in;
  in.instance_dir = "/data/instances/p1";
  in.memory_mb = 4096;
  in.agent_jar_path = "/data/instances/p1/authlib-injector.jar";
  in.active_api_base = "http://127.0.0.1:47801/api/v1";
  in.pack_id = "p1";
  // The values hold placeholders themselves to make the filling order visible: {username} becomes
  // Alex{uuid} and then Alexuuid-{username}.
  in.player = {"Alex{uuid}", "uuid-{username}"};
  in.game_token = "game-token";
  in.launch_proof = "proof";
  in.launcher_version = "0.5.4";
  in.classpath = "/data/instances/p1/a.jar:/data/instances/p1/b.jar";
  return in;
}

// The jar path, an equals sign and the API base with /yggdrasil appended, all taken from inputs().
const char* kAgent = "-javaagent:/data/instances/p1/authlib-injector.jar=http://127.0.0.1:47801/api/v1/yggdrasil";

TEST(CommandLineValues, EveryPlaceholderIsFilledInBothLists) {
  auto m = manifest(17, R"(["-Xmx{ram}", "-Djava.library.path={natives_dir}", "{foo}"])",
                    R"(["--username", "{username}", "--uuid", "{uuid}", "--accessToken", "{access_token}",
                        "--gameDir", "{game_dir}", "--assetsDir", "{assets_dir}", "{libraries_dir}",
                        "{classpath}", "{classpath_separator}", "{authlib_agent}"])");
  auto v = make_command_line_values(m, inputs());
  EXPECT_EQ(v.agent_argument, kAgent);
  // The natives folder, like the assets and libraries folders below, is derived from the instance
  // folder. {foo} is unknown and stays.
  EXPECT_EQ(v.jvm_args, (Strings{"-Xmx4096m", "-Djava.library.path=/data/instances/p1/natives", "{foo}"}));
  EXPECT_EQ(v.game_args, (Strings{"--username", "Alexuuid-{username}", "--uuid", "uuid-{username}", "--accessToken",
                                  "game-token", "--gameDir", "/data/instances/p1", "--assetsDir",
                                  "/data/instances/p1/assets", "/data/instances/p1/libraries",
                                  "/data/instances/p1/a.jar:/data/instances/p1/b.jar", ":", kAgent}));
  EXPECT_EQ(v.java_major, 17);
  EXPECT_EQ(v.main_class, "net.example.Main");
}

TEST(CommandLineValues, UnreadableListsAreEmpty) {
  // A list that cannot be read does not fail the call; it just contributes no arguments.
  auto v = make_command_line_values(manifest(17, R"(["-Xmx{ram}", 5])", "-Xmx2G"), inputs());
  EXPECT_TRUE(v.jvm_args.empty());
  EXPECT_TRUE(v.game_args.empty());
}

// Counts the prefetch calls and gives a preset answer, where an empty one means that nothing came
// back. The function from fn() holds a pointer to the probe, so the probe must outlive it.
struct PrefetchProbe {
  int calls = 0;
  std::optional<PrefetchAnswer> answer;
  YggdrasilPrefetch fn() {
    return [this] {
      ++calls;
      return answer;
    };
  }
};

TEST(JavaArguments, FixedOrderForNewerJavaWithoutPrefetch) {
  auto in = inputs();
  // An empty class path still has to follow -cp as an argument of its own, or Java would take the
  // main class for the path.
  in.classpath = "";
  auto v = make_command_line_values(manifest(17, R"(["-Xmx{ram}"])", R"(["--demo"])"), in);
  PrefetchProbe probe;
  // The offered answer is a usable one, so its absence from the result is due to the Java version
  // alone; the count below shows it was not even requested.
  probe.answer = PrefetchAnswer{200, "{}"};
  // Options for Java itself have to stand before the main class, because Java passes whatever
  // follows that class to the game.
  EXPECT_EQ(build_java_arguments(v, probe.fn()),
            (Strings{kAgent, "-Dvornmarch.launch_proof=proof", "-Dvornmarch.pack_id=p1",
                     "-Dvornmarch.launcher_version=0.5.4", "-Djava.io.tmpdir=/data/instances/p1/.tmp", "-Xmx4096m",
                     "-cp", "", "net.example.Main", "--demo"}));
  EXPECT_EQ(probe.calls, 0);
}

TEST(JavaArguments, JavaEightGetsThePrefetchedMetadataOnlyForA2xxJsonObject) {
  const std::string body = R"({"meta":{"serverName":"Vornmarch"},"skinDomains":[]})";
  // Metadata is added only for a 2xx status with a body that parses as a JSON object. An array,
  // HTML, an empty body or a repeated key drops it, and the arguments are built without it.
  struct Case {
    std::optional<PrefetchAnswer> answer;
    bool added;
  } cases[] = {
      {PrefetchAnswer{200, body}, true},
      {PrefetchAnswer{204, "{}"}, true},
      {PrefetchAnswer{404, body}, false},
      {PrefetchAnswer{500, body}, false},
      {PrefetchAnswer{200, "[1,2]"}, false},
      {PrefetchAnswer{200, "<html>"}, false},
      {PrefetchAnswer{200, ""}, false},
      {PrefetchAnswer{200, R"({"a":1,"a":2})"}, false},
      {std::nullopt, false},
  };
  auto v = make_command_line_values(manifest(8, "[]", "[]"), inputs());
  for (const auto& c : cases) {
    PrefetchProbe probe;
    probe.answer = c.answer;
    auto args = build_java_arguments(v, probe.fn());
    EXPECT_EQ(probe.calls, 1);
    // With both manifest lists empty eight arguments remain: the agent, three launcher properties,
    // the temporary folder, -cp, the class path and the main class. Metadata makes it nine.
    ASSERT_EQ(args.size(), c.added ? 9u : 8u);
    if (c.added && c.answer->body == body) {
      // The body travels as base64. This text belongs to the long body, so the 204 case with {}
      // skips the comparison.
      EXPECT_EQ(args[4],
                "-Dauthlibinjector.yggdrasil.prefetched="
                "eyJtZXRhIjp7InNlcnZlck5hbWUiOiJWb3JubWFyY2gifSwic2tpbkRvbWFpbnMiOltdfQ==");
    }
    // Metadata goes in before the temporary folder and moves everything from there on by one
    // place.
    EXPECT_EQ(args[c.added ? 5 : 4], "-Djava.io.tmpdir=/data/instances/p1/.tmp");
    EXPECT_EQ(args[c.added ? 6 : 5], "-cp");
  }
}

}  // namespace
}  // namespace vm::game
