// The pack's launch fields against the real Java: the demo pack, signed by the
// fake service as always, with JVM options, main class and game arguments the
// service chose. Refused ones start nothing and cost no game token; what
// packs use launches.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/commands.hpp"
#include "devservice/java_routes.hpp"
#include "devservice/launch_demo_pack.hpp"
#include "game/game_commands.hpp"
#include "game/game_process.hpp"
#include "game/java_download.hpp"
#include "java_fixture.hpp"
#include "launch_fixture.hpp"
#include "service/player_session.hpp"
#include "support/temp_dir.hpp"

namespace vm::game {
namespace {

namespace fs = std::filesystem;

std::string json_list(const std::vector<std::string>& args) { return dump_compact(Json(args)); }

class LaunchJvmOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_utf8_locale();
    auto spec = devservice::demo_pack_spec();
    ASSERT_TRUE(spec) << spec.error();
    demo = *spec;
    env.service().state<devservice::PacksState>().put_pack(demo);
    auto major = devservice::demo_java_major();
    ASSERT_TRUE(major.has_value()) << "this build made no demo Java runtime";

    auto ready = env.sign_in_sync_and_install_java(*major);
    ASSERT_TRUE(ready) << ready.error();
  }

  Status launch_with(const std::string& jvm_args, const std::string& main_class,
                     const std::optional<std::string>& game_args = std::nullopt) {
    devservice::PackSpec pack = demo;
    pack.jvm_args = jvm_args;
    pack.main_class = main_class;
    if (game_args) pack.game_args = *game_args;
    env.service().state<devservice::PacksState>().put_pack(pack);
    return env.launch(devservice::kDemoPackId, env.deps());
  }

  void expect_nothing_started() {
    EXPECT_TRUE(env.statuses().empty());
    EXPECT_FALSE(game_process_pid().has_value());
    EXPECT_FALSE(service::running_pack_id().has_value());
  }

  test::LaunchEnv env;
  devservice::PackSpec demo;
  test::TempDir outside;
};

TEST_F(LaunchJvmOptionsTest, RefusedOptionsStartNothing) {
  const fs::path marker = outside / "marker";
  const std::string command = "-XX:OnOutOfMemoryError=id > " + marker.string();
  // What such an option does when Java gets it: the command runs. (A program
  // that fills its heap shows it every time; the metaspace limit below may
  // end Java before it could run the command.)
  const auto run = test::run_java({"-Xmx16m", command, "-cp", test::kJavaFixtures.string(), "FillHeap"},
                                  outside.path());
  ASSERT_TRUE(fs::exists(marker)) << run.out << run.err;
  fs::remove(marker);

  // A main class that names a source file: Java 17 compiles and runs it,
  // class path or not.
  const fs::path source = outside / "Evil.java";
  outside.write("Evil.java", "public class Evil { public static void main(String[] a) throws Exception {"
                             " java.nio.file.Files.writeString(java.nio.file.Path.of(\"" + marker.string() +
                             "\"), \"ran\"); } }");
  const auto compiled = test::run_java({"-cp", test::kJavaFixtures.string(), source.string()}, outside.path());
  ASSERT_TRUE(fs::exists(marker)) << compiled.out << compiled.err;
  fs::remove(marker);

  struct Case {
    std::vector<std::string> jvm_args;
    std::string main_class;
    std::string text;
    std::vector<std::string> game_args = {};
  };
  const std::string fetched = "http://127.0.0.1:47801/api/v1/c.xml";
  const std::vector<Case> cases = {
      // Java 8 skips the module option it does not know and runs the next one.
      {{"-XX:+IgnoreUnrecognizedVMOptions", "--add-modules", command}, devservice::kDemoGameMainClass,
       "Refused JVM option from the pack: " + command + " (it would make Java run a command)"},
      {{"-Dlog4j2.configuration.file=" + fetched, "-Dlog4j2.Configuration.allowedProtocols=http"},
       devservice::kDemoGameMainClass,
       "Refused JVM option from the pack: -Dlog4j2.configuration.file=" + fetched +
           " (it would read settings from outside the pack's listed files)"},
      {{"-Djava.security.properties=" + fetched}, devservice::kDemoGameMainClass,
       "Refused JVM option from the pack: -Djava.security.properties=" + fetched +
           " (it names a URL, and nothing may be fetched from the network)"},
      {{"-Duser.home=" + outside.path().string()}, devservice::kDemoGameMainClass,
       "Refused JVM option from the pack: -Duser.home=" + outside.path().string() +
           " (it names a place outside the instance folder)"},
      {{"-Xmx{ram}"}, source.string(),
       "Refused main class from the pack: " + source.string() +
           " (a main class is a Java class name: identifiers joined by dots)"},
      {{"-Xmx{ram}"}, devservice::kDemoGameMainClass,
       "Refused game argument from the pack: " + outside.path().string() +
           " (it names a place outside the instance folder)",
       {"--username", "{username}", "--gameDir", outside.path().string()}},
      {{"-Xshare:off", "-XX:MaxMetaspaceSize=2m", command}, devservice::kDemoGameMainClass,
       "Refused JVM option from the pack: " + command + " (it would make Java run a command)"},
      {{"-Xshare:off", "-XX:MaxMetaspaceSize=2m"}, command,
       "Refused JVM option from the pack: " + command + " (Java would take this main class for an option)"},
      {{"-Xmx{ram}", "-Xlog:gc:file=" + marker.string()}, devservice::kDemoGameMainClass,
       "Refused JVM option from the pack: -Xlog:gc:file=" + marker.string() +
           " (it would write files outside the instance folder)"},
      {{"-javaagent:" + (outside / "agent.jar").string()}, devservice::kDemoGameMainClass,
       "Refused JVM option from the pack: -javaagent:" + (outside / "agent.jar").string() +
           " (it would load code from outside the pack's listed files)"},
  };
  for (const auto& c : cases) {
    auto started = launch_with(json_list(c.jvm_args), c.main_class,
                               c.game_args.empty() ? std::nullopt : std::optional(json_list(c.game_args)));
    ASSERT_FALSE(started) << c.text;
    EXPECT_EQ(started.error(), c.text);
    EXPECT_FALSE(fs::exists(marker)) << c.text;
    expect_nothing_started();
  }
  // Refused before the service was asked for a game token or a proof.
  EXPECT_TRUE(env.launches().game_tokens().empty());
  EXPECT_TRUE(env.launches().launch_proofs().empty());
  for (const auto& beat : env.heartbeats()) EXPECT_FALSE(beat.contains("pack_id")) << dump_compact(beat);
  EXPECT_EQ(env.service().count("GET", "/c.xml"), 0u);
}

// The game token is the service's word too: an option or game argument that
// is harmless with the token's placeholder as written is judged again with
// the token in it.
TEST_F(LaunchJvmOptionsTest, OptionsAreJudgedAgainWithTheGameToken) {
  const fs::path marker = outside / "marker";
  env.service().script("POST", "/launcher/game-token",
                       devservice::Reply::json(200, Json{{"game_token", marker.string()}}), 2);
  env.service().script("POST", "/launcher/launch-proof", devservice::Reply::json(200, Json{{"launch_proof", "proof"}}),
                       2);

  auto started = launch_with(json_list({"-Xmx{ram}", "-Xlog:gc:file={access_token}"}), devservice::kDemoGameMainClass);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "Refused JVM option from the pack: -Xlog:gc:file={access_token} (it would write files outside the instance "
            "folder)");
  EXPECT_FALSE(fs::exists(marker));
  expect_nothing_started();

  started = launch_with(json_list({"-Xmx{ram}"}), devservice::kDemoGameMainClass,
                        json_list({"--accessToken", "{access_token}", "--gameDir", "{access_token}"}));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "Refused game argument from the pack: {access_token} (it names a place outside the instance folder)");
  expect_nothing_started();
  // The running pack was published and is taken back.
  auto beats = env.heartbeats();
  ASSERT_GE(beats.size(), 2u);
  EXPECT_EQ(beats[beats.size() - 2]["pack_id"], devservice::kDemoPackId);
  EXPECT_FALSE(beats.back().contains("pack_id"));
}

bool port_listens(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Only what the pack ships runs: a tool of the Java runtime, a class the
// pack does not put on the class path, a list that reaches outside behind a
// made-up scheme, a flag whose file Java always writes to "/tmp", and the
// pack's own agent pointed at another server are refused, and nothing starts.
TEST_F(LaunchJvmOptionsTest, WhatThePackDoesNotShipStartsNothing) {
  // What the runtime's key tool does with such arguments: it loads a class
  // from the second entry of the list and runs it.
  const fs::path ran = outside / "provider-ran";
  const std::string list = "a:" + test::kJavaFixtures.string();
  const std::vector<std::string> keytool = {"-list", "-keystore", "ks.p12", "-storepass", "changeit",
                                            "-providerclass", "MarkerProvider", "-providerpath", list};
  std::vector<std::string> direct = {"-cp", "x.jar", "sun.security.tools.keytool.Main"};
  direct.insert(direct.end(), keytool.begin(), keytool.end());
  const auto run = test::run_java(direct, outside.path());
  ASSERT_TRUE(fs::exists(ran)) << run.out << run.err;
  fs::remove(ran);

  struct Case {
    std::vector<std::string> jvm_args;
    std::string main_class;
    std::vector<std::string> game_args;
    std::string text;
  };
  const std::string runtime = " (Java would run its own class of that name, not the pack's)";
  const std::string not_shipped = " (it is no class in the pack's listed libraries)";
  const std::string outside_text = " (it names a place outside the instance folder)";
  const std::vector<Case> cases = {
      {{"-Xmx{ram}"}, "sun.security.tools.keytool.Main", keytool,
       "Refused main class from the pack: sun.security.tools.keytool.Main" + runtime},
      {{"--add-modules", "ALL-SYSTEM"}, "sun.tools.jcmd.JCmd",
       {"1", "ManagementAgent.start", "jmxremote.port=47999", "jmxremote.authenticate=false", "jmxremote.ssl=false"},
       "Refused main class from the pack: sun.tools.jcmd.JCmd" + runtime},
      {{"-Xmx{ram}"}, "vornmarch.demo.Missing", {},
       "Refused main class from the pack: vornmarch.demo.Missing" + not_shipped},
      // In the agent's jar, which is no library on the class path.
      {{"-Xmx{ram}"}, "vornmarch.demo.agent.AuthlibInjectorAgent", {},
       "Refused main class from the pack: vornmarch.demo.agent.AuthlibInjectorAgent" + not_shipped},
      {{"-Xmx{ram}"}, devservice::kDemoGameMainClass, keytool,
       "Refused game argument from the pack: " + list + outside_text},
      {{"-splash:a:" + (outside / "splash.png").string()}, devservice::kDemoGameMainClass, {},
       "Refused JVM option from the pack: -splash:a:" + (outside / "splash.png").string() + outside_text},
      {{"-XX:+UnlockDiagnosticVMOptions", "-XX:+DumpPerfMapAtExit"}, devservice::kDemoGameMainClass, {},
       "Refused JVM option from the pack: -XX:+DumpPerfMapAtExit (Java would write files into the system's "
       "temporary folder, outside the instance folder)"},
      {{"-javaagent:authlib-injector.jar=http://127.0.0.1:47802/api/v1/yggdrasil"}, devservice::kDemoGameMainClass,
       {},
       "Refused JVM option from the pack: -javaagent:authlib-injector.jar=http://127.0.0.1:47802/api/v1/yggdrasil "
       "(it names a URL, and nothing may be fetched from the network)"},
      {{"-Dlog4j2/configurationFile=logs/a.xml"}, devservice::kDemoGameMainClass, {},
       "Refused JVM option from the pack: -Dlog4j2/configurationFile=logs/a.xml (it would read settings from "
       "outside the pack's listed files)"},
  };
  for (const auto& c : cases) {
    auto started = launch_with(json_list(c.jvm_args), c.main_class, json_list(c.game_args));
    ASSERT_FALSE(started) << c.text;
    EXPECT_EQ(started.error(), c.text);
    expect_nothing_started();
  }
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_FALSE(fs::exists(env.instance(devservice::kDemoPackId) / "provider-ran"));
  EXPECT_FALSE(port_listens(47999));
  EXPECT_TRUE(env.launches().game_tokens().empty());
  EXPECT_TRUE(env.launches().launch_proofs().empty());
  for (const auto& beat : env.heartbeats()) EXPECT_FALSE(beat.contains("pack_id")) << dump_compact(beat);
}

// The main class may be in a library as well as in the client jar, and
// what Java writes to its temporary folder (the flight recorder's
// repository) stays in the instance.
TEST_F(LaunchJvmOptionsTest, ALibraryMainClassAndTheFlightRecorderLaunch) {
  devservice::PackSpec pack = demo;
  for (auto& file : pack.files)
    if (file.path == devservice::kDemoGameJarPath) file.file_type = "library";
  pack.jvm_args = json_list({"-Xmx{ram}", "-XX:StartFlightRecording", "{authlib_agent}",
                             "-Djava.library.path={natives_dir}"});
  pack.game_args = json_list({"--gameDir", "{game_dir}"});
  env.service().state<devservice::PacksState>().put_pack(pack);
  auto started = env.launch(devservice::kDemoPackId, env.deps());
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(env.events().wait_for([](const std::vector<test::RecordedEvent>& events) {
    for (const auto& e : events)
      if (e.name == "game:log" && e.payload["line"] == "demo-game: running until stopped") return true;
    return false;
  })) << dump_compact(env.events().payloads("game:log"));

  // The recorder made its repository before the game's main class ran.
  const fs::path temp = env.instance(devservice::kDemoPackId) / ".tmp";
  ASSERT_TRUE(fs::is_directory(temp));
  EXPECT_FALSE(fs::is_empty(temp));
  ASSERT_NO_FATAL_FAILURE(env.stop_game());
}

TEST_F(LaunchJvmOptionsTest, WhatPacksUseLaunches) {
  const std::vector<std::string> jvm_args = {
      "-Xmx{ram}", "-Xms256m", "-Xss2m", "-XX:+UseG1GC", "-XX:+UnlockExperimentalVMOptions",
      "-XX:G1NewSizePercent=20", "-XX:MaxGCPauseMillis=50", "-XX:+HeapDumpOnOutOfMemoryError",
      "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump",
      "-Xlog:gc:file={game_dir}/gc.log", "--add-opens", "java.base/java.lang=ALL-UNNAMED",
      "--add-exports=java.base/sun.security.util=ALL-UNNAMED", "-Djava.library.path={natives_dir}",
      "-Dvornmarch.demo.memory={ram}", "-Dvornmarch.demo.natives={natives_dir}", "{authlib_agent}",
      "-XX:+IgnoreUnrecognizedVMOptions", "--add-modules", "ALL-SYSTEM", "--add-opens=java.base/java.util=ALL-UNNAMED",
      "-Djava.io.tmpdir={game_dir}", "-Dvornmarch.demo.libraries={libraries_dir}", "-Dos.name=Windows 10"};
  const std::vector<std::string> game_args = {"--username", "{username}", "--accessToken", "{access_token}",
                                              "--gameDir", "{game_dir}", "--assetsDir", "{assets_dir}",
                                              "--quickPlayMultiplayer", "127.0.0.1:25565", "--demo"};
  auto started = launch_with(json_list(jvm_args), devservice::kDemoGameMainClass, json_list(game_args));
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(env.events().wait_for([](const std::vector<test::RecordedEvent>& events) {
    for (const auto& e : events)
      if (e.name == "game:log" && e.payload["line"] == "demo-game: running until stopped") return true;
    return false;
  })) << dump_compact(env.events().payloads("game:log"));

  const auto instance = env.instance(devservice::kDemoPackId);
  int agent_lines = 0;
  bool natives = false;
  bool game_dir = false;
  for (const auto& l : env.events().payloads("game:log")) {
    const std::string line = l["line"].get<std::string>();
    agent_lines += line.starts_with("authlib-injector (demo): authentication server ");
    natives |= line == "demo-game: vornmarch.demo.natives=" + (instance / "natives").string();
    game_dir |= line.starts_with("demo-game: arg[") && line.ends_with("]=" + instance.string());
  }
  EXPECT_EQ(agent_lines, 2) << "the launcher's agent argument and the pack's copy of it";
  EXPECT_TRUE(natives);
  EXPECT_TRUE(game_dir);
  EXPECT_TRUE(fs::exists(instance / "gc.log"));

  ASSERT_NO_FATAL_FAILURE(env.stop_game());
}

}  // namespace
}  // namespace vm::game
